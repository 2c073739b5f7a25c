#include "AirMixer.h"

#include "AudioBufferFunctions.h"
#include "AudioOutputWorker.h"
#include "AudioPlayer.h"
#include "AutoMixRule.h"
#include "DeckPlayer.h"
#include "PulseClient.h"
#include "TouchedRoom.h"

#include <QCoreApplication>
#include <QScopedValueRollback>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

std::atomic<quint64> serialCounter{0};

// The mix is made in blocks of 10 ms: the automatic mix and a cue are
// looked at this often.
constexpr qint64 blockMs = 10;
// The most one call of take() mixes (the sink asks for its whole buffer
// when it starts).
constexpr qint64 maxTakeMs = 1000;
// A lane that (re)starts waits for this much decoded audio, so a stream that
// trickles in does not stutter.
constexpr qint64 primeMs = 100;
// A playing lane without audio for this long is reported as stalled.
constexpr qint64 stallMs = 500;
// A source that gave audio and then none for this long (a stream whose
// server stopped sending, a disk that hangs) has ended: the air goes on
// with what follows, as at the end of a track.
constexpr qint64 stalledSourceEndsMs = 5000;
// Position reports while playing, at most this far apart in heard audio.
constexpr qint64 positionReportMs = 100;
// A track that ends before its cue is ready waits this long for it (a slow
// disk, a stream that is still connecting), then ends without it.
constexpr qint64 cueWaitMs = 3000;
// A cued stream is connected when its junction is this near.
constexpr qint64 streamCueLeadMs = 5000;
// A cued stream that has not answered by the junction counts as a bad row
// once it has had this long to connect (a stream connected shortly before,
// after a short row, gets the rest of it at the junction).
constexpr qint64 streamAnswerMs = 1000;
// How much of each lane's audio waits for the GUI thread to take it: a
// GUI thread blocked longer than this loses what the engine forwards of it
// (meters, the internal mix), never what is heard.
constexpr qint64 tapSeconds = 10;
constexpr qint64 tapSamples = tapSeconds * 48000 * 2;
// Reports and commands that wait at once before their queues need more
// room: ten seconds of a GUI thread held up (two lanes' buffers every
// 10 ms, positions, the rest).
constexpr std::size_t reportRoom = 4096;
constexpr std::size_t commandRoom = 256;
constexpr std::size_t leftoverRoom = 64;
// A decoder for every lane and for each cue of the longest chain.
constexpr int decoderCount = AirMixer::laneCount + AirMixer::maxCues;
// The sample rate buffers are first made for; a device of a higher rate
// makes them again when it is set.
constexpr int usualHighestRate = 48000;

}  // namespace

quint64 AirMixer::nextSerial()
{
    return ++serialCounter;
}

AirMixer::AirMixer(Output output, QObject* parent)
    : QObject(parent),
      m_outputKind(output),
      m_decoders(decoderCount, [this](const DecoderThread* const* decoder) { return decoderCallbacks(decoder); })
{
    // The sound server's client (and its thread) comes up here, not on the
    // air thread when the output opens.
    if (m_outputKind == Output::Sink)
        PulseClient::shared();
    m_output = new AudioOutputWorker(this, AudioOutputWorker::Timing{sinkBufferMs, tickMs, true, true, true}, this);
    for (int lane = 0; lane < deckLaneCount; ++lane)
        m_taps[size_t(lane)] = std::make_unique<SampleRing>(tapSamples);
    m_commands.reserve(commandRoom);
    m_runCommands.reserve(commandRoom);
    reserveTouched(m_running, commandRoom);
    reserveTouched(m_released, commandRoom);
    m_reports.reserve(reportRoom);
    m_leftovers.reserve(leftoverRoom);
    reserveTouched(m_leftoversTaken, leftoverRoom);
    reserveTouched(m_cues, maxCues);
    reserveTouched(m_replacedCues, maxCues);
    connect(m_output, &AudioOutputWorker::outputLost, this, &AirMixer::onOutputLost);
    connect(m_output, &AudioOutputWorker::outputBack, this, &AirMixer::onOutputBack);
    m_format = AudioPlayer::outputFormatFor({});
    m_format.setSampleFormat(QAudioFormat::Float);
    for (MixerLane& lane : m_lanes)
        lane.fade.setSampleRate(m_format.sampleRate());
    prepareBuffers();
}

// A lane's audio is taken a block at a time; made for the usual rates here,
// and again when a device of a higher rate or more channels is set.
void AirMixer::prepareBuffers()
{
    const qint64 rate = std::max(m_format.sampleRate(), usualHighestRate);
    const qint64 blockSamples = (rate * blockMs / 1000 + 1) * std::max(m_format.channelCount(), 2);
    if (qint64(m_laneAudio.size()) < blockSamples)
        m_laneAudio.assign(size_t(blockSamples), 0.0f);
}

