#pragma once

#include <QAudioFormat>
#include <QByteArray>

class QAudioBuffer;

// Per-channel peak levels of one audio buffer, as fractions of full scale.
// `valid` is false when the buffer gave no levels (both values are then 0),
// so silence (valid, 0.0) and "no levels" stay distinguishable.
struct PeakLevels
{
    double left = 0.0;
    double right = 0.0;  // equals left for mono
    bool valid = false;
};

// Highest absolute sample of channels 0 and 1, capped at 1.0. Handles
// unsigned 8-bit, signed 16- and 32-bit and float samples.
PeakLevels audioPeakLevels(const QAudioBuffer& buffer);
// The same of `frames` frames of interleaved float samples.
PeakLevels samplePeakLevels(const float* samples, qint64 frames, int channels);
// The same over `bytes` of interleaved samples in `format`, allocating
// nothing (for an audio thread).
PeakLevels audioPeakLevels(const char* data, qsizetype bytes, const QAudioFormat& format);

// 20 * log10(level), never below -100 dB.
double linearToDb(double linear);

// The buffer's samples as interleaved signed 16-bit PCM in machine byte
// order, at the buffer's own rate and channel count; empty when the buffer is
// invalid, has no frames or has a sample format other than the four above.
QByteArray toPcm16(const QAudioBuffer& buffer);
