// Playlist files: the viewed playlist written as extended M3U and M3U, M3U8
// or PLS files read into it, with the Open, Save and Save as commands.
// Each playlist remembers its own file, so saving one tab never writes over
// the file of another.

#include "MainWindow.h"

#include "M3uReader.h"
#include "M3uWriter.h"
#include "NulInPath.h"
#include "PlaylistModel.h"
#include "UrlMask.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace {

// A path as one log line: its line breaks written as \n and \r.
QString visibleLineBreaks(QString path)
{
    return path.replace(QLatin1Char('\n'), QLatin1String("\\n")).replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

}  // namespace

// Writes the rows of the viewed playlist, so that pointer must be set; both save commands pass
// confirmSomethingToSave first. The result is false only when the write itself fails. Tracks left
// out are logged and still count as a success, so savePlaylistAs goes on to remember the path.
bool MainWindow::writePlaylistFile(const QString& path)
{
    const M3uWriter::Result result = M3uWriter::write(path, viewedPlaylist->tracks());
    if (!result.saved) {
        appendLog(QStringLiteral("Could not write playlist: ") + path);
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    // Name and path go into one arg call, so a %1 or %2 inside the file name stays plain text
    // instead of being filled in by the next argument.
    for (const QString& leftOut : result.leftOut)
        appendLog(QStringLiteral("Left out of playlist %1 (a line break in its path cannot be written in M3U): %2")
                      .arg(name, visibleLineBreaks(leftOut)));
    if (result.leftOut.isEmpty())
        appendLog(QStringLiteral("Saved playlist %1 (%2 tracks)").arg(name).arg(result.tracks));
    else
        appendLog(QStringLiteral("Saved playlist %1 (%2 tracks, %3 left out)")
                      .arg(name)
                      .arg(result.tracks)
                      .arg(result.leftOut.size()));
    return true;
}

bool MainWindow::loadPlaylistFile(const QString& path)
{
    return loadPlaylistFileInto(viewedPlaylist, path);
}

// Replaces the rows of the given playlist, which need not be the viewed one. All the checks come
// before the clear, so a file that is refused, unreadable, binary, unrecognised or empty leaves
// the old rows in place. The remembered file is not touched here; openPlaylist sets it.
bool MainWindow::loadPlaylistFileInto(PlaylistModel* playlist, const QString& path, bool playlistFilesOnly)
{
    if (!playlist)
        return false;
    const M3uReader::Result file = M3uReader::read(path);
    // Tested ahead of the other failures because this message carries the reader's own reason.
    if (!file.refused.isEmpty()) {
        appendLog(QStringLiteral("Not a playlist (%1): ").arg(file.refused) + path);
        return false;
    }
    if (!file.opened) {
        appendLog(QStringLiteral("Could not open playlist: ") + path);
        return false;
    }
    if (file.binary) {
        appendLog(QStringLiteral("Not a playlist (binary file): ") + path);
        return false;
    }
    // Without playlistFilesOnly, a file of unrecognised format is still loaded as long as it
    // yields entries.
    if (playlistFilesOnly && !file.recognised) {
        appendLog(QStringLiteral("Not a playlist (remote requests load only M3U, M3U8 and PLS files): ") + path);
        return false;
    }
    const QString name = QFileInfo(path).fileName();
    // Logged before the test for emptiness, so a file whose entries were all left out still tells
    // why nothing was loaded.
    for (const QString& leftOut : file.leftOut)
        appendLog(QStringLiteral("Left out of playlist %1: %2").arg(name, NulInPath::refusal(UrlMask::masked(leftOut))));
    if (file.entries.isEmpty()) {
        appendLog(QStringLiteral("Playlist is empty: ") + path);
        return false;
    }
    playlist->clear();
    appendPathsTo(playlist, file.entries);
    appendLog(QStringLiteral("Loaded playlist %1 (%2 tracks)").arg(name).arg(file.entries.size()));
    return true;
}

// A missing playlist counts as an empty one, so callers may use viewedPlaylist once this has
// returned true.
bool MainWindow::confirmSomethingToSave()
{
    if (viewedPlaylist && viewedPlaylist->rowCount() > 0)
        return true;
    QMessageBox::information(this, QStringLiteral("Save playlist"),
                             QStringLiteral("The playlist is empty - nothing to save."));
    return false;
}

void MainWindow::savePlaylist()
{
    if (!confirmSomethingToSave())
        return;
    // The map is keyed by model, and value() gives an empty path for a playlist without a file;
    // Save then turns into Save as.
    const QString path = playlistFilePath.value(viewedPlaylist);
    if (path.isEmpty())
        savePlaylistAs();
    else
        writePlaylistFile(path);
}

void MainWindow::savePlaylistAs()
{
    if (!confirmSomethingToSave())
        return;
    const QString known = playlistFilePath.value(viewedPlaylist);
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save playlist"),
                                                known.isEmpty() ? QStringLiteral("playlist.m3u") : known,
                                                QStringLiteral("M3U playlist (*.m3u *.m3u8)"));
    if (path.isEmpty())
        return;
    // A name with another ending keeps it and gains the suffix: "show" becomes "show.m3u" and
    // "show.txt" becomes "show.txt.m3u", while "SHOW.M3U8" stays as typed.
    if (!path.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive)
        && !path.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive))
        path += QStringLiteral(".m3u");
    // Remembered only after a successful write, so a failed one leaves Save pointing at the
    // earlier file.
    if (writePlaylistFile(path))
        playlistFilePath.insert(viewedPlaylist, path);
}

void MainWindow::openPlaylist()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open playlist"), QString(),
                                                      QStringLiteral("Playlists (*.m3u *.m3u8 *.pls);;All files (*)"));
    if (path.isEmpty())
        return;
    // A load that returned false kept the old rows, so they keep their old file too.
    if (loadPlaylistFile(path))
        playlistFilePath.insert(viewedPlaylist, path);
}