// The output goes first, while the mixer is whole: a sink may run the event
// loop as it goes, and a command posted to the mixer must find it closed,
// not half destroyed.
AirMixer::~AirMixer()
{
    m_closed = true;
    QCoreApplication::removePostedEvents(this);
    m_decoders.stopAll();
    delete std::exchange(m_output, nullptr);
}

// ------------------------------------------------------------- commands

// While the output runs, the commands wait for the next block of the mix (a
// few milliseconds); without it the thread is woken for them.
void AirMixer::post(std::function<void(AirMixer*)> command)
{
    m_commands.push(std::move(command));
    if (m_idle.load())
        QMetaObject::invokeMethod(this, &AirMixer::runCommands, Qt::QueuedConnection);
}

// A command may start the output, which mixes its first block at once:
// commands posted meanwhile wait for the next block.
void AirMixer::runCommands()
{
    if (m_runningCommands || m_closed)
        return;
    QScopedValueRollback running(m_runningCommands, true);
    m_commands.takeAll(m_running);
    if (m_running.empty())
        return;
    for (const auto& command : m_running)
        command(this);
    m_runCommands.pushAll(m_running);
    m_running.clear();
}

void AirMixer::releaseRunCommands()
{
    m_runCommands.takeAll(m_released);
    m_released.clear();
    m_leftovers.takeAll(m_leftoversTaken);
    m_leftoversTaken.clear();
}

// On the air thread: what may hold the last reference to memory goes to
// the GUI thread to be freed there.
void AirMixer::letGo(QUrl&& source)
{
    if (source.isEmpty())
        return;
    Leftover leftover;
    leftover.source = std::move(source);
    source = QUrl();
    m_leftovers.push(std::move(leftover));
}

void AirMixer::letGo(Cue&& cue)
{
    Leftover leftover;
    leftover.cue = std::move(cue);
    cue = Cue();
    m_leftovers.push(std::move(leftover));
}

QAudioBuffer AirMixer::laneAudio(const AirReport& report) const
{
    if (!isLane(report.lane) || report.audio.channels <= 0 || report.audio.rate <= 0)
        return {};
    if (!m_taps[size_t(report.lane)])
        return {};
    const QByteArray samples = m_taps[size_t(report.lane)]->read(report.audio.position, report.audio.samples);
    if (samples.isEmpty())
        return {};
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Float);
    format.setSampleRate(report.audio.rate);
    format.setChannelCount(report.audio.channels);
    format.setChannelConfig(report.audio.channels == 1 ? QAudioFormat::ChannelConfigMono
                                                       : QAudioFormat::ChannelConfigStereo);
    return QAudioBuffer(samples, format, report.audio.startFrame * 1000000 / report.audio.rate);
}

AirReport AirMixer::laneReport(AirReport::Kind kind, int lane, quint64 serial) const
{
    AirReport report;
    report.kind = kind;
    report.lane = lane;
    report.serial = serial;
    if (isLane(lane))
        report.sequence = m_lanes[lane].commandSequence;
    return report;
}

// ------------------------------------------------------------- decoders

// The decoder reports on its own thread; the reports are handled here, on
// the air thread, where the lanes are.
DecoderThread::Callbacks AirMixer::decoderCallbacks(const DecoderThread* const* decoder)
{
    auto self = [decoder] { return const_cast<DecoderThread*>(*decoder); };
    DecoderThread::Callbacks callbacks;
    callbacks.opened = [this, self](const DecoderThread::OpenResult& result) {
        post([raw = self(), result](AirMixer* mixer) { mixer->onDecoderOpened(raw, result); });
    };
    callbacks.failed = [this, self](quint64 sourceSerial, QMediaPlayer::Error error, const QString& text) {
        post([raw = self(), sourceSerial, error, text](AirMixer* mixer) {
            mixer->onDecoderFailed(raw, sourceSerial, error, text);
        });
    };
    callbacks.streamTitle = [this, self](quint64 sourceSerial, const QString& title) {
        post([raw = self(), sourceSerial, title](AirMixer* mixer) {
            mixer->onDecoderTitle(raw, sourceSerial, title);
        });
    };
    return callbacks;
}

// There are decoders for every lane and every cue at once (setCues lets the
// old chain's go before the new one takes any): the pool always has one.
DecoderThread* AirMixer::acquireDecoder()
{
    return m_decoders.acquire();
}

void AirMixer::releaseDecoder(DecoderThread* decoder)
{
    m_decoders.release(decoder);
}

