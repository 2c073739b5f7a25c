// The music library window's operations that change the open library:
// adding files, a folder tree and online streams, and removing the tracks
// whose files are gone. Each refreshes the table and announces the change.

#include "MusicLibraryDialog.h"

#include "FolderImport.h"
#include "MissingFiles.h"
#include "OnlineStreamDialog.h"
#include "PlainMessageBox.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QtConcurrent>

namespace {

// How many gone folders the removal question lists by name.
constexpr int foldersListed = 10;

// Marks the window busy for one operation, so that a second one cannot
// start while the first serves events.
class BusyScope
{
public:
    // Inside the body the name means the parameter, which is the same flag as the member
    // reference. The flag is set without being tested, so callers check m_busy first; a nested
    // scope would clear it while the outer operation still runs.
    explicit BusyScope(bool& busy) : busy(busy) { busy = true; }
    ~BusyScope() { busy = false; }
    Q_DISABLE_COPY_MOVE(BusyScope)

private:
    bool& busy;
};

// A progress dialog modal to the window and shown at once.
void showModal(QProgressDialog& progress)
{
    progress.setWindowModality(Qt::WindowModal);
    // Without this, Qt holds the dialog back until it judges the work long enough to be worth
    // showing.
    progress.setMinimumDuration(0);
    // Left on, these two would reset and hide the dialog once its value reaches the maximum. Here
    // it stays until the caller's local object is destroyed.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setValue(0);
    progress.show();
}

// An empty folder "/music/old" with one track gives "/music/old — empty, 1 track"; with three
// tracks the line ends in "3 tracks".
QString folderLine(const MissingFiles::Folder& folder)
{
    return QStringLiteral("%1 \u2014 %2, %3 track%4")
        .arg(QDir::toNativeSeparators(folder.path),
             folder.empty ? QStringLiteral("empty") : QStringLiteral("not found"))
        .arg(folder.tracks)
        .arg(folder.tracks == 1 ? QString() : QStringLiteral("s"));
}

}  // namespace

void MusicLibraryDialog::addFiles()
{
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Add files to library"), QString(),
        QStringLiteral("Audio files (*.mp3 *.wav *.ogg *.flac *.m4a *.aac *.opus *.wma);;All files (*)"));
    // A cancelled picker gives an empty list; the table and the status line are then left as they
    // were.
    if (paths.isEmpty())
        return;
    addFilePaths(paths);
}

void MusicLibraryDialog::addFilePaths(const QStringList& paths)
{
    // The busy test sits here and not in addFiles(), so it also covers callers that bring their
    // own paths, and it runs after the picker has closed.
    if (m_busy || paths.isEmpty())
        return;
    // The status reports the library's own count, which need not equal the number of paths passed
    // in.
    const int added = m_library.addFiles(paths);
    refreshTable();
    emit librariesChanged();
    setStatus(QStringLiteral("Added %1 file(s)").arg(added));
}

void MusicLibraryDialog::addFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Add folder to library"), QString(),
                                                             QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    addFolderTree(folder);
}

void MusicLibraryDialog::addFolderTree(const QString& folder)
{
    if (m_busy || folder.isEmpty())
        return;
    // Held across both the scan and the adding, and released by the destructor on each of the
    // returns below.
    BusyScope busy(m_busy);

    const std::optional<QStringList> files = scanWithProgress(folder);
    // No value means cancelled, while an empty list means a finished scan that found nothing; the
    // two get different messages.
    if (!files) {
        setStatus(QStringLiteral("Folder scan cancelled"));
        return;
    }
    if (files->isEmpty()) {
        setStatus(QStringLiteral("No audio files found in folder"));
        return;
    }
    // Cancelling this second step has no branch of its own: whatever count comes back is reported,
    // and the table is refreshed for what was stored.
    const int added = addInBatchesWithProgress(*files);
    refreshTable();
    emit librariesChanged();
    setStatus(QStringLiteral("Added %1 file(s) from folder").arg(added));
}

std::optional<QStringList> MusicLibraryDialog::scanWithProgress(const QString& folder)
{
    // Declared before the dialog, so the dialog is destroyed first and cannot signal an importer
    // that is already gone.
    FolderImport import(m_library, this);
    // A range of 0 to 0 makes Qt show a busy indicator, since the number of files is not known
    // yet.
    QProgressDialog progress(QStringLiteral("Scanning folder\u2026"), QStringLiteral("Cancel"), 0, 0, this);
    progress.setObjectName(QStringLiteral("scanProgress"));
    connect(&progress, &QProgressDialog::canceled, &import, &FolderImport::cancel);
    showModal(progress);
    return import.scan(folder);
}

int MusicLibraryDialog::addInBatchesWithProgress(const QStringList& paths)
{
    const int total = int(paths.size());
    FolderImport import(m_library, this);
    QProgressDialog progress(QStringLiteral("Adding files to library\u2026"), QStringLiteral("Cancel"), 0, total,
                             this);
    progress.setObjectName(QStringLiteral("addProgress"));
    connect(&progress, &QProgressDialog::canceled, &import, &FolderImport::cancel);
    // The dialog is the context object, so the connection ends with it and the captured reference
    // cannot outlive it. With 200 of 1000 files stored the label ends in "(200 / 1000)".
    connect(&import, &FolderImport::batchStored, &progress, [&progress](int done, int all) {
        // On a modal progress dialog setValue() also processes pending events, which lets a click
        // on Cancel through between batches.
        progress.setValue(done);
        progress.setLabelText(QStringLiteral("Adding files to library\u2026  (%1 / %2)").arg(done).arg(all));
    });
    showModal(progress);
    const int added = import.addInBatches(paths);
    progress.setValue(total);
    return added;
}

