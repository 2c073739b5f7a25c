// Running the scheduler's events: a live input switched on (for a while
// when the event says so), a command handed to the executor, or rows - a
// STOP marker, a stream, a file, a playlist's entries - placed in the
// playlist on air by the event's insert mode.
//
// The rule: scheduled rows always go into the playlist on air, never into
// the one the operator is viewing, so an event can neither miss the air nor
// disturb a playlist being prepared.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "AudioInput.h"
#include "Commands.h"
#include "EventRows.h"
#include "PlaylistModel.h"
#include "ScheduledEvent.h"
#include "UrlMask.h"

#include <QTimer>

#include <algorithm>

namespace {

// "mic", or "mic:" followed by a time, in any letter case.
bool isInputTarget(const QString& target, const QString& input)
{
    return target.compare(input, Qt::CaseInsensitive) == 0
           || target.startsWith(input + QLatin1Char(':'), Qt::CaseInsensitive);
}

// The on-air time after the input's name: "90" (seconds) or "1:30"
// (minutes and seconds); anything else is no time (0). Counted in 64 bits,
// so no number of minutes wraps round.
qint64 inputSeconds(const QString& time)
{
    const QStringList pieces = time.split(QLatin1Char(':'));
    const auto number = [](const QString& text) {
        bool isNumber = false;
        const int value = text.toInt(&isNumber, 10);
        return isNumber ? qint64(value) : 0;
    };
    if (pieces.size() == 1)
        return number(pieces.at(0));
    if (pieces.size() == 2)
        return number(pieces.at(0)) * 60 + number(pieces.at(1));
    return 0;
}

}  // namespace

void MainWindow::onEventFired(ScheduledEvent e)
{
    // An unnamed event shows its action, whose stream address may hold a
    // password ("relaystart http://dj:secret@host/live").
    appendLog(QStringLiteral("Scheduler fired: ") + (e.name.isEmpty() ? UrlMask::maskedWords(e.action) : e.name));
    // The next-event line once the event has run.
    QTimer::singleShot(0, this, &MainWindow::refreshSchedulerList);

    const QString target = e.action.trimmed();
    if (runLiveInputTarget(target))
        return;
    const bool stopMarker = target.compare(QLatin1String("stop"), Qt::CaseInsensitive) == 0;
    if (!stopMarker && Commands::isCommand(target)) {
        executeCommand(target);
        return;
    }
    const EventRows::Result rows = EventRows::forEvent(e);
    if (!rows.problem.isEmpty())
        appendLog(rows.problem);
    if (!rows.rows.isEmpty() && activePlaylist)
        placeEventRows(e, rows.rows);
}

// 'mic' switches the microphone on, 'mic:90' or 'mic:1:30' for 90 s; an
// auto-off time set earlier keeps running when the event names none.
bool MainWindow::runLiveInputTarget(const QString& target)
{
    const bool microphone = isInputTarget(target, QStringLiteral("mic"));
    if (!microphone && !isInputTarget(target, QStringLiteral("linein")))
        return false;
    AudioInput* input = microphone ? micInput : lineInput;
    QTimer* offTimer = microphone ? micOffTimer : lineOffTimer;
    if (input)
        input->start();
    const qsizetype colon = target.indexOf(QLatin1Char(':'));
    if (colon >= 0)
        startAutoOff(offTimer, inputSeconds(target.mid(colon + 1)));
    return true;
}

void MainWindow::placeEventRows(const ScheduledEvent& e, const QList<Track>& rows)
{
    if (e.insertMode == ScheduledEvent::ReplaceAndPlay) {
        activePlaylist->clear();
        for (const Track& row : rows)
            activePlaylist->appendTrack(row);
        engine->playRow(0);
        return;
    }
    const int count = activePlaylist->rowCount();
    const int at = e.insertMode == ScheduledEvent::AtEnd ? count : std::clamp(engine->followingRow(), 0, count);
    for (int i = 0; i < rows.size(); ++i)
        activePlaylist->insertTrack(at + i, rows.at(i));
    if (!e.startPlayback)
        return;
    const int index = int(playlists.indexOf(activePlaylist));
    if (index >= 0)
        activatePlaylist(index);
    engine->playRow(at);
}
