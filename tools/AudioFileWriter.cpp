/*
 * Turns a buffer of interleaved float samples into a WAV or MP3 file. write() rejects an empty
 * path or a format without rate or channels, then the path's suffix chooses the branch. Both
 * branches open a StagedFile, feed it block by block while serving events, and call commit() last,
 * so each early return leaves the target uncommitted. The WAV branch converts the samples itself,
 * while the MP3 branch gives ffmpeg the staged file's descriptor and hands it the raw floats.
 */
#include "AudioFileWriter.h"

#include "FfmpegEncoder.h"
#include "StagedFile.h"

#include <QCoreApplication>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// The data goes out in blocks, and pending events are served between them,
// so a long file neither doubles its memory nor stalls the program.
constexpr qsizetype wavBlockSamples = 1 << 20;
// Counted in seconds, so the block follows the rate: at 44100 Hz it is 220500 frames.
constexpr int mp3BlockSeconds = 5;
// Used when the caller passes a bit rate of 0 or less.
constexpr int writerFallbackBitrateKbps = 192;

void setWriteError(QString* errorText, const QString& text)
{
    // Callers that do not want the reason may pass null.
    if (errorText)
        *errorText = text;
}

QString cannotWrite(const QString& path)
{
    return QStringLiteral("cannot write ") + path;
}

