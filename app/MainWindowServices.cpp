// The operator's switches of the services the window owns: the Icecast
// broadcast, the built-in server and the stream archive. The menu entries,
// the ON AIR button, the hot keys and the commands all come here.

#include "MainWindow.h"

#include "ArchiveSettings.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "StreamArchive.h"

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
    // A second press (or a scheduled "connect") while the server has not
    // answered yet would abandon that attempt and start over.
    if (broadcast->isConnecting()) {
        if (broadcastAction)
            broadcastAction->setChecked(true);
        appendLog(QStringLiteral("Broadcast: still connecting - please wait"));
        return;
    }
    const auto refuse = [this](const QString& message) {
        // A command ('connect') has nobody at the desk to close a box.
        if (runningCommand())
            appendLog(QStringLiteral("Broadcast: ") + message);
        else
            QMessageBox::information(this, QStringLiteral("Broadcast"), message, QMessageBox::Ok);
        if (broadcastAction)
            broadcastAction->setChecked(false);
        updateBroadcastButton();
    };
    if (!BroadcastService::encoderAvailable()) {
        refuse(QStringLiteral("ffmpeg was not found, so broadcasting is disabled. Install it from your system's "
                              "packages (for example sudo apt install ffmpeg) or place an ffmpeg program beside "
                              "Ondiravox."));
        return;
    }
    const BroadcastSettings settings = BroadcastSettings::load();
    if (!settings.passwordReadable && settings.password.isEmpty()) {
        // Not "no password": the store did not answer. Asked again later,
        // the button follows its answer.
        refuse(QStringLiteral("The broadcast password could not be read from the system credential store. Try "
                              "again in a moment."));
        refreshBroadcastPassword();
        return;
    }
    broadcastPasswordSet = !settings.password.isEmpty();  // the store's latest answer
    broadcastPasswordUnread = !settings.passwordReadable;
    if (settings.host.isEmpty() || settings.password.isEmpty()) {
        refuse(QStringLiteral("Set the server address and password first in Settings \u2192 Broadcast."));
        return;
    }
    // The title follows once the server has taken the stream
    // (onStreamingChanged): before that the service ignores titles.
    broadcast->settings = settings;
    broadcast->start();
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

void MainWindow::toggleStreamArchive()
{
    if (!archive)
        return;
    if (archive->isRecording()) {
        archive->stop();
        return;
    }
    // The stored settings as they are now; a switch-on by hand has no end.
    ArchiveSettings settings = ArchiveSettings::load();
    settings.stopAfterMs = 0;
    archive->setConfig(settings);
    archive->start();
}
