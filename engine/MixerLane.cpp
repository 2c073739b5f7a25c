#include "MixerLane.h"

#include <algorithm>

void MixerLane::addMark(const Mark& mark)
{
    if (m_markCount == markCapacity) {
        m_firstMark = (m_firstMark + 1) % markCapacity;
        --m_markCount;
    }
    m_marks[size_t((m_firstMark + m_markCount) % markCapacity)] = mark;
    ++m_markCount;
}

qint64 MixerLane::sourceFrameAt(qint64 frame, quint64* markSerial) const
{
    const Mark* at = nullptr;
    for (int i = 0; i < m_markCount; ++i) {
        const Mark& mark = markAt(i);
        if (mark.outputFrame > frame)
            break;
        at = &mark;
    }
    if (!at)
        return -1;
    *markSerial = at->serial;
    return at->sourceFrame + std::min(frame - at->outputFrame, at->frames);
}

// Keeps the last mark that starts at or before `frame`: it still tells the
// position until a later one is heard.
void MixerLane::dropMarksBefore(qint64 frame)
{
    while (m_markCount > 1 && markAt(1).outputFrame <= frame) {
        m_firstMark = (m_firstMark + 1) % markCapacity;
        --m_markCount;
    }
}
