#pragma once

#include "FadeRamp.h"

#include <QtGlobal>

// A deck's fade where its samples are mixed, on the air thread: it follows
// the fade law of FadeRamp (a fade of N ms runs N / 40 steps of 40 ms, one
// step below 80 ms) but counts the steps in frames of audio rather than in
// timer ticks, and moves the gain smoothly inside each step. A fade thus
// lasts as long as set from the first sample heard, and ends on time even
// while the GUI thread is busy.
class FrameFade
{
public:
    void setSampleRate(int rate) { m_rate = rate > 0 ? rate : 44100; }

    // Sets the gain at once and ends any running fade.
    void setGain(double gain);
    // Starts a fade from the present gain to `target` (clamped to 0..1) over
    // `ms`; 0 ms or less sets it at once.
    void start(double target, int ms, bool stopWhenSilent);

    // The gain for the next frame; moves the fade on by one frame.
    double next()
    {
        if (m_framesLeft <= 0)
            return m_gain;
        --m_framesLeft;
        m_gain = m_framesLeft == 0 ? m_target : m_target - m_step * double(m_framesLeft);
        return m_gain;
    }

    double gain() const { return m_gain; }
    double target() const { return m_target; }
    bool isRunning() const { return m_framesLeft > 0; }
    bool isRising() const { return isRunning() && m_target > m_gain; }
    bool stopsWhenSilent() const { return m_stopWhenSilent; }
    // The fade has ended at silence and was to stop its deck there.
    bool endedInSilenceToStop() const
    {
        return m_stopWhenSilent && !isRunning() && m_gain <= FadeRamp::silence;
    }

    bool operator==(const FrameFade&) const = default;

private:
    int m_rate = 44100;
    double m_gain = 1.0;
    double m_target = 1.0;
    double m_step = 0.0;  // gain change per frame
    qint64 m_framesLeft = 0;
    bool m_stopWhenSilent = false;
};
