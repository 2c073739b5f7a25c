#pragma once

#include <QtGlobal>

#include <vector>

// A record of the air's latest ticks, kept only once someone asks for it
// (start()), for a look at a dropout: at each tick, when it came, what the
// sound server had asked for (the stream's writable size as the tick read
// it), what the tick wrote and how much of that went over audio already
// queued, what the server had read by its last timing report, and the
// stream's underflow count. Read beside the sound server's threads at the
// same moments (the tests' hold watch), it tells on which side of the
// write a stream ran dry.
//
// Off, it costs the air one relaxed atomic load a tick. On, the air thread
// writes into a fixed ring of atomics: nothing allocated, no lock, no
// system call (the steady clock is read through the vDSO). Written by the
// air thread alone; read from any thread, a tick overwritten while it is
// read is left out.
namespace AirTickTrace {

struct Tick
{
    qint64 atUs = 0;        // steady clock, µs since its epoch
    qint64 readBytes = 0;   // what the server had read, as of its last timing report
    qint32 writable = 0;    // what the stream took when the tick read it
    qint32 written = 0;     // bytes written this tick, over queued audio or after it
    qint32 replacedBack = 0;  // of those, bytes written over audio already queued
    qint32 underflows = 0;  // the stream's underflows so far
};

// The ticks kept: the latest ones, 40 s of them at the air's pace.
constexpr int keptTicks = 4096;

// From now on the air's ticks are kept (once on, it stays on).
void start();
bool isOn();
// The air's output worker, on the air thread, once a tick.
void note(const Tick& tick);
// The steady clock the ticks are kept by, in µs.
qint64 nowUs();
// The kept ticks from `fromUs` on (steady clock), oldest first. Not for the
// air thread: it allocates.
std::vector<Tick> since(qint64 fromUs);

}  // namespace AirTickTrace
