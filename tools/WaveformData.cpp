#include "WaveformData.h"

#include "AudioRender.h"
#include "WholeFileDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Frames per block of the load's running minimum and maximum.
constexpr qint64 blockFrames = 64;

// What the decoding thread builds for load(): the file mixed down to mono,
// the minimum and maximum of every whole block of it, and at the end the
// columns. Shared with the worker, which may outlive load() when a read
// hangs past the time limit.
struct MonoColumns
{
    int channels = 0;
    int maxColumns = 0;
    // The mono frames, grown without zero-filling: every slot is written
    // before it counts.
    std::unique_ptr<float[]> mono;
    qint64 frames = 0;
    qint64 capacity = 0;
    std::vector<WaveformPeak> blocks;
    QList<WaveformPeak> peaks;

    void reserve(qint64 wanted);
    void add(const float* samples, qint64 count);
    void finish();
    WaveformPeak range(qint64 start, qint64 end) const;
};

void MonoColumns::reserve(qint64 wanted)
{
    if (wanted <= capacity)
        return;
    std::unique_ptr<float[]> grown(new float[size_t(wanted)]);
    if (frames > 0)
        std::memcpy(grown.get(), mono.get(), size_t(frames) * sizeof(float));
    mono = std::move(grown);
    capacity = wanted;
}

// Each frame's value is the float sum of its channels divided by their
// count, as in computePeaks (for one or two channels in a form the compiler
// can unroll; the results are the same).
void MonoColumns::add(const float* samples, qint64 count)
{
    if (frames + count > capacity)
        reserve(std::max(frames + count, capacity * 2));
    float* out = mono.get() + frames;
    if (channels == 1) {
        std::memcpy(out, samples, size_t(count) * sizeof(float));
    } else if (channels == 2) {
        for (qint64 f = 0; f < count; ++f)
            out[f] = (samples[2 * f] + samples[2 * f + 1]) / 2.0f;
    } else {
        for (qint64 f = 0; f < count; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += samples[f * channels + c];
            out[f] = sum / float(channels);
        }
    }
    frames += count;

    const qint64 wholeBlocks = frames / blockFrames;
    for (qint64 b = qint64(blocks.size()); b < wholeBlocks; ++b) {
        const float* block = mono.get() + b * blockFrames;
        float low = block[0];
        float high = block[0];
        for (qint64 f = 1; f < blockFrames; ++f) {
            low = block[f] < low ? block[f] : low;
            high = block[f] > high ? block[f] : high;
        }
        blocks.push_back(WaveformPeak{low, high});
    }
}

// Minimum and maximum of frames [start, end), start < end: whole blocks
// from the block list, the frames around them one by one.
WaveformPeak MonoColumns::range(qint64 start, qint64 end) const
{
    const float* values = mono.get();
    WaveformPeak peak{values[start], values[start]};
    auto take = [&peak](float value) {
        peak.min = std::min(peak.min, value);
        peak.max = std::max(peak.max, value);
    };
    qint64 frame = start + 1;
    const qint64 firstBlock = (frame + blockFrames - 1) / blockFrames;
    const qint64 endBlock = end / blockFrames;
    if (firstBlock < endBlock) {
        for (; frame < firstBlock * blockFrames; ++frame)
            take(values[frame]);
        for (qint64 b = firstBlock; b < endBlock; ++b) {
            take(blocks[size_t(b)].min);
            take(blocks[size_t(b)].max);
        }
        frame = endBlock * blockFrames;
    }
    for (; frame < end; ++frame)
        take(values[frame]);
    return peak;
}

// The column split of computePeaks, over the mono frames.
void MonoColumns::finish()
{
    if (frames == 0 || maxColumns <= 0)
        return;
    const qint64 columns = std::min<qint64>(frames, maxColumns);
    peaks.reserve(columns);
    for (qint64 i = 0; i < columns; ++i) {
        const qint64 start = i * frames / columns;
        const qint64 end = std::min(std::max((i + 1) * frames / columns, start + 1), frames);
        peaks.append(range(start, end));
    }
    mono.reset();
    blocks = {};
}

}  // namespace

bool WaveformData::load(const QString& path, int maxColumns)
{
    peaks.clear();
    durationMs = 0;
    if (path.isEmpty())
        return false;

    // The decoded audio never reaches this thread: the decoding thread mixes
    // each chunk to mono as it comes and computes the columns before it
    // ends, so only the bounded column list comes back and the GUI thread
    // only waits (in a local event loop).
    auto work = std::make_shared<MonoColumns>();
    work->maxColumns = maxColumns;
    WholeFileDecoder::Sink sink;
    sink.opened = [work](int, int channels, qint64 expectedFrames) {
        work->channels = channels;
        if (expectedFrames > 0) {
            work->reserve(expectedFrames);
            work->blocks.reserve(size_t(expectedFrames / blockFrames + 1));
        }
    };
    sink.chunk = [work](const float* samples, qint64 frames) { work->add(samples, frames); };
    sink.finished = [work] { work->finish(); };

    const WholeFileDecoder::Result result = WholeFileDecoder::decode(path, AudioRender::decodeTimeoutMs, sink);
    if (result.outcome != WholeFileDecoder::Outcome::Decoded || result.sampleRate <= 0 || result.channels <= 0)
        return false;
    if (work->peaks.isEmpty())
        return false;
    peaks = std::move(work->peaks);
    durationMs = result.framesDecoded * 1000 / result.sampleRate;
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
