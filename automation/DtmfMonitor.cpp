#include "DtmfMonitor.h"

#include "AudioBufferFunctions.h"
#include "CaptureDeviceChoice.h"
#include "DecoderThread.h"
#include "PulseSource.h"
#include "Track.h"

#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// Capture inputs are asked for mono 16-bit at this rate; a device that does
// not take it is read in its own preferred format.
constexpr int captureRate = 44100;

// Streams are decoded to this float format, then read like a capture.
constexpr int streamRate = 44100;
constexpr int streamChannels = 2;

// How often decoded stream audio is handed to the detector, and the most
// taken at once (the decoder keeps a few seconds ready).
constexpr int streamPollMs = 40;
constexpr qint64 streamFramesPerPoll = qint64(streamRate) * 10;

// How long start() waits for an input to become ready (or fail): a moment
// for the GUI thread, enough for a sound server that answers.
constexpr int inputSettleMs = 250;

}  // namespace

DtmfMonitor::DtmfMonitor(QObject* parent) : QObject(parent), m_streamPoll(new QTimer(this))
{
    m_streamPoll->setInterval(streamPollMs);
    connect(m_streamPoll, &QTimer::timeout, this, &DtmfMonitor::pollStream);
    connect(&m_detector, &DtmfDetector::digitDetected, this, &DtmfMonitor::digitDetected);
    connect(&m_detector, &DtmfDetector::sequenceReceived, this, &DtmfMonitor::sequenceReceived);
}

DtmfMonitor::~DtmfMonitor()
{
    stop();
}

int DtmfMonitor::configuredSource()
{
    const QString source = QSettings().value(QStringLiteral("dtmf/source"), QStringLiteral("off")).toString();
    if (source == QLatin1String("mic"))
        return Microphone;
    if (source == QLatin1String("line"))
        return LineIn;
    if (source == QLatin1String("url"))
        return NetworkStream;
    return Off;
}

QString DtmfMonitor::sourceName(int source)
{
    switch (source) {
    case Microphone:
        return QStringLiteral("microphone input");
    case LineIn:
        return QStringLiteral("line-in input");
    case NetworkStream:
        return QStringLiteral("network stream");
    default:
        return QStringLiteral("off");
    }
}

QStringList DtmfMonitor::parseCodeList(const QString& text)
{
    QStringList codes;
    const QStringList entries = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const QString code = entry.trimmed().toUpper();
        if (!code.isEmpty())
            codes.append(code);
    }
    return codes;
}

bool DtmfMonitor::sequenceMatches(const QString& received, const QString& codeList)
{
    const QStringList codes = parseCodeList(codeList);
    if (codes.isEmpty())
        return false;
    const QString digits = received.toUpper();
    return std::any_of(codes.cbegin(), codes.cend(),
                       [&digits](const QString& code) { return digits.endsWith(code); });
}

QList<double> DtmfMonitor::monoSamples(const QAudioBuffer& buffer)
{
    const int channels = std::max(1, buffer.format().channelCount());
    const QByteArray pcm = toPcm16(buffer);
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype frames = pcm.size() / qsizetype(sizeof(qint16)) / channels;
    QList<double> mono(frames);
    for (qsizetype frame = 0; frame < frames; ++frame) {
        double sum = 0.0;
        for (int channel = 0; channel < channels; ++channel)
            sum += samples[frame * channels + channel] * (1.0 / 32768.0);
        mono[frame] = sum / channels;
    }
    return mono;
}

void DtmfMonitor::start()
{
    if (m_running)
        return;
    const int source = configuredSource();
    if (source == NetworkStream)
        startStream();
    else if (source != Off)
        startInput(source);
}

void DtmfMonitor::stop()
{
    release();
    if (!m_running)
        return;
    m_running = false;
    emit logMessage(QStringLiteral("DTMF: stopped listening"));
}

// Each start that reaches its source begins with no digits, so tones heard
// before it never complete a code afterwards.
void DtmfMonitor::prepareDetector(int sampleRate)
{
    m_detector.setSampleRate(sampleRate);
    m_detector.setMinLevel(QSettings().value(QStringLiteral("dtmf/minLevel"), 2).toInt() / 100.0);
    m_detector.clearReceived();
}

void DtmfMonitor::startInput(int source)
{
    const QString key = source == Microphone ? QStringLiteral("audio/micDevice") : QStringLiteral("audio/lineInDevice");
    const QAudioDevice device = CaptureDeviceChoice::device(QSettings().value(key).toString());
    if (device.isNull()) {
        emit logMessage(QStringLiteral("DTMF: no input device available"));
        return;
    }
    const QAudioFormat format = CaptureDeviceChoice::format(device, captureRate, 1);
    prepareDetector(format.sampleRate());
    m_frames.setFormat(format);

    m_source = std::make_unique<PulseSource>(device.id(), format, [this] {
        QMetaObject::invokeMethod(this, &DtmfMonitor::onInputReady, Qt::QueuedConnection);
    });
    if (!PulseSource::canCarry(format) || m_source->waitUntilSettled(inputSettleMs) == PulseSource::State::Failed) {
        m_source.reset();
        emit logMessage(QStringLiteral("DTMF: could not open the input"));
        return;
    }
    m_running = true;
    emit logMessage(QStringLiteral("DTMF: listening on the ") + sourceName(source));
}

