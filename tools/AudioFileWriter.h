#pragma once

#include "SampleBuffer.h"

#include <QByteArray>
#include <QString>

class FfmpegEncoder;

// Writes a sample buffer to a 16-bit PCM WAV file, or to an MP3 file through
// ffmpeg when the path ends in ".mp3" (any letter case). Either way the data
// goes to a staged file in the target's folder (StagedFile) that replaces it
// only once every write, ffmpeg's exit and the final move have succeeded: a
// failed write never leaves a truncated file in place of an earlier one, and
// nothing staged outlives the program.
class AudioFileWriter
{
public:
    // The RIFF sizes are 32-bit: data beyond this many bytes cannot be
    // written as WAV, and such a write is refused before anything is written.
    static constexpr quint64 maxWavDataBytes = 0xFFFFFFFFull - 36;

    static bool write(const SampleBuffer& samples, int sampleRate, int channels, const QString& path,
                      int bitrateKbps, QString* errorText);

    static bool isMp3Path(const QString& path);

    // Why an MP3 write failed once its encoder had started: "MP3 encoder
    // failed: " and the reason the encoder's finish() gave.
    static QString encoderFailure(const FfmpegEncoder& encoder);

    // Whether that many 16-bit samples fit the 32-bit sizes of a WAV file.
    static bool fitsInWav(qint64 sampleCount)
    {
        return sampleCount >= 0 && quint64(sampleCount) * 2 <= maxWavDataBytes;
    }

    // The 44-byte header of a WAV file holding dataBytes of 16-bit PCM.
    static QByteArray wavHeader(quint32 dataBytes, int sampleRate, int channels);

    // One float sample as 16-bit PCM: v * 32767, truncated toward zero,
    // limited to -32768 .. 32767.
    static qint16 toPcm16(float value)
    {
        const double scaled = double(value) * 32767.0;
        if (scaled > 32767.0)
            return 32767;
        if (scaled > -32768.0)
            return qint16(scaled);
        return -32768;
    }

private:
    static bool writeWav(const SampleBuffer& samples, int sampleRate, int channels, const QString& path,
                         QString* errorText);
    static bool writeMp3(const SampleBuffer& samples, int sampleRate, int channels, const QString& path,
                         int bitrateKbps, QString* errorText);
};
