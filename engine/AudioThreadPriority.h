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
//
// Every thread and process the air depends on, highest first (real-time
// priorities are SCHED_RR's; a higher number runs first):
//
// - The sound server's device thread (for the test server, the null
//   output's): real time, at the server's own choice (PulseAudio takes 5).
//   It plays what the streams hold; nothing of the program's is above it.
// - The air ("AudioAir"), the program's client loop that hands the air's
//   audio to the server ("PulseClientLoop"), the multimedia layer's client
//   loops ("threaded-ml", raised from AirStream), the players' outputs
//   ("AudioOutput") and the live inputs ("LiveInput"): real time 4
//   (raiseCurrentThread). Each wakes every few milliseconds, does a moment's
//   work and sleeps again; a wake-up that waits behind busy programs is a
//   hole on air. The air and the outputs never allocate, free, log or open
//   a file while they play, and their locks inherit priority, so nothing
//   ordinary holds them up either.
// - The sound server's main thread, which takes each client's audio and
//   asks it for more: the server's own choice (PulseAudio keeps it ordinary
//   at nice -11); the test services raise it to real time 3, as a card's
//   driver would not wait for busy programs either. The stream holds
//   AirMixer::sinkBufferMs, so the server may come late by almost that much.
// - The stream encoders (ffmpeg): real time 3 (raiseStartingProgram), one
//   step below the air. Their input comes live from the air at its pace,
//   so what they have to do at any moment is what the air made since they
//   last ran: they keep pace, and never hold a processor for long. They
//   are above the decoders because an encoder that falls behind loses the
//   listeners audio for good, while a decoder runs seconds ahead.
// - The test harness's recorder and microphone speaker: real time 2, below
//   everything of the program's; they only stand in for a listener and a
//   presenter.
// - The decoders ("AirDecoder", "PlayerDecoder"): ordinary
//   (lowerCurrentThread), though started from the air. Each keeps seconds
//   of audio ahead of the air and tops it up in bursts, and a cue is opened
//   long before its junction (a file when it is cued, a stream seconds
//   ahead), so a decoder that waits its turn behind busy programs costs the
//   air nothing; raised, a burst of decoding would hold up every ordinary
//   thread on its core, the sound server's own among them.
// - The releaser ("AirReleaser"): ordinary. It frees what the air has
//   finished with; nothing waits for it but commands, which wait in order
//   when its room is full, never the air's audio.
// - The GUI thread: ordinary. The air never waits for it.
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
