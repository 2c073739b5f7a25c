// The status bar, the indicators that follow the services (ON AIR button,
// listener label, REC, broadcast, scheduler and silence labels), the meter
// feed of the display panel and the log list.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "OneLine.h"
#include "PlaylistModel.h"
#include "ProductIdentity.h"
#include "SilenceDetector.h"
#include "display/VfdDisplay.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QListWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

constexpr int logLineLimit = 200;

const char* const onAirStyle =
    "QToolButton { background-color:#c0392b; color:white; border:none; border-radius:5px; padding:4px 14px; }"
    "QToolButton:hover { background-color:#d0473a; }";
const char* const offAirStyle =
    "QToolButton { color:#8a8a8a; border:1px solid #b0b0b0; border-radius:5px; padding:4px 14px; }"
    "QToolButton:hover:enabled { border-color:#c0392b; color:#c0392b; }"
    "QToolButton:disabled { color:#c4c4c4; border-color:#dcdcdc; }";
const char* const noListenersStyle =
    "QLabel { color:#8a8a8a; border:1px solid #b0b0b0; border-radius:5px; padding:4px 12px; }";
const char* const listenersStyle =
    "QLabel { background-color:#2e7d46; color:white; border-radius:5px; padding:4px 12px; }";

}  // namespace

void MainWindow::buildStatusBar()
{
    QStatusBar* bar = statusBar();
    versionButton = new QToolButton;
    versionButton->setAutoRaise(true);
    versionButton->setCursor(Qt::PointingHandCursor);
    versionButton->setText(QStringLiteral("Ondiravox v") + ProductIdentity::version());
    versionButton->setToolTip(QStringLiteral("Click to check for updates"));
    connect(versionButton, &QToolButton::clicked, this, &MainWindow::onVersionLabelClicked);
    bar->addWidget(versionButton, 0);

    levelLabel = new QLabel(QStringLiteral("Current: 0   Peak: 0"));
    silenceLabel = new QLabel(QStringLiteral("Silence detector: Disabled"));
    schedulerLabel = new QLabel(QStringLiteral("Scheduler: Enabled"));
    broadcastLabel = new QLabel(QStringLiteral("Broadcast: Off"));
    recLabel = new QLabel;
    recLabel->setStyleSheet(QStringLiteral("color:#c0392b; font-weight:bold;"));
    for (QLabel* label : {levelLabel, silenceLabel, schedulerLabel, broadcastLabel, recLabel})
        bar->addPermanentWidget(label, 0);
}

void MainWindow::appendLog(const QString& text)
{
    if (!logList)
        return;
    const QString time = QTime::currentTime().toString(QStringLiteral("h:mm:ss AP"));
    // One entry, one line: a title of many lines must not push the rest of
    // the log out of sight.
    logList->insertItem(0, time + QStringLiteral("  ") + OneLine::shown(text));
    if (logList->count() > logLineLimit)
        delete logList->takeItem(logList->count() - 1);
}

void MainWindow::updateBroadcastButton()
{
    if (!onAirButton)
        return;
    const bool streaming = broadcast && broadcast->isStreaming();
    // Cheap on purpose: it runs on every change of the stream, also while
    // the window is torn down, and never waits on the credential store.
    const bool serverSet = BroadcastService::encoderAvailable() && !BroadcastSettings::storedHost().isEmpty();
    const bool configured = serverSet && broadcastPasswordSet;

    onAirButton->setText(streaming ? QStringLiteral("\u25CF ON AIR") : QStringLiteral("OFF AIR"));
    onAirButton->setEnabled(streaming || configured);
    onAirButton->setStyleSheet(QString::fromLatin1(streaming ? onAirStyle : offAirStyle));
    if (configured)
        onAirButton->setToolTip(streaming ? QStringLiteral("Click to stop broadcasting")
                                          : QStringLiteral("Click to go on air"));
    else if (serverSet && broadcastPasswordUnread)
        // Not "configure the server": the password is there, the store
        // has not given it yet.
        onAirButton->setToolTip(QStringLiteral("Waiting for the system credential store to give the broadcast "
                                               "password"));
    else
        onAirButton->setToolTip(QStringLiteral("Configure the server in Settings \u2192 Broadcast first"));
}

