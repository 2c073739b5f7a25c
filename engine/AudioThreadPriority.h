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
//
// The same holds for the programs that must keep pace with the air: the
// ffmpeg processes that encode it for the stream audience (the Icecast
// source, the built-in server, the stream archive). An encoder left at
// ordinary priority on a busy machine falls behind, and the listeners lose
// audio that the air did not.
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

// Raises a child process that is to keep pace with the air, called in the
// child between fork and exec (a QProcess child process modifier): only
// system calls, nothing that allocates or locks. The program it becomes,
// and every thread that program starts, inherit the class. Within the
// real-time range it sits one step below the air's own threads, so an
// encoder with work piled up never holds up a thread that feeds the sound
// card; the ordinary fallback is the same as theirs.
Level raiseStartingProgram();

// How far the running process `pid` (its main thread) is raised.
Level levelOfProcess(qint64 pid);

// A line for the console describing a stream encoder at `level`.
QString describeEncoder(Level level);

}  // namespace AudioThreadPriority
