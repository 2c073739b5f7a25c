#include "FolderImport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent>

FolderImport::FolderImport(const MusicLibrary& library, QObject* parent)
    : QObject(parent), m_library(library)
{
}

FolderImport::~FolderImport()
{
    m_stop->store(true);
}

void FolderImport::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    m_stop->store(true);
}

// The result of a worker, waited for while serving events; nothing when the
// import was cancelled first. Either way the worker has ended on return, so
// nothing of this import runs on after it.
template<typename T>
std::optional<T> FolderImport::await(const QFuture<T>& future)
{
    if (!future.isFinished()) {
        QFutureWatcher<T> watcher;
        QEventLoop loop;
        connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        // A cancel only makes the worker stop early; the loop still waits
        // for it to end.
        if (!future.isFinished())
            loop.exec();
    }
    if (m_cancelled)
        return std::nullopt;
    return future.result();
}

std::optional<QStringList> FolderImport::scan(const QString& folder)
{
    return scan(QStringList{folder}, true);
}

std::optional<QStringList> FolderImport::scan(const QStringList& folders, bool recursive)
{
    if (m_cancelled)
        return std::nullopt;
    const std::shared_ptr<std::atomic_bool> stop = m_stop;
    return await(QtConcurrent::run([folders, recursive, stop] {
        QStringList found;
        for (const QString& folder : folders)
            found += MusicLibrary::scanFolder(folder, recursive, stop.get());
        found.removeDuplicates();
        return found;
    }));
}

QFuture<QList<Track>> FolderImport::readBatch(const QStringList& paths, int first)
{
    const QStringList batch = paths.mid(first, batchSize);
    const std::shared_ptr<std::atomic_bool> stop = m_stop;
    return QtConcurrent::run([batch, stop] { return MusicLibrary::readFiles(batch, stop.get()); });
}

int FolderImport::addInBatches(const QStringList& paths)
{
    const int total = int(paths.size());
    int stored = 0;
    if (total == 0 || m_cancelled)
        return 0;

    QFuture<QList<Track>> reading = readBatch(paths, 0);
    for (int first = 0; first < total; first += batchSize) {
        const std::optional<QList<Track>> read = await(reading);
        if (!read)
            return stored;  // the batch in progress is dropped whole
        const int next = first + batchSize;
        if (next < total)
            reading = readBatch(paths, next);
        stored += m_library.addTracks(*read);
        emit batchStored(qMin(next, total), total);
        // Lets a progress dialog repaint and its Cancel button work.
        QCoreApplication::processEvents();
        if (m_cancelled) {
            // The batch read ahead is not stored; its worker stops early.
            if (next < total)
                await(reading);
            return stored;
        }
    }
    return stored;
}
