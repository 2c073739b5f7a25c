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

void MixerLane::dropMarksFrom(qint64 frame)
{
    while (m_markCount > 0) {
        Mark& newest = markAt(m_markCount - 1);
        if (newest.outputFrame < frame) {
            newest.frames = std::min(newest.frames, frame - newest.outputFrame);
            return;
        }
        --m_markCount;
    }
}

void MixerLane::noteState(qint64 outputFrame)
{
    if (m_stateCount == stateCapacity) {
        m_firstState = (m_firstState + 1) % stateCapacity;
        --m_stateCount;
    }
    State& state = m_states[size_t((m_firstState + m_stateCount) % stateCapacity)];
    ++m_stateCount;
    state.outputFrame = outputFrame;
    state.serial = serial;
    state.positionFrame = positionFrame;
    state.fade = fade;
    state.appliedLevel = appliedLevel;
    state.ramp = ramp;
    state.limit = limit;
    state.quietSinceFrame = quietSinceFrame;
    state.primed = primed;
    state.fed = fed;
    state.starvedSinceFrame = starvedSinceFrame;
    state.stallReported = stallReported;
}

const MixerLane::State* MixerLane::stateFrom(qint64 outputFrame) const
{
    for (int i = 0; i < m_stateCount; ++i) {
        const State& state = stateAt(i);
        if (state.outputFrame >= outputFrame)
            return state.serial == serial ? &state : nullptr;
    }
    return nullptr;
}

void MixerLane::restore(const State& state)
{
    positionFrame = state.positionFrame;
    fade = state.fade;
    appliedLevel = state.appliedLevel;
    ramp = state.ramp;
    limit = state.limit;
    quietSinceFrame = state.quietSinceFrame;
    primed = state.primed;
    fed = state.fed;
    starvedSinceFrame = state.starvedSinceFrame;
    stallReported = state.stallReported;
}

void MixerLane::dropStatesFrom(qint64 outputFrame)
{
    while (m_stateCount > 0 && stateAt(m_stateCount - 1).outputFrame >= outputFrame)
        --m_stateCount;
}
