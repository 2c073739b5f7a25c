#pragma once

#include "CrossfadeSettings.h"

#include <QUrl>

// What a deck plays when its track is over: the next row's source, which
// the deck prepares while the track plays, and how it joins. The deck takes
// the cue by itself, where the samples are, so a junction never waits for
// the GUI thread:
//  - at the end of the track, the cue follows on the same deck, sample for
//    sample, fading in over `fadeInMs` when that is set;
//  - with `mix` set, the cue may start earlier on the partner deck, at the
//    moment AutoMixRule says the mix is due for `junction`, fading in over
//    `fadeInMs` while this deck fades out as the junction says.
// A stream row's time limit goes with its cue (`limitMs`,
// `limitCrossfadeMs`): the deck that takes it keeps it (see
// DeckPlayer::setTimeLimit).
struct DeckCue
{
    quint64 id = 0;  // 0: no cue
    QUrl source;
    // A network stream is connected only shortly before it is needed: audio
    // fetched early would be stale, and a server may drop a listener that
    // does not read.
    bool isStream = false;
    int fadeInMs = 0;
    bool mix = false;
    CrossfadeSettings junction;
    qint64 limitMs = 0;  // 0: none
    int limitCrossfadeMs = 0;

    bool isSet() const { return id != 0; }
};
