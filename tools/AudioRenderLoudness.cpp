// AudioRender: loudness measurement and normalising levels.
#include "AudioRender.h"

#include "LoudnessMeter.h"
#include "TrackParams.h"

#include <QFileInfo>

#include <algorithm>

namespace {

constexpr qsizetype meterChunkSamples = 4096;
constexpr double silenceLufs = -70.0;

}  // namespace

LoudnessResult AudioRender::measureLoudness(const QString& path, int timeoutMs)
{
    LoudnessResult result;
    SampleBuffer samples;
    int rate = 0;
    int channels = 0;
    if (!decodeFile(path, samples, rate, channels, timeoutMs))
        return result;

    // Whole frames per chunk, so the meter sees every frame in one piece.
    const qsizetype chunkSamples = std::max<qsizetype>(meterChunkSamples / channels, 1) * channels;
    LoudnessMeter meter;
    QList<double> chunk;
    chunk.reserve(chunkSamples);
    for (qsizetype offset = 0; offset < samples.size(); offset += chunkSamples) {
        const qsizetype count = std::min(chunkSamples, samples.size() - offset);
        chunk.resize(count);
        const float* source = samples.constData() + offset;
        double* target = chunk.data();
        for (qsizetype i = 0; i < count; ++i)
            target[i] = source[i];
        meter.addInterleaved(chunk, channels, rate);
    }

    result.lufs = meter.integratedLoudness();
    result.peak = meter.peak;
    result.durationMs = channels >= 1 && rate >= 1 ? (samples.size() / channels) * 1000 / rate : 0;
    result.ok = true;
    return result;
}

double AudioRender::normalizeFile(const QString& path, double targetLufs)
{
    const QString name = QFileInfo(path).fileName();
    const LoudnessResult measured = measureLoudness(path, decodeTimeoutMs);
    if (!measured.ok || measured.lufs <= silenceLufs) {
        emit logMessage(QStringLiteral("Normalize: could not measure ") + name);
        return 1.0;
    }
    double gain = LoudnessMeter::gainForTarget(measured.lufs, targetLufs, normalizeMaxDb);
    gain = LoudnessMeter::limitGainToPeak(gain, measured.peak);

    // The file was measured without its old level, so the new one replaces it.
    TrackParams params = TrackParams::load(path);
    params.level = gain;
    TrackParams::save(path, params);

    emit logMessage(QStringLiteral("Normalize: %1  %2 LUFS -> gain %3")
                        .arg(name, QString::number(measured.lufs, 'f', 1), QString::number(gain, 'f', 3)));
    return gain;
}
