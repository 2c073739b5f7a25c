#pragma once

// The gain ramp of one deck: a fade of N ms runs in steps of one 40 ms tick,
// N / 40 of them (integer division; one step below 80 ms), so a 2500 ms fade
// takes 62 ticks. The ramp only counts; the deck's timer calls tick().
struct FadeRamp
{
    static constexpr int tickMs = 40;
    static constexpr double silence = 0.0001;

    double gain = 1.0;        // the deck's fade gain, 0 to 1
    double targetGain = 1.0;  // where the running fade ends
    double gainStep = 0.0;    // change per tick
    bool stopWhenSilent = false;

    static int stepsFor(int ms) { return ms >= 2 * tickMs ? ms / tickMs : 1; }

    // Starts a fade to `target` (clamped to 0..1) over `ms`. Returns true
    // when the fade needs ticks; false when the gain was set at once (a fade
    // of 0 ms or less, or nothing to change).
    bool start(double target, int ms, bool stopAtSilence);

    // One step; returns true when the fade has reached its target.
    bool tick();

    bool isSilent() const { return gain <= silence; }
};
