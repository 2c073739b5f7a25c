#pragma once

#include <QAudioBuffer>
#include <QList>
#include <QString>

class DtmfDetector;

// Test signals for DTMF detection, made in memory: tone pairs, pauses,
// noise and chords, and the way from a device's audio buffers to the
// detector's mono samples.
namespace DtmfSignals {

// The row and column frequency of a key of "123A456B789C*0#D".
double rowFrequency(char key);
double columnFrequency(char key);

// A row and a column sine, each of `amplitude` (the column scaled by
// columnGain), for `seconds`.
QList<double> tonePair(double rowHz, double columnHz, double seconds, int sampleRate, double amplitude = 0.25,
                       double columnGain = 1.0);
QList<double> key(char key, double seconds, int sampleRate, double amplitude = 0.25);
QList<double> silence(double seconds, int sampleRate);

// Keys of `keys` for toneSeconds each, with pauseSeconds of silence after
// every one.
QList<double> sequence(const QString& keys, double toneSeconds, double pauseSeconds, int sampleRate,
                       double amplitude = 0.25);

// Adds Gaussian white noise of the given RMS level, from a fixed seed.
void addWhiteNoise(QList<double>& samples, double rms, quint32 seed);

// Mean square of the samples.
double power(const QList<double>& samples);

// Chords with overtones and a plucked decay, like a keyboard or guitar: a
// major, a minor and a seventh chord on every semitone of two octaves, each
// `chordSeconds` long.
QList<double> chordProgression(int sampleRate, double chordSeconds);

// The mono samples as a buffer of interleaved samples (the same signal on
// every channel) in Int16 or Float.
QAudioBuffer toBuffer(const QList<double>& mono, int sampleRate, int channels, QAudioFormat::SampleFormat format);

// Raw interleaved float samples read from a file.
QAudioBuffer floatFileBuffer(const QString& path, int sampleRate, int channels);

// What the DTMF monitor does with a buffer: 16-bit PCM, then each frame's
// channels averaged into one sample of -1..1.
QList<double> monoSamples(const QAudioBuffer& buffer);

// Feeds a buffer to the detector in chunks of `chunkMs` milliseconds, each
// converted as the monitor converts its buffers.
void feedInChunks(DtmfDetector& detector, const QAudioBuffer& buffer, int chunkMs = 20);

}  // namespace DtmfSignals