void AirMixer::onDecoderOpened(DecoderThread* decoder, const DecoderThread::OpenResult& result)
{
    for (Cue& cue : m_cues) {
        if (cue.decoder != decoder || cue.sourceSerial != result.sourceSerial)
            continue;
        cue.opened = result.ok;
        cue.failed = !result.ok;
        cue.result = result;
        if (!result.ok) {
            cue.failure = result.errorString;
            reportCueFailure(cue);
        }
        return;
    }
    for (int index = 0; index < laneCount; ++index) {
        MixerLane& lane = m_lanes[index];
        if (lane.decoder != decoder || lane.sourceSerial != result.sourceSerial)
            continue;
        lane.durationMs = result.durationMs;
        lane.disconnected = false;
        if (!result.ok) {
            lane.hasSource = false;
            lane.playing = false;
        }
        AirReport opened = laneReport(AirReport::Kind::Opened, index, result.sourceSerial);
        opened.result = result;
        report(opened);
        return;
    }
}

// A failure while the lane plays is reported when the lane gets there (see
// sourceEnded); one while it rests is reported at once.
void AirMixer::onDecoderFailed(DecoderThread* decoder, quint64 sourceSerial, QMediaPlayer::Error error,
                               const QString& text)
{
    for (int index = 0; index < laneCount; ++index) {
        MixerLane& lane = m_lanes[index];
        if (lane.decoder == decoder && lane.sourceSerial == sourceSerial && !lane.playing && lane.hasSource) {
            AirReport failure = laneReport(AirReport::Kind::Failed, index, lane.serial);
            failure.error = error;
            failure.text = text;
            report(failure);
        }
    }
}

void AirMixer::onDecoderTitle(DecoderThread* decoder, quint64 sourceSerial, const QString& title)
{
    for (int index = 0; index < laneCount; ++index) {
        if (m_lanes[index].decoder == decoder && m_lanes[index].sourceSerial == sourceSerial) {
            AirReport titled = laneReport(AirReport::Kind::StreamTitle, index, sourceSerial);
            titled.text = title;
            report(titled);
        }
    }
}

// --------------------------------------------------------------- output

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
    QMetaObject::invokeMethod(this, &AirMixer::runCommands, Qt::QueuedConnection);
}

void AirMixer::onOutputBack(const QString& description)
{
    AirReport back = laneReport(AirReport::Kind::OutputBack, -1, 0);
    back.text = description;
    report(back);
}

void AirMixer::shutdown()
{
    m_output->shutdown();
    m_outputRunning = false;
    m_idle = true;
    m_decoders.stopAll();
    m_closed = true;
}

// ------------------------------------------------------------ lane commands

void AirMixer::noteCommand(int index, quint64 sequence)
{
    if (isLane(index))
        m_lanes[index].commandSequence = sequence;
}

void AirMixer::load(int index, const QUrl& source, quint64 sourceSerial, quint64 serial)
{
    if (!isLane(index))
        return;
    MixerLane& lane = m_lanes[index];
    if (m_cueLane == index)
        dropCues();
    lane.playing = false;
    lane.ended = false;
    m_cueWaitSince[index] = -1;
    letGo(std::exchange(lane.source, source));
    lane.sourceSerial = sourceSerial;
    lane.durationMs = 0;
    lane.disconnected = false;
    lane.limit = {};
    lane.restart(serial, 0);
    lane.clearMarks();
    if (!lane.decoder)
        lane.decoder = acquireDecoder();
    lane.hasSource = !source.isEmpty();
    if (lane.hasSource)
        lane.decoder->open(source, sourceSerial, serial, 0, m_format.sampleRate(), m_format.channelCount());
    else
        lane.decoder->close(serial);
}

void AirMixer::reload(int index, const QUrl& source, quint64 sourceSerial, quint64 serial)
{
    if (!isLane(index))
        return;
    const MixerLane& lane = m_lanes[index];
    if (lane.hasSource && lane.source == source && lane.sourceSerial == sourceSerial)
        return;
    load(index, source, sourceSerial, serial);
}

void AirMixer::play(int index)
{
    if (!isLane(index) || !m_lanes[index].hasSource)
        return;
    MixerLane& lane = m_lanes[index];
    lane.ended = false;
    if (lane.disconnected)
        reconnect(index, 0);
    if (!lane.playing) {
        lane.playing = true;
        lane.primed = false;
        lane.starvedSinceFrame = -1;
        lane.startsAtFrame = 0;
    }
    startOutput();
}

void AirMixer::pause(int index)
{
    if (isLane(index))
        m_lanes[index].playing = false;
}

