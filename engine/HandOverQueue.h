#pragma once

#include "PriorityInheritingMutex.h"
#include "TouchedRoom.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <vector>

// Items handed from one thread to another, in order, under a lock that the
// raised audio thread may take without waiting behind an ordinary thread
// (see PriorityInheritingMutex).
//
// Nothing is allocated or freed while the lock is held: a thread that
// allocated under it could keep the audio thread waiting on the allocator's
// own locks, which inherit no priority. The queue keeps its room (reserve()
// it for the most that usually wait); a push that finds it full grows it,
// outside the lock, on the pushing thread. The taker moves the items out,
// at most as many as the vector it takes them into has room for, so the
// audio thread, as the taker, neither allocates nor frees anything here.
// (An item moved from must hold nothing, as a std::function moved from
// does: the items left behind move up over those taken.)
template <typename T>
class HandOverQueue
{
public:
    // Room for `count` items waiting at once. Allocates.
    void reserve(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        growUntilRoomFor(lock, [this, count] { return std::max(count, m_items.size()); });
    }

    // Allocates when more wait than ever before.
    void push(T item)
    {
        std::unique_lock lock(m_mutex);
        growUntilRoomFor(lock, [this] { return m_items.size() + 1; });
        m_items.push_back(std::move(item));
    }

    // Moves the oldest items, at most `most` of them, into `into` (which
    // must be empty and have room for them); gives whether more wait.
    bool takeUpTo(std::vector<T>& into, std::size_t most)
    {
        std::unique_lock lock(m_mutex);
        const std::size_t count = std::min(most, m_items.size());
        std::move(m_items.begin(), m_items.begin() + std::ptrdiff_t(count), std::back_inserter(into));
        // Those left move up; the places they leave hold moved-from items.
        m_items.erase(m_items.begin(), m_items.begin() + std::ptrdiff_t(count));
        return !m_items.empty();
    }

private:
    // Makes room for `needed()` items, allocating (and freeing the old room)
    // with the lock let go. Other threads may push while it is let go, so
    // what is needed is asked again each time the lock is taken back: room
    // made for a count read before they pushed may be full by then, and
    // push_back would grow the vector under the lock.
    template <typename Needed>
    void growUntilRoomFor(std::unique_lock<PriorityInheritingMutex>& lock, Needed needed)
    {
        for (std::size_t count = needed(); m_items.capacity() < count; count = needed()) {
            const std::size_t wanted = std::max<std::size_t>({count, m_items.capacity() * 2, 16});
            std::vector<T> bigger;
            lock.unlock();
            reserveTouched(bigger, wanted);
            lock.lock();
            // More may have come meanwhile, and the room made be too small.
            if (bigger.capacity() >= needed()) {
                std::move(m_items.begin(), m_items.end(), std::back_inserter(bigger));
                m_items.swap(bigger);
            }
            lock.unlock();
            bigger = std::vector<T>();  // the old room (or the unused one) goes outside the lock
            lock.lock();
        }
    }

    PriorityInheritingMutex m_mutex;
    std::vector<T> m_items;
};
