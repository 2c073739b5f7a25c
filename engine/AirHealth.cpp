#include "AirHealth.h"

#include <atomic>

namespace AirHealth {

namespace {

std::atomic<qint64> ticks{0};
std::atomic<qint64> lateTicks{0};
std::atomic<qint64> longestGapMs{0};
std::atomic<qint64> longestTickMs{0};
std::atomic<qint64> dryStreams{0};
std::atomic<qint64> starvedLanes{0};

}  // namespace

Counts counts()
{
    return {ticks.load(),      lateTicks.load(),  longestGapMs.load(),
            longestTickMs.load(), dryStreams.load(), starvedLanes.load()};
}

Counts since(const Counts& before)
{
    Counts now = counts();
    now.ticks -= before.ticks;
    now.lateTicks -= before.lateTicks;
    now.dryStreams -= before.dryStreams;
    now.starvedLanes -= before.starvedLanes;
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

void noteDryStreams(qint64 count)
{
    dryStreams.fetch_add(count, std::memory_order_relaxed);
}

void noteStarvedLane()
{
    starvedLanes.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace AirHealth
