#pragma once

#include "PriorityInheritingMutex.h"

#include <mutex>
#include <vector>

// Items handed from one thread to another, in order, under a lock that the
// raised audio thread may take without waiting behind an ordinary thread
// (see PriorityInheritingMutex). The taker empties it in one go.
template <typename T>
class HandOverQueue
{
public:
    void push(T item)
    {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }

    std::vector<T> takeAll()
    {
        std::vector<T> items;
        {
            std::lock_guard lock(m_mutex);
            items.swap(m_items);
        }
        return items;
    }

private:
    PriorityInheritingMutex m_mutex;
    std::vector<T> m_items;
};
