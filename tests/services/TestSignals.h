#pragma once

#include <QAudioBuffer>
#include <QByteArray>
#include <QString>

// Test audio made in memory, for feeding the services the way the engine's
// decoded buffers and a capture device do.
namespace TestSignals {

// A sine as interleaved signed 16-bit PCM, the same in every channel.
QByteArray sinePcm(double seconds, int sampleRate, int channels, double frequencyHz = 440.0,
                   double amplitude = 0.5);

// The same as a decoded buffer, in signed 16-bit or 32-bit float samples.
QAudioBuffer sineBuffer(double seconds, int sampleRate, int channels, bool floatSamples = false,
                        double frequencyHz = 440.0, double amplitude = 0.5);

// Writes bytes to a file, returning its path (empty on failure).
QString writeFile(const QString& path, const QByteArray& bytes);

}  // namespace TestSignals
