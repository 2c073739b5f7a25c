#pragma once

#include <QtGlobal>

#include <vector>

// How the air's output has fared since the program started, for benches,
// tests and a look at a dropout: whether the air itself came late (a tick
// long after the one before), whether a lane it played had nothing to mix
// (its decoder had fallen behind), and whether its stream ran dry (the
// sound server came to play from it and found it empty, as the server
// reports it). A silence in what the server played while the stream never
// ran dry is not the air's; a dry stream while the air was never late says
// the server was held up itself (it caught up on what it should have
// played meanwhile) for longer than the stream holds. Counted by the air's
// output worker and mixer on the air thread (atomics, nothing allocated),
// read from any thread.
//
// The air also keeps when it heard of each of the latest dry streams
// (keptDryStreams of them), so that a test can tell each one's cause.
//
// What it cannot see: past the stream, the device's own buffer
// (AirMixer::deviceLatencyMs, see AudioThreadPriority.h), which the
// server's device thread keeps filled from the stream. A hole made there
// (the device thread late, a card that loses audio) leaves the stream full
// and every count here at naught; only what was heard tells it. Nor does it
// see audio the air replaced (a command, AirMixer::replaceableFrom): that
// is the command's, not a loss.
namespace AirHealth {

struct Counts
{
    qint64 ticks = 0;
    qint64 lateTicks = 0;         // more than lateTickMs after the one before
    qint64 longestTickGapMs = 0;
    qint64 longestTickMs = 0;     // the longest a tick's own work took
    qint64 dryStreams = 0;        // times the sound server found the stream empty
    // When the air last heard of it, on the steady clock (ms since its
    // epoch; std::chrono::steady_clock), or 0: to tell what held the way to
    // the server up then.
    qint64 lastDryStreamMs = 0;
    // Times a lane that had been playing its source found its decoder
    // empty: the air mixed silence for it until audio came again.
    qint64 starvedLanes = 0;
    // Times the air came to write a piece that replaces what the stream
    // holds and found the sound server had read too far into it meanwhile
    // (the air held up on its way): the piece was made again from further
    // on (PcmSource::pieceRefused).
    qint64 refusedReplacements = 0;
};

// A tick this much after the one before has used up a third of the
// stream's buffer waiting.
constexpr qint64 lateTickMs = 50;

Counts counts();
// What happened since `before` was read: the counts made since, and the
// longest times as they stand (they are the longest since the start).
Counts since(const Counts& before);

// The dry streams whose times are kept: the latest ones.
constexpr int keptDryStreams = 64;

struct DryStreamTimes
{
    // When the air heard of each, on the steady clock as lastDryStreamMs,
    // oldest first.
    std::vector<qint64> ms;
    // Those before them whose time is no longer kept.
    qint64 unkept = 0;
};

// The times of the dry streams since `before` was read. Not for the air
// thread: it allocates.
DryStreamTimes dryStreamTimesSince(const Counts& before);

// The air's output worker, on the air thread: each tick, how long after
// the one before it came and how long its work took. A late tick after a
// short one waited to run (the system gave the thread no processor); a
// long one waited inside (on a lock, on the memory map).
void noteTick(qint64 sinceLastMs);
void noteTickWork(qint64 ms);
void noteDryStreams(qint64 count);
void noteRefusedReplacement();
// The air mixer, on the air thread.
void noteStarvedLane();

}  // namespace AirHealth
