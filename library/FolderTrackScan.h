#pragma once

#include "Track.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// Reads the audio files of a folder tree with their tags without holding up
// the thread that asked: the walk (FolderScan, recursive) and the tag reads
// run on a worker thread, and the tracks come back in batches, in the order
// of the walk, so a list can grow while the scan runs.
//
// The object lives on the thread that creates it (the GUI thread of the
// search panel), which receives batchRead and finished. Only the folder
// path goes to the worker and only finished batches of tracks come back,
// as results of a QFuture. The rule to know: once cancel() has been called
// or the object is gone, nothing of the scan arrives any more, not even a
// batch the worker had already handed over; the worker itself stops at the
// next file.
class FolderTrackScan : public QObject
{
    Q_OBJECT

public:
    // A batch is handed over when it holds this many tracks, or earlier when
    // batchIntervalMs have passed since the last one (slow disks, shares).
    static constexpr int batchSize = 200;
    static constexpr int batchIntervalMs = 250;

    // Fills a track from one file, on the worker thread: MusicLibrary::readTags
    // in the program. A test gives one that holds the worker, to choose
    // where the scan stands when it acts.
    using TagReader = std::function<bool(const QString& path, Track& track)>;

    FolderTrackScan(const QString& folder, TagReader readTags, QObject* parent = nullptr);
    ~FolderTrackScan() override;

    QString folder() const { return m_folder; }
    bool isRunning() const { return m_running; }

    void start();
    void cancel();

signals:
    void batchRead(const QList<Track>& tracks);
    // The walk reached its end; `tracks` is the number of tracks handed over.
    void finished(int tracks);

private:
    void takeResults();
    void onWorkerFinished();

    QString m_folder;
    TagReader m_readTags;
    bool m_running = false;
    int m_handedOver = 0;  // batches
    int m_tracks = 0;      // tracks in them
    QFutureWatcher<QList<Track>> m_watcher;
    // Shared with the worker, which may outlive this object by one file.
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
};
