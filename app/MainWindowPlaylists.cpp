// The playlists of the window: the viewed and the active (on-air) playlist,
// the tab bar, the table's clicks, rows from paths, durations and totals.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "DurationScanner.h"
#include "MusicLibrary.h"
#include "NulInPath.h"
#include "PlaylistModel.h"
#include "UrlMask.h"
#include "playlists/DoubleClickWatch.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSettings>
#include <QTabBar>
#include <QTableView>

#include <algorithm>

// Made again when the playlist is made active: the panels read the
// engine's rows, so the window must hear of a change of the rows after the
// engine has followed it, and handlers run in the order they were connected.
void MainWindow::wireModel(PlaylistModel* model)
{
    // take() gives an empty list for a model not wired before, so the first call disconnects
    // nothing. On later calls the old connections go first; otherwise each activation would add
    // another set and every change would be handled several times.
    for (const QMetaObject::Connection& made : modelRowWiring.take(model))
        disconnect(made);
    modelRowWiring.insert(
        model,
        {connect(model, &PlaylistModel::rowsInserted, this,
                 [this, model](const QModelIndex&, int first, int last) { onModelRowsInserted(model, first, last); }),
         connect(model, &PlaylistModel::rowsRemoved, this, [this, model] { onModelRowsChanged(model); }),
         connect(model, &PlaylistModel::modelReset, this, [this, model] { onModelRowsChanged(model); }),
         connect(model, &PlaylistModel::layoutChanged, this, [this, model] { onModelRowsChanged(model); }),
         connect(model, &PlaylistModel::pathRefused, this, [this](const QString& path) {
             appendLog(QStringLiteral("Not added to the playlist: ") + NulInPath::refusal(path));
         })});
}

// Both parts run when the playlist on air is also the one in view. A playlist that is neither
// needs no refresh.
void MainWindow::onModelRowsChanged(PlaylistModel* model)
{
    if (model == activePlaylist)
        refreshTrackPanels();
    if (model == viewedPlaylist)
        updatePlaylistTotals();
}

// After the usual refresh, gathers the files of unknown length among the new rows and hands them
// to the scanner as one batch. Both first and last are included, and the size test guards against
// rows that have gone in the meantime.
void MainWindow::onModelRowsInserted(PlaylistModel* model, int first, int last)
{
    onModelRowsChanged(model);
    // One answer fills every row of a file, so a file already waiting for
    // its length is not queued again (a playlist often repeats its jingles).
    QStringList unknownLengths;
    const QList<Track>& rows = model->tracks();
    for (int row = first; row <= last && row < rows.size(); ++row) {
        const Track& track = rows.at(row);
        if (track.isStream || track.durationMs > 0 || track.filePath.isEmpty())
            continue;
        // The set is shared by all playlists. Five rows of one jingle queue it once, and a second
        // playlist naming it while it waits queues nothing.
        if (!pathsAwaitingDuration.contains(track.filePath)) {
            pathsAwaitingDuration.insert(track.filePath);
            unknownLengths << track.filePath;
        }
    }
    if (!unknownLengths.isEmpty())
        durationScanner->enqueue(unknownLengths);
}

void MainWindow::onDurationResolved(const QString& path, qlonglong ms)
{
    // Taken out even when no length was found, so the file can be queued again the next time a row
    // with it is inserted.
    pathsAwaitingDuration.remove(path);
    if (ms <= 0)
        return;
    // The request was made once for all playlists, so the answer has to reach every one of them
    // and not just the one that asked.
    for (PlaylistModel* model : std::as_const(playlists))
        model->setDurationForPath(path, ms);
    updatePlaylistTotals();
}

// Stores the length reported for the track on air and copies it to that track's row. The row is
// checked because the track may have none in the playlist any more.
void MainWindow::onDurationChanged(qlonglong ms)
{
    currentDurationMs = ms;
    if (!activePlaylist)
        return;
    const int row = engine->onAirRow();
    if (ms > 0 && row >= 0 && row < activePlaylist->rowCount())
        activePlaylist->setRowDuration(row, ms);
    if (activePlaylist == viewedPlaylist)
        updatePlaylistTotals();
}

void MainWindow::addPathsToPlaylist(const QStringList& paths)
{
    appendPathsTo(viewedPlaylist, paths);
}

