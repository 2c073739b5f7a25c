#include "LiveAudioQueue.h"

#include <algorithm>
#include <cstring>

void LiveAudioQueue::reset(const QAudioFormat& format, qint64 nowMs)
{
    m_format = format;
    m_storage.resize(size_t(bytesFor(m_limits.maxMs)));
    m_size = 0;
    m_skip = 0;
    m_windowStart = nowMs;
    m_windowLeast = -1;
}

qint64 LiveAudioQueue::bytesFor(int ms) const
{
    return wholeFrames(m_format.bytesForDuration(qint64(ms) * 1000));
}

qint64 LiveAudioQueue::wholeFrames(qint64 bytes) const
{
    const int frameBytes = std::max(1, m_format.bytesPerFrame());
    return std::max<qint64>(0, bytes) / frameBytes * frameBytes;
}

// The queue is short (half a second at most): moving what stays to the
// front costs less than keeping a ring, and due() can give it in one piece.
void LiveAudioQueue::removeFront(qint64 bytes)
{
    const qint64 count = std::clamp<qint64>(bytes, 0, m_size);
    if (count == 0)
        return;
    std::memmove(m_storage.data(), m_storage.data() + count, size_t(m_size - count));
    m_size -= count;
}

void LiveAudioQueue::dropOldest(qint64 bytes)
{
    const qint64 count = std::min<qint64>(bytes, m_size);
    removeFront(count);
    m_dropped += count;
    m_skip += bytes - count;  // audio still in the output: the next to come goes instead
}

void LiveAudioQueue::append(QByteArrayView frames)
{
    qint64 skipped = std::min<qint64>(m_skip, frames.size());
    m_skip -= skipped;
    const qint64 capacity = qint64(m_storage.size());
    // Of more than the whole queue holds, only the newest can stay.
    const qint64 beyondCapacity = wholeFrames(frames.size() - skipped - capacity);
    skipped += beyondCapacity;
    m_dropped += skipped;
    const qint64 count = frames.size() - skipped;
    const qint64 excess = m_size + count - capacity;
    if (excess > 0) {
        removeFront(excess);
        m_dropped += excess;
    }
    if (count > 0) {
        std::memcpy(m_storage.data() + m_size, frames.data() + skipped, size_t(count));
        m_size += count;
    }
}

QByteArrayView LiveAudioQueue::due(qint64 room, qint64 held, qint64 nowMs)
{
    const qint64 queued = std::max<qint64>(0, held) + m_size;
    m_windowLeast = m_windowLeast < 0 ? queued : std::min(m_windowLeast, queued);
    if (nowMs - m_windowStart >= m_limits.windowMs) {
        const qint64 unneeded = wholeFrames(m_windowLeast - bytesFor(m_limits.marginMs));
        if (unneeded > 0)
            dropOldest(unneeded);
        m_windowStart = nowMs;
        m_windowLeast = -1;
    }
    const qint64 count = std::min<qint64>(wholeFrames(room), m_size);
    return QByteArrayView(m_storage.data(), count);
}

void LiveAudioQueue::consume(qint64 bytes)
{
    removeFront(wholeFrames(bytes));
}

QByteArray LiveAudioQueue::take(qint64 room, qint64 held, qint64 nowMs)
{
    const QByteArray out = due(room, held, nowMs).toByteArray();
    consume(out.size());
    return out;
}
