// The playlist tab menu and row menu, the playback queue window, queuing by
// hot key and rating the track on air.
//
// A menu, and any dialog it opens, runs a nested event loop in which
// scheduled events, auto-intro insertions and remote commands go on editing
// the playlists. So a menu holds on to the playlist it was opened for and to
// the clicked row as a persistent index: each entry acts on the clicked
// track wherever it has moved, or on nothing once it is gone.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "PlaylistModel.h"
#include "TrackParams.h"
#include "playlists/PlaybackQueueDialog.h"

#include <QInputDialog>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTabBar>
#include <QTableView>

#include <algorithm>

namespace {

// The row a persistent index names now, or -1 once its row is gone.
int rowOf(const QPersistentModelIndex& index)
{
    return index.isValid() ? index.row() : -1;
}

}  // namespace

// --- Tab menu ----------------------------------------------------------

void MainWindow::showPlaylistTabMenu(const QPoint& pos)
{
    const int tab = playlistTabs->tabAt(pos);
    // The menu is a child of the window, which would otherwise keep each one until it closes; the
    // unique_ptr deletes it as soon as exec returns. Outside the playlist tabs there is no menu
    // and the pointer is null.
    std::unique_ptr<QMenu> menu(makePlaylistTabMenu(tab));
    if (menu)
        menu->exec(playlistTabs->mapToGlobal(pos));
}

// Builds the menu without showing it and hands it to the caller to delete. Tab numbers and
// positions in playlists run in parallel, with the "+" tab just past the last playlist. The
// entries hold a QPointer, which turns null if the model is deleted while the menu is open.
QMenu* MainWindow::makePlaylistTabMenu(int tab)
{
    // No menu over the "+" tab or beside the tabs.
    if (tab < 0 || tab >= playlists.size())
        return nullptr;
    const QPointer<PlaylistModel> playlist = playlists.at(tab);
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("Rename..."), this, [this, playlist] {
        if (playlist)
            renamePlaylist(playlist);
    });
    menu->addAction(QStringLiteral("Set as active (on air)"), this, [this, playlist] {
        // The position is looked up when the entry is chosen, since tabs may have come or gone
        // since the menu was built. A playlist that is no longer listed gives -1 and nothing
        // happens.
        const int index = playlists.indexOf(playlist);
        if (index < 0)
            return;
        activatePlaylist(index);
        appendLog(QStringLiteral("Active playlist: ") + playlistNames.at(index));
    });
    menu->addSeparator();
    QAction* markers = menu->addAction(QStringLiteral("Show hour separation markers"));
    markers->setCheckable(true);
    // Setting the check mark does not emit triggered, so building the menu changes nothing. The
    // handler flips the state held by the model, not the one shown by the action.
    markers->setChecked(playlist->showHourMarkers());
    connect(markers, &QAction::triggered, this, [this, playlist] {
        if (playlist)
            togglePlaylistHourMarkers(playlist);
    });
    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Delete playlist"), this, [this, playlist] {
        if (playlist)
            deletePlaylist(playlist);
    });
    // One playlist has to remain. deletePlaylist tests the count again, because it can change
    // after the menu was built.
    remove->setEnabled(playlists.size() >= 2);
    return menu;
}

// The pointer is only compared with the list and not dereferenced, so a playlist deleted during
// the input box is simply not found afterwards. A name of blanks alone is trimmed to nothing and
// the old name stays.
void MainWindow::renamePlaylist(PlaylistModel* playlist)
{
    const int index = playlists.indexOf(playlist);
    if (index < 0)
        return;
    bool accepted = false;
    const QString name = QInputDialog::getText(this, QStringLiteral("Rename playlist"), QStringLiteral("Name:"),
                                               QLineEdit::Normal, playlistNames.at(index), &accepted)
                             .trimmed();
    // The playlist list may have changed while the box was open.
    const int now = playlists.indexOf(playlist);
    if (!accepted || name.isEmpty() || now < 0)
        return;
    playlistNames[now] = name;
    playlistTabs->setTabText(now, name);
    // The line above wrote the bare name; this puts the on-air mark back in front of it if the
    // playlist is the active one.
    updatePlaylistTabLabels();
}

void MainWindow::togglePlaylistHourMarkers(PlaylistModel* playlist)
{
    const bool on = !playlist->showHourMarkers();
    playlist->setShowHourMarkers(on);
    // New playlists take the last choice; the other open ones keep theirs.
    QSettings().setValue(QStringLiteral("playlist/hourMarkers"), on);
    appendLog(on ? QStringLiteral("Hour separation markers: on") : QStringLiteral("Hour separation markers: off"));
}

