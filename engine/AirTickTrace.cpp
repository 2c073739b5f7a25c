/*
 * Keeps the latest ticks in a ring that one thread fills and other threads can copy out without
 * holding it up. note() numbers a tick, fills the slot at that number modulo the ring's size and
 * then publishes the new count. since() starts from that count and walks the numbers that can
 * still be in the ring. note() does not look at the switch itself, so its caller has to ask isOn()
 * first.
 */
#include "AirTickTrace.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace AirTickTrace {

namespace {

// Relaxed order is enough, as no other data is published through the flag.
std::atomic_bool on{false};

// One kept tick. Its number (counted from the first, plus one; 0 for
// none) is stored last, after the fields, and read before and after them:
// a reader that finds it changed skips the tick.
struct Slot
{
    std::atomic<qint64> number{0};
    std::atomic<qint64> atUs{0};
    std::atomic<qint64> readBytes{0};
    std::atomic<qint32> writable{0};
    std::atomic<qint32> written{0};
    std::atomic<qint32> replacedBack{0};
    std::atomic<qint32> underflows{0};
};

Slot ring[keptTicks];
std::atomic<qint64> noted{0};

}  // namespace

void start()
{
    on.store(true, std::memory_order_relaxed);
}

bool isOn()
{
    return on.load(std::memory_order_relaxed);
}

void note(const Tick& tick)
{
    // A plain load and add is right for a single writer only: two would take the same number and
    // slot.
    const qint64 number = noted.load(std::memory_order_relaxed) + 1;
    Slot& slot = ring[number % keptTicks];
    slot.number.store(0, std::memory_order_relaxed);
    // Keeps the new fields from being seen under the old number.
    std::atomic_thread_fence(std::memory_order_release);
    slot.atUs.store(tick.atUs, std::memory_order_relaxed);
    slot.readBytes.store(tick.readBytes, std::memory_order_relaxed);
    slot.writable.store(tick.writable, std::memory_order_relaxed);
    slot.written.store(tick.written, std::memory_order_relaxed);
    slot.replacedBack.store(tick.replacedBack, std::memory_order_relaxed);
    slot.underflows.store(tick.underflows, std::memory_order_relaxed);
    slot.number.store(number, std::memory_order_release);
    noted.store(number, std::memory_order_release);
}

std::vector<Tick> since(qint64 fromUs)
{
    std::vector<Tick> ticks;
    const qint64 last = noted.load(std::memory_order_acquire);
    // After 5000 ticks the walk starts at 905; after 10, at 1.
    for (qint64 number = std::max<qint64>(1, last - keptTicks + 1); number <= last; ++number) {
        const Slot& slot = ring[number % keptTicks];
        if (slot.number.load(std::memory_order_acquire) != number)
            continue;
        Tick tick;
        tick.atUs = slot.atUs.load(std::memory_order_relaxed);
        tick.readBytes = slot.readBytes.load(std::memory_order_relaxed);
        tick.writable = slot.writable.load(std::memory_order_relaxed);
        tick.written = slot.written.load(std::memory_order_relaxed);
        tick.replacedBack = slot.replacedBack.load(std::memory_order_relaxed);
        tick.underflows = slot.underflows.load(std::memory_order_relaxed);
        // Keeps the second look at the number behind the field reads.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (slot.number.load(std::memory_order_relaxed) == number && tick.atUs >= fromUs)
            ticks.push_back(tick);
    }
    return ticks;
}

qint64 nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace AirTickTrace
