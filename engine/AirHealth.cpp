#include "AirHealth.h"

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
    return now;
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
    if (count <= 0)
        return;
    dryStreams.fetch_add(count, std::memory_order_relaxed);
    // The steady clock is read without a system call.
    using namespace std::chrono;
    lastDryStreamMs.store(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count(),
                          std::memory_order_relaxed);
}

void noteStarvedLane()
{
    starvedLanes.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace AirHealth
