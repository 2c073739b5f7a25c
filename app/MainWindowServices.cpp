// The operator's switches of the services the window owns: the Icecast
// broadcast and the built-in server.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "PlaylistModel.h"

#include <QAction>
#include <QMessageBox>
#include <QSettings>

void MainWindow::toggleBroadcast()
{
    if (!broadcast)
        return;
    if (broadcast->isStreaming()) {
        broadcast->stop();
        return;
    }
    const auto refuse = [this](const QString& message) {
        QMessageBox::information(this, QStringLiteral("Broadcast"), message, QMessageBox::Ok);
        if (broadcastAction)
            broadcastAction->setChecked(false);
        updateBroadcastButton();
    };
    if (!BroadcastService::encoderAvailable()) {
        refuse(QStringLiteral("ffmpeg was not found, so broadcasting is disabled. It ships with Ondiravox in the "
                              "ffmpeg folder beside the program - reinstall Ondiravox to restore it."));
        return;
    }
    const BroadcastSettings settings = BroadcastSettings::load();
    broadcastPasswordSet = !settings.password.isEmpty();  // the store's latest answer
    if (settings.host.isEmpty() || settings.password.isEmpty()) {
        refuse(QStringLiteral("Set the server address and password first in Settings \u2192 Broadcast."));
        return;
    }
    broadcast->settings = settings;
    broadcast->start();
    const int row = engine->currentRow();
    if (activePlaylist && row >= 0 && row < activePlaylist->rowCount())
        broadcast->updateMetadata(activePlaylist->tracks().at(row).displayText());
}

void MainWindow::toggleBuiltInServer()
{
    if (!server)
        return;
    QSettings settings;
    if (server->isListening()) {
        server->stop();
        settings.setValue(QStringLiteral("server/enabled"), false);
        if (serverAction)
            serverAction->setChecked(false);
        return;
    }
    if (!settings.value(QStringLiteral("server/enabled"), false).toBool())
        settings.setValue(QStringLiteral("server/enabled"), true);
    const bool listening = server->start();
    if (listening)
        appendLog(QStringLiteral("Built-in server: listeners can connect to http://<this-pc>:%1/").arg(server->port()));
    if (serverAction)
        serverAction->setChecked(listening);
}
