// Rows into the viewed playlist: the "Add files" and "Add folder" commands
// and drops of files, folders and stream addresses onto the window. Tracks
// sent from the music library window arrive in MainWindowLibrary.cpp.

#include "MainWindow.h"

#include "PlaylistModel.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace {

// "Add folder" takes these from the chosen folder.
const QStringList& folderNameFilters()
{
    static const QStringList filters = {QStringLiteral("*.mp3"), QStringLiteral("*.wav"), QStringLiteral("*.ogg"),
                                        QStringLiteral("*.flac"), QStringLiteral("*.m4a")};
    return filters;
}

// A drop takes these eight, fewer than the library knows: a dropped AIFF or
// ALAC file is refused.
const QStringList& dropExtensions()
{
    static const QStringList extensions = {QStringLiteral("mp3"), QStringLiteral("wav"),  QStringLiteral("ogg"),
                                           QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("aac"),
                                           QStringLiteral("opus"), QStringLiteral("wma")};
    return extensions;
}

// The files directly inside a folder (not its subfolders) that match the
// filters regardless of letter case, as absolute paths in name order.
QStringList filesDirectlyIn(const QString& folder, const QStringList& nameFilters)
{
    const QDir dir(folder);
    QStringList paths;
    for (const QString& name : dir.entryList(nameFilters, QDir::Files, QDir::Name))
        paths << dir.absoluteFilePath(name);
    return paths;
}

}  // namespace

void MainWindow::addFiles()
{
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Add files to playlist"), QString(),
        QStringLiteral("Audio files (*.mp3 *.wav *.ogg *.flac *.m4a);;All files (*)"));
    addPathsToPlaylist(paths);
}

void MainWindow::addFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Add folder to playlist"),
                                                             QString(), QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    addPathsToPlaylist(filesDirectlyIn(folder, folderNameFilters()));
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

QStringList MainWindow::droppedEntries(const QList<QUrl>& urls)
{
    QStringList folderFilters;
    for (const QString& extension : dropExtensions())
        folderFilters << QStringLiteral("*.") + extension;
    QStringList taken;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            const QString path = url.toLocalFile();
            const QFileInfo info(path);
            if (info.isDir())
                taken << filesDirectlyIn(path, folderFilters);
            else if (dropExtensions().contains(info.suffix().toLower()))
                taken << path;
        } else if (const QString text = url.toString(); Track::isStreamUrl(text)) {
            taken << text;
        }
    }
    return taken;
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QStringList taken = droppedEntries(event->mimeData()->urls());
    if (taken.isEmpty())
        return;
    addPathsToPlaylist(taken);
    appendLog(QStringLiteral("Added %1 file(s) via drag & drop").arg(taken.size()));
    event->acceptProposedAction();
}
