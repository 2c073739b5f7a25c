#pragma once

#include <QString>
#include <QtGlobal>

// Watches the threads that carry the air's audio to the null output - the
// sound server's, and this program's air thread and sound-server client
// loop - for the times the machine held one up: the thread was ready to
// run and got no processor. A machine can hold up a whole processor, and
// every thread queued on it whatever its priority: a virtual machine whose
// processor the host takes away, or a kernel that finishes a long piece of
// its own work before it switches. Seen on a test runner: a sound server's
// threads kept off a processor for up to 175 ms at a time.
//
// A stream that runs dry while its server was held up for longer than the
// stream holds lost audio to the machine, not to the program: a listening
// test tells the two apart with this (AirWitness).
//
// The watch runs from the first call of shared() to the end of the
// program, on a thread of its own raised above the watched ones where the
// system allows it (so it notices a hold-up as it happens), and looks
// every few milliseconds.
class ProcessorHoldWatch
{
public:
    struct Hold
    {
        qint64 lengthMs = 0;
        QString thread;  // which thread, in words; empty when none was held
    };

    static ProcessorHoldWatch& shared();

    // The clock the watch keeps its times by (TimedMonitor::nowMs's).
    static qint64 nowMs();

    // The longest a watched thread was held up in one go, of the hold-ups
    // that lasted into `fromMs` or began after it (one still going on
    // counts as far as it has come).
    Hold longestSince(qint64 fromMs) const;

    ProcessorHoldWatch(const ProcessorHoldWatch&) = delete;
    ProcessorHoldWatch& operator=(const ProcessorHoldWatch&) = delete;

private:
    ProcessorHoldWatch();
    ~ProcessorHoldWatch();

    class Watcher;
    Watcher* m_watcher;
};
