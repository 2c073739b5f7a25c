#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <span>
#include <vector>

// Watches the threads that carry the air's audio to the null output - the
// sound server's main and null-output threads, and this program's air
// thread and sound-server client loop - for the times the machine held one
// up: the thread was ready to run and got no processor. A machine can hold
// up a whole processor, and every thread queued on it whatever its
// priority: a virtual machine whose processor the host takes away, or a
// kernel that finishes a long stretch of its own work before it switches.
// Seen on a test runner: a sound server's threads kept off a processor for
// up to 175 ms at a time.
//
// A machine can also hold up a thread that sleeps: a processor that fires
// its timers late, or does not switch to the thread its timer woke. Seen on
// a test runner (a virtual machine): a thread at the highest real-time
// priority, bound to one processor, woken up to 110 ms past its due time,
// on any of the processors, several times a minute, mostly without having
// waited on the run queue at all; at times all the processors at once. A
// sound server's null output thread that sleeps till its next block that
// way plays nothing meanwhile and then catches up at once, and the stream
// runs dry however early it was written. So the watch keeps a probe on
// each processor the program may run on (a thread bound to it, sleeping a
// few milliseconds at a time, at the watch's priority, above every thread
// of the programs and the sound servers); a probe woken late by 20 ms or
// more holds up each watched thread that was asleep on that processor
// (where its timer is kept) and did not run meanwhile. When the watch
// itself, at its real-time priority, made no look through such a stall,
// each thread of the sound server that was asleep as it began may have
// been woken onto that processor unseen, and counts as held up by it too
// (not the program's own: the air's ticks and the client's loop are where
// a fault of the program would show).
//
// A stream that runs dry while its server was held up for longer than the
// stream holds lost audio to the machine, not to the program: a listening
// test tells the two apart with this (AirWitness, ListenVerdict).
//
// Unless the program held it up itself: a thread on the way waits as well
// behind the program's own threads that run at its priority or above (the
// live inputs and the players' outputs at the air's), or behind any of them
// on its processor (the stream encoders, ordinary at nice -5, only so). So
// while a watched thread is held, the watch also looks at every thread of
// the program - this process's, but for the watch's own, and those of the
// processes it started and theirs, but for the sound server's, looked for
// anew, often, while the hold-up lasts, as a process just started may be
// what holds it up - and counts the time each ran meanwhile (the first
// figure of its schedstat, looked at again at each look) where it ran on the
// held thread's processor, or at a real-time priority at or above the held
// thread's on another (where it kept the held thread from moving, as the
// system moves a waiting real-time thread to a processor running anything
// lower). That is the time the program itself may have taken from the held
// thread (Span::programRanMs); the rest of the hold-up is the machine's.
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
        QStringList threads;  // which threads, in words; empty when none was held
        qint64 startMs = 0;
        qint64 endMs = 0;
        // What the program's own threads ran meanwhile (Span::programRanMs),
        // over every hold-up in it.
        qint64 programRanMs = 0;

        QString describeThreads() const { return threads.join(QStringLiteral(" and ")); }
    };

    // One thread held up from startMs to endMs, while the program's own
    // threads ran for programRanMs where they could keep it waiting (see
    // above).
    struct Span
    {
        qint64 startMs = 0;
        qint64 endMs = 0;
        QString thread;
        qint64 programRanMs = 0;
    };

    // How one look found a watched thread: the processor it was on, whether
    // it was asleep there (waiting for its timer, or for anything else),
    // and whether it had run since the look before.
    struct ThreadLook
    {
        qint64 atMs = -1;
        int processor = -1;
        bool asleep = false;
        bool ran = false;
    };
    // A processor held up from fromMs to toMs: its probe woke that late.
    struct Stall
    {
        int processor = -1;
        qint64 fromMs = 0;
        qint64 toMs = 0;
    };
    // Whether `stall` held up the thread that `looks` found (in any order):
    // it slept on that processor at the last look before the stall began,
    // and no look within the stall (but for one at either end, which may
    // have come just before it began or after it ended) found it had run.
    static bool heldBy(const Stall& stall, std::span<const ThreadLook> looks);
    // Whether `stall` may have held up, unseen, the thread that `looks`
    // found asleep on another processor: the watch itself made no look
    // from just before the stall to its end, as when it waited on that
    // processor. A thread woken meanwhile may have been queued there, as a
    // processor held up by the machine looks idle to the system, and a
    // watch that is not looking cannot see it. Seen on a test runner: the
    // sound server's main thread, asleep elsewhere before such a stall,
    // passed on nothing while it lasted, and the stream ran dry as it
    // ended. The whole stall is counted, though the thread can have been
    // held only from when it woke: an upper bound.
    static bool heldUnseenBy(const Stall& stall, std::span<const ThreadLook> looks);

    // Starts the watch on its first call.
    static ProcessorHoldWatch& shared();

    // The longest run of `spans` one after another, with at most maxGapMs
    // between each and the next: the audio made no headway in between
    // either. Counted by the time they cover, so two threads held at once
    // count once.
    static constexpr qint64 maxGapMs = 30;
    static Hold longestRun(std::vector<Span> spans);
    // Every such run, in the order they began.
    static std::vector<Hold> runsOf(std::vector<Span> spans);

    // The clock the watch keeps its times by (TimedMonitor::nowMs's).
    static qint64 nowMs();

    // The longest run of hold-ups (longestRun) within `fromMs` to `toMs`:
    // hold-ups that lasted into the stretch count for their part of it, one
    // still going on as far as it has come.
    Hold longestBetween(qint64 fromMs, qint64 toMs) const;
    // The hold-ups themselves within `fromMs` to `toMs`, clipped alike.
    std::vector<Span> spansBetween(qint64 fromMs, qint64 toMs) const;

    // Looks for the threads to watch at once rather than at the next round
    // (a program's threads that have just started, a server just changed).
    void lookForThreadsNow();

    // Whether the thread with this id is watched now.
    bool isWatching(qint64 threadId) const;

    // With OV_TEST_DRY_TRACE set (a folder where the traces of listening
    // tests go, see AirWitness), the watch also keeps every look of the
    // last 40 s: for each watched thread its state, processor and run time
    // (what it reads at each look anyway), and the probes' late wake-ups.
    // Off, it keeps nothing. (Not the system call a thread waits in: reading
    // that waits for a thread caught in the middle of a switch, and a
    // watch waiting on a processor held up is blind to it.)
    static bool isTracing();
    // The looks from `fromMs` to `toMs` in lines of text: at each look its
    // time, how long after the one before it came (a look far behind its
    // 5 ms was itself kept waiting) and, for each watched thread, its state,
    // processor and what it ran since the look before (µs).
    QStringList tracedLooks(qint64 fromMs, qint64 toMs) const;

    ProcessorHoldWatch(const ProcessorHoldWatch&) = delete;
    ProcessorHoldWatch& operator=(const ProcessorHoldWatch&) = delete;

private:
    ProcessorHoldWatch();
    ~ProcessorHoldWatch();

    class Watcher;
    Watcher* m_watcher;
};
