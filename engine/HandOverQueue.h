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
// it for the most that may wait) and grows, outside the lock, only when more
// wait than ever before; the taker moves the items out into a vector of its
// own, which grows on the taker's thread. So once the room is there, the
// audio thread neither allocates nor frees anything here, on either side.
template <typename T>
class HandOverQueue
{
public:
    // Room for `count` items waiting at once. Allocates.
    void reserve(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        growTo(lock, count);
    }

    void push(T item)
    {
        std::unique_lock lock(m_mutex);
        growTo(lock, m_items.size() + 1);
        m_items.push_back(std::move(item));
    }

    // Appends every item of `items`, moved (it is left with moved-from items).
    void pushAll(std::vector<T>& items)
    {
        std::unique_lock lock(m_mutex);
        growTo(lock, m_items.size() + items.size());
        std::move(items.begin(), items.end(), std::back_inserter(m_items));
    }

    // Replaces the content of `into` with the items handed over so far.
    void takeAll(std::vector<T>& into)
    {
        into.clear();
        std::unique_lock lock(m_mutex);
        while (into.capacity() < m_items.size()) {
            const std::size_t wanted = m_items.size() * 2;
            lock.unlock();
            into.reserve(wanted);
            lock.lock();
        }
        std::move(m_items.begin(), m_items.end(), std::back_inserter(into));
        m_items.clear();
    }

    std::vector<T> takeAll()
    {
        std::vector<T> items;
        takeAll(items);
        return items;
    }

private:
    // Makes room for `count` items, allocating (and freeing the old room)
    // with the lock let go.
    void growTo(std::unique_lock<PriorityInheritingMutex>& lock, std::size_t count)
    {
        while (m_items.capacity() < count) {
            const std::size_t wanted = std::max<std::size_t>({count, m_items.capacity() * 2, 16});
            std::vector<T> bigger;
            lock.unlock();
            reserveTouched(bigger, wanted);
            lock.lock();
            // More may have come meanwhile, and the room made be too small.
            if (bigger.capacity() >= std::max(count, m_items.size())) {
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