// The type of the value decides how many bytes are written, four here and two in the 16-bit twin.
// The offset is not checked, so the field must lie inside the array.
void putLittleEndian32(QByteArray& bytes, int offset, quint32 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

void putLittleEndian16(QByteArray& bytes, int offset, quint16 value)
{
    qToLittleEndian(value, bytes.data() + offset);
}

// Whole minutes, with the seconds dropped. sampleRate must not be 0, which write() has ruled out.
// For example, 1073741814 frames at 44100 Hz are 24347 s or 405 min, giving "6 h 45 min".
QString writtenAudioLength(qint64 frames, int sampleRate)
{
    const qint64 minutes = frames / sampleRate / 60;
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

bool AudioFileWriter::isMp3Path(const QString& path)
{
    return path.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive);
}

QByteArray AudioFileWriter::wavHeader(quint32 dataBytes, int sampleRate, int channels)
{
    QByteArray header(44, '\0');
    std::memcpy(header.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes, so it is the 44-byte header less 8, plus the
    // data. maxWavDataBytes is the largest value for which this sum does not wrap.
    putLittleEndian32(header, 4, dataBytes + 36);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    // The format chunk is 16 bytes long, and format code 1 in the next field means plain PCM.
    putLittleEndian32(header, 16, 16);
    putLittleEndian16(header, 20, 1);
    putLittleEndian16(header, 22, quint16(channels));
    putLittleEndian32(header, 24, quint32(sampleRate));
    // Bytes per second, then bytes per frame below: 44100 Hz stereo gives 176400 and 4.
    putLittleEndian32(header, 28, quint32(sampleRate) * quint32(channels) * 2);
    putLittleEndian16(header, 32, quint16(channels * 2));
    putLittleEndian16(header, 34, 16);
    std::memcpy(header.data() + 36, "data", 4);
    putLittleEndian32(header, 40, dataBytes);
    return header;
}

bool AudioFileWriter::write(const SampleBuffer& samples, int sampleRate, int channels, const QString& path,
                            int bitrateKbps, QString* errorText)
{
    if (path.isEmpty()) {
        setWriteError(errorText, cannotWrite(path));
        return false;
    }
    // Later code divides by both numbers, so neither may be 0.
    if (sampleRate <= 0 || channels <= 0) {
        setWriteError(errorText, QStringLiteral("no audio format to write (%1 Hz, %2 channels)").arg(sampleRate).arg(channels));
        return false;
    }
    if (isMp3Path(path))
        return writeMp3(samples, sampleRate, channels, path, bitrateKbps, errorText);
    return writeWav(samples, sampleRate, channels, path, errorText);
}

bool AudioFileWriter::writeWav(const SampleBuffer& samples, int sampleRate, int channels, const QString& path,
                               QString* errorText)
{
    // Widened before doubling, so the product cannot wrap. Once the check below has passed, the
    // cast to 32 bits for the header loses nothing.
    const quint64 dataBytes = quint64(samples.size()) * 2;
    if (!fitsInWav(samples.size())) {
        setWriteError(errorText, QStringLiteral("%1 of audio is too long for a WAV file, which holds at most 4 GB "
                                           "(render to MP3 instead)")
                                .arg(writtenAudioLength(samples.size() / channels, sampleRate)));
        return false;
    }

    StagedFile file(path);
    if (!file.open()) {
        setWriteError(errorText, cannotWrite(path));
        return false;
    }
    // The header goes first with its final sizes, as the whole length is known beforehand. An
    // empty buffer gives a file of just these 44 bytes.
    if (!file.write(wavHeader(quint32(dataBytes), sampleRate, channels), errorText))
        return false;

    QByteArray block;
    // 2500000 samples go out as two blocks of 1048576 and a last one of 402848.
    for (qsizetype offset = 0; offset < samples.size(); offset += wavBlockSamples) {
        const qsizetype count = std::min(wavBlockSamples, samples.size() - offset);
        block.resize(count * 2);
        const float* source = samples.constData() + offset;
        uchar* target = reinterpret_cast<uchar*>(block.data());
        for (qsizetype i = 0; i < count; ++i)
            qToLittleEndian(toPcm16(source[i]), target + 2 * i);
        if (!file.write(block, errorText))
            return false;
        // Handlers run here while `samples` is still being read by reference, so none of them may
        // change or free the caller's buffer.
        QCoreApplication::processEvents();
    }
    return file.commit(errorText);
}

bool AudioFileWriter::writeMp3(const SampleBuffer& samples, int sampleRate, int channels, const QString& path,
                               int bitrateKbps, QString* errorText)
{
    StagedFile file(path);
    if (!file.open()) {
        setWriteError(errorText, cannotWrite(path));
        return false;
    }
    // Declared after the file and therefore destroyed before it, on the early returns too.
    FfmpegEncoder encoder;
    const int kbps = bitrateKbps > 0 ? bitrateKbps : writerFallbackBitrateKbps;
    // ffmpeg writes straight to this descriptor, so the staged file must already be open.
    if (!encoder.startToDescriptor(sampleRate, channels, kbps, true, file.descriptor())) {
        setWriteError(errorText, FfmpegEncoder::isAvailable()
                                ? QStringLiteral("MP3 encoder failed to start")
                                : QStringLiteral("ffmpeg was not found (install ffmpeg or set ONDIRAVOX_FFMPEG)"));
        return false;
    }

    // A trailing partial frame is left out: 7 stereo samples make 3 frames.
    const qint64 frames = samples.size() / channels;
    const qint64 blockFrames = qint64(sampleRate) * mp3BlockSeconds;
    bool encoderStopped = false;
    for (qint64 offset = 0; offset < frames && !encoderStopped; offset += blockFrames) {
        const qint64 count = std::min(blockFrames, frames - offset);
        // The offset is in frames and is scaled to samples for the pointer, while the count stays
        // in frames.
        encoder.encode(reinterpret_cast<const char*>(samples.constData() + offset * channels), int(count));
        // An encoder that has gone takes no more audio, so the loop ends early, but finish() is
        // still called to collect the reason.
        encoderStopped = encoder.hasExited();
        QCoreApplication::processEvents();
    }
    // Must come before the result is tested and before commit(), because the output is complete
    // only when ffmpeg has ended.
    encoder.finish();
    // An exit before finish() counts as a failure however it ended, since ffmpeg was not yet told
    // that the audio was over.
    if (encoderStopped || !encoder.finishedCleanly()) {
        setWriteError(errorText, encoderFailure(encoder));
        return false;
    }
    return file.commit(errorText);
}

QString AudioFileWriter::encoderFailure(const FfmpegEncoder& encoder)
{
    const QString reason = encoder.failureReason();
    return reason.isEmpty() ? QStringLiteral("MP3 encoder failed") : QStringLiteral("MP3 encoder failed: ") + reason;
}