void DtmfMonitor::onInputReady()
{
    if (!m_source || inputBroke())
        return;
    feed(m_source->take());
}

// A capture device that stops by itself (unplugged, its sound server gone,
// or one that never came) delivers nothing more: the monitor goes idle so
// the next window check opens the input again.
bool DtmfMonitor::inputBroke()
{
    if (!m_running || m_source->state() != PulseSource::State::Failed)
        return false;
    release();
    m_running = false;
    emit logMessage(QStringLiteral("DTMF: input error: the capture device stopped"));
    return true;
}

void DtmfMonitor::startStream()
{
    const QString url = QSettings().value(QStringLiteral("dtmf/url")).toString().trimmed();
    if (url.isEmpty()) {
        emit logMessage(QStringLiteral("DTMF: no stream URL configured"));
        return;
    }
    // Only network addresses are opened: the decoder would also read local
    // files and FFmpeg's own protocols, which this setting is not for.
    const QUrl address(url);
    if (!Track::isStreamUrl(url)) {
        emit logMessage(QStringLiteral("DTMF: stream error: not a network stream address: ")
                        + address.toDisplayString());
        return;
    }
    prepareDetector(streamRate);
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Float);
    format.setSampleRate(streamRate);
    format.setChannelCount(streamChannels);
    m_frames.setFormat(format);

    // The decoder reports from its own thread; the reports are carried over
    // to this one and those of an earlier stream are ignored there.
    const quint64 serial = ++m_streamSerial;
    DecoderThread::Callbacks callbacks;
    callbacks.opened = [this](const DecoderThread::OpenResult& result) {
        QMetaObject::invokeMethod(
            this, [this, result] { onStreamOpened(result.sourceSerial, result.ok, result.errorString); },
            Qt::QueuedConnection);
    };
    callbacks.failed = [this](quint64 source, QMediaPlayer::Error, const QString& text) {
        QMetaObject::invokeMethod(this, [this, source, text] { onStreamFailed(source, text); }, Qt::QueuedConnection);
    };
    m_stream = std::make_unique<DecoderThread>(callbacks, "DtmfDecoder");
    m_stream->open(address, serial, serial, 0, streamRate, streamChannels);
    m_streamEnded = false;
    m_streamPoll->start();
    m_running = true;
    // The display form leaves out a password the address may carry.
    emit logMessage(QStringLiteral("DTMF: listening on the network stream ") + address.toDisplayString());
}

void DtmfMonitor::pollStream()
{
    if (!m_stream)
        return;
    // Reported one poll after the last audio, so that the reason of a
    // failure, which the decoder sends right after its end, is known.
    if (m_streamEnded) {
        failStream(m_streamError.isEmpty() ? QStringLiteral("the stream ended") : m_streamError);
        return;
    }
    m_streamAudio.resize(size_t(streamFramesPerPoll * streamChannels));
    const DecoderThread::Piece piece = m_stream->take(m_streamSerial, m_streamAudio, streamFramesPerPoll);
    if (!piece.isEmpty())
        feed(QByteArray(reinterpret_cast<const char*>(m_streamAudio.data()),
                        qsizetype(piece.frames * streamChannels * qint64(sizeof(float)))));
    if (m_stream && piece.endOfStream)
        m_streamEnded = true;
}

void DtmfMonitor::onStreamOpened(quint64 serial, bool ok, const QString& error)
{
    if (!ok && m_stream && serial == m_streamSerial)
        failStream(error);
}

// Audio decoded before the failure is still listened to: the failure is
// reported once the decoder has handed all of it over.
void DtmfMonitor::onStreamFailed(quint64 serial, const QString& error)
{
    if (m_stream && serial == m_streamSerial)
        m_streamError = error;
}

void DtmfMonitor::failStream(const QString& error)
{
    release();
    m_running = false;
    emit logMessage(QStringLiteral("DTMF: stream error: ") + error);
}

void DtmfMonitor::release()
{
    m_source.reset();
    m_streamPoll->stop();
    m_stream.reset();  // ends the decoding thread; nothing it sent is acted on
    m_streamEnded = false;
    m_streamError.clear();
    m_frames.clear();
}

// Bytes of the source's format, cut into whole frames (a partial frame
// waits for the next read) and averaged to mono for the detector.
void DtmfMonitor::feed(const QByteArray& bytes)
{
    const QByteArray frames = m_frames.take(bytes);
    if (!frames.isEmpty())
        m_detector.processSamples(monoSamples(QAudioBuffer(frames, m_frames.format())));
}
