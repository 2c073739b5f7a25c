#pragma once

#include <QMetaType>

// The music crossfade defaults, kept in the "playback" settings group. The
// engine reads them at start and whenever the settings are applied; a
// track's own overrides and a junction's override adjust them per junction
// (TrackParams::applySegueOverrides).
struct CrossfadeSettings
{
    bool crossfadeEnabled = false;  // crossfades and the automatic mix are on
    int mixPointMs = 2500;          // mix when this much or less of the track remains
    int fadeOutMs = 2500;           // fade-out of the outgoing track at a mix
    bool triggerMixEnabled = false; // the level trigger is on
    double triggerMixDb = -14.0;    // level at or below which the trigger fires
    bool fadeOutOnMix = true;       // the outgoing track fades out at the mix
    int minCrossfadeMs = 45000;     // shorter tracks are never mixed automatically

    // Reads the "playback" keys, each with the default above when absent; a
    // value of the wrong type reads as QVariant converts it.
    static CrossfadeSettings load();

    // Writes every field back to its "playback" key.
    static void save(const CrossfadeSettings& settings);

    bool operator==(const CrossfadeSettings&) const = default;
};

Q_DECLARE_METATYPE(CrossfadeSettings)
