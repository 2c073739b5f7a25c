/*
 * Computes sine tones through one template for both sample types and hands them out as raw bytes
 * or as an audio buffer with the matching format.
 */
#include "TestSignals.h"

#include <QAudioFormat>
#include <QFile>

#include <cmath>

namespace TestSignals {

namespace {

// Sample and fullScale belong together: 32767 for qint16, 1.0 for float. An amplitude of 0.5 peaks
// near 16383 in 16 bits; above 1.0 the 16-bit range overflows.
template <typename Sample>
QByteArray sine(double seconds, int sampleRate, int channels, double frequencyHz, double amplitude,
                double fullScale)
{
    // A partial frame is dropped. 0.1 s at 44100 Hz is 4410 frames, or 17640 bytes in 16-bit
    // stereo.
    const qsizetype frames = qsizetype(seconds * sampleRate);
    QByteArray data(frames * channels * qsizetype(sizeof(Sample)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<Sample*>(data.data());
    for (qsizetype f = 0; f < frames; ++f) {
        // The phase starts at zero in each call, so repeated buffers join smoothly only after
        // whole cycles, as with 0.1 s of 440 Hz (44 cycles).
        const Sample value = Sample(amplitude * fullScale * std::sin(2.0 * M_PI * frequencyHz * f / sampleRate));
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] = value;
    }
    return data;
}

}  // namespace

QByteArray sinePcm(double seconds, int sampleRate, int channels, double frequencyHz, double amplitude)
{
    return sine<qint16>(seconds, sampleRate, channels, frequencyHz, amplitude, 32767.0);
}

QAudioBuffer sineBuffer(double seconds, int sampleRate, int channels, bool floatSamples, double frequencyHz,
                        double amplitude)
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(floatSamples ? QAudioFormat::Float : QAudioFormat::Int16);
    const QByteArray data = floatSamples
        ? sine<float>(seconds, sampleRate, channels, frequencyHz, amplitude, 1.0)
        : sinePcm(seconds, sampleRate, channels, frequencyHz, amplitude);
    return QAudioBuffer(data, format);
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

}  // namespace TestSignals