void MusicLibraryDialog::addStream()
{
    streamDialog(Track());
}

// The track is read again after the dialog closes, so the reference must stay valid while the
// dialog is open.
void MusicLibraryDialog::editStream(const Track& existing)
{
    streamDialog(existing);
}

void MusicLibraryDialog::streamDialog(const Track& existing)
{
    if (m_busy)
        return;
    OnlineStreamDialog dialog(existing, this);
    // The URL comes back trimmed, so one made of blanks counts as empty and is dropped without a
    // message, like a cancel.
    if (dialog.exec() != QDialog::Accepted || dialog.url().isEmpty())
        return;
    if (dialog.isEditing()) {
        // The old address identifies the stream to change, because the dialog may return a
        // different URL.
        m_library.updateStream(existing.filePath, dialog.name(), dialog.url());
        refreshTable();
        emit librariesChanged();
        setStatus(QStringLiteral("Stream updated"));
    } else {
        m_library.addStream(dialog.name(), dialog.url());
        refreshTable();
        emit librariesChanged();
        setStatus(QStringLiteral("Added online stream"));
    }
}

// Works in four steps: copy the paths, look for them on a worker while a local event loop serves
// the window, ask, then remove. A cancel or a refusal leaves before the library is touched.
void MusicLibraryDialog::verifyLibrary()
{
    if (m_busy)
        return;
    BusyScope busy(m_busy);

    // The files are looked for on a worker thread: a library on a network
    // share can take long, and the window must stay responsive meanwhile.
    const QStringList paths = m_library.filePaths();
    // Shared with the task, so the flag lives as long as the worker may read it.
    auto stop = std::make_shared<std::atomic_bool>(false);
    // The task gets its own copy of the path list and so does not touch m_library from the worker
    // thread.
    QFuture<MissingFiles> checking = QtConcurrent::run([paths, stop] { return MissingFiles::find(paths, stop.get()); });
    {
        QProgressDialog progress(QStringLiteral("Checking files\u2026"), QStringLiteral("Cancel"), 0, 0, this);
        progress.setObjectName(QStringLiteral("verifyProgress"));
        showModal(progress);
        QFutureWatcher<MissingFiles> watcher;
        QEventLoop loop;
        // Connected before setFuture(), so that the finished signal of a quick task is not missed.
        connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        // Cancel just raises the flag. The loop goes on until the worker has noticed it and
        // finished.
        connect(&progress, &QProgressDialog::canceled, &loop, [&] { stop->store(true); });
        watcher.setFuture(checking);
        // A task that ends between this test and exec() is still noticed: the watcher delivers its
        // signal through the event loop.
        if (!checking.isFinished())
            loop.exec();
    }
    // Tested before the result is read, so a list cut short by a cancel is not used for removal. A
    // cancel that comes just as the check ends counts too.
    if (stop->load()) {
        setStatus(QStringLiteral("Verification cancelled"));
        return;
    }

    const MissingFiles missing = checking.result();
    // With nothing missing there is no question; removal then runs on an empty list and the last
    // message says that all files are present.
    if (!missing.paths.isEmpty() && !confirmRemoval(missing))
        return;
    // Treated as all or nothing: on false the count is 0 and the warning says the library is
    // unchanged.
    const bool removedAll = m_library.removeFiles(missing.paths);
    const int removed = removedAll ? int(missing.paths.size()) : 0;
    refreshTable();
    emit librariesChanged();
    if (!removedAll) {
        QMessageBox::warning(this, QStringLiteral("Verify library"),
                             QStringLiteral("The missing files could not be removed; the library is unchanged."),
                             QMessageBox::Ok);
        return;
    }
    QMessageBox::information(this, QStringLiteral("Verify library"),
                             removed > 0 ? QStringLiteral("Removed %1 missing file(s).").arg(removed)
                                         : QStringLiteral("All files present. Nothing removed."),
                             QMessageBox::Ok);
}

bool MusicLibraryDialog::confirmRemoval(const MissingFiles& missing)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Verify library"),
                    QStringLiteral("Remove %1 missing file(s) from the library \"%2\"?")
                        .arg(missing.paths.size())
                        .arg(m_library.name),
                    QMessageBox::Yes | QMessageBox::No, this);
    // Pressing Enter by reflex must not remove tracks.
    box.setDefaultButton(QMessageBox::No);
    if (!missing.folders.isEmpty()) {
        QStringList lines;
        // mid() copes with a shorter list. Twelve folders give ten lines and then "… and 2 more
        // folder(s)".
        for (const MissingFiles::Folder& folder : missing.folders.mid(0, foldersListed))
            lines << folderLine(folder);
        if (missing.folders.size() > foldersListed)
            lines << QStringLiteral("\u2026 and %1 more folder(s)").arg(missing.folders.size() - foldersListed);
        // Has to be set before showAsWritten() below, which can reach the label of this text only
        // once it exists.
        box.setInformativeText(
            QStringLiteral("These folders are missing or empty, so a drive or network share may not be "
                           "mounted. Every track in them would be removed:\n\n%1")
                .arg(lines.join(QLatin1Char('\n'))));
    }
    // The folders' names are shown as written.
    PlainMessageBox::showAsWritten(box);
    return box.exec() == QMessageBox::Yes;
}
