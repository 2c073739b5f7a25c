/*
 * Mixes float audio down to one channel, stores it as a growing run and finds the lowest and
 * highest value of a stretch without reading every frame. Both append methods average the channels
 * into `values` and then have addBlocks record the extremes of each block that has become
 * complete; extremes() uses those records where whole blocks lie inside its range. columnsOfRuns
 * lays several runs end to end as one timeline and condenses it into at most maxColumns peaks.
 */
#include "MonoRun.h"

#include <algorithm>

void MonoRun::appendInterleaved(const float* samples, qint64 frames, int channels)
{
    if (frames <= 0 || channels <= 0)
        return;
    const size_t start = values.size();
    // This may move the storage, so the input must not point into `values`.
    values.resize(start + size_t(frames));
    float* out = values.data() + start;
    if (channels == 1) {
        std::copy(samples, samples + frames, out);
    } else if (channels == 2) {
        // (0 + a + b) / 2, which the compiler can unroll.
        for (qint64 f = 0; f < frames; ++f)
            out[f] = (samples[2 * f] + samples[2 * f + 1]) / 2.0f;
    } else {
        for (qint64 f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += samples[f * channels + c];
            // The mean keeps the mix within the range of its inputs; channels of opposite sign
            // cancel out.
            out[f] = sum / float(channels);
        }
    }
    addBlocks();
}

// The same mix as appendInterleaved, read from one array per channel.
void MonoRun::appendPlanar(const float* const* planes, qint64 frames, int channels)
{
    if (frames <= 0 || channels <= 0)
        return;
    const size_t start = values.size();
    values.resize(start + size_t(frames));
    float* out = values.data() + start;
    if (channels == 1) {
        std::copy(planes[0], planes[0] + frames, out);
    } else if (channels == 2) {
        for (qint64 f = 0; f < frames; ++f)
            out[f] = (planes[0][f] + planes[1][f]) / 2.0f;
    } else {
        for (qint64 f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += planes[c][f];
            out[f] = sum / float(channels);
        }
    }
    addBlocks();
}

void MonoRun::addBlocks()
{
    const qint64 wholeBlocks = size() / blockFrames;
    // Starts after the blocks already recorded, so none is scanned twice. If blockFrames were 100,
    // a run of 250 frames would have two blocks, and the last 50 frames would wait for more.
    for (qint64 b = qint64(blocks.size()); b < wholeBlocks; ++b) {
        const float* block = values.data() + b * blockFrames;
        float low = block[0];
        float high = block[0];
        for (qint64 f = 1; f < blockFrames; ++f) {
            low = block[f] < low ? block[f] : low;
            high = block[f] > high ? block[f] : high;
        }
        blocks.push_back(WaveformPeak{low, high});
    }
}

// Whole blocks from the block list, the frames around them one by one.
WaveformPeak MonoRun::extremes(qint64 from, qint64 to) const
{
    const float* frames = values.data();
    // Reads a frame before any check, so `from` must lie inside the run and below `to`.
    WaveformPeak peak{frames[from], frames[from]};
    auto take = [&peak](float value) {
        peak.min = std::min(peak.min, value);
        peak.max = std::max(peak.max, value);
    };
    qint64 frame = from + 1;
    // Rounded up, while endBlock is rounded down, so only blocks fully inside the range count.
    // With blocks of 100, the range 50 to 420 takes frames 51 to 99, blocks 1 to 3, then frames
    // 400 to 419.
    const qint64 firstBlock = (frame + blockFrames - 1) / blockFrames;
    const qint64 endBlock = to / blockFrames;
    if (firstBlock < endBlock) {
        for (; frame < firstBlock * blockFrames; ++frame)
            take(frames[frame]);
        for (qint64 b = firstBlock; b < endBlock; ++b) {
            take(blocks[size_t(b)].min);
            take(blocks[size_t(b)].max);
        }
        frame = endBlock * blockFrames;
    }
    for (; frame < to; ++frame)
        take(frames[frame]);
    return peak;
}

QList<WaveformPeak> columnsOfRuns(const std::vector<MonoRun>& runs, int maxColumns)
{
    qint64 frames = 0;
    for (const MonoRun& run : runs)
        frames += run.size();
    if (frames == 0 || maxColumns <= 0)
        return {};

    // Never more columns than frames, so each column has at least one frame.
    const qint64 columns = std::min<qint64>(frames, maxColumns);
    QList<WaveformPeak> peaks;
    peaks.reserve(columns);
    // The run that holds a column's first frame, and where that run starts.
    size_t runIndex = 0;
    qint64 runStart = 0;
    for (qint64 i = 0; i < columns; ++i) {
        // Multiplying before dividing leaves no gaps: 10 frames in 4 columns start at 0, 2, 5 and
        // 7, each ending where the next starts.
        const qint64 start = i * frames / columns;
        const qint64 end = std::min(std::max((i + 1) * frames / columns, start + 1), frames);
        // Also steps over empty runs. Starts only grow, so the search never has to go back.
        while (runStart + runs[runIndex].size() <= start) {
            runStart += runs[runIndex].size();
            ++runIndex;
        }
        // A column may reach into the runs after its first one.
        WaveformPeak peak{};
        // Without this flag the zeros in `peak` would count as a sample, and a stretch from 0.2 to
        // 0.5 would report a minimum of 0.
        bool first = true;
        // Copies, because the next column may still begin in the run this one began in.
        size_t r = runIndex;
        qint64 rStart = runStart;
        for (qint64 at = start; at < end;) {
            while (rStart + runs[r].size() <= at) {
                rStart += runs[r].size();
                ++r;
            }
            const qint64 upTo = std::min(end, rStart + runs[r].size());
            // Positions are turned into the run's own. upTo is always past `at`, so the range is
            // never empty, as extremes() requires.
            const WaveformPeak part = runs[r].extremes(at - rStart, upTo - rStart);
            if (first) {
                peak = part;
                first = false;
            } else {
                peak.min = std::min(peak.min, part.min);
                peak.max = std::max(peak.max, part.max);
            }
            at = upTo;
        }
        peaks.append(peak);
    }
    return peaks;
}
