#pragma once

#include <cstddef>
#include <vector>

// Room for `count` items in `items` (which must be empty), written once so
// that the system has given the memory its pages before a thread of the air
// first fills it: the first touch of fresh memory waits on the process's
// memory map, which any ordinary thread may be changing at that moment.
template <typename T>
void reserveTouched(std::vector<T>& items, std::size_t count)
{
    if (!items.empty())
        return;
    items.resize(count);
    items.clear();
}
