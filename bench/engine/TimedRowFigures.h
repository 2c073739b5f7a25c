#pragma once

#include <QString>

// The times a row sets, heard on the null output's monitor (the sound
// server of scripts/bench.sh) while the GUI thread is held up 1 s across
// them. Each returns its figure, the worst of three runs, or a negative
// value when the measurement could not be made.
namespace TimedRowFigures {

// How far from its mark (4 s into a track) the voiceover is heard, in ms.
double voiceoverGuiBlockOffsetMs(const QString& folder);

// How far from its limit (10 s) a stream row cued after a track is heard
// to end, in ms: from its first sound to the first sound of the row after.
double streamLimitGuiBlockOffsetMs(const QString& folder);

}  // namespace TimedRowFigures
