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

// The canonical RIFF header of `dataBytes` bytes of 16-bit PCM.
QByteArray header(qint64 dataBytes, int sampleRate, int channels)
{
    const int blockAlign = channels * 2;
    QByteArray bytes;
    bytes.append("RIFF");
    appendLittleEndian32(bytes, quint32(36 + dataBytes));
    bytes.append("WAVEfmt ");
    appendLittleEndian32(bytes, 16);
    appendLittleEndian16(bytes, 1);  // PCM
    appendLittleEndian16(bytes, quint16(channels));
    appendLittleEndian32(bytes, quint32(sampleRate));
    appendLittleEndian32(bytes, quint32(sampleRate * blockAlign));
    appendLittleEndian16(bytes, quint16(blockAlign));
    appendLittleEndian16(bytes, 16);
    bytes.append("data");
    appendLittleEndian32(bytes, quint32(dataBytes));
    return bytes;
}

// A level rounded to 16 bits the way ffmpeg's resampler converts doubles.
qint16 sixteenBits(double level)
{
    const long rounded = std::lrint(level * 32768.0);
    return qint16(qBound(-32768L, rounded, 32767L));
}

}  // namespace

bool PcmWaveFile::write(const QString& path, const Wave& wave, qint64 frames, int sampleRate, int channels,
                        QString* error)
{
    const qint64 dataBytes = frames * channels * 2;
    if (channels < 1 || channels > 2 || sampleRate <= 0 || frames < 0 || 36 + dataBytes > 0xFFFFFFFFLL) {
        *error = QStringLiteral("no 16-bit WAV of %1 frames, %2 Hz, %3 channels").arg(frames).arg(sampleRate).arg(channels);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    file.write(header(dataBytes, sampleRate, channels));
    // aevalsrc's clock: the frame's number times the length of one frame.
    const double frameSeconds = 1.0 / sampleRate;
    QByteArray block;
    constexpr qint64 framesPerBlock = 65536;
    for (qint64 first = 0; first < frames; first += framesPerBlock) {
        block.clear();
        for (qint64 n = first; n < qMin(frames, first + framesPerBlock); ++n) {
            const quint16 sample = quint16(sixteenBits(wave(double(n) * frameSeconds)));
            for (int c = 0; c < channels; ++c)
                appendLittleEndian16(block, sample);
        }
        file.write(block);
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
