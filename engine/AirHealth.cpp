#include "AirHealth.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace AirHealth {

namespace {

std::atomic<qint64> ticks{0};
std::atomic<qint64> lateTicks{0};
std::atomic<qint64> longestGapMs{0};
std::atomic<qint64> longestTickMs{0};
std::atomic<qint64> dryStreams{0};
std::atomic<qint64> lastDryStreamMs{0};
std::atomic<qint64> starvedLanes{0};
std::atomic<qint64> refusedReplacements{0};

// A dry stream's time together with its number (counted from the first),
// in one word, so that a reader never takes one dry stream's time for
// another's while the air writes over the ring: the number's low bits
// above the milliseconds of the steady clock (which counts from the
// system's start; 42 bits are 139 years).
constexpr int timeBits = 42;
constexpr qint64 timeMask = (qint64(1) << timeBits) - 1;
constexpr qint64 numberMask = (qint64(1) << (63 - timeBits)) - 1;
std::atomic<qint64> dryStreamTimes[keptDryStreams];

qint64 stamped(qint64 number, qint64 ms)
{
    return ((number & numberMask) << timeBits) | (ms & timeMask);
}

// The time of dry stream `number`, or -1 when the ring holds another's.
qint64 dryStreamTime(qint64 number)
{
    const qint64 word = dryStreamTimes[number % keptDryStreams].load(std::memory_order_acquire);
    return (word >> timeBits) == (number & numberMask) ? (word & timeMask) : -1;
}

qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

Counts counts()
{
    Counts now;
    now.ticks = ticks.load();
    now.lateTicks = lateTicks.load();
    now.longestTickGapMs = longestGapMs.load();
    now.longestTickMs = longestTickMs.load();
    now.dryStreams = dryStreams.load();
    now.lastDryStreamMs = lastDryStreamMs.load();
    now.starvedLanes = starvedLanes.load();
    now.refusedReplacements = refusedReplacements.load();
    return now;
}

Counts since(const Counts& before)
{
    Counts now = counts();
    now.ticks -= before.ticks;
    now.lateTicks -= before.lateTicks;
    now.dryStreams -= before.dryStreams;
    now.starvedLanes -= before.starvedLanes;
    now.refusedReplacements -= before.refusedReplacements;
    return now;
}

void noteTick(qint64 sinceLastMs)
{
    ticks.fetch_add(1, std::memory_order_relaxed);
    if (sinceLastMs > lateTickMs)
        lateTicks.fetch_add(1, std::memory_order_relaxed);
    if (sinceLastMs > longestGapMs.load(std::memory_order_relaxed))
        longestGapMs.store(sinceLastMs, std::memory_order_relaxed);
}

void noteTickWork(qint64 ms)
{
    if (ms > longestTickMs.load(std::memory_order_relaxed))
        longestTickMs.store(ms, std::memory_order_relaxed);
}

// Noted by the air thread alone, which numbers the dry streams as it goes.
// The steady clock is read without a system call.
void noteDryStreams(qint64 count)
{
    if (count <= 0)
        return;
    const qint64 nowMs = steadyNowMs();
    const qint64 first = dryStreams.load(std::memory_order_relaxed);
    for (qint64 number = std::max(first, first + count - keptDryStreams); number < first + count; ++number)
        dryStreamTimes[number % keptDryStreams].store(stamped(number, nowMs), std::memory_order_release);
    lastDryStreamMs.store(nowMs, std::memory_order_relaxed);
    dryStreams.fetch_add(count, std::memory_order_release);
}

DryStreamTimes dryStreamTimesSince(const Counts& before)
{
    const qint64 end = dryStreams.load(std::memory_order_acquire);
    DryStreamTimes times;
    for (qint64 number = before.dryStreams; number < end; ++number) {
        // One the air has written over, perhaps while it was read, is lost.
        const qint64 ms = number >= end - keptDryStreams ? dryStreamTime(number) : -1;
        if (ms >= 0)
            times.ms.push_back(ms);
        else
            ++times.unkept;
    }
    return times;
}

void noteStarvedLane()
{
    starvedLanes.fetch_add(1, std::memory_order_relaxed);
}

void noteRefusedReplacement()
{
    refusedReplacements.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace AirHealth
