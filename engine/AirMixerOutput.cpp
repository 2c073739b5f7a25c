// The air mixer's output: the stream opened on the device as soon as it is
// known and kept open, the sources opened again when the device's format
// changes, the output's loss and return, and the last shutdown.

#include "AirMixer.h"

#include "AudioOutputWorker.h"
#include "AudioPlayer.h"

void AirMixer::setOutput(const QAudioDevice& device)
{
    m_device = device;
    m_sinkFormat = AudioPlayer::outputFormatFor(device);
    QAudioFormat mixFormat = m_sinkFormat;
    mixFormat.setSampleFormat(QAudioFormat::Float);
    const bool formatChanged = mixFormat != m_format;
    m_format = mixFormat;
    for (MixerLane& lane : m_lanes)
        lane.fade.setSampleRate(m_format.sampleRate());
    prepareBuffers();
    m_output->setOutput(device, m_sinkFormat, m_format);
    if (formatChanged)
        reopenForFormat();
    // The stream is opened now, not at the first Play: a sound server takes
    // a second or more to set up a new stream, which would be dead air.
    startOutput();
}

// The decoders deliver the mix's rate and channels: after a change of
// format every source is opened again where it was.
void AirMixer::reopenForFormat()
{
    for (MixerLane& lane : m_lanes) {
        if (!lane.hasSource || !lane.decoder || lane.disconnected)
            continue;
        const qint64 ms = framesToMs(lane.positionFrame);
        lane.decoder->open(lane.source, lane.sourceSerial, lane.serial, ms, m_format.sampleRate(),
                           m_format.channelCount());
        lane.restart(lane.serial, msToFrames(ms));
        lane.clearMarks();
    }
    for (Cue& cue : m_cues) {
        if (cue.decoder && cue.openRequested) {
            cue.opened = false;
            cue.decoder->open(cue.cue.source, cue.sourceSerial, cue.serial, 0, m_format.sampleRate(),
                              m_format.channelCount());
        }
    }
}

void AirMixer::startOutput()
{
    if (m_outputRunning || m_outputKind == Output::None)
        return;
    // The commands still wake the thread until the output takes its first
    // block (there may be no output yet to take any).
    m_outputRunning = true;
    m_outputFrame = 0;
    if (m_voiceoverHeardAt >= 0)
        m_voiceoverHeardAt = 0;  // the frames count afresh
    for (MixerLane& lane : m_lanes)
        lane.clearMarks();
    m_output->play(++m_outputSerial, 0);
}

// The output stopped playing (its sound server went away): the lanes stay
// as they are, where the air was, until it plays again. Meanwhile nothing
// is mixed, so commands wake the thread, and those posted while the output
// still ran are run now.
void AirMixer::onOutputLost(const QString& description)
{
    m_idle = true;
    AirReport lost = laneReport(AirReport::Kind::OutputLost, -1, 0);
    lost.text = description;
    report(lost);
    wakeUp();
}

void AirMixer::onOutputBack(const QString& description)
{
    AirReport back = laneReport(AirReport::Kind::OutputBack, -1, 0);
    back.text = description;
    report(back);
}

void AirMixer::shutdown()
{
    runLastCommands();
    m_output->shutdown();
    m_outputRunning = false;
    m_idle = true;
    m_decoders.stopAll();
    m_closed = true;
}