void AirMixer::stop(int index, quint64 serial)
{
    if (!isLane(index))
        return;
    MixerLane& lane = m_lanes[index];
    lane.playing = false;
    lane.ended = false;
    m_cueWaitSince[index] = -1;
    lane.limit = {};
    lane.restart(serial, 0);
    lane.clearMarks();
    lane.fade.setGain(lane.fade.gain());
    rewindOrLetGo(index, serial);
}

// A stopped lane goes back to the start of its file; a network stream has
// no start to go back to, and what it would send meanwhile would be stale
// when the lane plays again: its connection goes, and is made afresh then.
void AirMixer::rewindOrLetGo(int index, quint64 serial)
{
    MixerLane& lane = m_lanes[index];
    if (!lane.hasSource || lane.disconnected)
        return;
    if (lane.source.isLocalFile()) {
        lane.decoder->seek(0, serial);
        return;
    }
    lane.decoder->close(serial);
    lane.disconnected = true;
}

void AirMixer::reconnect(int index, qint64 ms)
{
    MixerLane& lane = m_lanes[index];
    lane.disconnected = false;
    lane.decoder->open(lane.source, lane.sourceSerial, lane.serial, ms, m_format.sampleRate(), m_format.channelCount());
}

// A seek that reaches a lane whose source has just ended comes too late for
// it: the lane stays ended, and says so again under the seek's serial, since
// the deck that sent it no longer listens to the older one.
void AirMixer::seek(int index, qint64 ms, quint64 serial, quint64 sourceSerial)
{
    if (!isLane(index) || !m_lanes[index].hasSource)
        return;
    if (sourceSerial != 0 && m_lanes[index].sourceSerial != sourceSerial)
        return;
    MixerLane& lane = m_lanes[index];
    const bool ended = lane.ended && !lane.playing;
    DecoderThread::Failure failure = ended ? lane.decoder->failureOf(lane.serial) : DecoderThread::Failure();
    m_cueWaitSince[index] = -1;
    lane.restart(serial, msToFrames(ms));
    lane.clearMarks();
    if (lane.disconnected)
        reconnect(index, ms);
    else
        lane.decoder->seek(ms, serial);
    if (ended)
        reportEnd(index, std::move(failure));
}

// A lane at rest takes its new level at once (there is nothing to click):
// a voiceover starts at its own level from its first sample.
void AirMixer::setLevel(int index, float level)
{
    if (!isLane(index))
        return;
    MixerLane& lane = m_lanes[index];
    lane.level = std::clamp(level, 0.0f, index == voiceoverLane ? DeckPlayer::maxVolume : 1.0f);
    if (!lane.playing)
        lane.appliedLevel = lane.level;
}

void AirMixer::fade(int index, double target, int ms, bool stopWhenSilent)
{
    if (!isLane(index))
        return;
    MixerLane& lane = m_lanes[index];
    lane.fade.start(target, ms, stopWhenSilent);
    // A row fading out to stop is over: it has no limit left to reach.
    if (stopWhenSilent)
        lane.limit = {};
    // A fade of no length to silence stops the lane at once.
    if (lane.fade.endedInSilenceToStop() && lane.playing)
        stopAtSilence(index);
}

// The cues of the old chain that the new one does not keep give their
// decoders back before the new ones take any, so the decoders made with
// the mixer always suffice.
void AirMixer::setCues(int index, quint64 follows, const std::vector<CueEntry>& chain)
{
    if (!isDeckLane(index))
        return;
    if (follows != 0 && m_lanes[index].sourceSerial != follows)
        return;
    m_replacedCues.swap(m_cues);
    m_cues.clear();
    for (const CueEntry& entry : chain) {
        if (!entry.cue.isSet() || int(m_cues.size()) >= maxCues)
            break;
        // The same source again (an edit that changed nothing after the
        // track, new mix values): the audio prepared stays.
        const auto same = std::find_if(m_replacedCues.begin(), m_replacedCues.end(), [&entry](const Cue& cue) {
            return cue.decoder && cue.cue.source == entry.cue.source && !cue.failed;
        });
        Cue cue;
        if (same != m_replacedCues.end()) {
            std::swap(cue, *same);
        } else {
            cue.sourceSerial = entry.sourceSerial;
            cue.serial = entry.serial;
        }
        letGo(std::exchange(cue.cue.source, QUrl()));
        cue.cue = entry.cue;
        m_cues.push_back(std::move(cue));
    }
    for (Cue& cue : m_replacedCues) {
        releaseDecoder(cue.decoder);
        letGo(std::move(cue));
    }
    m_replacedCues.clear();
    for (Cue& cue : m_cues) {
        if (cue.decoder)
            continue;
        cue.decoder = acquireDecoder();
        // A file is opened at once; a stream shortly before it is due.
        if (!cue.cue.isStream)
            openCue(cue);
    }
    m_cueLane = m_cues.empty() ? -1 : index;
}

