#pragma once

#include "GenerationPlan.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>

class QSqlDatabase;

// Reads the pool of one library for a generation run on the calling thread
// (a worker), over a read-only connection of its own: the library's own
// connection belongs to the GUI thread, and the database's write-ahead log
// lets this read run while the program writes. Several libraries may be
// read at once, each on its own thread.
//
// The rule a reader must know: a pool holds what MusicLibrary::search with a
// blank text gives for the library, in the same order, less streams and
// tracks whose stored parameters do not allow them at the given moment; each
// track's parameters come with its row, read once.
class LibraryPoolReader
{
public:
    explicit LibraryPoolReader(QString databaseFile);

    // Stops reading at the next row when the flag turns true.
    void setCancelFlag(const std::atomic_bool* cancel);

    // The library's playable tracks at `moment`. A library that does not
    // exist, or a database that cannot be read (logged), gives none.
    QList<PoolTrack> read(const QString& libraryName, const QDateTime& moment) const;

private:
    bool cancelled() const;
    QList<PoolTrack> readFrom(QSqlDatabase& db, const QString& libraryName, const QDateTime& moment) const;

    QString m_databaseFile;
    const std::atomic_bool* m_cancel = nullptr;
};
