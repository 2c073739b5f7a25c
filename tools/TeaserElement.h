#pragma once

#include <QString>

// One row of a teaser plan: a whole jingle or a hook (an excerpt) of a track.
struct TeaserElement
{
    enum Kind { Jingle = 0, Hook = 1 };

    int kind = Jingle;
    QString path;
    qint64 startMs = 0;   // 0 for jingles
    qint64 lengthMs = 0;  // 0 for jingles: the whole file
    QString label;        // "Start jingle", "Transition", "Ending jingle", or the track's text

    bool operator==(const TeaserElement&) const = default;
};