// Appends one row for each entry in the order given. An entry holding a NUL is logged and skipped,
// and the rest still go in. The totals are refreshed once more at the end.
void MainWindow::appendPathsTo(PlaylistModel* playlist, const QStringList& paths)
{
    // A long list often names one stream many times; each address is looked
    // up in the libraries once per call.
    QHash<QString, Track> streamRows;
    for (const QString& text : paths) {
        // From the command line, a dialog, a search or a playlist file.
        if (NulInPath::holds(text)) {
            appendLog(QStringLiteral("Not added to the playlist: ") + NulInPath::refusal(UrlMask::masked(text)));
            continue;
        }
        if (Track::isStreamUrl(text)) {
            auto known = streamRows.constFind(text);
            // An address found in no library is kept as well, so a list naming it fifty times
            // still costs one round of searches.
            if (known == streamRows.constEnd())
                known = streamRows.insert(text, streamRowFor(text));
            playlist->appendTrack(*known);
        } else {
            Track track = Track::fromPath(text);
            // The path is kept exactly as given, whatever fromPath made of it. It has to be set
            // before the next call, which reads the name from filePath.
            track.filePath = text;
            fillArtistTitleFromFileName(track);
            playlist->appendTrack(track);
        }
    }
    updatePlaylistTotals();
}

// Builds the row for a stream, with its masked address as the title until a library offers a
// better one. Libraries are tried in the order of libraryNames, those that do not open are passed
// over, and the first match ends the search.
Track MainWindow::streamRowFor(const QString& address)
{
    Track row;
    row.isStream = true;
    row.filePath = address.trimmed();
    row.title = UrlMask::masked(row.filePath);
    row.artist = QStringLiteral("Online stream");
    for (const QString& name : MusicLibrary::libraryNames()) {
        MusicLibrary library;
        if (!library.open(name))
            continue;
        const QList<Track> tracks = library.search(QString());
        const auto match = std::find_if(tracks.begin(), tracks.end(), [&address](const Track& track) {
            return track.isStream && track.filePath == address;
        });
        if (match != tracks.end()) {
            // The library's title is masked too, as it may contain the address. filePath keeps the
            // address unmasked.
            row.title = UrlMask::maskedIn(match->title, address);
            row.streamLimitMs = match->streamLimitMs;
            break;
        }
    }
    return row;
}

// Splits at the first " - " only: "Artist - Song - Live.mp3" gives the artist "Artist" and the
// title "Song - Live". Just the last suffix is dropped, so "01. Intro.mp3" becomes "01. Intro".
void MainWindow::fillArtistTitleFromFileName(Track& track)
{
    const QString base = QFileInfo(track.filePath).completeBaseName();
    const qsizetype separator = base.indexOf(QStringLiteral(" - "));
    // Zero is excluded as well: a name that begins with the separator has no artist part, so the
    // whole of it becomes the title.
    if (separator > 0) {
        track.artist = base.left(separator).trimmed();
        track.title = base.mid(separator + 3).trimmed();
    } else {
        track.title = base;
    }
}

void MainWindow::updatePlaylistTotals()
{
    if (!tracksLabel || !timeLeftLabel)
        return;
    // Part seconds are dropped. A total of 3,725,400 ms is 3725 seconds, shown as 1:02:05 beside
    // the track count and as 62:05 in the other label, where minutes are not carried into hours.
    const qint64 seconds = viewedPlaylist->totalDurationMs() / 1000;
    const auto twoDigits = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    tracksLabel->setText(QStringLiteral("Tracks: %1 [%2:%3:%4]")
                             .arg(viewedPlaylist->rowCount())
                             .arg(seconds / 3600)
                             .arg(twoDigits((seconds % 3600) / 60), twoDigits(seconds % 60)));
    timeLeftLabel->setText(
        QStringLiteral("Playing time left: %1:%2").arg(seconds / 60).arg(twoDigits(seconds % 60)));
}

void MainWindow::updatePlaylistTabLabels()
{
    if (!playlistTabs)
        return;
    // Stops at the shortest of the three, so the "+" tab past the last playlist keeps its label,
    // as does a tab whose name has not been added yet.
    for (int i = 0; i < playlists.size() && i < playlistNames.size() && i < playlistTabs->count(); ++i) {
        const QString mark = playlists.at(i) == activePlaylist ? QStringLiteral("\u25B6 ") : QString();
        playlistTabs->setTabText(i, mark + playlistNames.at(i));
    }
}

