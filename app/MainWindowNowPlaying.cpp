// What follows the track on air: the display panel's texts and progress,
// the track information, the play history, the stream titles, the
// now-playing file (with its "when stopped" text) and the table's selection
// of the playing row.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "ElidedLabel.h"
#include "NowPlayingFileKeeper.h"
#include "OneLine.h"
#include "PlayHistory.h"
#include "PlaybackInfo.h"
#include "PlaylistModel.h"
#include "UrlMask.h"
#include "display/VfdDisplay.h"

#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSlider>
#include <QTableView>
#include <QTimer>

#include <algorithm>

void MainWindow::onNowPlaying(const Track& t)
{
    vfd->setNowPlaying(t.displayText());
    showJustPlayedBefore(t);
    updateTrackInfo(t);
    PlayHistory::logPlay(t);
    currentCategory = t.category;
    // The settings are read afresh for every write, so a saved change counts
    // at once.
    if (nowPlayingFile)
        nowPlayingFile->writeOnAir(t, QString());
    if (activePlaylist && !autoIntroCheckPending) {
        // After the engine and every other handler are done with this start.
        autoIntroCheckPending = true;
        QTimer::singleShot(0, this, &MainWindow::onAutoIntroCheck);
    }
    onAirTitle = t.displayText();
    if (broadcast && broadcast->isStreaming())
        broadcast->updateMetadata(onAirTitle);
    if (!activePlaylist)
        return;
    const int row = engine->onAirRow();
    const int next = engine->followingRow();
    const QList<Track>& rows = activePlaylist->tracks();
    const bool hasNext = next >= 0 && next < rows.size();
    vfd->setNextUp(hasNext ? rows.at(next).displayText() : QStringLiteral("-"));
}

// Just played is what really aired before the item that starts: the one
// that ended or was mixed out, whichever playlist it came from and
// whichever row the engine went on with (a queued row, a scheduled jingle),
// never the row above the current one. Nothing has aired before the first
// start, and the display keeps its "-"; a command row (a STOP marker) airs
// nothing, so the item before it stays the one that aired last.
void MainWindow::showJustPlayedBefore(const Track& starting)
{
    if (lastAiredItem)
        vfd->setJustPlayed(lastAiredItem->displayText());
    if (!starting.isCommand)
        lastAiredItem = starting;
}

Track MainWindow::trackOnAir() const
{
    const int row = engine ? engine->onAirRow() : -1;
    if (activePlaylist && row >= 0 && row < activePlaylist->rowCount())
        return activePlaylist->tracks().at(row);
    return engine ? engine->currentTrack() : Track();
}

void MainWindow::onNowPlayingForServer(const Track& t)
{
    if (server)
        server->setNowPlaying(t.displayText());
}

// A stream row or a live relay announced a new title: it stands in for the
// artist and title of what the playlist holds as current.
void MainWindow::onStreamMetadata(const QString& title)
{
    // A plain "Foreign" track when nothing of the playlist went on air.
    publishOnAirTitle(trackOnAir(), title);
}

// What is on air, told to the display, Icecast (while on air), the built-in
// server and the now-playing file: the stream's title when there is one,
// else the track's own text.
void MainWindow::publishOnAirTitle(const Track& track, const QString& streamTitle)
{
    onAirTitle = streamTitle.trimmed().isEmpty() ? track.displayText() : streamTitle;
    if (vfd)
        vfd->setNowPlaying(onAirTitle);
    if (broadcast && broadcast->isStreaming())
        broadcast->updateMetadata(onAirTitle);
    if (server)
        server->setNowPlaying(onAirTitle);
    if (nowPlayingFile)
        nowPlayingFile->writeOnAir(track, streamTitle);
}

// While the current row holds the track on air the panels follow it (just
// played is what aired, see showJustPlayedBefore, and no row changes it); when
// that row has gone (removed, the playlist cleared or replaced), the track
// on air keeps its place on the display until the next one starts, and
// next up is the row that follows in its place. So it is when another
// playlist was made active under the track: next up is the row the engine
// goes on with there, as the remote status says.
void MainWindow::refreshTrackPanels()
{
    if (!activePlaylist || !vfd)
        return;
    const int row = engine->currentRow();
    const QList<Track>& rows = activePlaylist->tracks();
    const int count = int(rows.size());
    if (row < 0) {
        const Track held = engine->currentTrack();
        const bool holdsTrack = !held.filePath.isEmpty() || held.isCommand;
        const int next = engine->followingRow();
        vfd->setNextUp(holdsTrack && next >= 0 && next < count ? rows.at(next).displayText() : QStringLiteral("-"));
        return;
    }
    const bool onAir = engine->onAirRow() == row;
    if (onAir && row < count)
        vfd->setNowPlaying(rows.at(row).displayText());
    vfd->setNextUp(row + 1 < count ? rows.at(row + 1).displayText() : QStringLiteral("-"));
}

