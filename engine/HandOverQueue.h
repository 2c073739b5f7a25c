#pragma once

#include "PriorityInheritingMutex.h"

#include <mutex>
#include <vector>

// Items handed from one thread to another, in order, under a lock that the
// raised audio thread may take without waiting behind an ordinary thread
// (see PriorityInheritingMutex). The taker empties it in one go, into a
// vector of its own that the queue keeps in exchange: the two vectors go
// back and forth, so that once they have grown, handing over allocates and
// frees nothing.
template <typename T>
class HandOverQueue
{
public:
    void push(T item)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }

    // Appends every item of `items`, moved (it is left with moved-from items).
    void pushAll(std::vector<T>& items)
    {
        std::lock_guard lock(m_mutex);
        for (T& item : items)
            m_items.push_back(std::move(item));
    }

    // Replaces the content of `into` with the items handed over so far.
    void takeAll(std::vector<T>& into)
    {
        into.clear();
        std::lock_guard lock(m_mutex);
        into.swap(m_items);
    }

    std::vector<T> takeAll()
    {
        std::vector<T> items;
        takeAll(items);
        return items;
    }

private:
    PriorityInheritingMutex m_mutex;
    std::vector<T> m_items;
};
