#pragma once

#include <QMetaType>

// The crossfade override of one playlist junction: the values that apply
// between a row and the row after it. -1 (any negative value) inherits; the
// value {-1, -1} stands for "no override" wherever one is returned.
struct SegueOverride
{
    int mixPointMs = -1;  // how long before the end of the row the next row starts
    int fadeOutMs = -1;   // length of the row's fade-out at the junction

    // An override is set when at least one of its values is 0 or more.
    bool isSet() const { return mixPointMs >= 0 || fadeOutMs >= 0; }

    bool operator==(const SegueOverride&) const = default;
};

Q_DECLARE_METATYPE(SegueOverride)
