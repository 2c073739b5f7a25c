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
    const int row = engine->currentRow();
    if (leftTheAir && activePlaylist && row >= 0 && row < activePlaylist->rowCount())
        publishOnAirTitle(activePlaylist->tracks().at(row), QString());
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
        lineInRelayActive = true;
        if (engine->isPlaying())
            engine->pause();
        // The relay holds the line input until 'relaystop': a timed switch-off
        // still pending from an earlier 'linein 30' must not end it.
        if (lineOffTimer)
            lineOffTimer->stop();
        if (lineInput)
            lineInput->start();
        appendLog(QStringLiteral("Relay: line input 1 on air"));
        return;
    }
    appendLog(UrlMask::maskedIn(QStringLiteral("relaystart: input %1 is not configured (only line input 1 is available)")
                                    .arg(source),
                                source));
}

// "relaystop": line input 1 goes off and the playlist plays on, then a
// relayed stream stops (the engine resumes or moves on by itself).
void MainWindow::relayStop()
{
    const bool startNext = QSettings().value(QString::fromLatin1(RelayDialog::startNextOnStopKey), false).toBool();
    if (lineInRelayActive) {
        lineInRelayActive = false;
        if (lineInput)
            lineInput->stop();
        if (startNext)
            engine->next();
        else
            engine->play();
    }
    if (engine->isRelaying())
        engine->stopRelay();
}
