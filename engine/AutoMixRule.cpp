/*
 * Decides from one snapshot of a track's timing and quiet time whether its mix is due, keeping
 * nothing between calls.
 */
#include "AutoMixRule.h"

#include <algorithm>

namespace AutoMixRule {

qint64 closingPartMs(const CrossfadeSettings& junction, qint64 durationMs)
{
    const qint64 part = std::max<qint64>(minClosingPartMs, 2 * qint64(junction.mixPointMs));
    // A 20 s track with a 4 s mix point gets 10000: max(15000, 8000), cut to half the track.
    return std::min(part, durationMs / 2);
}

bool levelTriggerFires(const Inputs& inputs)
{
    if (!inputs.junction.triggerMixEnabled || inputs.quietForMs < quietHoldMs)
        return false;
    const qint64 remaining = inputs.durationMs - inputs.positionMs;
    return remaining <= closingPartMs(inputs.junction, inputs.durationMs);
}

bool isDue(const Inputs& inputs)
{
    const CrossfadeSettings& junction = inputs.junction;
    if (!junction.crossfadeEnabled || inputs.durationMs <= 0)
        return false;
    const qint64 remaining = inputs.durationMs - inputs.positionMs;
    // A position past the duration leaves a negative remainder, which would otherwise pass the mix
    // point comparison.
    if (remaining < 0 || inputs.durationMs < junction.minCrossfadeMs)
        return false;
    return remaining <= junction.mixPointMs || levelTriggerFires(inputs);
}

}  // namespace AutoMixRule
