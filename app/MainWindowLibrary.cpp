// The music library's side of the main window: the music library window,
// the tracks it sends to the playlist, and the make-library command.

#include "MainWindow.h"

#include "LibraryRebuild.h"
#include "MusicLibraryDialog.h"
#include "PlaylistModel.h"
#include "UrlMask.h"
#include "search/SearchPanel.h"

#include <QInputDialog>

namespace {

// "m:ss" or "h:mm:ss" as seconds; a part that is no number counts as 0, and
// any other number of parts gives 0.
qint64 playSeconds(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    QList<qint64> numbers;
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok);
        numbers << (ok ? value : 0);
    }
    if (numbers.size() == 2)
        return numbers.at(0) * 60 + numbers.at(1);
    if (numbers.size() == 3)
        return numbers.at(0) * 3600 + numbers.at(1) * 60 + numbers.at(2);
    return 0;
}

}  // namespace

void MainWindow::openMusicLibrary()
{
    if (!musicLibrary) {
        musicLibrary = new MusicLibraryDialog(this);
        musicLibrary->setWindowFlag(Qt::Window);
        connect(musicLibrary, &MusicLibraryDialog::sendToPlaylist, this, &MainWindow::addTrackToPlaylist);
        connect(musicLibrary, &MusicLibraryDialog::librariesChanged, searchPanel, &SearchPanel::setSearchSource);
    }
    musicLibrary->show();
    musicLibrary->raise();
    musicLibrary->activateWindow();
}

// Teardown: the window goes before the services and the panels it sends
// to (the search panel, the viewed playlist).
void MainWindow::destroyMusicLibrary()
{
    MusicLibraryDialog* doomed = musicLibrary;
    musicLibrary = nullptr;
    delete doomed;
}

void MainWindow::addTrackToPlaylist(const Track& t)
{
    Track track = t;
    if (track.isStream) {
        bool accepted = false;
        const QString answer =
            QInputDialog::getText(this, QStringLiteral("Stream play duration"),
                                  QStringLiteral("Play for (m:ss, or 0:00 for unlimited):"), QLineEdit::Normal,
                                  QStringLiteral("0:00"), &accepted);
        if (!accepted)
            return;
        track.streamLimitMs = playSeconds(answer) * 1000;
        // A title made from the address (by an older version) shows its
        // password masked.
        const QString title = UrlMask::maskedIn(track.title, track.filePath);
        if (track.streamLimitMs >= 1)
            appendLog(QStringLiteral("Added stream (limit %1): %2").arg(answer, title));
        else
            appendLog(QStringLiteral("Added stream (unlimited): %1").arg(title));
    }
    viewedPlaylist->appendTrack(track);
    updatePlaylistTotals();
}

void MainWindow::makeLibrary(const QString& folder)
{
    // The command waits for its scan while events are served, so a second
    // one could arrive meanwhile; it would scan the same files twice.
    if (makingLibrary) {
        appendLog(QStringLiteral("makelibrary: already running"));
        return;
    }
    makingLibrary = true;

    MusicLibrary library;
    library.open(LibraryRebuild::targetLibrary(searchPanel ? searchPanel->libraryName() : QString()));
    if (!folder.isEmpty()) {
        const LibraryRebuild::Outcome outcome = LibraryRebuild::scanFolder(library, folder);
        appendLog(QStringLiteral("makelibrary: scanned %1 (%2 tracks)").arg(folder).arg(outcome.processed));
        appendLog(QStringLiteral("makelibrary: %1 new track(s) in the library \"%2\"").arg(outcome.added).arg(library.name));
    } else {
        const LibraryRebuild::Outcome outcome = LibraryRebuild::refresh(library);
        appendLog(QStringLiteral("makelibrary: refreshed %1 folder(s), %2 tracks")
                      .arg(outcome.folders)
                      .arg(outcome.processed));
        appendLog(QStringLiteral("makelibrary: %1 new track(s) in the library \"%2\"").arg(outcome.added).arg(library.name));
    }
    makingLibrary = false;
    if (searchPanel)
        searchPanel->setSearchSource();
}
