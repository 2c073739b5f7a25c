/*
 * Decodes an audio file, boils its samples down to columns of lowest and highest level, and
 * converts between times and columns. load() resets the value first, so a failure at any step
 * leaves it empty, and both conversions rely on the peaks and the duration it sets together.
 */
#include "WaveformData.h"

#include "AudioRender.h"

#include <algorithm>

bool WaveformData::load(const QString& path, int maxColumns)
{
    peaks.clear();
    durationMs = 0;
    if (path.isEmpty())
        return false;

    // A private renderer whose log goes nowhere: the window that shows the
    // waveform reports a failed load in its own words.
    AudioRender renderer;
    SampleBuffer samples;
    int sampleRate = 0;
    int channels = 0;
    if (!renderer.decodeFile(path, samples, sampleRate, channels, AudioRender::decodeTimeoutMs))
        return false;
    if (sampleRate <= 0 || channels <= 0 || samples.isEmpty())
        return false;

    peaks = computePeaks(samples, channels, maxColumns);
    // Dividing by the channels first gives frames: 441000 stereo samples at 44100 Hz are 220500
    // frames, or 5000 ms.
    durationMs = (samples.size() / channels) * 1000 / sampleRate;
    if (peaks.isEmpty()) {
        durationMs = 0;
        return false;
    }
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
        // Multiplying before dividing spreads the remainder over the columns: 10 frames in 4
        // columns start at 0, 2, 5 and 7, with no gap or overlap.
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
    // With 1000 columns over 5000 ms, 2500 gives column 500; 5000 would give 1000 and is held at
    // 999, the last column.
    return std::clamp<qint64>(ms * count / durationMs, 0, count - 1);
}

qint64 WaveformData::peakIndexToMs(int index) const
{
    const qint64 count = peaks.size();
    if (count == 0)
        return 0;
    return qint64(index) * durationMs / count;
}
