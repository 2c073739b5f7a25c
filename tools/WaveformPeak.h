#pragma once

// One column of a waveform: the lowest and highest mono-mixed sample value
// in its stretch of audio.
struct WaveformPeak
{
    float min = 0.0f;
    float max = 0.0f;

    bool operator==(const WaveformPeak&) const = default;
};
