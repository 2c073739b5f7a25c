#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

// Bytes an output worker has converted for its stream and the stream has
// not taken yet, first in first out. Its room is set once, when the output
// is (re)configured; after that, appending and taking allocate and free
// nothing, so the thread that feeds the sound card may use it.
//
// Thread: the output worker's.
class PendingBytes
{
public:
    // Room for `bytes` in all, what is pending kept; allocates when there is
    // less.
    void reserve(qsizetype bytes)
    {
        if (bytes <= qsizetype(m_bytes.size()))
            return;
        std::vector<char> bigger(size_t(bytes), 0);
        std::memcpy(bigger.data(), data(), size_t(m_size));
        m_bytes.swap(bigger);
        m_begin = 0;
    }

    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    qsizetype room() const { return qsizetype(m_bytes.size()) - m_size; }
    const char* data() const { return m_bytes.data() + m_begin; }

    // Makes room for `bytes` more at the end, at most room(); gives where
    // they go and how many may go (`granted`). The caller fills them all.
    char* append(qsizetype bytes, qsizetype* granted)
    {
        const qsizetype n = std::clamp<qsizetype>(bytes, 0, room());
        if (m_begin + m_size + n > qsizetype(m_bytes.size())) {
            std::memmove(m_bytes.data(), m_bytes.data() + m_begin, size_t(m_size));
            m_begin = 0;
        }
        char* at = m_bytes.data() + m_begin + m_size;
        m_size += n;
        *granted = n;
        return at;
    }

    // Appends `bytes` zero bytes (as many as there is room for).
    void appendZeros(qsizetype bytes)
    {
        qsizetype granted = 0;
        char* at = append(bytes, &granted);
        std::memset(at, 0, size_t(granted));
    }

    // The first `bytes` were taken by the stream.
    void drop(qsizetype bytes)
    {
        const qsizetype n = std::clamp<qsizetype>(bytes, 0, m_size);
        m_begin += n;
        m_size -= n;
        if (m_size == 0)
            m_begin = 0;
    }

    // All but the first `bytes` go (the newest are to be replaced).
    void keepFirst(qsizetype bytes)
    {
        m_size = std::clamp<qsizetype>(bytes, 0, m_size);
        if (m_size == 0)
            m_begin = 0;
    }
    // Trades contents and room with `other` (nothing is copied).
    void swap(PendingBytes& other) noexcept
    {
        m_bytes.swap(other.m_bytes);
        std::swap(m_begin, other.m_begin);
        std::swap(m_size, other.m_size);
    }

    void clear()
    {
        m_begin = 0;
        m_size = 0;
    }

private:
    std::vector<char> m_bytes;
    qsizetype m_begin = 0;
    qsizetype m_size = 0;
};
