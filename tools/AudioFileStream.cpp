/*
 * Carries float frames into a staged file, converting them to 16-bit samples here or handing them
 * to an encoder that writes through the file's descriptor. open() prepares the chosen route,
 * write() may follow many times, and commit() completes the data before the staged file takes the
 * target's place. m_open guards that order, and m_frames counts what was accepted, from which the
 * WAV header gets its final size.
 */
#include "AudioFileStream.h"

#include "AudioFileWriter.h"

#include <QtEndian>

#include <algorithm>
#include <utility>

namespace {

constexpr int fallbackBitrateKbps = 192;
// PCM goes to ffmpeg in blocks of this many frames at most.
constexpr qint64 mp3BlockFrames = 1 << 16;

void setError(QString* errorText, const QString& text)
{
    if (errorText)
        *errorText = text;
}

QString audioLength(qint64 frames, int sampleRate)
{
    // Whole-number division drops the seconds: 324135000 frames at 44100 Hz are 7350 s, shown as
    // "2 h 02 min".
    const qint64 minutes = frames / sampleRate / 60;
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Members are initialised in the order of their declaration, so m_path is filled before m_mp3 and
// m_file read it; the parameter has been moved from by then.
AudioFileStream::AudioFileStream(FolderEntry target, QString path, int bitrateKbps)
    : m_path(std::move(path)),
      m_bitrateKbps(bitrateKbps),
      m_mp3(AudioFileWriter::isMp3Path(m_path)),
      m_file(std::move(target), m_path)
{
}

AudioFileStream::~AudioFileStream()
{
    // An encoder is still here only if the stream was neither committed nor failed. It is stopped
    // while m_file, whose descriptor it writes to, still exists.
    if (m_encoder)
        m_encoder->stop();
}

bool AudioFileStream::open(int sampleRate, int channels, QString* errorText)
{
    if (m_path.isEmpty() || !m_file.open()) {
        setError(errorText, QStringLiteral("cannot write ") + m_path);
        return false;
    }
    m_rate = sampleRate;
    m_channels = channels;
    if (m_mp3) {
        m_encoder = std::make_unique<FfmpegEncoder>();
        m_encoder->setProgressHandler(m_progress);
        m_encoder->setStopCheck(m_stopRequested);
        const int kbps = m_bitrateKbps > 0 ? m_bitrateKbps : fallbackBitrateKbps;
        if (!m_encoder->startToDescriptor(sampleRate, channels, kbps, true, m_file.descriptor())) {
            m_encoder.reset();
            setError(errorText, FfmpegEncoder::isAvailable()
                                    ? QStringLiteral("MP3 encoder failed to start")
                                    : QStringLiteral("ffmpeg was not found (install ffmpeg or set ONDIRAVOX_FFMPEG)"));
            return false;
        }
    } else if (!m_file.write(AudioFileWriter::wavHeader(0, sampleRate, channels), errorText)) {
        return false;
    }
    // Set only after every step has worked, so write() and commit() refuse after a failed open().
    m_open = true;
    return true;
}

bool AudioFileStream::write(const float* samples, qint64 frames, QString* errorText)
{
    if (!m_open) {
        setError(errorText, QStringLiteral("cannot write ") + m_path);
        return false;
    }
    if (frames < 1)
        return true;
    return m_mp3 ? writeMp3(samples, frames, errorText) : writeWav(samples, frames, errorText);
}

bool AudioFileStream::writeWav(const float* samples, qint64 frames, QString* errorText)
{
    // Checked before anything is written, counting samples over all channels, so a refused block
    // leaves the file and m_frames as they were.
    if (!AudioFileWriter::fitsInWav((m_frames + frames) * m_channels)) {
        const qint64 longest = qint64(AudioFileWriter::maxWavDataBytes / 2) / m_channels;
        setError(errorText, QStringLiteral("the audio runs past %1, too long for a WAV file, which holds at most 4 GB "
                                           "(render to MP3 instead)")
                                .arg(audioLength(longest, m_rate)));
        return false;
    }
    const qint64 count = frames * m_channels;
    // Two bytes a sample: 512 stereo frames take 2048 bytes. The buffer is a member so that later
    // blocks can reuse its memory.
    m_block.resize(count * 2);
    uchar* target = reinterpret_cast<uchar*>(m_block.data());
    for (qint64 i = 0; i < count; ++i)
        qToLittleEndian(AudioFileWriter::toPcm16(samples[i]), target + 2 * i);
    if (!m_file.write(m_block, errorText))
        return false;
    m_frames += frames;
    return true;
}

bool AudioFileStream::writeMp3(const float* samples, qint64 frames, QString* errorText)
{
    // 150000 frames go out as 65536, 65536 and 18928. The offset counts frames, hence the factor
    // m_channels on the interleaved samples.
    for (qint64 offset = 0; offset < frames; offset += mp3BlockFrames) {
        const qint64 count = std::min(mp3BlockFrames, frames - offset);
        m_encoder->encode(reinterpret_cast<const char*>(samples + offset * m_channels), int(count));
        // Asked after each block, so a long write ends soon after the encoder does.
        if (m_encoder->hasExited())
            return encoderFailure(errorText);
    }
    m_frames += frames;
    return true;
}

bool AudioFileStream::encoderFailure(QString* errorText)
{
    // The encoder is finished first and its error text read before reset() destroys it. Always
    // returns false, so callers can return the result directly.
    m_encoder->finish();
    setError(errorText, AudioFileWriter::encoderFailure(*m_encoder));
    m_encoder.reset();
    m_open = false;
    return false;
}

bool AudioFileStream::commit(QString* errorText)
{
    if (!m_open) {
        setError(errorText, QStringLiteral("cannot write ") + m_path);
        return false;
    }
    if (m_mp3) {
        m_encoder->finish();
        if (!m_encoder->finishedCleanly())
            return encoderFailure(errorText);
        m_encoder.reset();
    } else {
        // The sizes are known now.
        const quint32 dataBytes = quint32(m_frames * m_channels * 2);
        // Goes back to overwrite the header that open() wrote with a size of 0; 144000 stereo
        // frames, for example, give 576000 data bytes.
        if (!m_file.device().seek(0)
            || !m_file.write(AudioFileWriter::wavHeader(dataBytes, m_rate, m_channels), errorText)) {
            // Covers a failed seek as well, and replaces any text the failed write has set.
            setError(errorText, QStringLiteral("writing %1 failed: %2").arg(m_file.targetPath(), m_file.device().errorString()));
            return false;
        }
    }
    // Cleared before the outcome is known, so the stream takes no more audio even if putting the
    // file in place fails.
    m_open = false;
    return m_file.commit(errorText);
}
