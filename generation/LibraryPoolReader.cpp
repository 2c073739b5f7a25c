/*
 * Builds the list of playable tracks of one library from the SQLite file. read() opens a
 * separately named connection and hands it to readFrom(), which walks the rows once and filters
 * them. Failures are logged and give an empty list, which a caller cannot tell from an empty
 * library. A cancelled read returns the tracks gathered so far, so the caller has to check the
 * flag before using them.
 */
#include "LibraryPoolReader.h"

#include "LibraryLog.h"
#include "TrackParams.h"
#include "TrackRowReader.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// The rows and order of MusicLibrary::search with a blank text, each with its
// stored parameters (NULL when the track has none).
const QString poolSql = QStringLiteral(
    "SELECT t.*, p.params AS ov_params FROM tracks t LEFT JOIN track_params p ON p.filepath = t.filepath "
    "WHERE t.library=? ORDER BY t.artist COLLATE NOCASE, t.title COLLATE NOCASE");

// Every connection needs its own name: libraries are read side by side.
QString newConnectionName()
{
    // One counter for the whole process, raised atomically, so threads never share a name; adding
    // a connection under a name in use would replace the existing one.
    static std::atomic_int counter{0};
    return QStringLiteral("ov_generation_%1").arg(++counter);
}

void reportFailure(const QString& what, const QSqlError& error)
{
    qCWarning(lcLibrary).noquote() << QStringLiteral("Playlist generator: cannot %1 - %2").arg(what, error.text());
}

// The stored record, or the defaults for a track without one; `damaged`
// counts records that are no JSON object.
TrackParams paramsOf(const QVariant& stored, int& damaged)
{
    if (stored.isNull())
        return {};
    // Text that does not parse gives a null document, so broken syntax and a JSON array are both
    // counted as damaged.
    const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8());
    if (document.isObject())
        return TrackParams::fromJson(document.object());
    ++damaged;
    return {};
}

}  // namespace

LibraryPoolReader::LibraryPoolReader(QString databaseFile)
    : m_databaseFile(std::move(databaseFile))
{
}

void LibraryPoolReader::setCancelFlag(const std::atomic_bool* cancel)
{
    m_cancel = cancel;
}

bool LibraryPoolReader::cancelled() const
{
    // Without a flag a read is never cancelled. Relaxed order is enough because no other data is
    // read on the strength of the flag.
    return m_cancel && m_cancel->load(std::memory_order_relaxed);
}

QList<PoolTrack> LibraryPoolReader::read(const QString& libraryName, const QDateTime& moment) const
{
    QList<PoolTrack> pool;
    if (!QFileInfo::exists(m_databaseFile)) {
        qCWarning(lcLibrary).noquote() << "Playlist generator: no library database at" << m_databaseFile;
        return pool;
    }
    const QString connectionName = newConnectionName();
    {
        // The inner block destroys db before removeDatabase() runs below; Qt requires that no
        // database object or query still uses a connection being removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(m_databaseFile);
        // A locked database is waited for up to 5000 ms before the call fails.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (db.open())
            pool = readFrom(db, libraryName, moment);
        else
            reportFailure(QStringLiteral("open %1").arg(m_databaseFile), db.lastError());
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
    return pool;
}

QList<PoolTrack> LibraryPoolReader::readFrom(QSqlDatabase& db, const QString& libraryName,
                                             const QDateTime& moment) const
{
    QList<PoolTrack> pool;
    QSqlQuery query(db);
    // Rows already passed need not be cached; in return the query can only be stepped with next().
    query.setForwardOnly(true);
    query.prepare(poolSql);
    query.addBindValue(libraryName.trimmed());
    if (!query.exec()) {
        reportFailure(QStringLiteral("read the library %1").arg(libraryName), query.lastError());
        return pool;
    }
    const TrackRowReader reader(query.record());
    const int paramsColumn = query.record().indexOf(QStringLiteral("ov_params"));
    int damaged = 0;
    while (query.next() && !cancelled()) {
        Track track = reader.read(query);
        // Skipped before the parameters are parsed, so a stream's damaged record is not counted.
        if (track.isStream)
            continue;
        const TrackParams params = paramsOf(query.value(paramsColumn), damaged);
        if (TrackParams::allowedAt(params, moment))
            pool << PoolTrack{std::move(track), params.tags, params.rating};
    }
    if (damaged > 0)
        qCWarning(lcLibrary).noquote()
            << QStringLiteral("Playlist generator: %1 stored track parameter records of the library %2 are not "
                              "JSON objects; their tracks use the defaults")
                   .arg(damaged)
                   .arg(libraryName);
    return pool;
}
