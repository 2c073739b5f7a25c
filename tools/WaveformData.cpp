#include "WaveformData.h"

#include "AudioRender.h"
#include "MonoRun.h"
#include "ParallelMonoDecoder.h"
#include "WholeFileDecoder.h"

#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// At most this many threads decode one waveform.
constexpr int mostDecodingThreads = 4;

// What the worker of load() leaves behind. Shared with the worker, which
// may outlive load() when a read hangs past the time limit.
struct LoadedColumns
{
    bool decoded = false;
    int sampleRate = 0;
    qint64 frames = 0;
    QList<WaveformPeak> peaks;
};

// Runs on the worker: an MP3 is decoded on several threads when it can be,
// anything else (and any MP3 that does not suit) in one go, mixing each
// chunk to mono as it comes. Only the bounded column list is kept.
void loadColumns(const QString& path, int maxColumns, const std::atomic_bool& abort, LoadedColumns& loaded)
{
    const int threads = std::clamp(QThread::idealThreadCount(), 1, mostDecodingThreads);
    ParallelMonoDecoder::Result split = ParallelMonoDecoder::decode(path, threads, abort);
    if (split.outcome == ParallelMonoDecoder::Outcome::Interrupted)
        return;
    if (split.outcome == ParallelMonoDecoder::Outcome::Decoded) {
        loaded.decoded = true;
        loaded.sampleRate = split.sampleRate;
        loaded.frames = split.frames;
        loaded.peaks = columnsOfRuns(split.runs, maxColumns);
        return;
    }

    std::vector<MonoRun> runs(1);
    int channels = 0;
    WholeFileDecoder::Sink sink;
    sink.opened = [&](int, int fileChannels, qint64 expectedFrames) {
        channels = fileChannels;
        if (expectedFrames > 0) {
            runs[0].values.reserve(size_t(expectedFrames));
            runs[0].blocks.reserve(size_t(expectedFrames / MonoRun::blockFrames + 1));
        }
    };
    sink.chunk = [&](const float* samples, qint64 frames) { runs[0].appendInterleaved(samples, frames, channels); };
    const WholeFileDecoder::Result whole = WholeFileDecoder::decodeHere(path, abort, &sink);
    if (whole.outcome != WholeFileDecoder::Outcome::Decoded)
        return;
    loaded.decoded = true;
    loaded.sampleRate = whole.sampleRate;
    loaded.frames = whole.framesDecoded;
    loaded.peaks = columnsOfRuns(runs, maxColumns);
}

}  // namespace

bool WaveformData::load(const QString& path, int maxColumns)
{
    peaks.clear();
    durationMs = 0;
    if (path.isEmpty())
        return false;

    // The decoded audio never reaches this thread, which only waits (in a
    // local event loop) for the columns.
    auto loaded = std::make_shared<LoadedColumns>();
    const auto wait = WholeFileDecoder::runInBackground(
        [loaded, path, maxColumns](const std::atomic_bool& abort) { loadColumns(path, maxColumns, abort, *loaded); },
        AudioRender::decodeTimeoutMs);
    if (wait != WholeFileDecoder::Wait::Finished || !loaded->decoded || loaded->sampleRate <= 0
        || loaded->peaks.isEmpty())
        return false;
    peaks = std::move(loaded->peaks);
    durationMs = loaded->frames * 1000 / loaded->sampleRate;
    return true;
}

QList<WaveformPeak> WaveformData::computePeaks(const QList<float>& samples, int channels, int maxColumns)
{
    if (samples.isEmpty() || channels <= 0 || maxColumns <= 0)
        return {};
    const qint64 frames = samples.size() / channels;
    if (frames == 0)
        return {};

    const qint64 columns = std::min<qint64>(frames, maxColumns);
    QList<WaveformPeak> result;
    result.reserve(columns);
    const float* data = samples.constData();
    auto monoAt = [&](qint64 frame) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += data[frame * channels + c];
        return sum / float(channels);
    };
    for (qint64 i = 0; i < columns; ++i) {
        const qint64 start = i * frames / columns;
        const qint64 end = std::min(std::max((i + 1) * frames / columns, start + 1), frames);
        WaveformPeak peak;
        peak.min = peak.max = monoAt(start);
        for (qint64 frame = start + 1; frame < end; ++frame) {
            const float value = monoAt(frame);
            peak.min = std::min(peak.min, value);
            peak.max = std::max(peak.max, value);
        }
        result.append(peak);
    }
    return result;
}

qint64 WaveformData::msToPeakIndex(qint64 ms) const
{
    const qint64 count = peaks.size();
    if (durationMs <= 0 || count == 0)
        return 0;
    return std::clamp<qint64>(ms * count / durationMs, 0, count - 1);
}

qint64 WaveformData::peakIndexToMs(int index) const
{
    const qint64 count = peaks.size();
    if (count == 0)
        return 0;
    return qint64(index) * durationMs / count;
}
