#pragma once

#include <QString>

// The threads that feed the sound card must run when their time comes, even
// on a machine busy with encoding, recording and the operator's other
// programs: a feeding thread that waits behind busy processes lets the
// output run dry, and listeners hear a hole.
//
// Where the system allows it, such a thread runs in a real-time scheduling
// class at a low real-time priority; where it does not, it is given the
// highest ordinary priority it may take, and else it stays as it is.
namespace AudioThreadPriority {

enum class Level { RealTime, Raised, Normal };

// Raises the calling thread.
Level raiseCurrentThread();

// Puts the calling thread back to ordinary scheduling. A thread started by
// a raised one inherits its class: work that may run long at a stretch (a
// decoder) must not, or it would hold up the very threads that feed the
// sound card.
void lowerCurrentThread();

// Raises the threads in this process that carry audio to the sound server
// for the multimedia layer (its PulseAudio client main loops, "threaded-ml";
// the program's own client raises its loop itself): a feeding thread that
// runs on time is no help when the hand-over to the server waits behind
// busy programs. Threads already raised are left alone; returns how many
// were raised now. It looks through the process's threads: never on the air
// thread.
int raiseSoundServerThreads();

// A line for the log describing `level`.
QString describe(Level level);

}  // namespace AudioThreadPriority
