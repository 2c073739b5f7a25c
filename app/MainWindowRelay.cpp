// The relay: the relay dialog, the two relay commands behind its buttons,
// and the relay state in the status bar.
//
// A relayed address may carry a user name and password
// ("http://dj:secret@host/..."): the engine keeps it as typed, and every
// text a person reads here (status, log) shows it masked.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "AudioInput.h"
#include "EventScheduler.h"
#include "PlaylistModel.h"
#include "UrlMask.h"
#include "dialogs/RelayDialog.h"

#include <QLabel>
#include <QSettings>
#include <QTimer>

#include <utility>

void MainWindow::openRelay()
{
    RelayDialog dialog([this](const QString& line) { executeCommand(line); },
                       [this](QLabel* status, QWidget* stopButton) { updateRelayStatus(status, stopButton); },
                       this);
    // Ends with the dialog.
    connect(engine, &AudioEngine::relayStateChanged, &dialog, &RelayDialog::refreshStatus);
    dialog.exec();
}

void MainWindow::updateRelayStatus(QLabel* status, QWidget* stopButton)
{
    const bool relaying = (engine && engine->isRelaying()) || lineInRelayActive;
    if (status) {
        if (!relaying)
            status->setText(QStringLiteral("Not relaying."));
        else
            status->setText(QStringLiteral("Relaying: %1")
                                .arg(lineInRelayActive ? QStringLiteral("line input 1") : engine->relayDisplaySource()));
    }
    if (stopButton)
        stopButton->setEnabled(relaying);
}

void MainWindow::onRelayStateChanged(bool active, const QString&, bool live)
{
    if (schedulerLabel) {
        if (active)
            schedulerLabel->setText(live ? QStringLiteral("Relay: LIVE") : QStringLiteral("Relay: connecting..."));
        else
            schedulerLabel->setText(scheduler && scheduler->enabled() ? QStringLiteral("Scheduler: Enabled")
                                                                      : QStringLiteral("Scheduler: Off"));
    }
    // The relayed stream's title leaves the air with it: the playlist's
    // current row is what plays now.
    const bool leftTheAir = relayWasLive && !live;
    relayWasLive = live;
    const Track onAir = trackOnAir();
    if (leftTheAir && (!onAir.filePath.isEmpty() || onAir.isCommand))
        publishOnAirTitle(onAir, QString());
}

// "relaystart SOURCE": a stream address goes to the engine's relay; "1"
// puts line input 1 on air in place of the playlist.
void MainWindow::relayStart(const QString& source)
{
    if (source.isEmpty()) {
        appendLog(QStringLiteral("relaystart: no source given"));
        return;
    }
    if (Track::isStreamUrl(source)) {
        engine->startRelay(source);
        return;
    }
    if (source == QLatin1String("1")) {
        startLineInRelay();
        return;
    }
    appendLog(UrlMask::maskedIn(QStringLiteral("relaystart: input %1 is not configured (only line input 1 is available)")
                                    .arg(source),
                                source));
}

// The line input goes on first: only once it is really on air does the
// playlist make way for it. An input that cannot start leaves the playlist
// playing and no relay behind, so the station never goes quiet on a relay
// that only the log believes in.
void MainWindow::startLineInRelay()
{
    if (lineInput)
        lineInput->start();
    if (!lineInput || !lineInput->isActive()) {
        appendLog(QStringLiteral("Relay: line input 1 could not be started - the relay did not start"));
        return;
    }
    // A second 'relaystart 1' keeps what the first one paused.
    if (!lineInRelayActive)
        lineInRelayPausedPlaylist = false;
    lineInRelayActive = true;
    if (engine->isPlaying()) {
        engine->pause();
        lineInRelayPausedPlaylist = true;
    }
    // The relay holds the line input until 'relaystop': a timed switch-off
    // still pending from an earlier 'linein 30' must not end it.
    if (lineOffTimer)
        lineOffTimer->stop();
    appendLog(QStringLiteral("Relay: line input 1 on air"));
}

// Line input 1 goes off air and the playlist takes over as the stream
// relay hands back: the next track when "relay/startNextOnStop" says so,
// otherwise only what the relay itself paused plays on. A playlist halted
// at a STOP row, or idle, stays as it was.
void MainWindow::endLineInRelay()
{
    if (!lineInRelayActive)
        return;
    lineInRelayActive = false;
    const bool resume = std::exchange(lineInRelayPausedPlaylist, false);
    if (lineInput)
        lineInput->stop();
    appendLog(QStringLiteral("Relay: line input 1 off air"));
    if (QSettings().value(QString::fromLatin1(RelayDialog::startNextOnStopKey), false).toBool())
        engine->next();
    else if (resume)
        engine->play();
}

// "relaystop": line input 1 goes off and the playlist plays on, then a
// relayed stream stops (the engine resumes or moves on by itself).
void MainWindow::relayStop()
{
    endLineInRelay();
    if (engine->isRelaying())
        engine->stopRelay();
}