// Run by switchToPlaylist each time, so widths the user has dragged return to these figures on a
// switch.
void MainWindow::configurePlaylistColumns()
{
    if (!playlistView)
        return;
    QHeaderView* header = playlistView->horizontalHeader();
    // The narrow remove and STOP columns are narrower than the style's default minimum.
    header->setMinimumSectionSize(20);
    const struct
    {
        int column;
        int width;
        QHeaderView::ResizeMode mode;
    } columns[] = {
        {PlaylistModel::RemoveColumn, 24, QHeaderView::Fixed},
        {PlaylistModel::NumberColumn, 34, QHeaderView::Interactive},
        {PlaylistModel::StartTimeColumn, 90, QHeaderView::Interactive},
        {PlaylistModel::DurationColumn, 70, QHeaderView::Interactive},
        {PlaylistModel::ListenersColumn, 44, QHeaderView::Fixed},
        {PlaylistModel::StopColumn, 24, QHeaderView::Fixed},
    };
    // The start time must fit in bold (the row on air) with this
    // platform's font, which may be wider than the widths were made for.
    QFont bold = playlistView->font();
    bold.setBold(true);
    // Twelve pixels are added as a margin. If the sample measures 95, the column gets 107 instead
    // of 90; if it measures 60, the sum of 72 is too small to matter and 90 stays.
    const int startTimeFit = QFontMetrics(bold).horizontalAdvance(QStringLiteral("00:00:00 PM")) + 12;
    for (const auto& setup : columns) {
        header->setSectionResizeMode(setup.column, setup.mode);
        const int width = setup.column == PlaylistModel::StartTimeColumn ? std::max(setup.width, startTimeFit)
                                                                          : setup.width;
        playlistView->setColumnWidth(setup.column, width);
    }
    // The title column takes whatever width the others leave.
    header->setSectionResizeMode(PlaylistModel::TitleColumn, QHeaderView::Stretch);
    for (int column = 0; column < PlaylistModel::ColumnCount; ++column)
        playlistView->setColumnHidden(column, false);
}

// Changes only what is shown: the active playlist and the engine stay as they are, so one playlist
// can be viewed while another is on air. The tab bar is not moved either; callers see to that.
void MainWindow::switchToPlaylist(int index)
{
    if (index < 0 || index >= playlists.size())
        return;
    viewedPlaylist = playlists.at(index);
    // The view makes a selection model for each model it is given and leaves
    // the old one to its owner.
    QItemSelectionModel* oldSelection = playlistView->selectionModel();
    playlistView->setModel(viewedPlaylist);
    // Setting the model already in place keeps its selection model, and deleting that would leave
    // the view without one.
    if (oldSelection != playlistView->selectionModel())
        delete oldSelection;
    configurePlaylistColumns();
    updatePlaylistTotals();
}

void MainWindow::onPlaylistTabChanged(int index)
{
    if (index < 0)
        return;
    // The "+" tab sits right after the playlists, so selecting it asks for a new one.
    if (index >= playlists.size()) {
        addPlaylist();
        return;
    }
    switchToPlaylist(index);
}

void MainWindow::addPlaylist()
{
    auto* model = new PlaylistModel(this);
    model->setShowHourMarkers(QSettings().value(QStringLiteral("playlist/hourMarkers"), false).toBool());
    // The model joins the list before its tab is made current. Otherwise onPlaylistTabChanged
    // would find the index past the end of playlists and add yet another one.
    playlists << model;
    if (wirePlaylistModel)
        wirePlaylistModel(model);
    // The count already includes the new playlist, so the third is called "Playlist 3".
    const QString name = QStringLiteral("Playlist %1").arg(playlists.size());
    playlistNames << name;
    // The last tab is "+", and inserting at its place pushes it to the right. With two playlists
    // there are three tabs, so the new tab gets index 2, the same as its model in playlists.
    const int tab = playlistTabs->count() - 1;
    {
        // Inserting before the current tab shifts its index, which would report a tab change
        // before the new tab is meant to be shown.
        const QSignalBlocker blocker(playlistTabs);
        playlistTabs->insertTab(tab, name);
    }
    playlistTabs->setCurrentIndex(tab);
    // The "+" tab was current before, so the change above has run
    // onPlaylistTabChanged unless the new tab was current already.
    if (viewedPlaylist != model)
        switchToPlaylist(tab);
    appendLog(QStringLiteral("Added ") + name);
}

// Needs a valid index; setActivePlaylist is the variant that checks it. The engine gets the model
// before wireModel connects the window again, so on a row change the engine's handlers run first.
// Calling this for the playlist already active is allowed and renews the wiring.
void MainWindow::activatePlaylist(int index)
{
    activePlaylist = playlists.at(index);
    engine->setModel(activePlaylist);
    wireModel(activePlaylist);
    updatePlaylistTabLabels();
    refreshTrackPanels();
}

