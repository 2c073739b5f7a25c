// Rendering the viewed playlist to one file, from the render dialog and
// from the "renderplaylist" command, and normalising the loudness of its
// files.
//
// Renders and loudness runs work on a worker thread while the window waits
// in a local event loop, so the window, playback and remote requests go on
// meanwhile, and a render that fails (a full disk, ffmpeg, memory) is a log
// line; the program writes one render at a time, and a second one asked for
// meanwhile is refused with a log line before any work starts. A render never
// writes over the program's own files, the file the stream archive records,
// nor over a file that is not a WAV or MP3 file (RenderTarget), whichever
// road it comes by: the render window, the "renderplaylist" command or a
// remote request that sends it; and the file it checks is the file it writes.

#include "MainWindow.h"

#include "AudioRender.h"
#include "CrossfadeSettings.h"
#include "NulInPath.h"
#include "OneLine.h"
#include "PlainMessageBox.h"
#include "PlaylistModel.h"
#include "RenderTarget.h"
#include "dialogs/RenderDialog.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>

namespace {

const QString renderTitle = QStringLiteral("Render playlist");
const QString renderBusyText = QStringLiteral("another render is still running; try again when it has finished");

QString fileNameOf(const QString& path)
{
    return NulInPath::shown(QFileInfo(path).fileName());
}

}  // namespace

QString MainWindow::renderTargetProblem(const QString& path)
{
    if (NulInPath::holds(path))
        return NulInPath::refusal(path);
    const QFileInfo target(path);
    if (target.isDir())
        return QStringLiteral("%1 is a folder").arg(target.absoluteFilePath());
    // The folder as the path names it: "sub/.." is taken by the system after
    // the link "sub", as the writer takes it, not cleaned away as text.
    const QFileInfo folder(target.path());
    if (!folder.isDir())
        return QStringLiteral("the folder %1 does not exist").arg(folder.absoluteFilePath());
    if (!folder.isWritable())
        return QStringLiteral("the folder %1 is not writable").arg(folder.absoluteFilePath());
    return {};
}

bool MainWindow::renderPlaylistCommand(const QString& path)
{
    if (!viewedPlaylist || viewedPlaylist->rowCount() == 0) {
        appendLog(QStringLiteral("renderplaylist: the playlist is empty"));
        return false;
    }
    if (AudioRender::isRendering()) {
        appendLog(QStringLiteral("renderplaylist: ") + renderBusyText);
        return false;
    }
    if (const QString problem = renderTargetProblem(path); !problem.isEmpty()) {
        appendLog(QStringLiteral("renderplaylist: ") + problem);
        return false;
    }

    const QList<Track> tracks = viewedPlaylist->tracks();
    AudioRender render;
    connect(&render, &AudioRender::logMessage, this, &MainWindow::appendLog);
    const bool written = render.renderPlaylist(tracks, path, 0, AudioRender::defaultBitrateKbps);
    appendLog(written ? QStringLiteral("renderplaylist: wrote ") + path : QStringLiteral("renderplaylist: render failed"));
    return written;
}

void MainWindow::openRenderDialog()
{
    if (!viewedPlaylist || viewedPlaylist->rowCount() == 0) {
        QMessageBox::information(this, renderTitle, QStringLiteral("The playlist is empty."));
        return;
    }
    const CrossfadeSettings crossfade = CrossfadeSettings::load();
    RenderDialog dialog(AudioRender::encoderAvailable(), crossfade.crossfadeEnabled ? crossfade.mixPointMs : 0, this);
    connect(&dialog, &RenderDialog::renderRequested, this, [this, &dialog] { renderPlaylistTo(&dialog); });
    dialog.exec();
}

