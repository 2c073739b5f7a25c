/*
 * Sets up fades counted in frames; next() works each gain back from the target, so rounding errors
 * don't add up.
 */
#include "FrameFade.h"

#include <algorithm>

void FrameFade::setGain(double gain)
{
    m_gain = std::clamp(gain, 0.0, 1.0);
    m_target = m_gain;
    m_step = 0.0;
    m_framesLeft = 0;
    m_stopWhenSilent = false;
}

void FrameFade::start(double target, int ms, bool stopWhenSilent)
{
    m_target = std::clamp(target, 0.0, 1.0);
    m_stopWhenSilent = stopWhenSilent;
    const qint64 lengthMs = ms > 0 ? qint64(FadeRamp::stepsFor(ms)) * FadeRamp::tickMs : 0;
    // At 44100 Hz, 100 ms becomes 2 steps, or 80 ms: 3528 frames.
    m_framesLeft = lengthMs * m_rate / 1000;
    if (m_framesLeft <= 0 || m_target == m_gain) {
        m_gain = m_target;
        m_framesLeft = 0;
        m_step = 0.0;
        return;
    }
    m_step = (m_target - m_gain) / double(m_framesLeft);
}
