#pragma once

#include <QtGlobal>

// How the air's output has fared since the program started, for benches
// and a look at a dropout: whether the air itself came late (a tick long
// after the one before) or let its stream run dry (the sound server had
// taken everything it held). A dropout heard while neither happened is
// the sound server's, not the air's. Counted by the air's output worker on
// the air thread (atomics, nothing allocated), read from any thread.
namespace AirHealth {

struct Counts
{
    qint64 ticks = 0;
    qint64 lateTicks = 0;         // more than lateTickMs after the one before
    qint64 longestTickGapMs = 0;
    qint64 dryStreams = 0;        // times the stream was found empty while playing
};

// A tick this much after the one before has used up a third of the
// stream's buffer waiting.
constexpr qint64 lateTickMs = 50;

Counts counts();

// The air's output worker, on the air thread.
void noteTick(qint64 sinceLastMs);
void noteDryStream();

}  // namespace AirHealth
