#pragma once

#include <QString>

// The dead air between two tracks that follow each other without a
// crossfade: short tones played as a playlist on the null output, the
// output's monitor recorded as an ordinary listener does (at the server's
// own latency), and the silence at each junction measured in 10 ms windows.
// Needs the sound server of scripts/test.sh. The median over the junctions
// in ms, or a negative value when the measurement failed. Files go to
// `folder`; the crossfade setting is switched off.
double junctionGapMs(const QString& folder);
