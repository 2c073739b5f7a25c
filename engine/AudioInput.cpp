#include "AudioInput.h"

#include "AudioBufferFunctions.h"
#include "CaptureDeviceChoice.h"

#include <QAudioBuffer>
#include <QAudioSink>
#include <QAudioSource>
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

bool outputBroke(QAudio::Error error)
{
    return error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError;
}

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

    // The capture is made only once the output plays: a capture made and
    // never started must not be left to the sound back-end to tear down.
    if (openOutput(output)) {
        m_source = new QAudioSource(input, m_formatInUse, this);
        m_sourceDevice = m_source->start();
    }
    if (!m_sinkDevice || !m_sourceDevice) {
        emit logMessage(QStringLiteral("Line-in: could not start capture"));
        stop();
        return;
    }
    connect(m_sourceDevice, &QIODevice::readyRead, this, &AudioInput::onCaptured);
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
    if (m_source) {
        m_source->stop();
        m_source->deleteLater();
        m_source = nullptr;
    }
    dropOutput();
    m_sourceDevice = nullptr;
    m_formatInUse = QAudioFormat();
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
// failure nothing is left open.
bool AudioInput::openOutput(const QAudioDevice& device)
{
    if (device.isNull())
        return false;
    m_sink = new QAudioSink(device, m_formatInUse, this);
    m_sink->setBufferSize(m_formatInUse.bytesForDuration(qint64(outputBufferMs) * 1000));
    m_sinkDevice = m_sink->start();
    if (!m_sinkDevice) {
        dropOutput();
        return false;
    }
    m_outputInUse = device;
    m_queue.reset(m_formatInUse, m_clock.elapsed());  // audio meant for the old output is stale
    // Dealt with outside the sink's own signal, which must not delete it.
    connect(m_sink, &QAudioSink::stateChanged, this, [this] {
        if (m_sink && outputBroke(m_sink->error()))
            QTimer::singleShot(0, this, &AudioInput::onOutputFailed);
    });
    return true;
}

void AudioInput::dropOutput()
{
    if (m_sink) {
        m_sink->disconnect(this);
        m_sink->stop();
        m_sink->deleteLater();
        m_sink = nullptr;
    }
    m_sinkDevice = nullptr;
    m_outputInUse = QAudioDevice();
}

void AudioInput::onCaptured()
{
    if (!m_sourceDevice)
        return;
    const QByteArray bytes = m_sourceDevice->readAll();
    if (bytes.isEmpty())
        return;
    const QByteArray frames = m_frames.take(bytes);
    m_queue.append(frames);
    writeToOutput();
    const PeakLevels peaks = frames.isEmpty() ? PeakLevels{} : audioPeakLevels(QAudioBuffer(frames, m_formatInUse));
    emit level(peaks.left, peaks.right);
}

// Hands the output what it has room for. Called on every captured chunk
// and between chunks, so it never runs dry while audio waits.
void AudioInput::writeToOutput()
{
    if (!m_sinkDevice)
        return;
    const qint64 room = m_sink->bytesFree();
    const qint64 held = m_sink->bufferSize() - room;
    const QByteArray audio = m_queue.take(room, held, m_clock.elapsed());
    if (!audio.isEmpty())
        m_sinkDevice->write(audio);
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
    if (!m_active || !m_sink || !outputBroke(m_sink->error()))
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
