#pragma once

#include "WaveformPeak.h"

#include <QList>
#include <QString>

// A decoded file reduced to a bounded number of min/max columns plus its
// duration: what the waveform view paints. A plain value (the column list is
// shared on copy); the decoded samples are not kept after load().
struct WaveformData
{
    QList<WaveformPeak> peaks;  // in time order, each an equal share of the file
    qint64 durationMs = 0;      // 0 when nothing is loaded

    // Decodes the file and fills at most maxColumns peaks and the duration;
    // false on any failure, leaving no peaks and a duration of 0.
    bool load(const QString& path, int maxColumns);

    // Reduces interleaved samples to at most maxColumns columns; a file with
    // fewer frames than that gets one column per frame.
    static QList<WaveformPeak> computePeaks(const QList<float>& samples, int channels, int maxColumns);

    // The column that holds a position, and the start of a column.
    qint64 msToPeakIndex(qint64 ms) const;
    qint64 peakIndexToMs(int index) const;
};
