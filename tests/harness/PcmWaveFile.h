#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// A 16-bit PCM WAV file written sample by sample in this process. The
// plain test tones (a sine, its steps and staircases, silence) are the
// most common fixtures of all; written here they are the very samples
// ffmpeg makes from the same expression (aevalsrc at a time of n / rate,
// rounded to 16 bits as its resampler does), without starting ffmpeg for
// each of them.
class PcmWaveFile
{
public:
    // The level of every channel at `seconds` into the file, in -1..1.
    using Wave = std::function<double(double seconds)>;

    // Writes `frames` frames of `wave` to `path` at `sampleRate` with the
    // same level in each of `channels` (1 or 2). False, with `error` (when
    // given) set, when the file cannot be written; nothing half-written is
    // left.
    static bool write(const QString& path, const Wave& wave, qint64 frames, int sampleRate, int channels,
                      QString* error);

    // The level of `channel` (0: left) at `seconds` into the file.
    using ChannelWave = std::function<double(double seconds, int channel)>;
    // As above, each channel with its own level.
    static bool write(const QString& path, const ChannelWave& wave, qint64 frames, int sampleRate, int channels,
                      QString* error);

    // The canonical 44-byte header of `dataBytes` bytes of 16-bit PCM.
    static QByteArray header(qint64 dataBytes, int sampleRate, int channels);
};
