// MainWindow: the track editing windows: voice tracks (recording, choosing
// and inserting one), the crossfade settings, and the track tool and segue
// editor for a playlist row.
#include "MainWindow.h"

#include "AudioEngine.h"
#include "CrossfadesDialog.h"
#include "PlaylistModel.h"
#include "SegueEditorDialog.h"
#include "TrackToolDialog.h"
#include "VoiceTrackDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>

void MainWindow::recordVoiceTrack()
{
    VoiceTrackDialog dialog(this);
    connect(&dialog, &VoiceTrackDialog::logMessage, this, &MainWindow::appendLog);
    if (dialog.exec() != QDialog::Accepted || dialog.savedPath().isEmpty())
        return;
    const QString path = dialog.savedPath();
    appendLog(QStringLiteral("Voice track saved: ") + QFileInfo(path).fileName());
    const auto answer = QMessageBox::question(this, QStringLiteral("Voice track"),
                                              QStringLiteral("Insert this voice track into the playlist?"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::Yes)
        insertVoiceTrack(path);
}

void MainWindow::chooseVoiceTrack()
{
    const QString folder = VoiceTrackDialog::voiceTrackFolder();
    QDir().mkpath(folder);
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Insert voice track"), folder,
                                                      QStringLiteral("Audio (*.mp3 *.wav *.flac *.ogg *.m4a);;"
                                                                     "All files (*)"));
    if (!path.isEmpty())
        insertVoiceTrack(path);
}

// The row follows the one the table's cursor stands on, or ends the
// playlist; its length is found like that of any added file.
void MainWindow::insertVoiceTrack(const QString& path)
{
    if (!viewedPlaylist || path.isEmpty())
        return;
    Track track;
    track.filePath = path;
    fillArtistTitleFromFileName(track);
    track.artist = QStringLiteral("Voice track");
    track.isVoiceTrack = true;

    int row = viewedPlaylist->rowCount();
    const QModelIndex current = playlistView ? playlistView->currentIndex() : QModelIndex();
    if (current.isValid() && current.row() >= 0 && current.column() >= 0 && current.model())
        row = current.row() + 1;
    viewedPlaylist->insertTrack(row, track);
    updatePlaylistTotals();
    appendLog(QStringLiteral("Inserted voice track: ") + QFileInfo(path).fileName());
}

void MainWindow::openCrossfades()
{
    CrossfadesDialog dialog(this);
    connect(&dialog, &CrossfadesDialog::settingsChanged, this, &MainWindow::onCrossfadesApplied);
    dialog.exec();
}

// Only the crossfade values change: the air keeps the operator's volume and
// its output.
void MainWindow::onCrossfadesApplied()
{
    engine->reloadCrossfadeSettings();
    appendLog(QStringLiteral("Crossfade settings updated"));
}

void MainWindow::openTrackTool(int row)
{
    if (!viewedPlaylist || row < 0 || row >= viewedPlaylist->rowCount())
        return;
    const Track track = viewedPlaylist->tracks().at(row);
    if (track.isCommand || track.isStream)
        return;
    TrackToolDialog dialog(track, this);
    if (dialog.exec() == QDialog::Accepted)
        appendLog(QStringLiteral("Track Tool: saved settings for ") + track.displayText());
}

// The junctions after `row` among `trackCount` consecutive rows (2 or 3).
// The window is modal, but the playlist goes on changing while it is open
// (an auto-intro jingle, a scheduled event, a remote "load"): each row is
// followed as a persistent index, and a junction whose two tracks were
// removed or no longer follow each other gets nothing, with a log line.
void MainWindow::openSegueEditor(int row, int trackCount)
{
    if (!viewedPlaylist || row < 0 || trackCount < 2 || row + trackCount > viewedPlaylist->rowCount())
        return;
    const QList<Track> tracks = viewedPlaylist->tracks().mid(row, trackCount);
    QPointer<PlaylistModel> playlist = viewedPlaylist;
    QList<QPersistentModelIndex> rows;
    for (int i = 0; i < trackCount; ++i)
        rows << QPersistentModelIndex(playlist->index(row + i, 0));
    SegueEditorDialog dialog(tracks, playlist->segueOverrides(row, trackCount - 1), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QList<SegueOverride> overrides = dialog.overrides();
    int stored = 0;
    for (int junction = 0; junction < overrides.size() && junction + 1 < rows.size(); ++junction) {
        const QPersistentModelIndex& from = rows.at(junction);
        const QPersistentModelIndex& to = rows.at(junction + 1);
        if (!playlist || !from.isValid() || !to.isValid() || to.row() != from.row() + 1) {
            appendLog(QStringLiteral("Segue Editor: %1 no longer leads into %2 - crossfade not stored")
                          .arg(tracks.at(junction).displayText(), tracks.at(junction + 1).displayText()));
            continue;
        }
        playlist->setSegueOverrides(from.row(), {overrides.at(junction)});
        ++stored;
    }
    if (stored > 0)
        appendLog(QStringLiteral("Segue Editor: updated %1 junction(s)").arg(stored));
}