void AirMixer::openCue(Cue& cue)
{
    cue.openRequested = true;
    cue.openRequestedAt = m_outputFrame + m_blockStart;
    cue.decoder->open(cue.cue.source, cue.sourceSerial, cue.serial, 0, m_format.sampleRate(),
                      m_format.channelCount());
}

void AirMixer::feedInternalMix(int index, std::shared_ptr<InternalMixFeed> feed)
{
    if (!isLane(index))
        return;
    if (feed) {
        if (feed != m_internalMix)
            m_internalMix = std::move(feed);
        m_internalMixLane = index;
    } else if (m_internalMixLane == index) {
        m_internalMixLane = -1;
    }
}

void AirMixer::clearCue(int index, quint64 follows)
{
    if (m_cueLane == index && (follows == 0 || m_lanes[index].sourceSerial == follows))
        dropCues();
}

void AirMixer::dropCues()
{
    for (Cue& cue : m_cues) {
        releaseDecoder(cue.decoder);
        letGo(std::move(cue));
    }
    m_cues.clear();
    m_cueLane = -1;
}

void AirMixer::reportCueFailure(Cue& cue)
{
    if (cue.failureReported)
        return;
    cue.failureReported = true;
    AirReport failure = laneReport(AirReport::Kind::CueFailed, m_cueLane, cue.serial);
    failure.cueId = cue.cue.id;
    failure.text = cue.failure;
    report(failure);
}

// ---------------------------------------------------------------- mixing

PcmSource::Piece AirMixer::take(quint64, std::span<float> into, qint64 maxFrames, qint64)
{
    // The output takes blocks: the commands wait for the next one.
    if (m_outputKind == Output::Sink)
        m_idle = false;
    runCommands();

    const int channels = m_format.channelCount();
    const qint64 frames = std::clamp<qint64>(std::min(maxFrames, qint64(into.size()) / channels), 0,
                                             msToFrames(maxTakeMs));
    m_mix = into.first(size_t(frames * channels));
    std::fill(m_mix.begin(), m_mix.end(), 0.0f);
    const qint64 block = std::max<qint64>(msToFrames(blockMs), 1);
    for (qint64 at = 0; at < frames; at += block) {
        const qint64 end = std::min(at + block, frames);
        m_blockStart = at;
        reachLimitsAtRest(at, end);
        for (int index = 0; index < laneCount; ++index)
            mixLane(index, at, end);
        for (int index = 0; index < laneCount; ++index) {
            if (std::exchange(m_remix[index], false))
                mixLane(index, at, end);
        }
    }

    m_blockStart = 0;
    m_mix = {};
    Piece piece;
    piece.frames = frames;
    piece.startFrame = m_outputFrame;
    m_outputFrame += frames;
    return piece;
}

// Mixes lane `index` into the piece's frames [from, end). A piece taken
// ends where a time of the row falls (its limit, its voiceover mark), so
// that each happens on its sample.
void AirMixer::mixLane(int index, qint64 from, qint64 end)
{
    MixerLane& lane = m_lanes[index];
    from = std::max(from, lane.startsAtFrame - m_outputFrame);
    const int channels = m_format.channelCount();
    while (from < end && lane.playing) {
        if (m_cueWaitSince[index] >= 0) {
            waitForCue(index, from);
            if (m_cueWaitSince[index] >= 0)
                return;
            continue;
        }
        if (reachLimit(index, from))
            continue;
        const qint64 minFrames = lane.primed ? 0 : msToFrames(primeMs);
        const qint64 wanted = std::min(end - from, framesBeforeMarks(index, from));
        const Piece piece = lane.decoder->take(lane.serial, m_laneAudio, wanted, minFrames);
        if (piece.isEmpty()) {
            if (!piece.endOfStream && !starve(index, from))
                return;
            sourceEnded(index, from);
            continue;
        }
        feed(index);
        startMarkedPieces(index, piece.startFrame, from);
        const quint64 serial = lane.serial;
        const float* samples = m_laneAudio.data();
        const qint64 used = mixPiece(lane, samples, piece.frames, from);
        lane.positionFrame = piece.startFrame + used;
        lane.addMark({m_outputFrame + from, used, serial, piece.startFrame});
        tapLane(index, serial, samples, used, piece.startFrame);
        if (index == m_internalMixLane)
            m_internalMix->write(samples, used, m_format.sampleRate(), channels);
        updateQuiet(lane, samples, piece.frames, piece.startFrame);
        from += used;
        if (lane.fade.endedInSilenceToStop()) {
            stopAtSilence(index);
            return;
        }
        checkMix(index, from);
        openCueWhenDue(index);
    }
}

