#pragma once

#include "MainWindowTestAccess.h"

#include <QElapsedTimer>
#include <QTest>
#include <QToolButton>

#include <algorithm>

// MIC and LINE-IN each pressed on and then off again, in round `round` of a
// series: every third round at once, the others once some audio has come.
// Gives the longest press in ms. Used by the window test, which judges
// what the presses do, and by bench_mainwindow, which prints the figure.
inline qint64 pressLiveInputsOnAndOff(const MainWindowTestAccess& w, int round)
{
    qint64 longestMs = 0;
    QElapsedTimer clock;
    for (QToolButton* button : {w.micButton(), w.lineButton(), w.micButton(), w.lineButton()}) {
        clock.start();
        button->click();
        longestMs = std::max(longestMs, clock.elapsed());
        QTest::qWait(round % 3 * 20);
    }
    return longestMs;
}
