#pragma once

#include "ScriptedStation.h"

#include <QTest>

// Where the engine mixes: plays the first row of the station, lets it fade
// in, gives it the duration and walks its position up in 100 ms steps over
// the last 20 s. The position at which the engine moved on to the second
// row, -1 when it never did, -2 when the first row never faded in.
inline qint64 mixPosition(Station& station, qint64 durationMs)
{
    station.engine->playRow(0);
    ScriptedDeck* deck = station.decks[0];
    if (!QTest::qWaitFor([&] { return deck->volume() > 0.79f; }, fadeWaitMs))
        return -2;
    deck->reportDuration(durationMs);
    for (qint64 at = durationMs - 20000; at <= durationMs; at += 100) {
        deck->reportPosition(at);
        if (station.row() == 1)
            return at;
    }
    return -1;
}