// The decks' audio as mixed goes to their deck (meters, and the engine's
// decoded audio), through the lane's tap; the voiceover's goes nowhere.
void AirMixer::tapLane(int index, quint64 serial, const float* samples, qint64 frames, qint64 startFrame)
{
    if (!m_taps[size_t(index)])
        return;
    AirReport played = laneReport(AirReport::Kind::Buffer, index, serial);
    const qint64 count = frames * m_format.channelCount();
    played.audio = {m_taps[size_t(index)]->write(samples, count), count, m_format.sampleRate(),
                    m_format.channelCount(), startFrame};
    report(std::move(played));
}

// Adds `frames` frames at frame `at` of the mix with the lane's level and
// fade; gives the number of frames used (fewer when a fade to stop ends
// inside).
qint64 AirMixer::mixPiece(MixerLane& lane, const float* in, qint64 frames, qint64 at)
{
    const int channels = m_format.channelCount();
    float* out = m_mix.data() + at * channels;
    // A change of level is spread over 10 ms, so a volume step never clicks.
    const float levelStep = 100.0f / float(m_format.sampleRate());
    for (qint64 f = 0; f < frames; ++f) {
        if (lane.appliedLevel != lane.level) {
            const float delta = lane.level - lane.appliedLevel;
            lane.appliedLevel = std::abs(delta) <= levelStep ? lane.level
                                                              : lane.appliedLevel + std::copysign(levelStep, delta);
        }
        const float gain = lane.appliedLevel * float(lane.fade.next());
        for (int c = 0; c < channels; ++c)
            out[f * channels + c] += in[f * channels + c] * gain;
        if (lane.fade.endedInSilenceToStop())
            return f + 1;
    }
    return frames;
}

// The lane's source has nothing more: on into the cue when there is one for
// this lane, else the lane ends (reporting a failure if that is why).
void AirMixer::sourceEnded(int index, qint64 at)
{
    if (hasCueFor(index)) {
        m_cueWaitSince[index] = m_outputFrame + at;
        waitForCue(index, at);
        return;
    }
    endLane(index);
}

// At the junction: cues that cannot be played (a source that failed to
// open, a stream that has not answered in time) are passed over as bad rows,
// and the first that can goes on air.
void AirMixer::waitForCue(int index, qint64 at)
{
    MixerLane& lane = m_lanes[index];
    for (;;) {
        if (!hasCueFor(index)) {
            m_cueWaitSince[index] = -1;
            endLane(index);
            return;
        }
        Cue& cue = m_cues.front();
        if (cue.cue.isStream && !cue.openRequested)
            openCue(cue);
        if (!isOverdue(cue, m_outputFrame + at - m_cueWaitSince[index]))
            break;
        passOverCue(index);
    }
    if (!cueIsReady())
        return;
    m_cueWaitSince[index] = -1;
    DecoderThread::Failure failure = lane.decoder->failureOf(lane.serial);
    if (failure.failed) {
        AirReport failed = laneReport(AirReport::Kind::Failed, index, lane.serial);
        failed.error = failure.error;
        failed.text = std::move(failure.errorString);
        failed.flag = true;
        report(std::move(failed));
    }
    startCue(index, at);
}

bool AirMixer::isOverdue(const Cue& cue, qint64 waitedFrames) const
{
    if (cue.failed)
        return true;
    if (cueIsReady())
        return false;
    if (!cue.cue.isStream)
        return waitedFrames >= msToFrames(cueWaitMs);
    const qint64 now = m_outputFrame + m_blockStart;
    return cue.openRequested && now - cue.openRequestedAt >= msToFrames(streamAnswerMs);
}

// The first cue is a bad row: the decks hear why, and the next cue is due.
void AirMixer::passOverCue(int index)
{
    Cue& cue = m_cues.front();
    if (!cue.failed && cue.failure.isEmpty())
        cue.failure = cue.cue.isStream ? QStringLiteral("The stream does not answer") : QStringLiteral("Not ready in time");
    reportCueFailure(cue);
    releaseDecoder(cue.decoder);
    letGo(std::move(cue));
    m_cues.erase(m_cues.begin());
    if (m_cues.empty())
        m_cueLane = -1;
    m_cueWaitSince[index] = m_outputFrame + m_blockStart;
}

