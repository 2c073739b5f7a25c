/*
 * Converts incoming audio to ffmpeg's PCM format, feeds it without waiting and emits the MP3 that
 * comes back. The notifier callbacks only post calls to this object, each tagged with the run in
 * which it was posted. Stopping or finishing raises the run number, so calls still queued from
 * before do nothing. Both encode overloads end in encodePcm, which alone decides whether audio is
 * fed or skipped.
 */
#include "StreamEncoder.h"

StreamEncoder::StreamEncoder(const QString& logPrefix, QObject* parent) : QObject(parent), m_prefix(logPrefix)
{
    // ffmpeg's signals only post: the owner hears of it from the event loop.
    FfmpegEncoder::Notifier notifier;
    notifier.outputReady = [this] {
        // One posted call reads all the output that is waiting, so further notices until then need
        // none of their own.
        if (m_outputPosted)
            return;
        m_outputPosted = true;
        QMetaObject::invokeMethod(this, [this, run = m_run] { takeOutput(run); }, Qt::QueuedConnection);
    };
    notifier.ended = [this] {
        QMetaObject::invokeMethod(this, [this, run = m_run] { onEnded(run); }, Qt::QueuedConnection);
    };
    m_encoder.setNotifier(std::move(notifier));
    // Fed live from the air: an encoder that falls behind loses the
    // listeners audio the air did not lose.
    m_encoder.setKeepsPaceWithAir(true);
}

StreamEncoder::~StreamEncoder() = default;

bool StreamEncoder::start(int sampleRate, int channels, int kbps)
{
    stop();
    if (!m_encoder.start(sampleRate, channels, kbps, false))
        return false;
    m_sampleRate = sampleRate;
    m_converter.setTarget(sampleRate, m_encoder.channels());
    return true;
}

void StreamEncoder::stop()
{
    ++m_run;
    m_outputPosted = false;
    m_madeMp3 = false;
    m_encoder.stop();
    m_converter.reset();
    m_skipping = false;
    m_skippedBytes = 0;
}

void StreamEncoder::endInput()
{
    m_encoder.endInput();
}

QByteArray StreamEncoder::finish()
{
    ++m_run;
    m_outputPosted = false;
    m_madeMp3 = false;
    // Output already waiting is read first, so the tail keeps the order of the stream.
    const QByteArray tail = m_encoder.readOutput() + m_encoder.finish();
    m_converter.reset();
    m_skipping = false;
    m_skippedBytes = 0;
    return tail;
}

bool StreamEncoder::encode(const QAudioBuffer& buffer)
{
    if (!m_encoder.isRunning())
        return false;
    const QByteArray pcm = m_converter.convert(buffer);
    encodePcm(pcm);
    return !pcm.isEmpty();
}

bool StreamEncoder::encode(const QByteArray& bytes, const QAudioFormat& format)
{
    if (!m_encoder.isRunning())
        return false;
    const QByteArray pcm = m_converter.convert(bytes, format);
    encodePcm(pcm);
    return !pcm.isEmpty();
}

void StreamEncoder::encodePcm(const QByteArray& pcm)
{
    if (pcm.isEmpty() || !m_encoder.isRunning())
        return;
    const qint64 bytesPerSecond = qint64(m_sampleRate) * m_encoder.channels() * 2;
    const qint64 waitingLimitMs = m_madeMp3 ? mostWaitingMs : FfmpegEncoder::stalledFeedMs;
    // At 44100 Hz stereo a second is 176400 bytes, so a running encoder may have 529200 bytes
    // waiting before new audio is skipped.
    if (m_encoder.unfedBytes() > bytesPerSecond * waitingLimitMs / 1000) {
        if (!m_skipping)
            emit logMessage(m_prefix + QStringLiteral("the MP3 encoder falls behind; skipping audio"));
        m_skipping = true;
        m_skippedBytes += pcm.size();
        m_encoder.endIfHung();
        return;
    }
    if (m_skipping) {
        // For example, 441000 skipped bytes at 176400 bytes a second are reported as 2.5 s.
        emit logMessage(m_prefix + QStringLiteral("the MP3 encoder caught up; %1 s of audio skipped")
                                       .arg(double(m_skippedBytes) / double(bytesPerSecond), 0, 'f', 1));
        m_skipping = false;
        m_skippedBytes = 0;
    }
    m_encoder.feed(pcm);
}

void StreamEncoder::takeOutput(quint64 run)
{
    if (run != m_run)
        return;
    // Cleared before the read, so output that arrives later posts a new call.
    m_outputPosted = false;
    const QByteArray bytes = m_encoder.readOutput();
    if (bytes.isEmpty())
        return;
    m_madeMp3 = true;
    emit mp3(bytes);
}

void StreamEncoder::onEnded(quint64 run)
{
    if (run != m_run)
        return;
    // What it wrote before it ended still counts.
    takeOutput(run);
    // Checked again, because a slot on mp3 may have stopped or restarted the encoder.
    if (run == m_run && m_encoder.hasExited())
        emit ended();
}
