#pragma once

#include <QtGlobal>

// The measurement of one file by AudioRender::measureLoudness.
struct LoudnessResult
{
    double lufs = -70.0;    // integrated loudness; -70 when nothing could be measured
    double peak = 0.0;      // largest absolute sample, 1.0 = full scale
    qint64 durationMs = 0;  // length of the decoded audio
    bool ok = false;        // the file was decoded and metered
};