// Asks the credential store whether a broadcast password is kept, without
// waiting for it; the button follows once it has answered. A store that
// could not be read is no answer: the button keeps what it knew, and the
// store is asked again a little later, until it answers.
void MainWindow::refreshBroadcastPassword()
{
    CredentialStore::readLater(
        QString::fromLatin1(BroadcastSettings::passwordKey), this, [this](const CredentialStore::Lookup& stored) {
            broadcastPasswordUnread = !stored.readable;
            // A plain value of an old version stands in while the store is away.
            if (stored.readable || !stored.secret.isEmpty())
                broadcastPasswordSet = !stored.secret.isEmpty();
            updateBroadcastButton();
            if (stored.readable || broadcastPasswordRetryDue)
                return;
            broadcastPasswordRetryDue = true;
            QTimer::singleShot(broadcastPasswordRetryMs, this, [this] {
                broadcastPasswordRetryDue = false;
                refreshBroadcastPassword();
            });
        });
}

int MainWindow::totalListeners() const
{
    return (broadcast ? broadcast->listenerCount() : 0) + (server ? server->listenerCount() : 0);
}

void MainWindow::updateListenerLabel()
{
    const int listeners = totalListeners();
    if (activePlaylist && engine && engine->onAirRow() >= 0 && listeners > 0)
        activePlaylist->setListenerPeak(engine->onAirRow(), listeners);
    if (!listenerLabel)
        return;
    listenerLabel->setText(QStringLiteral("\u266B %1").arg(listeners));
    listenerLabel->setStyleSheet(QString::fromLatin1(listeners < 1 ? noListenersStyle : listenersStyle));
    listenerLabel->setToolTip(QStringLiteral("%1 listener%2 (Icecast + built-in server)")
                                  .arg(listeners)
                                  .arg(listeners == 1 ? QString() : QStringLiteral("s")));
}

void MainWindow::onStreamingChanged(bool streaming)
{
    if (broadcastAction) {
        broadcastAction->setChecked(streaming);
        broadcastAction->setText(streaming ? QStringLiteral("Stop Broadcasting") : QStringLiteral("Start Broadcasting"));
    }
    if (broadcastLabel)
        broadcastLabel->setText(streaming ? QStringLiteral("Broadcast: ON AIR") : QStringLiteral("Broadcast: Off"));
    updateBroadcastButton();
    updateListenerLabel();
    // Listeners who tune in now see what is on air, not a blank title until
    // the next track.
    if (streaming && broadcast)
        broadcast->updateMetadata(onAirTitle);
}

void MainWindow::onBroadcastListenersChanged(int)
{
    updateListenerLabel();
}

void MainWindow::onServerListenersChanged(int count)
{
    if (serverAction) {
        serverAction->setText(count < 1 ? QStringLiteral("Built-in server")
                                        : QStringLiteral("Built-in server (%1 listening)").arg(count));
    }
    updateListenerLabel();
}

void MainWindow::onRecordingChanged(bool recording)
{
    if (recLabel)
        recLabel->setText(recording ? QStringLiteral("REC") : QString());
}

void MainWindow::onEngineLevels(double left, double right)
{
    engineLevelLeft = left;
    engineLevelRight = right;
    // While a live input is on, the meters show the input.
    if (!vfd || anyInputActive())
        return;
    vfd->setUseRealMeter(true);
    vfd->setMeterLevels(left, right);
}

void MainWindow::onWeatherReady(const QString& conditions, const QString& detail, const QString& location)
{
    vfd->setWeather(conditions, detail, location);
}

void MainWindow::onWeatherError(const QString& message)
{
    appendLog(message);
}

void MainWindow::updateSilenceLabel()
{
    if (silenceLabel && silenceDetector)
        silenceLabel->setText(silenceDetector->statusText());
}

void MainWindow::feedSilenceDetector()
{
    if (!silenceDetector)
        return;
    double level = 0.0;
    if (anyInputActive()) {
        level = std::max({micLevelLeft, micLevelRight, lineLevelLeft, lineLevelRight});
    } else if (engine && engine->isOnAir()) {
        // A live relay counts as much as a playing deck: its decks are paused
        // then, and what the detector must hear is the relayed stream.
        const PeakLevels output = engine->outputLevels();
        level = std::max(output.left, output.right);
    }
    silenceDetector->feed(level, 250);
    if (silenceLabel)
        silenceLabel->setText(silenceDetector->statusText());
}
