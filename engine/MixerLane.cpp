#include "MixerLane.h"

#include <algorithm>

qint64 MixerLane::sourceFrameAt(qint64 frame, quint64* markSerial)
{
    const Mark* at = nullptr;
    for (const Mark& mark : marks) {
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
    while (marks.size() > 1 && marks[1].outputFrame <= frame)
        marks.pop_front();
}
