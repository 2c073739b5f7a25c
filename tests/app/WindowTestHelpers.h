#pragma once

#include "Track.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>
#include <QTabBar>
#include <QTest>
#include <QTimer>

// Small helpers the main window's tests share: rows to put in playlists,
// the texts of menus and tab bars as the operator sees them, and waits on
// the window's own timers.
namespace WindowTestHelpers {

inline Track fileTrack(const QString& path, const QString& artist, const QString& title, qint64 durationMs = 0)
{
    Track track;
    track.filePath = path;
    track.artist = artist;
    track.title = title;
    track.durationMs = durationMs;
    return track;
}

// One entry of a menu as the operator sees it: its text, "-" for a
// separator, "> " before a submenu (whose entries follow, indented);
// "(off)" after an entry that cannot be chosen and "[ ]" / "[x]" after a
// checkable one.
inline QStringList menuEntries(const QMenu* menu)
{
    QStringList entries;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            entries << QStringLiteral("-");
            continue;
        }
        QString text = action->menu() ? QStringLiteral("> ") + action->text() : action->text();
        if (action->isCheckable())
            text += action->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
        if (!action->isEnabled())
            text += QStringLiteral(" (off)");
        entries << text;
        if (action->menu()) {
            for (const QString& child : menuEntries(action->menu()))
                entries << QStringLiteral("  ") + child;
        }
    }
    return entries;
}

inline QMenu* menuTitled(QMainWindow& window, const QString& title)
{
    for (QAction* action : window.menuBar()->actions()) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

// The entry of a menu with exactly this text, or null.
inline QAction* menuEntry(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu ? menu->actions() : QList<QAction*>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

inline QStringList tabTexts(const QTabBar* bar)
{
    QStringList texts;
    for (int i = 0; i < bar->count(); ++i)
        texts << bar->tabText(i);
    return texts;
}

// Runs events until `timer` has fired `times` more times, each handled by
// the window before this counts it; false after `guardMs`, a hang guard. A
// check that the window did not do something waits for the timer that
// would have made it do it, not for a time.
inline bool timerFired(QTimer* timer, int times, int guardMs = 10000)
{
    int fired = 0;
    const QMetaObject::Connection counting = QObject::connect(timer, &QTimer::timeout, [&fired] { ++fired; });
    const bool enough = QTest::qWaitFor([&fired, times] { return fired >= times; }, guardMs);
    QObject::disconnect(counting);
    return enough;
}

}  // namespace WindowTestHelpers