// The lane's fade reached silence and was to stop it: it stops and rewinds
// its source here and now, as the deck's stop would, so that nothing of the
// GUI thread's has to follow up (by then the lane may play something else).
void AirMixer::stopAtSilence(int index)
{
    MixerLane& lane = m_lanes[index];
    const quint64 oldSerial = lane.serial;
    const quint64 newSerial = nextSerial();
    lane.playing = false;
    lane.fade.setGain(0.0);
    lane.restart(newSerial, 0);
    lane.clearMarks();
    rewindOrLetGo(index, newSerial);
    AirReport stopped = laneReport(AirReport::Kind::StoppedAtSilence, index, oldSerial);
    stopped.newSerial = newSerial;
    report(stopped);
}

void AirMixer::endLane(int index)
{
    MixerLane& lane = m_lanes[index];
    lane.playing = false;
    lane.ended = true;
    reportEnd(index, lane.decoder->failureOf(lane.serial));
}

void AirMixer::reportEnd(int index, DecoderThread::Failure failure)
{
    const MixerLane& lane = m_lanes[index];
    if (failure.failed) {
        AirReport failed = laneReport(AirReport::Kind::Failed, index, lane.serial);
        failed.error = failure.error;
        failed.text = std::move(failure.errorString);
        report(std::move(failed));
    } else {
        report(laneReport(AirReport::Kind::Ended, index, lane.serial));
    }
}

// The lane has no audio now; true once a source that gave some has given
// none for so long that it counts as ended.
bool AirMixer::starve(int index, qint64 at)
{
    MixerLane& lane = m_lanes[index];
    lane.primed = false;
    const qint64 now = m_outputFrame + at;
    if (lane.starvedSinceFrame < 0)
        lane.starvedSinceFrame = now;
    else if (!lane.stallReported && now - lane.starvedSinceFrame >= msToFrames(stallMs)) {
        lane.stallReported = true;
        AirReport stall = laneReport(AirReport::Kind::Stalled, index, lane.serial);
        stall.flag = true;
        report(stall);
    }
    return lane.fed && now - lane.starvedSinceFrame >= msToFrames(stalledSourceEndsMs);
}

void AirMixer::feed(int index)
{
    MixerLane& lane = m_lanes[index];
    lane.primed = true;
    lane.fed = true;
    lane.starvedSinceFrame = -1;
    if (lane.stallReported) {
        lane.stallReported = false;
        report(laneReport(AirReport::Kind::Stalled, index, lane.serial));
    }
}

// The level trigger's view of the lane: its own level (before level and
// fade), counted once a fade-in is over.
void AirMixer::updateQuiet(MixerLane& lane, const float* samples, qint64 frames, qint64 startFrame)
{
    if (m_cues.empty() || !m_cues.front().cue.mix || !m_cues.front().cue.junction.triggerMixEnabled)
        return;
    const PeakLevels peaks = samplePeakLevels(samples, frames, m_format.channelCount());
    const bool quiet
        = peaks.valid && linearToDb(std::max(peaks.left, peaks.right)) <= m_cues.front().cue.junction.triggerMixDb;
    if (!quiet || lane.fade.isRising())
        lane.quietSinceFrame = -1;
    else if (lane.quietSinceFrame < 0)
        lane.quietSinceFrame = startFrame;
}

// The automatic mix: when it is due for the lane's track, the cue starts on
// the partner lane at this frame, and this lane fades out as the junction
// says.
void AirMixer::checkMix(int index, qint64 at)
{
    if (!hasCueFor(index) || !m_cues.front().cue.mix || !cueIsReady())
        return;
    const MixerLane& lane = m_lanes[index];
    AutoMixRule::Inputs inputs;
    inputs.junction = m_cues.front().cue.junction;
    inputs.durationMs = lane.durationMs;
    inputs.positionMs = framesToMs(lane.positionFrame);
    inputs.quietForMs = lane.quietSinceFrame >= 0 ? framesToMs(lane.positionFrame - lane.quietSinceFrame) : -1;
    if (!AutoMixRule::isDue(inputs))
        return;
    const CrossfadeSettings junction = m_cues.front().cue.junction;
    const int partner = 1 - index;
    startCue(partner, at);
    if (junction.fadeOutOnMix && junction.fadeOutMs > 0)
        m_lanes[index].fade.start(0.0, junction.fadeOutMs, true);
    if (partner < index)
        m_remix[partner] = true;
}

