#include "LiveAudioQueue.h"

#include <algorithm>

void LiveAudioQueue::reset(const QAudioFormat& format, qint64 nowMs)
{
    m_format = format;
    m_queue.clear();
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

void LiveAudioQueue::dropOldest(qint64 bytes)
{
    const qint64 count = std::min<qint64>(bytes, m_queue.size());
    m_queue.remove(0, count);
    m_dropped += count;
    m_skip += bytes - count;  // audio still in the output: the next to come goes instead
}

void LiveAudioQueue::append(const QByteArray& frames)
{
    const qint64 skipped = std::min<qint64>(m_skip, frames.size());
    m_skip -= skipped;
    m_dropped += skipped;
    m_queue.append(frames.constData() + skipped, frames.size() - skipped);
    const qint64 excess = m_queue.size() - bytesFor(m_limits.maxMs);
    if (excess > 0) {
        m_queue.remove(0, excess);
        m_dropped += excess;
    }
}

QByteArray LiveAudioQueue::take(qint64 room, qint64 held, qint64 nowMs)
{
    const qint64 queued = std::max<qint64>(0, held) + m_queue.size();
    m_windowLeast = m_windowLeast < 0 ? queued : std::min(m_windowLeast, queued);
    if (nowMs - m_windowStart >= m_limits.windowMs) {
        const qint64 unneeded = wholeFrames(m_windowLeast - bytesFor(m_limits.marginMs));
        if (unneeded > 0)
            dropOldest(unneeded);
        m_windowStart = nowMs;
        m_windowLeast = -1;
    }
    const qint64 count = std::min<qint64>(wholeFrames(room), m_queue.size());
    const QByteArray out = m_queue.left(count);
    m_queue.remove(0, count);
    return out;
}
