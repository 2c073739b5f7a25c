// Dead air: the silence detector, fed every 250 ms with what is on air,
// reports a silence once, and the window carries out the configured action
// on the playlist on air: the next track, the playlist again from its top,
// or the extra playlist loaded in its place and played from its top.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "PlaylistModel.h"
#include "SilenceDetector.h"

void MainWindow::onSilenceDetected(int action)
{
    const int chosen = SilenceDetector::actionFromIndex(action);
    appendLog(QStringLiteral("Silence detected (%1s) - %2")
                  .arg(silenceDetector ? silenceDetector->timeoutSeconds() : 0)
                  .arg(SilenceDetector::actionLabel(chosen)));
    switch (chosen) {
    case SilenceDetector::RepeatPlaylist:
        playActivePlaylistFromTop();
        return;
    case SilenceDetector::LoadExtraPlaylist:
        loadSilencePlaylist();
        return;
    default:
        engine->next();
        return;
    }
}

void MainWindow::loadSilencePlaylist()
{
    const QString path = silenceDetector ? silenceDetector->extraPlaylist() : QString();
    if (path.isEmpty()) {
        appendLog(QStringLiteral("Silence: no playlist configured - playing next track instead"));
        engine->next();
        return;
    }
    // Into the playlist on air, never the one the operator is preparing;
    // whatever the load gave (it logs its own failures), the air restarts.
    loadPlaylistFileInto(activePlaylist, path);
    playActivePlaylistFromTop();
}

void MainWindow::playActivePlaylistFromTop()
{
    if (activePlaylist && activePlaylist->rowCount() > 0)
        engine->playRow(0);
}
