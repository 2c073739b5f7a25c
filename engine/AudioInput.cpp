#include "AudioInput.h"

#include "CaptureDeviceChoice.h"
#include "LivePassThrough.h"
#include "PulseSink.h"

#include <QMediaDevices>
#include <QTimer>

namespace {

// The output's buffer. Everything the output holds is delay on air, and a
// sound server left to choose keeps half a second or more; this is what
// the output asks of its device, and enough for an audio thread to keep
// it fed.
constexpr int outputBufferMs = 150;

// How often what the audio thread found (levels, failures) is looked at:
// the meters move at this pace.
constexpr int passWatchMs = 20;

// How often the system's device list is looked at while the input is on
// (not every multimedia back-end reports a device that goes away).
constexpr int outputWatchMs = 1000;

// A failed output is opened again after this pause, so a device that keeps
// failing is not hammered.
constexpr int outputRetryMs = 1000;

// How long start() waits for the capture to become ready (or fail): enough
// for a sound server that answers, a moment for the GUI thread. A capture
// still opening then is followed in the background.
constexpr int captureSettleMs = 250;

}  // namespace

AudioInput::AudioInput(QObject* parent)
    : QObject(parent), m_outputWatch(new QTimer(this)), m_outputRetry(new QTimer(this)), m_passWatch(new QTimer(this))
{
    m_passWatch->setInterval(passWatchMs);
    connect(m_passWatch, &QTimer::timeout, this, &AudioInput::hearPassThrough);
    m_outputRetry->setSingleShot(true);
    m_outputRetry->setInterval(outputRetryMs);
    connect(m_outputRetry, &QTimer::timeout, this, &AudioInput::moveToAvailableOutput);
    m_outputWatch->setInterval(outputWatchMs);
    connect(m_outputWatch, &QTimer::timeout, this, &AudioInput::checkOutput);
}

AudioInput::~AudioInput()
{
    stop();
}

QAudioFormat AudioInput::captureFormat()
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(2);
    format.setSampleRate(44100);
    return format;
}

void AudioInput::start()
{
    if (m_active)
        return;
    const QAudioDevice input = CaptureDeviceChoice::device(m_inputDeviceName);
    const QAudioDevice output = CaptureDeviceChoice::outputDevice(m_outputDeviceName);
    if (input.isNull()) {
        emit logMessage(QStringLiteral("Line-in: no audio input device available"));
        return;
    }
    const QAudioFormat wanted = captureFormat();
    m_formatInUse = CaptureDeviceChoice::format(input, wanted.sampleRate(), wanted.channelCount());
    m_pass = std::make_unique<LivePassThrough>(input.id(), m_formatInUse);

    // The capture is made only once the output is there.
    const bool started = openOutput(output) && m_pass->openCapture(captureSettleMs);
    if (!started) {
        emit logMessage(QStringLiteral("Line-in: could not start capture"));
        stop();
        return;
    }
    m_pass->start();
    m_passWatch->start();
    m_outputWatch->start();
    m_lastOutputName = output.description();

    m_active = true;
    emit activeChanged(true);
    emit logMessage(QStringLiteral("Line-in / MIC ON (%1)").arg(input.description()));
}

void AudioInput::stop()
{
    m_outputRetry->stop();
    m_outputWatch->stop();
    m_passWatch->stop();
    m_pass.reset();  // the audio thread ends; the capture and the output go
    m_outputInUse = QAudioDevice();
    m_formatInUse = QAudioFormat();
    m_lastOutputName.clear();
    if (!m_active)
        return;
    m_active = false;
    emit activeChanged(false);
    emit logMessage(QStringLiteral("Line-in / MIC OFF"));
}

void AudioInput::toggle()
{
    if (m_active)
        stop();
    else
        start();
}

// Opens the pass-through output on `device` in the format in use and hands
// it to the audio thread, in place of the one before; on failure nothing is
// handed over. The output becomes ready in the background.
bool AudioInput::openOutput(const QAudioDevice& device)
{
    if (!m_pass || device.isNull() || !PulseSink::canCarry(m_formatInUse))
        return false;
    auto sink = std::make_unique<PulseSink>(device.id(), m_formatInUse,
                                            m_formatInUse.bytesForDuration(qint64(outputBufferMs) * 1000));
    if (sink->state() == PulseSink::State::Failed)
        return false;
    m_outputSerial = m_pass->setOutput(std::move(sink));
    m_outputInUse = device;
    return true;
}

void AudioInput::dropOutput()
{
    if (m_pass)
        m_outputSerial = m_pass->setOutput(nullptr);
    m_outputInUse = QAudioDevice();
}

// What the audio thread found since the last look: the levels for the
// meters, a capture that never started (the start failed after all), an
// output that failed (another is tried after a pause).
void AudioInput::hearPassThrough()
{
    if (!m_pass)
        return;
    const LivePassThrough::Report report = m_pass->takeReport();
    if (report.levels.valid)
        emit level(report.levels.left, report.levels.right);
    if (report.captureNeverStarted) {
        emit logMessage(QStringLiteral("Line-in: could not start capture"));
        stop();
        return;
    }
    if (report.failedOutput != 0 && report.failedOutput == m_outputSerial)
        onOutputFailed();
}

// The output in use has gone from the system (a card unplugged, its sound
// server dropped it), or there was none to open: try the right one now.
void AudioInput::checkOutput()
{
    if (!m_active || m_outputRetry->isActive())
        return;
    if (!m_outputInUse.isNull() && QMediaDevices::audioOutputs().contains(m_outputInUse))
        return;
    moveToAvailableOutput();
}

// The audio thread has let the output go.
void AudioInput::onOutputFailed()
{
    if (!m_active || m_outputInUse.isNull())
        return;
    m_outputInUse = QAudioDevice();
    m_outputRetry->start();
}

// Plays on the output that is right now: the configured one while the
// system has it, else the default.
void AudioInput::moveToAvailableOutput()
{
    if (!m_active)
        return;
    dropOutput();
    const QString now = openOutput(CaptureDeviceChoice::outputDevice(m_outputDeviceName))
                            ? m_outputInUse.description()
                            : QString();
    if (now == m_lastOutputName)
        return;  // the same output again, or still none: told already
    if (now.isEmpty())
        emit logMessage(QStringLiteral("Line-in: no audio output device available"));
    else if (m_lastOutputName.isEmpty())
        emit logMessage(QStringLiteral("Line-in: playing on %1").arg(now));
    else
        emit logMessage(QStringLiteral("Line-in: the audio output %1 is gone - playing on %2").arg(m_lastOutputName, now));
    m_lastOutputName = now;
}
