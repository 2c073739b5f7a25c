#pragma once

#include "WaveformPeak.h"

#include <QList>

#include <vector>

// A run of mono frames, each the float sum of a frame's channels divided by
// their count (the mix of WaveformData::computePeaks), with the lowest and
// highest value of every whole block of it, so the extremes of a long
// stretch cost one look per block. The waveform load builds one run per
// stretch of the file it decodes and lays them end to end.
struct MonoRun
{
    static constexpr qint64 blockFrames = 64;

    std::vector<float> values;
    std::vector<WaveformPeak> blocks;  // of values[b * blockFrames, (b + 1) * blockFrames)

    qint64 size() const { return qint64(values.size()); }

    // Mixes and appends whole frames, interleaved or one plane per channel.
    void appendInterleaved(const float* samples, qint64 frames, int channels);
    void appendPlanar(const float* const* planes, qint64 frames, int channels);

    // The lowest and highest of values[from, to), from < to.
    WaveformPeak extremes(qint64 from, qint64 to) const;

private:
    void addBlocks();
};

// The columns of WaveformData::computePeaks over the runs laid end to end.
QList<WaveformPeak> columnsOfRuns(const std::vector<MonoRun>& runs, int maxColumns);
