#include "DtmfSignals.h"

#include "DtmfDetector.h"
#include "DtmfMonitor.h"

#include <QFile>
#include <algorithm>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace DtmfSignals {

namespace {

const char keys[] = "123A456B789C*0#D";
const double rows[] = {697.0, 770.0, 852.0, 941.0};
const double columns[] = {1209.0, 1336.0, 1477.0, 1633.0};

int keyIndex(char key)
{
    const char* found = std::strchr(keys, key);
    Q_ASSERT(found && key != 0);
    return int(found - keys);
}

}  // namespace

double rowFrequency(char key)
{
    return rows[keyIndex(key) / 4];
}

double columnFrequency(char key)
{
    return columns[keyIndex(key) % 4];
}

QList<double> tonePair(double rowHz, double columnHz, double seconds, int sampleRate, double amplitude,
                       double columnGain)
{
    const qsizetype count = qsizetype(std::lround(seconds * sampleRate));
    QList<double> samples(count);
    const double rowStep = 2.0 * std::numbers::pi * rowHz / sampleRate;
    const double columnStep = 2.0 * std::numbers::pi * columnHz / sampleRate;
    for (qsizetype i = 0; i < count; ++i)
        samples[i] = amplitude * (std::sin(rowStep * double(i)) + columnGain * std::sin(columnStep * double(i) + 1.0));
    return samples;
}

QList<double> key(char key, double seconds, int sampleRate, double amplitude)
{
    return tonePair(rowFrequency(key), columnFrequency(key), seconds, sampleRate, amplitude);
}

QList<double> silence(double seconds, int sampleRate)
{
    return QList<double>(qsizetype(std::lround(seconds * sampleRate)), 0.0);
}

QList<double> sequence(const QString& keys, double toneSeconds, double pauseSeconds, int sampleRate,
                       double amplitude)
{
    QList<double> samples;
    for (const QChar k : keys) {
        samples += key(k.toLatin1(), toneSeconds, sampleRate, amplitude);
        samples += silence(pauseSeconds, sampleRate);
    }
    return samples;
}

void addWhiteNoise(QList<double>& samples, double rms, quint32 seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<double> gaussian(0.0, rms);
    for (double& sample : samples)
        sample += gaussian(generator);
}

double power(const QList<double>& samples)
{
    double sum = 0.0;
    for (const double sample : samples)
        sum += sample * sample;
    return samples.isEmpty() ? 0.0 : sum / double(samples.size());
}

QList<double> chordProgression(int sampleRate, double chordSeconds)
{
    const QList<QList<int>> shapes{{0, 4, 7}, {0, 3, 7}, {0, 4, 7, 10}};
    const qsizetype chordLength = qsizetype(chordSeconds * sampleRate);
    QList<double> samples;
    for (int root = 48; root < 72; ++root) {  // C3 to B4
        for (const QList<int>& shape : shapes) {
            const qsizetype start = samples.size();
            samples.resize(start + chordLength);
            for (const int interval : shape) {
                const double fundamental = 440.0 * std::pow(2.0, (root + interval - 69) / 12.0);
                for (int harmonic = 1; harmonic <= 8; ++harmonic) {
                    const double frequency = fundamental * harmonic;
                    const double amplitude = 0.12 / harmonic;
                    const double step = 2.0 * std::numbers::pi * frequency / sampleRate;
                    for (qsizetype i = 0; i < chordLength; ++i) {
                        const double decay = std::exp(-3.0 * harmonic * double(i) / chordLength);
                        samples[start + i] += amplitude * decay * std::sin(step * double(i) + harmonic);
                    }
                }
            }
        }
    }
    return samples;
}

QAudioBuffer toBuffer(const QList<double>& mono, int sampleRate, int channels, QAudioFormat::SampleFormat format)
{
    QAudioFormat audioFormat;
    audioFormat.setSampleRate(sampleRate);
    audioFormat.setChannelCount(channels);
    audioFormat.setSampleFormat(format);
    QByteArray data(mono.size() * channels * audioFormat.bytesPerSample(), Qt::Uninitialized);
    for (qsizetype frame = 0; frame < mono.size(); ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            const qsizetype index = frame * channels + channel;
            if (format == QAudioFormat::Float) {
                reinterpret_cast<float*>(data.data())[index] = float(mono.at(frame));
            } else {
                const double scaled = std::clamp(mono.at(frame) * 32767.0, -32768.0, 32767.0);
                reinterpret_cast<qint16*>(data.data())[index] = qint16(std::lround(scaled));
            }
        }
    }
    return QAudioBuffer(data, audioFormat);
}

QAudioBuffer floatFileBuffer(const QString& path, int sampleRate, int channels)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Float);
    return QAudioBuffer(file.readAll(), format);
}

QList<double> monoSamples(const QAudioBuffer& buffer)
{
    return DtmfMonitor::monoSamples(buffer);
}

void feedInChunks(DtmfDetector& detector, const QAudioBuffer& buffer, int chunkMs)
{
    const QAudioFormat format = buffer.format();
    const qsizetype framesPerChunk = std::max<qsizetype>(1, qsizetype(format.sampleRate()) * chunkMs / 1000);
    const qsizetype bytesPerFrame = format.bytesPerFrame();
    const QByteArray all(buffer.constData<char>(), buffer.byteCount());
    detector.setSampleRate(format.sampleRate());
    for (qsizetype frame = 0; frame < buffer.frameCount(); frame += framesPerChunk) {
        const qsizetype frames = std::min(framesPerChunk, buffer.frameCount() - frame);
        const QAudioBuffer chunk(all.mid(frame * bytesPerFrame, frames * bytesPerFrame), format);
        detector.processSamples(monoSamples(chunk));
    }
}

}  // namespace DtmfSignals
