#include "AudioInput.h"

#include "AudioBufferFunctions.h"
#include "CaptureDeviceChoice.h"
#include "PulseSink.h"
#include "PulseSource.h"

#include <QAudioBuffer>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>

namespace {

// The output's buffer. Everything the output holds is delay on air, and a
// sound server left to choose keeps half a second or more; this is enough
// to ride out a busy GUI thread.
constexpr int outputBufferMs = 150;

// How often waiting audio is handed to the output between captured chunks.
constexpr int feedIntervalMs = 10;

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

// A capture that broke while on is opened again after this pause.
constexpr int captureRetryMs = 1000;

}  // namespace

AudioInput::AudioInput(QObject* parent)
    : QObject(parent), m_outputWatch(new QTimer(this)), m_outputRetry(new QTimer(this)), m_feed(new QTimer(this))
{
    m_clock.start();
    m_feed->setTimerType(Qt::PreciseTimer);
    m_feed->setInterval(feedIntervalMs);
    connect(m_feed, &QTimer::timeout, this, &AudioInput::writeToOutput);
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
    m_frames.setFormat(m_formatInUse);
    m_inputId = input.id();

    // The capture is made only once the output is there.
    const bool started = openOutput(output) && openCapture()
                         && m_capture->waitUntilSettled(captureSettleMs) != PulseSource::State::Failed;
    if (!started) {
        emit logMessage(QStringLiteral("Line-in: could not start capture"));
        stop();
        return;
    }
    m_feed->start();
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
    m_feed->stop();
    m_capture.reset();
    m_captureWasReady = false;
    m_sinceCaptureFailed.invalidate();
    dropOutput();
    m_formatInUse = QAudioFormat();
    m_inputId.clear();
    m_lastOutputName.clear();
    m_frames.clear();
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

// Opens the pass-through output on `device` in the format in use; on
// failure nothing is left open. The output becomes ready in the background.
bool AudioInput::openOutput(const QAudioDevice& device)
{
    if (device.isNull() || !PulseSink::canCarry(m_formatInUse))
        return false;
    m_sink = std::make_unique<PulseSink>(device.id(), m_formatInUse,
                                         m_formatInUse.bytesForDuration(qint64(outputBufferMs) * 1000));
    if (m_sink->state() == PulseSink::State::Failed) {
        dropOutput();
        return false;
    }
    m_sinkOpened.start();
    m_outputInUse = device;
    m_queue.reset(m_formatInUse, m_clock.elapsed());  // audio meant for the old output is stale
    return true;
}

void AudioInput::dropOutput()
{
    m_sink.reset();
    m_sinkOpened.invalidate();
    m_outputInUse = QAudioDevice();
}

// Opens the capture on the input of this start; the sound server's client
// thread tells this object, through its event queue, when audio is there.
bool AudioInput::openCapture()
{
    if (!PulseSource::canCarry(m_formatInUse))
        return false;
    m_capture = std::make_unique<PulseSource>(m_inputId, m_formatInUse, [this] {
        QMetaObject::invokeMethod(this, &AudioInput::onCaptured, Qt::QueuedConnection);
    });
    m_captureWasReady = false;
    m_sinceCaptureFailed.invalidate();
    return true;
}

void AudioInput::onCaptured()
{
    if (!m_capture)
        return;
    checkCapture();
    if (!m_capture)
        return;
    const QByteArray bytes = m_capture->take();
    if (bytes.isEmpty())
        return;
    const QByteArray frames = m_frames.take(bytes);
    m_queue.append(frames);
    writeToOutput();
    const PeakLevels peaks = frames.isEmpty() ? PeakLevels{} : audioPeakLevels(QAudioBuffer(frames, m_formatInUse));
    emit level(peaks.left, peaks.right);
}

// A capture that never became ready is a start that failed; one that broke
// while on (its sound server went away) is opened again after a pause.
void AudioInput::checkCapture()
{
    if (!m_active || !m_capture)
        return;
    const PulseSource::State state = m_capture->state();
    if (state == PulseSource::State::Ready) {
        m_captureWasReady = true;
        return;
    }
    if (state != PulseSource::State::Failed)
        return;
    if (!m_captureWasReady) {
        emit logMessage(QStringLiteral("Line-in: could not start capture"));
        stop();
        return;
    }
    if (!m_sinceCaptureFailed.isValid()) {
        m_sinceCaptureFailed.start();
        return;
    }
    if (m_sinceCaptureFailed.elapsed() >= captureRetryMs) {
        m_frames.clear();
        openCapture();
        m_captureWasReady = true;  // the input was on: a failed reopen is tried again
    }
}

// Hands the output what it has room for. Called on every captured chunk
// and between chunks, so it never runs dry while audio waits.
void AudioInput::writeToOutput()
{
    checkCapture();
    if (!m_sink)
        return;
    const PulseSink::Status status = m_sink->status();
    if (status.state == PulseSink::State::Failed
        || (status.state == PulseSink::State::Connecting && m_sinkOpened.elapsed() >= PulseSource::openTimeoutMs)) {
        onOutputFailed();
        return;
    }
    if (status.state != PulseSink::State::Ready)
        return;
    const qint64 room = status.writable;
    const qint64 held = std::max<qint64>(m_sink->bufferBytes() - room, 0);
    const QByteArray audio = m_queue.take(room, held, m_clock.elapsed());
    if (!audio.isEmpty())
        m_sink->write(audio.constData(), audio.size());
}

// The output in use has gone from the system (a card unplugged, its sound
// server dropped it), or there was none to open: try the right one now.
void AudioInput::checkOutput()
{
    if (!m_active || m_outputRetry->isActive())
        return;
    if (m_sink && QMediaDevices::audioOutputs().contains(m_outputInUse))
        return;
    moveToAvailableOutput();
}

void AudioInput::onOutputFailed()
{
    if (!m_active || !m_sink)
        return;
    dropOutput();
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
