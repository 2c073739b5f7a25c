#pragma once

#include <QtGlobal>

// How the air's output has fared since the program started, for benches
// and a look at a dropout: whether the air itself came late (a tick long
// after the one before) or let its stream run dry (the sound server had
// taken everything it held). A dropout heard while the air was never late
// is the sound server's, not the air's; the stream found empty then says
// the server took more at once than it plays in that time (it caught up
// after a stall of its own). Counted by the air's output worker on
// the air thread (atomics, nothing allocated), read from any thread.
namespace AirHealth {

struct Counts
{
    qint64 ticks = 0;
    qint64 lateTicks = 0;         // more than lateTickMs after the one before
    qint64 longestTickGapMs = 0;
    qint64 longestTickMs = 0;     // the longest a tick's own work took
    qint64 dryStreams = 0;        // times the stream was found empty while playing
};

// A tick this much after the one before has used up a third of the
// stream's buffer waiting.
constexpr qint64 lateTickMs = 50;

Counts counts();

// The air's output worker, on the air thread: each tick, how long after
// the one before it came and how long its work took. A late tick after a
// short one waited to run (the system gave the thread no processor); a
// long one waited inside (on a lock, on the memory map).
void noteTick(qint64 sinceLastMs);
void noteTickWork(qint64 ms);
void noteDryStream();

}  // namespace AirHealth