// Takes a playlist out of every list and map that names it, then moves the view and the engine to
// ones that remain. At least one other playlist must be left, as first() and the choice of the
// next tab depend on it.
void MainWindow::deletePlaylist(PlaylistModel* playlist)
{
    if (playlists.size() < 2 || !playlists.contains(playlist))
        return;
    const QString name = playlistNames.at(playlists.indexOf(playlist));
    const auto answer = QMessageBox::question(this, QStringLiteral("Delete playlist"),
                                              QStringLiteral("Delete \"%1\"?").arg(name),
                                              QMessageBox::Yes | QMessageBox::No);
    // The question box ran an event loop, so the position and the number of playlists are read
    // again before anything is removed.
    const int index = playlists.indexOf(playlist);
    if (answer != QMessageBox::Yes || index < 0 || playlists.size() < 2)
        return;

    // playlists and playlistNames are matched by position and have to shrink together. The maps
    // are keyed by pointer; an entry left behind could be picked up by a later model created at
    // the same address.
    playlists.removeAt(index);
    playlistNames.removeAt(index);
    playlistFilePath.remove(playlist);
    modelRowWiring.remove(playlist);
    // Only the pointer moves here; the engine is given its new model by activatePlaylist below.
    if (activePlaylist == playlist)
        activePlaylist = playlists.first();
    {
        // Removing a tab can change the current one. Unblocked, that could run
        // onPlaylistTabChanged halfway through, and landing on the "+" tab would add a new
        // playlist.
        const QSignalBlocker blocker(playlistTabs);
        playlistTabs->removeTab(index);
    }
    // The right-hand neighbour takes over, or the new last playlist if there is none. With three
    // playlists, deleting index 2 gives min(2, 1) = 1, and deleting index 0 gives 0.
    const int shown = std::min<int>(index, int(playlists.size()) - 1);
    playlistTabs->setCurrentIndex(shown);
    // Called directly because setCurrentIndex emits nothing when that tab is already current. The
    // view has to let go of the old model before it is deleted.
    switchToPlaylist(shown);
    activatePlaylist(int(playlists.indexOf(activePlaylist)));
    // Nothing names the model any more; it goes once this handler is done.
    playlist->deleteLater();
}

// --- Row menu ----------------------------------------------------------

void MainWindow::showPlaylistContextMenu(const QPoint& pos)
{
    // Over empty space indexAt gives an invalid index, and the menu then holds only the clear
    // entry.
    std::unique_ptr<QMenu> menu(makePlaylistRowMenu(playlistView->indexAt(pos)));
    menu->exec(playlistView->viewport()->mapToGlobal(pos));
}

// Which entries appear is settled from the row as it is now, while each action looks the row up
// again when chosen. The row number and the track reference below therefore serve only the
// building and are not captured by any action. The caller deletes the menu.
QMenu* MainWindow::makePlaylistRowMenu(const QModelIndex& clickedIndex)
{
    const QPointer<PlaylistModel> playlist = viewedPlaylist;
    auto* menu = new QMenu(this);
    // Shared by the short menu for empty space and the full row menu, where it comes last.
    const auto addClear = [this, menu, playlist] {
        menu->addAction(QStringLiteral("Clear playlist"), this, [this, playlist] {
            if (!playlist)
                return;
            playlist->clear();
            updatePlaylistTotals();
        });
    };
    if (!clickedIndex.isValid() || clickedIndex.model() != playlist) {
        addClear();
        return menu;
    }

    const QPersistentModelIndex clicked(clickedIndex);
    const int row = clicked.row();
    const Track& track = playlist->tracks().at(row);

    menu->addAction(QStringLiteral("Play"), this, [this, clicked] {
        const int now = rowOf(clicked);
        if (now < 0)
            return;
        // The engine takes row numbers in its own model, so the playlist of the current tab is
        // made active before the row is played.
        if (const int tab = tabPlaylistIndex(); tab >= 0)
            activatePlaylist(tab);
        engine->playRow(now);
    });
    menu->addAction(QStringLiteral("Remove"), this, [this, clicked] { removeRowsOrClicked(clicked); });
    menu->addAction(QStringLiteral("Add STOP command after"), this, [this, playlist, clicked] {
        const int now = rowOf(clicked);
        if (!playlist || now < 0)
            return;
        playlist->insertTrack(now + 1, Track::commandRow(QStringLiteral("stop")));
        updatePlaylistTotals();
    });
    menu->addSeparator();
    // A position above zero means the row is queued. The choice between the two entries is made
    // once, when the menu is built.
    if (playlist->queuePosition(row) > 0) {
        menu->addAction(QStringLiteral("Remove from playback queue"), this, [this, playlist, clicked] {
            const int now = rowOf(clicked);
            if (!playlist || now < 0)
                return;
            playlist->removeFromQueue(now);
            appendLog(QStringLiteral("Removed from playback queue: ") + playlist->tracks().at(now).displayText());
        });
    } else {
        menu->addAction(QStringLiteral("Add to playback queue"), this, [this, playlist, clicked] {
            const int now = rowOf(clicked);
            if (!playlist || now < 0)
                return;
            // Queued first and asked for its position afterwards, so the log shows the place the
            // track was given.
            playlist->enqueue(now);
            appendLog(QStringLiteral("Queued [%1]: %2")
                          .arg(playlist->queuePosition(now))
                          .arg(playlist->tracks().at(now).displayText()));
        });
    }
    menu->addSeparator();
    // Commands and streams get none of these tool entries.
    if (!track.isCommand && !track.isStream) {
        // The windows of MainWindowTools.cpp, for the clicked track where it
        // stands when the entry is chosen.
        const auto forClicked = [this, playlist, clicked](auto open) {
            // Only a row number is passed on, which would mean another track in another playlist.
            // The entry therefore does nothing once the view has moved to a different model or the
            // row is gone.
            return [this, playlist, clicked, open] {
                const int now = rowOf(clicked);
                if (playlist && playlist == viewedPlaylist && now >= 0)
                    open(now);
            };
        };
        menu->addAction(QStringLiteral("Track Tool\u2026"), this,
                        forClicked([this](int now) { openTrackTool(now); }));
        // Each editor needs enough rows after the clicked one. In a playlist of five, row index 2
        // gets both editors, index 3 gets only the first, and index 4 gets neither.
        if (row + 1 < playlist->rowCount())
            menu->addAction(QStringLiteral("Segue Editor\u2026"), this,
                            forClicked([this](int now) { openSegueEditor(now, 2); }));
        if (row + 2 < playlist->rowCount())
            menu->addAction(QStringLiteral("Segue Editor 3\u2026"), this,
                            forClicked([this](int now) { openSegueEditor(now, 3); }));
        menu->addSeparator();
    }
    addClear();
    return menu;
}