void MainWindow::setActivePlaylist(int index)
{
    if (index >= 0 && index < playlists.size())
        activatePlaylist(index);
}

// Gives -1 on the "+" tab or when there is no tab. The play commands then leave the active
// playlist as it is.
int MainWindow::tabPlaylistIndex() const
{
    const int tab = playlistTabs->currentIndex();
    return tab >= 0 && tab < playlists.size() ? tab : -1;
}

void MainWindow::playSelected()
{
    const QModelIndex current = playlistView->currentIndex();
    if (const int tab = tabPlaylistIndex(); tab >= 0)
        activatePlaylist(tab);
    // Without a current row, the engine decides where to start.
    if (current.isValid() && current.model())
        engine->playRow(current.row());
    else
        engine->play();
}

void MainWindow::onPlaylistDoubleClicked(const QModelIndex& index)
{
    const int column = index.column();
    // Relies on the order of the columns in PlaylistModel. Outside this range lie the remove and
    // STOP columns, where two quick clicks must not start playback.
    if (column < PlaylistModel::NumberColumn || column > PlaylistModel::DurationColumn)
        return;
    if (const int tab = tabPlaylistIndex(); tab >= 0)
        activatePlaylist(tab);
    engine->playRow(index.row());
}

// Handles the two columns that work as buttons; a click in any other column does nothing here.
void MainWindow::onPlaylistClicked(const QModelIndex& index)
{
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || !index.model())
        return;
    const int row = index.row();
    if (index.column() == PlaylistModel::RemoveColumn) {
        // The second click of a double-click lands on the row that moved up
        // into place: one double-click removes one row.
        if (playlistDoubleClicks && playlistDoubleClicks->pressIsDoubleClick())
            return;
        viewedPlaylist->removeTrack(row);
        updatePlaylistTotals();
    } else if (index.column() == PlaylistModel::StopColumn) {
        // A row that is itself a command gets no STOP after it, so clicking on a STOP row does not
        // pile up more of them.
        if (row < viewedPlaylist->rowCount() && viewedPlaylist->tracks().at(row).isCommand)
            return;
        // Rows count from zero and the log from one: a click on index 4 inserts at index 5 and is
        // logged as after row 5.
        viewedPlaylist->insertTrack(row + 1, Track::commandRow(QStringLiteral("stop")));
        updatePlaylistTotals();
        appendLog(QStringLiteral("Inserted STOP after row %1").arg(row + 1));
    }
}

void MainWindow::removeSelected()
{
    QList<int> rows;
    if (QItemSelectionModel* selection = playlistView->selectionModel()) {
        for (const QModelIndex& index : selection->selectedRows())
            rows << index.row();
    }
    // With nothing selected, the row of the current cell is removed instead.
    if (rows.isEmpty() && playlistView->currentIndex().isValid())
        rows << playlistView->currentIndex().row();
    if (rows.isEmpty())
        return;
    // Highest row first, so that each removal leaves the numbers still to come unchanged;
    // duplicates are dropped so that no row number is used twice.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (const int row : std::as_const(rows))
        viewedPlaylist->removeTrack(row);
    updatePlaylistTotals();
}

void MainWindow::clearPlaylist()
{
    viewedPlaylist->clear();
    updatePlaylistTotals();
}

void MainWindow::addStopCommand()
{
    const QModelIndex current = playlistView->currentIndex();
    // Goes below the current row, or to the end when there is none. With index 2 current the
    // position is 3, which the log counts from one as position 4.
    const int position = current.isValid() ? current.row() + 1 : viewedPlaylist->rowCount();
    viewedPlaylist->insertTrack(position, Track::commandRow(QStringLiteral("stop")));
    updatePlaylistTotals();
    appendLog(QStringLiteral("Inserted STOP command at position %1").arg(position + 1));
}

void MainWindow::onShuffleToggled(bool checked)
{
    engine->setShuffle(checked);
    appendLog(checked ? QStringLiteral("Shuffle: on") : QStringLiteral("Shuffle: off"));
}

void MainWindow::hotkeyShuffle()
{
    // The button keeps its state: it follows the engine only when toggled.
    const bool on = !engine->isShuffle();
    engine->setShuffle(on);
    appendLog(on ? QStringLiteral("Shuffle: on") : QStringLiteral("Shuffle: off"));
}

void MainWindow::onMasterVolumeChanged(int value)
{
    // The volume is set even when there is no label to show it, and the label shows the same
    // number as a percentage.
    engine->setVolume(value);
    if (volumeLabel)
        volumeLabel->setText(QString::number(value) + QLatin1Char('%'));
}