void MainWindow::renderPlaylistTo(RenderDialog* dialog)
{
    if (AudioRender::isRendering()) {
        appendLog(QStringLiteral("Render: ") + renderBusyText);
        dialog->setStatus(QStringLiteral("Another render is still running; try again when it has finished."));
        return;
    }
    const QString extension = dialog->formatExtension();
    const QString filter = extension == QLatin1String("mp3") ? QStringLiteral("MP3 (*.mp3)") : QStringLiteral("WAV (*.wav)");
    const QString chosen = QFileDialog::getSaveFileName(dialog, QStringLiteral("Render playlist to"), QString(), filter);
    if (chosen.isEmpty())
        return;
    const QString path = AudioRender::withFormatSuffix(chosen, extension);

    // Checked before anything is decoded, so a long render never ends on
    // a folder it could not have written to.
    if (const QString problem = renderTargetProblem(path); !problem.isEmpty()) {
        appendLog(QStringLiteral("Render: ") + problem);
        dialog->setStatus(QStringLiteral("Render failed - see the log."));
        PlainMessageBox::warning(dialog, renderTitle, QStringLiteral("Cannot write %1: %2.").arg(fileNameOf(path), problem));
        return;
    }
    if (const QString refused = RenderTarget::problem(path); !refused.isEmpty()) {
        appendLog(QStringLiteral("Render: refused %1: %2").arg(path, refused));
        dialog->setStatus(QStringLiteral("Render failed - see the log."));
        PlainMessageBox::warning(dialog, renderTitle, QStringLiteral("Cannot write %1: %2.").arg(fileNameOf(path), refused));
        return;
    }

    const QList<Track> tracks = viewedPlaylist ? viewedPlaylist->tracks() : QList<Track>();
    if (tracks.isEmpty()) {
        appendLog(QStringLiteral("Render: the playlist is empty"));
        dialog->setStatus(QStringLiteral("Render failed - see the log."));
        return;
    }

    AudioRender render;
    connect(&render, &AudioRender::logMessage, this, &MainWindow::appendLog);
    connect(&render, &AudioRender::progress, dialog, &RenderDialog::onRenderProgress);
    dialog->setRendering(true);
    const bool written = render.renderPlaylist(tracks, path, dialog->crossfadeMs(), dialog->bitrateKbps());
    dialog->setRendering(false);

    dialog->setStatus(written ? QStringLiteral("Finished.") : QStringLiteral("Render failed - see the log."));
    if (written)
        PlainMessageBox::information(dialog, renderTitle, QStringLiteral("Done: ") + fileNameOf(path));
}

void MainWindow::normalizePlaylist()
{
    if (!viewedPlaylist || viewedPlaylist->rowCount() == 0) {
        QMessageBox::information(this, QStringLiteral("Normalize"), QStringLiteral("The playlist is empty."));
        return;
    }
    // Taken once: rows edited meanwhile do not change what is analysed.
    const QStringList files = AudioRender::measurableFiles(viewedPlaylist->tracks());
    if (files.isEmpty())
        return;

    QProgressDialog progress(QStringLiteral("Analysing loudness (EBU R128)..."), QStringLiteral("Cancel"), 0,
                             int(files.size()), this);
    // Its one label names each file: a name that looks like markup is shown
    // as written.
    if (auto* label = progress.findChild<QLabel*>())
        label->setTextFormat(Qt::PlainText);
    progress.setWindowTitle(QStringLiteral("Normalize"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(0);

    AudioRender render;
    connect(&render, &AudioRender::logMessage, this, &MainWindow::appendLog);
    int handled = 0;
    for (const QString& file : files) {
        if (progress.wasCanceled())
            break;
        // One line, whatever line breaks the file's name holds.
        progress.setLabelText(QStringLiteral("Analysing ") + OneLine::shown(fileNameOf(file)));
        progress.setValue(handled);
        QCoreApplication::processEvents();
        render.normalizeFile(file, AudioRender::normalizeTargetLufs);
        ++handled;
    }
    progress.setValue(progress.maximum());
    appendLog(QStringLiteral("Normalize: processed %1 track(s)").arg(handled));
}
