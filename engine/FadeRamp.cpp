/*
 * Splits a fade into equal gain steps, which the caller applies one per tick() until that returns
 * true.
 */
#include "FadeRamp.h"

#include <algorithm>
#include <cmath>

bool FadeRamp::start(double target, int ms, bool stopAtSilence)
{
    targetGain = std::clamp(target, 0.0, 1.0);
    stopWhenSilent = stopAtSilence;
    if (ms <= 0) {
        gain = targetGain;
        return false;
    }
    // From gain 1.0 to 0.0 over 100 ms: 100 / 40 gives 2 steps of -0.5 each.
    gainStep = (targetGain - gain) / stepsFor(ms);
    if (std::abs(gainStep) <= 1e-12) {
        gain = targetGain;
        return false;
    }
    return true;
}

bool FadeRamp::tick()
{
    gain += gainStep;
    // Summing N equal steps may miss the target by a rounding error.
    constexpr double tolerance = 1e-9;
    const bool reached = gainStep > 0 ? gain >= targetGain - tolerance : gain <= targetGain + tolerance;
    if (reached)
        gain = targetGain;
    return reached;
}