// Removes the selected rows, or the clicked one if nothing is selected. When the view has since
// changed to another playlist, its selection does not apply and only the clicked row goes. A
// clicked row that no longer exists has no model, which ends the call at once.
void MainWindow::removeRowsOrClicked(const QPersistentModelIndex& clicked)
{
    auto* playlist = qobject_cast<PlaylistModel*>(const_cast<QAbstractItemModel*>(clicked.model()));
    if (!playlist)
        return;
    QList<int> rows;
    if (playlist == viewedPlaylist) {
        if (QItemSelectionModel* selection = playlistView->selectionModel()) {
            for (const QModelIndex& index : selection->selectedRows())
                rows << index.row();
        }
    }
    if (rows.isEmpty() && clicked.isValid())
        rows << clicked.row();
    if (rows.isEmpty())
        return;
    // Removing from the bottom up keeps the remaining numbers valid: with rows 2 and 5, taking out
    // 2 first would move the other one to 4. The sort also brings equal numbers together, which
    // std::unique needs to drop them.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : std::as_const(rows))
        playlist->removeTrack(row);
    updatePlaylistTotals();
}

// --- Playback queue and ratings ----------------------------------------

void MainWindow::openPlaybackQueue()
{
    PlaybackQueueDialog dialog(viewedPlaylist, this);
    dialog.exec();
}

void MainWindow::hotkeyQueue()
{
    openPlaybackQueue();
}

void MainWindow::hotkeyAddQueue()
{
    if (!playlistView || !viewedPlaylist || !playlistView->selectionModel())
        return;
    // The rows join the queue in the order selectedRows gives them; they are not sorted here.
    const QModelIndexList selected = playlistView->selectionModel()->selectedRows();
    for (const QModelIndex& index : selected)
        viewedPlaylist->enqueue(index.row());
    if (!selected.isEmpty())
        appendLog(QStringLiteral("Queued %1 track(s)").arg(selected.size()));
}

// The track on air is rated, whatever became of its row.
void MainWindow::rateCurrentTrack(int rating)
{
    if (!activePlaylist || !engine)
        return;
    const Track track = trackOnAir();
    // Ratings are stored by file path, so a command, a stream or a track without a path has
    // nothing to store one under.
    if (track.isCommand || track.isStream || track.filePath.isEmpty())
        return;
    TrackParams::setRating(track.filePath, rating);
    // Zero also goes through setRating; it stands for no rating, and only the log line differs.
    if (rating >= 1)
        appendLog(QStringLiteral("Rated %1: %2/10").arg(track.displayText(), QString::number(rating)));
    else
        appendLog(QStringLiteral("Cleared rating: ") + track.displayText());
}

void MainWindow::hotkeyRate(int rating)
{
    rateCurrentTrack(rating);
}

void MainWindow::hotkeyRate10()
{
    rateCurrentTrack(10);
}

void MainWindow::hotkeyRateClear()
{
    rateCurrentTrack(0);
}
