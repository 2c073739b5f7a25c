#include "FolderTrackScan.h"

#include "FolderScan.h"

#include <QElapsedTimer>
#include <QPromise>
#include <QtConcurrent>

namespace {

// The worker: walks the tree and reads each file's tags, handing tracks
// over in batches. It reads nothing but the folder and the files.
void readFolder(QPromise<QList<Track>>& promise, const QString& folder, const FolderTrackScan::TagReader& readTags,
                std::shared_ptr<std::atomic_bool> stop)
{
    QList<Track> batch;
    QElapsedTimer sinceHandedOver;
    sinceHandedOver.start();
    const auto handOver = [&] {
        if (!batch.isEmpty() && !stop->load())
            promise.addResult(std::exchange(batch, {}));
        sinceHandedOver.restart();
    };
    FolderScan::walk(
        folder, true,
        [&](const QStringList& files) {
            for (const QString& path : files) {
                if (stop->load())
                    return;
                Track track;
                readTags(path, track);
                batch << track;
                if (batch.size() >= FolderTrackScan::batchSize
                    || sinceHandedOver.elapsed() >= FolderTrackScan::batchIntervalMs)
                    handOver();
            }
        },
        stop.get());
    handOver();
}

}  // namespace

FolderTrackScan::FolderTrackScan(const QString& folder, TagReader readTags, QObject* parent)
    : QObject(parent), m_folder(folder), m_readTags(std::move(readTags))
{
    connect(&m_watcher, &QFutureWatcherBase::resultsReadyAt, this, &FolderTrackScan::takeResults);
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &FolderTrackScan::onWorkerFinished);
}

FolderTrackScan::~FolderTrackScan()
{
    cancel();
}

void FolderTrackScan::start()
{
    if (m_running || m_stop->load())
        return;
    m_running = true;
    m_watcher.setFuture(QtConcurrent::run(&readFolder, m_folder, m_readTags, m_stop));
}

void FolderTrackScan::cancel()
{
    m_stop->store(true);
    m_running = false;
    // Whatever the worker handed over and has not been delivered stays
    // where it is.
    m_watcher.disconnect(this);
}

// Hands over every batch not handed over yet, in order. Counting here
// rather than trusting the signal's range keeps the order when a receiver
// runs a nested event loop (a message box) and this is entered again.
void FolderTrackScan::takeResults()
{
    const QFuture<QList<Track>> future = m_watcher.future();
    // A receiver may cancel the scan: then nothing more is handed over.
    while (m_running && m_handedOver < future.resultCount()) {
        const QList<Track> batch = future.resultAt(m_handedOver++);
        m_tracks += int(batch.size());
        emit batchRead(batch);
    }
}

void FolderTrackScan::onWorkerFinished()
{
    takeResults();
    if (!m_running)
        return;
    m_running = false;
    emit finished(m_tracks);
}
