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
// What can wait its turn stays in the ordinary class, where a busy thread
// shares its processor by weight and never holds a real-time thread up:
// the decoders, the stream audience's encoders and the threads that feed
// them, each of which has seconds of audio in hand.
//
// Every thread and process the air depends on, highest first (real-time
// priorities are SCHED_RR's, a higher number runs first; nice values are
// the ordinary class's, a lower one weighs more):
//
// - The sound server's device thread (for the test server, the null
//   output's): real time, at the server's own choice (PulseAudio takes 5,
//   on a station and in the tests alike). It plays what the streams hold;
//   nothing of the program's is above it.
// - The air ("AudioAir"), the program's client loop that hands the air's
//   audio to the server ("PulseClientLoop"), the multimedia layer's client
//   loops ("threaded-ml", raised from AirStream), the players' outputs
//   ("AudioOutput") and the live inputs ("LiveInput"): real time 4
//   (raiseCurrentThread), else nice -10. Each wakes every few milliseconds,
//   does a moment's work and sleeps again; a wake-up that waits behind busy
//   programs is a hole on air. The air and the outputs never allocate,
//   free, log or open a file while they play, and their locks inherit
//   priority, so nothing ordinary holds them up either.
// - The sound server's main thread, which takes each client's audio and
//   asks it for more: the server's own choice. On a station PulseAudio
//   keeps it in the ordinary class at nice -11 (its high-priority default,
//   given by the user's nice limit or by the system's real-time service);
//   the test services raise it to real time 3, as they raise every
//   ordinary thread of their servers, since a card's driver would not wait
//   for busy programs either. A server the system refuses every raise
//   stays at nice 0, below encoders that were allowed theirs: the nice
//   limit the README asks for the playout user (who runs the server too)
//   gives the server its -11 as it gives the encoders their -5. The stream
//   holds AirMixer::sinkBufferMs, so the server may come late by almost
//   that much.
// - The device's latency: the sound server asks the air for
//   AirMixer::deviceLatencyMs (20 ms) at a time and runs the device that
//   far ahead of the air's stream (PulseSink's request size); left to the
//   server's own rules it ran at about 40 ms, and at the air's former
//   request of one tick, 10 ms, for every client of the device. What the
//   device holds is the last of the way to the speakers, kept by the
//   device thread, the highest of all; a hole made there is one the air's
//   health cannot see (AirHealth). At 20 ms the server wakes half as often
//   as at 10 (on the null output about 200 times a second instead of 400,
//   and 100 at 40), as does the air's client loop, and a card's buffer is
//   twice as deep. The price is in commands, which replace what the stream
//   holds from about two requests past what the server has read
//   (AudioOutputWorker::replaceMarginFrames): one is heard some 50 ms after
//   it is given at 20 ms, 30 at 10, and over 80 at 40, later than the 70 ms
//   of a device at the server's own choice. Another program that asks the
//   device for less (a monitor recorded at a low latency) makes the server
//   run it at that for every client.
// - The test harness's recorder and microphone speaker: real time 2, below
//   the test server's main thread; they only stand in for a listener and
//   a presenter.
// - The stream encoders (ffmpeg, for the Icecast source, the built-in
//   server and the stream archive): the ordinary class at nice -5
//   (raiseStartingProgram), whatever the thread that starts them. They can
//   wait their turn for seconds without a listener losing audio: the air's
//   audio waits for them in the feed's ring (InternalMixFeed, ten seconds),
//   in ffmpeg's input pipe (about a third of a second) and in the
//   encoder's queue (StreamEncoder::mostWaitingMs, three seconds; while
//   ffmpeg starts, FfmpegEncoder::stalledFeedMs, ten) before any is
//   skipped, and their MP3 waits in the output pipe (seconds at a stream's
//   bit rate) and in each listener's connection. A running encoder waits
//   behind busy programs for milliseconds at a time; a starting one loads
//   and sets up in the ordinary class (beside the station's others, on two
//   cores busy with eight ordinary programs, one made its first MP3 up to
//   eight seconds after its start), and so has an allowance of its own
//   rather than real time. Nice -5
//   weighs about three times an ordinary program, so a machine full of
//   ordinary work still gives them at once the few percent of a core they
//   take (ffmpeg encodes some fifty times faster than the audio plays).
//   Being ordinary, they are below the sound server's main thread on a
//   station (nice -11 weighs nearly four times -5) as in the tests (real
//   time is above every ordinary thread), and below the air's fallback
//   (nice -10): an encoder catching up seconds shares its core by weight,
//   where in the real-time class it would have held up every ordinary
//   thread on that core until it was done, a station's sound server's
//   main thread among them. Where the system groups programs by session
//   (autogroup), nice orders the threads within the program's group, and
//   the encoders still take no more than that group's share.
// - The threads of the stream outputs ("Broadcast", "Built-in server",
//   "Stream Archive", WorkerThread) and the decoders ("AirDecoder",
//   "PlayerDecoder"): ordinary, nice 0. The outputs' threads look at the
//   feed every few tens of milliseconds, copy what came to ffmpeg and send
//   its MP3 on: little work, with the ring's ten seconds in hand. The
//   decoders run in the ordinary class whatever the thread that made them
//   (lowerCurrentThread): the mixer's pool (DecoderPool) and each player
//   make theirs when they are made, on the thread that makes them (the
//   GUI thread); the air only takes a decoder from the pool and gives it
//   back, and the pool has one for every lane and every cue of the longest
//   chain, so the air never makes one. Each keeps seconds of audio ahead
//   of the air and tops it up in bursts, and a cue is opened long before
//   its junction (a file when it is cued, a stream seconds ahead), so a
//   decoder that waits its turn behind busy programs costs the air
//   nothing; raised, a burst of decoding would hold up every ordinary
//   thread on its core, the sound server's own among them. They are below
//   the encoders because an encoder three seconds late loses the listeners
//   audio for good, while a decoder runs seconds ahead.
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

// Raises a child process that is to keep pace with the air (a stream
// encoder) a few steps above ordinary programs, called in the child between
// fork and exec (a QProcess child process modifier): only system calls,
// nothing that allocates or locks. It runs in the ordinary class at nice -5
// even when the thread that starts it is real-time, so an encoder with work
// piled up never holds up the sound server or a thread that feeds the sound
// card (see above); the program it becomes, and every thread that program
// starts, inherit that. Raised when the system allows that nice value,
// else Normal.
Level raiseStartingProgram();

// How far the running process `pid` (its main thread) is raised.
Level levelOfProcess(qint64 pid);

// A line for the console describing a stream encoder at `level`.
QString describeEncoder(Level level);

}  // namespace AudioThreadPriority
