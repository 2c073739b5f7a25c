/*
 * Produces a WAV file by evaluating a level function for each frame and channel. Both write()
 * forms end in the per-channel one, which checks the sizes, writes the header and then the samples
 * in blocks, and commits the file only at the end.
 */
#include "PcmWaveFile.h"

#include <QByteArray>
#include <QSaveFile>
#include <QtEndian>

#include <cmath>

namespace {

void appendLittleEndian16(QByteArray& bytes, quint16 value)
{
    char word[2];
    qToLittleEndian(value, word);
    bytes.append(word, 2);
}

void appendLittleEndian32(QByteArray& bytes, quint32 value)
{
    char word[4];
    qToLittleEndian(value, word);
    bytes.append(word, 4);
}

// A level rounded to 16 bits the way ffmpeg's resampler converts doubles.
qint16 sixteenBits(double level)
{
    const long rounded = std::lrint(level * 32768.0);
    // 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 would be 32768, one more than fits, and
    // is held at 32767.
    return qint16(qBound(-32768L, rounded, 32767L));
}

}  // namespace

bool PcmWaveFile::write(const QString& path, const Wave& wave, qint64 frames, int sampleRate, int channels,
                        QString* error)
{
    const ChannelWave sameInEach = [&wave](double seconds, int) { return wave(seconds); };
    return write(path, sameInEach, frames, sampleRate, channels, error);
}

bool PcmWaveFile::write(const QString& path, const ChannelWave& wave, qint64 frames, int sampleRate, int channels,
                        QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const qint64 dataBytes = frames * channels * 2;
    // The header stores 36 + dataBytes in 32 bits, so longer audio is refused before the path is
    // touched.
    if (channels < 1 || channels > 2 || sampleRate <= 0 || frames < 0 || 36 + dataBytes > 0xFFFFFFFFLL)
        return fail(QStringLiteral("no 16-bit WAV of %1 frames, %2 Hz, %3 channels")
                        .arg(frames)
                        .arg(sampleRate)
                        .arg(channels));
    // Writes to a temporary file that replaces `path` on commit(), so an early return leaves an
    // existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    file.write(header(dataBytes, sampleRate, channels));
    constexpr qint64 framesPerBlock = 65536;
    QByteArray block(framesPerBlock * channels * 2, Qt::Uninitialized);
    for (qint64 first = 0; first < frames; first += framesPerBlock) {
        // The last block may be short: 100000 frames go out as 65536 and then 34464, and only the
        // filled part is written.
        const qint64 count = qMin(frames - first, framesPerBlock);
        char* out = block.data();
        for (qint64 n = first; n < first + count; ++n) {
            // aevalsrc's clock: the frame's number divided by the rate.
            const double seconds = double(n) / sampleRate;
            for (int c = 0; c < channels; ++c, out += 2)
                qToLittleEndian(sixteenBits(wave(seconds, c)), out);
        }
        file.write(block.constData(), count * channels * 2);
    }
    // Also fails when an earlier write failed, which is why the writes above are not checked one
    // by one.
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QByteArray PcmWaveFile::header(qint64 dataBytes, int sampleRate, int channels)
{
    const int blockAlign = channels * 2;
    QByteArray bytes;
    bytes.append("RIFF");
    // The size counts what follows this field: 36 more header bytes, then the samples.
    appendLittleEndian32(bytes, quint32(36 + dataBytes));
    bytes.append("WAVEfmt ");
    appendLittleEndian32(bytes, 16);
    appendLittleEndian16(bytes, 1);  // PCM
    appendLittleEndian16(bytes, quint16(channels));
    appendLittleEndian32(bytes, quint32(sampleRate));
    // Bytes per second: 44100 Hz in stereo gives 44100 * 4 = 176400.
    appendLittleEndian32(bytes, quint32(sampleRate * blockAlign));
    appendLittleEndian16(bytes, quint16(blockAlign));
    appendLittleEndian16(bytes, 16);
    bytes.append("data");
    appendLittleEndian32(bytes, quint32(dataBytes));
    return bytes;
}