void MainWindow::updateTrackInfo(const Track& t)
{
    // A stream's address, in its file name or in a title or artist made
    // from it, shows its password masked. Each label is one line: a tag's
    // line breaks would make the panel, and the window, grow.
    const auto orDash = [&t](const QString& text) {
        const QString shown = OneLine::shown(t.isStream ? UrlMask::maskedIn(text, t.filePath) : text);
        return shown.isEmpty() ? QStringLiteral("-") : shown;
    };
    artistLabel->setText(QStringLiteral("Artist: ") + orDash(t.artist));
    titleLabel->setText(QStringLiteral("Title: ") + orDash(t.title));
    albumLabel->setText(QStringLiteral("Album: ") + orDash(t.album));
    yearLabel->setText(QStringLiteral("Year: ") + (t.year > 0 ? QString::number(t.year) : QStringLiteral("-")));
    genreLabel->setText(QStringLiteral("Genre: ") + orDash(t.genre));
    const QString shownPath = t.isStream ? UrlMask::masked(t.filePath) : t.filePath;
    fileNameLabel->setText(QStringLiteral("File Name: ") + OneLine::shown(QFileInfo(shownPath).fileName()));
    durationLabel->setText(Track::formatDuration(t.durationMs));
}

void MainWindow::onPositionChanged(qlonglong ms)
{
    vfd->setProgress(ms, currentDurationMs);
}

void MainWindow::onPlayingChanged(bool playing)
{
    vfd->setPlaying(playing);
    // A stop that lasts puts the "when stopped" text in the now-playing file.
    if (nowPlayingFile)
        nowPlayingFile->onPlayingChanged(playing);
    if (levelLabel)
        levelLabel->setText(playing ? QStringLiteral("Current: playing   Peak: 0")
                                    : QStringLiteral("Current: 0   Peak: 0"));
}

void MainWindow::onCurrentRowChanged(int row)
{
    // After a stop, the file names the new row once it plays, not the
    // stopped one meanwhile.
    if (nowPlayingFile)
        nowPlayingFile->onRowStarting();
    if (row < 0 || viewedPlaylist != activePlaylist || !playlistView)
        return;
    playlistView->selectRow(row);
}

void MainWindow::fillPlaybackInfo(PlaybackInfo* info)
{
    if (!info)
        return;
    // A live relay is on air although the decks are paused under it.
    info->state = engine->isOnAir() ? QStringLiteral("playing") : QStringLiteral("stopped");
    info->volume = masterVolume ? masterVolume->value() : 100;
    info->positionMs = engine->position();
    if (!activePlaylist)
        return;
    const QList<Track>& rows = activePlaylist->tracks();
    const int count = int(rows.size());
    // The row of the track on air: none once that row has gone, though the
    // track plays on.
    const int row = engine->onAirRow();
    info->playlistCount = count;
    info->currentIndex = row;
    // The track on air, even when its row has gone: until the next one
    // starts, it is what plays.
    const Track current = trackOnAir();
    // A stream's address may carry its password; the snapshot goes to
    // another program and shows it masked, as the window does.
    const auto shown = [](const Track& track, const QString& text) {
        return track.isStream ? UrlMask::maskedIn(text, track.filePath) : text;
    };
    if (!current.filePath.isEmpty() || current.isCommand) {
        info->title = shown(current, current.title);
        info->artist = shown(current, current.artist);
        info->album = shown(current, current.album);
        info->file = current.isStream ? UrlMask::masked(current.filePath) : current.filePath;
        info->durationMs = current.durationMs > 0 ? current.durationMs : std::max<qint64>(engine->duration(), 0);
    }
    const int next = engine->followingRow();
    if (next >= 0 && next < count) {
        info->nextTitle = shown(rows.at(next), rows.at(next).title);
        info->nextArtist = shown(rows.at(next), rows.at(next).artist);
    }
}
