#pragma once

#include "CrossfadeSettings.h"

#include <QtGlobal>

// When the automatic mix into the next row is due, for the current track.
//
// The mix point is the plain rule: the mix is due once `mixPointMs` or less
// of the track remains. The level trigger may start it earlier, but it can
// never end a track early:
//  - it uses the track's own level (before fade gain, master volume and
//    ducking), so a fade, the volume knob or the microphone cannot fire it;
//  - it ignores levels measured while the track fades in and levels left
//    from the deck's previous file;
//  - it counts only in the track's closing part: the last
//    max(15 s, 2 x mix point) of the track, and never in its first half, so a
//    quiet intro or a quiet passage in the middle never counts;
//  - the level must have stayed at or below the threshold for a whole second,
//    so a short break inside the closing part does not count either.
namespace AutoMixRule {

constexpr qint64 minClosingPartMs = 15000;
constexpr qint64 quietHoldMs = 1000;

struct Inputs
{
    CrossfadeSettings junction;  // values for the junction after the track
    qint64 durationMs = 0;
    qint64 positionMs = 0;
    // How long the track's own level has been at or below the trigger level,
    // -1 when it is not (or no level of this file counts yet).
    qint64 quietForMs = -1;
};

// The length of the closing part in which the level trigger may count.
qint64 closingPartMs(const CrossfadeSettings& junction, qint64 durationMs);

bool levelTriggerFires(const Inputs& inputs);
bool isDue(const Inputs& inputs);

}  // namespace AutoMixRule