// A cued stream is connected shortly before its junction, wherever it is in
// the chain: what is left of the track and the lengths of the files cued
// before it tell when that comes (a stream after a short jingle has as long
// to answer as one after a song). Past a cue whose length is not known yet
// (a file still opening, another stream) nothing more is connected.
void AirMixer::openCueWhenDue(int index)
{
    if (!hasCueFor(index))
        return;
    const MixerLane& lane = m_lanes[index];
    qint64 untilJunctionMs = 0;
    if (m_cueWaitSince[index] < 0) {
        if (lane.durationMs <= 0)
            return;
        untilJunctionMs = lane.durationMs - framesToMs(lane.positionFrame);
    }
    for (Cue& cue : m_cues) {
        if (untilJunctionMs > streamCueLeadMs)
            return;
        if (cue.cue.isStream && !cue.openRequested)
            openCue(cue);
        if (cue.failed)
            continue;  // passed over at its junction
        if (cue.cue.isStream || !cue.opened || cue.result.durationMs <= 0)
            return;
        untilJunctionMs += cue.result.durationMs;
    }
}

bool AirMixer::cueIsReady() const
{
    if (m_cueLane < 0 || m_cues.empty())
        return false;
    const Cue& cue = m_cues.front();
    return cue.opened && !cue.failed && cue.decoder->hasAudio(cue.serial, msToFrames(primeMs));
}

// Lane `target` plays the cue from frame `at` of the piece: from the end of
// its own track, or cutting in for the other lane's mix. The row that
// ends takes its voiceover and its time limit with it; the cue brings its
// own limit, counted from here.
void AirMixer::startCue(int target, qint64 at)
{
    MixerLane& lane = m_lanes[target];
    const int ending = m_cueLane;
    Cue taken = std::move(m_cues.front());
    m_cues.erase(m_cues.begin());
    // The rest of the chain follows the lane that plays now.
    m_cueLane = m_cues.empty() ? -1 : target;
    endRowMarks(ending);
    if (lane.decoder != taken.decoder)
        releaseDecoder(lane.decoder);
    lane.decoder = taken.decoder;
    letGo(std::exchange(lane.source, taken.cue.source));
    lane.sourceSerial = taken.sourceSerial;
    lane.limit = {};
    if (taken.cue.limitMs > 0) {
        lane.limit.frames = msToFrames(taken.cue.limitMs);
        lane.limit.crossfadeMs = taken.cue.limitCrossfadeMs;
        lane.limit.startFrame = m_outputFrame + at;
    }
    lane.durationMs = taken.result.durationMs;
    lane.hasSource = true;
    lane.ended = false;
    lane.disconnected = false;
    lane.restart(taken.serial, 0);
    lane.primed = true;
    lane.playing = true;
    lane.startsAtFrame = m_outputFrame + at;
    m_cueWaitSince[target] = -1;
    if (taken.cue.fadeInMs > 0) {
        lane.fade.setGain(0.0);
        lane.fade.start(1.0, taken.cue.fadeInMs, false);
    } else {
        lane.fade.setGain(1.0);
    }
    // The lane that takes the cue is what goes on air.
    if (m_internalMixLane >= 0)
        m_internalMixLane = target;
    AirReport started = laneReport(AirReport::Kind::CueTaken, target, taken.serial);
    started.cueId = taken.cue.id;
    started.source = taken.cue.source;
    started.result = taken.result;
    started.fadeInMs = taken.cue.fadeInMs;
    report(std::move(started));
    letGo(std::move(taken));
    // A stream announces its title when it changes: one it announced while
    // it was the cue is told again, now that it is the lane's.
    QString title = lane.decoder->streamTitle();
    if (!title.isEmpty()) {
        AirReport titled = laneReport(AirReport::Kind::StreamTitle, target, lane.sourceSerial);
        titled.text = std::move(title);
        report(std::move(titled));
    }
}

// ------------------------------------------------------------- positions

void AirMixer::heard(qint64 frame)
{
    for (int index = 0; index < laneCount; ++index)
        reportPosition(index, frame);
    reportVoiceoverHeard(frame);
}

// `force`: told now even if the last report was only just made.
void AirMixer::reportPosition(int index, qint64 frame, bool force)
{
    MixerLane& lane = m_lanes[index];
    lane.dropMarksBefore(frame);
    quint64 serial = 0;
    const qint64 sourceFrame = lane.sourceFrameAt(frame, &serial);
    if (sourceFrame < 0)
        return;
    const bool due = force || serial != lane.lastReportedSerial
                     || frame - lane.lastReportFrame >= msToFrames(positionReportMs);
    if (!due)
        return;
    const qint64 ms = framesToMs(sourceFrame);
    lane.lastReportFrame = frame;
    if (ms == lane.lastReportedMs && serial == lane.lastReportedSerial)
        return;
    lane.lastReportedMs = ms;
    lane.lastReportedSerial = serial;
    AirReport position = laneReport(AirReport::Kind::Position, index, serial);
    position.ms = ms;
    report(position);
}
