// AudioRender: loudness measurement and normalising levels.
#include "AudioRender.h"

#include "LoudnessMeter.h"
#include "TrackParams.h"
#include "WholeFileDecoder.h"

#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

constexpr qsizetype meterChunkSamples = 4096;

// A measurement on the decoder's thread: the audio goes through the meter
// chunk by chunk as it is decoded, so no more than a chunk of the file is
// held however long it is. The chunks hold whole frames and are cut from
// the start of the file exactly as a meter fed the whole file would see
// them. Shared with the worker, which may outlive the wait for it.
struct Metering
{
    LoudnessMeter meter;
    QList<double> chunk;
    qsizetype chunkSamples = 0;
    int rate = 0;
    int channels = 0;

    void start(int sampleRate, int channelCount)
    {
        rate = sampleRate;
        channels = std::max(channelCount, 1);
        chunkSamples = std::max<qsizetype>(meterChunkSamples / channels, 1) * channels;
        chunk.reserve(chunkSamples);
    }

    void add(const float* samples, qint64 frames)
    {
        const qsizetype count = qsizetype(frames) * channels;
        for (qsizetype i = 0; i < count; ++i) {
            chunk.append(samples[i]);
            if (chunk.size() == chunkSamples)
                feed();
        }
    }

    void feed()
    {
        if (!chunk.isEmpty())
            meter.addInterleaved(chunk, channels, rate);
        chunk.clear();
    }
};

}  // namespace

bool AudioRender::decodeSucceeded(const WholeFileDecoder::Result& result, const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    using Outcome = WholeFileDecoder::Outcome;
    switch (result.outcome) {
    case Outcome::Decoded:
        return true;
    case Outcome::NoAudio:
        return false;
    case Outcome::Failed:
        emit logMessage(QStringLiteral("Could not decode ") + name);
        return false;
    case Outcome::TimedOut:
        emit logMessage(QStringLiteral("Could not decode %1 (time limit)").arg(name));
        return false;
    case Outcome::Interrupted:
        emit logMessage(QStringLiteral("Could not decode %1 (interrupted)").arg(name));
        return false;
    }
    return false;
}

LoudnessResult AudioRender::measureLoudness(const QString& path, int timeoutMs)
{
    LoudnessResult result;
    auto metering = std::make_shared<Metering>();
    WholeFileDecoder::Sink sink;
    sink.opened = [metering](int rate, int channels, qint64) { metering->start(rate, channels); };
    sink.chunk = [metering](const float* samples, qint64 frames) { metering->add(samples, frames); };
    sink.finished = [metering] { metering->feed(); };
    const WholeFileDecoder::Result decoded = WholeFileDecoder::decode(path, timeoutMs, sink);
    if (!decodeSucceeded(decoded, path))
        return result;

    const int rate = decoded.sampleRate;
    const int channels = decoded.channels;
    result.lufs = metering->meter.integratedLoudness();
    result.peak = metering->meter.peak;
    result.durationMs = channels >= 1 && rate >= 1 ? decoded.framesDecoded * 1000 / rate : 0;
    result.ok = true;
    return result;
}

double AudioRender::normalizeFile(const QString& path, double targetLufs)
{
    const QString name = QFileInfo(path).fileName();
    const LoudnessResult measured = measureLoudness(path, decodeTimeoutMs);
    if (!measured.ok || measured.lufs <= LoudnessMeter::silenceLufs) {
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
