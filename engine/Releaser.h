#pragma once

#include "AudioThreadPriority.h"
#include "PriorityInheritingMutex.h"
#include "WakeSignal.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// Frees, on a thread of its own, what a real-time thread has finished with
// (the air: the commands it ran, the sources and cues it let go of).
//
// The real-time thread only swaps each item into a room of fixed size, made
// and written before it plays, and wakes the releasing thread through a
// futex (WakeSignal), which allocates nothing: it neither allocates nor
// frees, and the memory goes back to the allocator on a thread of ordinary
// priority that nothing waits for. That thread is not the window's, so a
// window that hangs, for however long, holds nothing up here.
//
// The releasing thread empties the room as soon as it runs; the room fills
// only if that thread is held up while `room` items come. The handing
// thread looks at freeRoom() before it hands over what it can hold back
// (the air leaves commands waiting, see AirMixer::runCommands), and may ask
// to be told when there is room again: `roomMade` is then called on the
// releasing thread. handOver() on a full room refuses the item and leaves
// it with the caller.
//
// An empty `T` (default made) must hold no memory: an item is swapped into
// its slot for the empty one there, and out of it for an empty one the
// releasing thread makes, so the handing thread is left with nothing but
// empty items to destroy.
//
// Threads: one handing thread, and the releasing thread (made here and
// named `threadName`, 15 characters at most). The lock inherits priority,
// and nothing is allocated or freed while it is held.
template <typename T>
class Releaser
{
public:
    // Makes the room for `room` items and starts the releasing thread
    // (allocates).
    Releaser(std::size_t room, const char* threadName, std::function<void()> roomMade = {})
        : m_slots(room), m_roomMade(std::move(roomMade))
    {
        m_thread = std::thread([this, threadName] { run(threadName); });
    }
    ~Releaser() { stop(); }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

    // The handing thread: how many items there is room for now (more, once
    // the releasing thread has run).
    std::size_t freeRoom() const
    {
        std::lock_guard lock(m_mutex);
        return m_slots.size() - m_count;
    }

    // The handing thread: moves `item` in (it is left empty) and wakes the
    // releasing thread; false, and `item` left as it was, when the room is
    // full.
    bool handOver(T& item)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_count == m_slots.size())
                return false;
            using std::swap;
            swap(m_slots[(m_first + m_count) % m_slots.size()], item);
            ++m_count;
        }
        m_wake.signal();
        return true;
    }

    // The handing thread: `roomMade` is called once the releasing thread
    // has emptied the room after this.
    void tellWhenRoomIsMade()
    {
        m_roomWanted = true;
        m_wake.signal();
    }

    // Frees what was handed over so far and ends the releasing thread (the
    // destructor does it too). What is handed over after this is freed
    // with the Releaser.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_wake.signal();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run(const char* threadName)
    {
        pthread_setname_np(pthread_self(), threadName);
        AudioThreadPriority::lowerCurrentThread();
        for (;;) {
            const unsigned int seen = m_wake.value();
            while (releaseOne()) {
            }
            if (m_roomWanted.exchange(false) && m_roomMade)
                m_roomMade();
            {
                std::lock_guard lock(m_mutex);
                if (m_quit && m_count == 0)
                    return;
            }
            m_wake.waitAfter(seen);
        }
    }

    // Takes the oldest item out, swapped for an empty one, and frees it
    // once the lock is let go; false when there is none.
    bool releaseOne()
    {
        T item;
        std::lock_guard lock(m_mutex);
        if (m_count == 0)
            return false;
        using std::swap;
        swap(m_slots[m_first], item);
        m_first = (m_first + 1) % m_slots.size();
        --m_count;
        // `item` goes after the lock (declared before it).
        return true;
    }

    std::vector<T> m_slots;  // a ring: m_count items from m_first on, the other slots empty
    std::size_t m_first = 0;
    std::size_t m_count = 0;
    bool m_quit = false;
    mutable PriorityInheritingMutex m_mutex;
    WakeSignal m_wake;
    std::atomic_bool m_roomWanted{false};
    const std::function<void()> m_roomMade;
    std::thread m_thread;
};
