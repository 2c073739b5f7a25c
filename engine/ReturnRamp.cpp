/*
 * Raises a lane's sound from silence by output frame number: arm() sets the length, startAt()
 * fixes the first frame once, and apply() scales whatever of a block falls inside the ramp.
 */
#include "ReturnRamp.h"

#include <algorithm>

void ReturnRamp::arm(qint64 frames, bool alsoInternalMix)
{
    m_frames = std::max<qint64>(frames, 0);
    m_startFrame = 0;
    m_armed = m_frames > 0;
    m_internalMix = m_armed && alsoInternalMix;
}

void ReturnRamp::startAt(qint64 frame)
{
    if (!m_armed)
        return;
    m_armed = false;
    m_startFrame = frame;
}

void ReturnRamp::apply(float* samples, qint64 frames, int channels, qint64 firstFrame) const
{
    if (m_armed)
        return;
    // For a ramp of 4 frames from frame 100, a block starting at 102 has its first two frames
    // scaled, by 3/5 and 4/5.
    const qint64 from = std::max(firstFrame, m_startFrame);
    const qint64 to = std::min(firstFrame + frames, m_startFrame + m_frames);
    for (qint64 frame = from; frame < to; ++frame) {
        const float gain = gainAt(frame);
        float* at = samples + (frame - firstFrame) * channels;
        for (int channel = 0; channel < channels; ++channel)
            at[channel] *= gain;
    }
}
