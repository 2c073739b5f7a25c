#pragma once

#include "MusicLibrary.h"

#include <QFuture>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

// Adds the audio files of a folder tree to one library without holding up
// the event loop: the tree is listed on a worker thread, the tags of each
// batch of 50 files are read on a worker thread (the next batch while the
// previous one is stored), and each batch is stored in the calling thread in
// one transaction. While it waits it serves events, so timers, scheduled
// events, remote requests and progress dialogs go on.
//
// The rule to know: cancel() keeps every batch already stored and drops the
// batch in progress whole; the calls return once their worker has ended.
class FolderImport : public QObject
{
    Q_OBJECT

public:
    static constexpr int batchSize = 50;

    // Works on its own copy of the handle, so the caller may open another
    // library meanwhile.
    explicit FolderImport(const MusicLibrary& library, QObject* parent = nullptr);
    ~FolderImport() override;

    // The audio files of the folder and all its subfolders, or nothing
    // when cancelled.
    std::optional<QStringList> scan(const QString& folder);

    // The audio files of each folder in turn, with or without their
    // subfolders; a file reached from two of them is listed once.
    std::optional<QStringList> scan(const QStringList& folders, bool recursive);

    // Stores the files in batches, in list order; returns the number of
    // tracks stored. Emits batchStored after each batch.
    int addInBatches(const QStringList& paths);

    bool wasCancelled() const { return m_cancelled; }

public slots:
    // Ends the running scan or batch loop; later calls do nothing either.
    void cancel();

signals:
    // A batch was stored: `done` files of `total` have been handled.
    void batchStored(int done, int total);

private:
    template<typename T>
    std::optional<T> await(const QFuture<T>& future);
    QFuture<QList<Track>> readBatch(const QStringList& paths, int first);

    MusicLibrary m_library;
    bool m_cancelled = false;
    // Shared with the workers, which may outlive a wait that was cancelled.
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
};
