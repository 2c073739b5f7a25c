#pragma once

#include <QString>

// The "teaser" settings group. Values are stored as given; the limits of
// maxTracks and autoHookMs are applied where a plan is built.
struct TeaserSettings
{
    QString startJingle;       // played before the first hook; empty = none
    QString transitionJingle;  // played between two hooks; empty = none
    QString endJingle;         // played after the last hook; empty = none
    int maxTracks = 4;         // most hooks in a teaser; below 1 counts as 1
    int autoHookMs = 12000;    // automatic hook length, used as 1000..20999
    int crossfadeMs = 300;     // crossfade between consecutive elements

    static TeaserSettings load();
    void save() const;

    bool operator==(const TeaserSettings&) const = default;
};
