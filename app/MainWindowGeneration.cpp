// The playlist generator: its window, opened from the Playlist menu, and the
// generated tracks it hands back, which go to the end of the viewed playlist.

#include "MainWindow.h"

#include "PlaylistGeneratorDialog.h"
#include "PlaylistModel.h"

void MainWindow::openPlaylistGenerator()
{
    PlaylistGeneratorDialog dialog(this);
    connect(&dialog, &PlaylistGeneratorDialog::playlistGenerated, this, &MainWindow::onPlaylistGenerated);
    dialog.exec();
}

void MainWindow::onPlaylistGenerated(const QList<Track>& tracks)
{
    if (!viewedPlaylist)
        return;
    for (const Track& track : tracks)
        viewedPlaylist->appendTrack(track);
    updatePlaylistTotals();
    appendLog(QStringLiteral("Generated %1 tracks").arg(tracks.size()));
}
