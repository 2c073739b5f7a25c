/*
 * Two rings of fixed size record what the lane mixed: marks tie output frames to source frames,
 * states hold the lane's fields at block starts. Searches run from the oldest entry and stop
 * early, so entries must be added in rising output order. To replace queued output, the tail of
 * both rings is dropped and the fields are restored from a state; a copy of that tail, taken
 * beforehand, allows it to be put back.
 */
#include "MixerLane.h"

#include <algorithm>

void MixerLane::addMark(const Mark& mark)
{
    // A full ring gives up its oldest entry: with m_firstMark at 1023 it wraps to 0, and the new
    // mark lands in slot (0 + 1023) % 1024 = 1023.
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
    // *markSerial stays untouched when -1 is returned.
    if (!at)
        return -1;
    *markSerial = at->serial;
    // A mark at output 1000 with 480 frames from source 5000 gives 5200 for frame 1200, and 5480
    // for frame 2000: past its end the position holds still.
    return at->sourceFrame + std::min(frame - at->outputFrame, at->frames);
}

// Keeps the last mark that starts at or before `frame`: it still tells the
// position until a later one is heard.
void MixerLane::dropMarksBefore(qint64 frame)
{
    // The second mark decides: the oldest may go only once its successor has started.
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
            // A mark that runs across the cut is shortened: one starting at 900 with 300 frames,
            // cut at 1000, keeps 100.
            newest.frames = std::min(newest.frames, frame - newest.outputFrame);
            return;
        }
        --m_markCount;
    }
}

void MixerLane::noteState(qint64 outputFrame)
{
    pushState(currentState(outputFrame));
}

void MixerLane::pushState(const State& state)
{
    if (m_stateCount == stateCapacity) {
        m_firstState = (m_firstState + 1) % stateCapacity;
        --m_stateCount;
    }
    m_states[size_t((m_firstState + m_stateCount) % stateCapacity)] = state;
    ++m_stateCount;
}

MixerLane::State MixerLane::currentState(qint64 outputFrame) const
{
    State state;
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
    return state;
}

const MixerLane::State* MixerLane::stateFrom(qint64 outputFrame) const
{
    for (int i = 0; i < m_stateCount; ++i) {
        const State& state = stateAt(i);
        // Only the first state at or after the frame counts; if it carries another serial, later
        // ones are not tried. The pointer leads into the ring, where pushState() may overwrite it.
        if (state.outputFrame >= outputFrame)
            return state.serial == serial ? &state : nullptr;
    }
    return nullptr;
}

// Must mirror currentState(): a field added to State belongs in both. The serial is not restored,
// so the state has to be one of the present serial.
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

// The mark that began before `from` and runs on past it is kept whole: its
// length is what was cut off since.
void MixerLane::keepCourse(qint64 from, qint64 end)
{
    m_kept.from = from;
    m_kept.whole = true;
    m_kept.markCount = 0;
    m_kept.stateCount = 0;
    for (int i = 0; i < m_markCount; ++i) {
        const Mark& mark = markAt(i);
        if (mark.outputFrame + mark.frames <= from)
            continue;
        if (m_kept.markCount == keptMarkCapacity) {
            m_kept.whole = false;
            break;
        }
        m_kept.marks[size_t(m_kept.markCount++)] = mark;
    }
    for (int i = 0; i < m_stateCount; ++i) {
        const State& state = stateAt(i);
        if (state.outputFrame < from)
            continue;
        if (m_kept.stateCount == keptStateCapacity) {
            m_kept.whole = false;
            break;
        }
        m_kept.states[size_t(m_kept.stateCount++)] = state;
    }
    m_kept.end = currentState(end);
    m_kept.soundsUntil = soundsUntil;
}

const MixerLane::State& MixerLane::keptStateFrom(qint64 frame) const
{
    for (int i = 0; i < m_kept.stateCount; ++i) {
        if (m_kept.states[size_t(i)].outputFrame >= frame)
            return m_kept.states[size_t(i)];
    }
    return m_kept.end;
}

MixerLane::State MixerLane::keptStateAt(qint64 frame) const
{
    int block = -1;
    while (block + 1 < m_kept.stateCount && m_kept.states[size_t(block + 1)].outputFrame <= frame)
        ++block;
    if (block < 0)
        return keptStateFrom(frame);
    if (m_kept.end.outputFrame <= frame)
        return m_kept.end;
    // What the lane mixed of the block before `frame`: all of it, unless its
    // source gave less by the next block (it ran dry, or ended).
    State state = m_kept.states[size_t(block)];
    const State& next = block + 1 < m_kept.stateCount ? m_kept.states[size_t(block + 1)] : m_kept.end;
    qint64 mixed = frame - state.outputFrame;
    // Positions compare only within one serial. For a block at output 1000, source 5000, with the
    // next at source 5300, frame 1400 gives min(400, 300) = 300 frames mixed.
    if (next.serial == state.serial)
        mixed = std::min(mixed, next.positionFrame - state.positionFrame);
    for (qint64 f = 0; f < mixed; ++f)
        state.fade.next();
    // The count is negative when the next position lies further back; the position then stays.
    state.positionFrame += std::max<qint64>(mixed, 0);
    state.outputFrame = frame;
    return state;
}

void MixerLane::restoreKeptCourse(qint64 to)
{
    // What was added since goes first, or the kept entries would follow later ones and break the
    // order. Only the rings change here, not the lane's own fields.
    dropMarksFrom(m_kept.from);
    dropStatesFrom(m_kept.from);
    for (int i = 0; i < m_kept.markCount; ++i) {
        Mark mark = m_kept.marks[size_t(i)];
        if (mark.outputFrame >= to)
            break;
        mark.frames = std::min(mark.frames, to - mark.outputFrame);
        // The mark cut off at the kept course's start is the same one.
        if (m_markCount > 0 && markAt(m_markCount - 1).outputFrame == mark.outputFrame)
            markAt(m_markCount - 1).frames = mark.frames;
        else
            addMark(mark);
    }
    for (int i = 0; i < m_kept.stateCount; ++i) {
        if (m_kept.states[size_t(i)].outputFrame >= to)
            break;
        pushState(m_kept.states[size_t(i)]);
    }
}
