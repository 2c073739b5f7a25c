/*
 * Opens the process's one SQLite connection to library.db and brings its schema up to date at
 * start-up. initialize() gets the connection from database(), lets createSchema() make or upgrade
 * tables, indexes and triggers, then starts the parameter table, the legacy import and the watch
 * on other processes. The schema helpers take no handle: each asks database() for the same named
 * connection. Which upgrade steps run depends on the columns found in `tracks` and on the file's
 * user_version. A failed schema statement is logged and the start goes on, so success of
 * initialize() says only that the database is open.
 */
#include "MusicLibrary.h"

#include "LibraryLog.h"
#include "TrackParams.h"
#include "TrackParamsNotifier.h"
#include "TrackRowReader.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QVariant>

const QString MusicLibrary::connectionName = QStringLiteral("ov_library");
bool MusicLibrary::ftsAvailable = false;
QString MusicLibrary::fullTextModule = QStringLiteral("fts5");

namespace {

// How long a statement waits for the other program (playout or library
// manager) to release its write lock before it gives up.
constexpr int busyTimeoutMs = 5000;

// The connection's page cache in KiB.
constexpr int pageCacheKiB = 32768;

// The eight indexed columns of the full-text table, in index order.
const QString ftsColumns =
    QStringLiteral("artist, title, album, genre, comment, filename, year, duration_str");

// Given "new." the result is "new.artist, new.title, ..." in index order, ready for a trigger's
// VALUES list. The split looks for a comma and one space, so ftsColumns must keep exactly that
// separator.
QString prefixed(const QString& prefix)
{
    QStringList columns = ftsColumns.split(QStringLiteral(", "));
    for (QString& column : columns)
        column.prepend(prefix);
    return columns.join(QStringLiteral(", "));
}

// Runs one statement on the library connection; a failure is logged with the
// statement and the driver's message and reported as false.
bool run(const QString& sql)
{
    QSqlQuery query(MusicLibrary::database());
    if (query.exec(sql))
        return true;
    qCWarning(lcLibrary).noquote() << "Library database: statement failed:" << sql << "-"
                                   << query.lastError().text();
    return false;
}

// An empty list means the read failed. createSchema() then takes the columns as absent, and SQLite
// refuses each ALTER for a column that exists.
QStringList trackColumns()
{
    QStringList names;
    QSqlQuery query(MusicLibrary::database());
    if (!query.exec(QStringLiteral("PRAGMA table_info(tracks)"))) {
        qCWarning(lcLibrary).noquote() << "Library database: cannot read the columns of tracks -"
                                       << query.lastError().text();
        return names;
    }
    // Field 1 of a table_info row is the column's name; field 0 is its position.
    while (query.next())
        names << query.value(1).toString();
    return names;
}

// A new SQLite file also reports 0, so a failed read is handled like a new database: the full-text
// index is dropped and built again.
int userVersion()
{
    QSqlQuery query(MusicLibrary::database());
    if (query.exec(QStringLiteral("PRAGMA user_version")) && query.next())
        return query.value(0).toInt();
    return 0;
}

bool tableExists(const QString& name)
{
    QSqlQuery query(MusicLibrary::database());
    query.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"));
    query.addBindValue(name);
    return query.exec() && query.next();
}

// Local time to the second, without a UTC offset, as in "2024-05-01T13:45:00".
QString nowIso()
{
    return QDateTime::currentDateTime().toString(Qt::ISODate);
}

// IF NOT EXISTS leaves an older `tracks` table as it is, so a column added here needs its own
// upgrade step in createSchema() to reach existing databases.
void createTables()
{
    run(QStringLiteral("CREATE TABLE IF NOT EXISTS libraries (name TEXT PRIMARY KEY)"));
    run(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS tracks ("
        "id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "library TEXT NOT NULL, "
        "filepath TEXT, "
        "filename TEXT DEFAULT '', "
        "artist TEXT, title TEXT, album TEXT, genre TEXT, comment TEXT, "
        "year INTEGER DEFAULT 0, "
        "duration_ms INTEGER DEFAULT 0, "
        "duration_str TEXT DEFAULT '', "
        "play_count INTEGER DEFAULT 0, "
        "last_played TEXT DEFAULT '', "
        "date_added TEXT DEFAULT '', "
        "category TEXT DEFAULT 'Foreign', "
        "is_stream INTEGER DEFAULT 0, "
        "stream_limit_ms INTEGER DEFAULT 0)"));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tracks_lib ON tracks(library)"));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tracks_artist ON tracks(library, artist)"));
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tracks_title ON tracks(library, title)"));
    // Play counts, lengths and the removal of missing files find their rows
    // by path; without it each of them reads the whole table.
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tracks_filepath ON tracks(filepath)"));
    // Listings come in artist and title order; this gives it without sorting
    // a whole library on every search.
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tracks_order ON tracks("
                       "library, artist COLLATE NOCASE, title COLLATE NOCASE)"));
    // The library window asks for the files without a length on every
    // refresh; this keeps that question cheap in a large library.
    run(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_tracks_unsized ON tracks(library) "
                       "WHERE is_stream=0 AND (duration_ms<1 OR duration_ms IS NULL)"));
}

// Integer division does the formatting: 215000 ms gives 215000 / 60000 = 3 and 215 % 60 = 35, so
// "3:35". Hours are not split off: 3725000 ms becomes "62:05".
void addDurationText()
{
    if (!run(QStringLiteral("ALTER TABLE tracks ADD COLUMN duration_str TEXT DEFAULT ''")))
        return;
    run(QStringLiteral("UPDATE tracks SET duration_str = "
                       "printf('%d:%02d', duration_ms / 60000, (duration_ms / 1000) % 60)"));
}

void addPlayStatistics()
{
    run(QStringLiteral("ALTER TABLE tracks ADD COLUMN play_count INTEGER DEFAULT 0"));
    run(QStringLiteral("ALTER TABLE tracks ADD COLUMN last_played TEXT DEFAULT ''"));
    run(QStringLiteral("ALTER TABLE tracks ADD COLUMN date_added TEXT DEFAULT ''"));

    QSqlQuery query(MusicLibrary::database());
    // The ALTER gives existing rows the default '', so this condition picks exactly the rows that
    // have no date yet.
    query.prepare(QStringLiteral("UPDATE tracks SET date_added = ? WHERE date_added = ''"));
    query.addBindValue(nowIso());
    if (!query.exec())
        qCWarning(lcLibrary).noquote() << "Library database: cannot date the existing tracks -"
                                       << query.lastError().text();
}

void addFileNames()
{
    if (!run(QStringLiteral("ALTER TABLE tracks ADD COLUMN filename TEXT DEFAULT ''")))
        return;

    // One transaction around the loop; otherwise each UPDATE would be committed separately, which
    // is slow on a large library.
    QSqlDatabase db = MusicLibrary::database();
    db.transaction();
    QSqlQuery rows(db);
    // Rows are read once from first to last, so Qt need not cache those already passed.
    rows.setForwardOnly(true);
    if (!rows.exec(QStringLiteral("SELECT id, filepath FROM tracks")))
        qCWarning(lcLibrary).noquote() << "Library database: cannot read the track paths -"
                                       << rows.lastError().text();
    QSqlQuery update(db);
    update.prepare(QStringLiteral("UPDATE tracks SET filename = ? WHERE id = ?"));
    while (rows.next()) {
        update.addBindValue(QFileInfo(rows.value(1).toString()).fileName());
        update.addBindValue(rows.value(0));
        if (!update.exec())
            qCWarning(lcLibrary).noquote() << "Library database: cannot store a file name -"
                                           << update.lastError().text();
    }
    db.commit();
}

// The triggers go before the table they write to: a trigger left without tracks_fts would make the
// writes to `tracks` that fire it fail.
void dropFullText()
{
    run(QStringLiteral("DROP TRIGGER IF EXISTS tracks_ai"));
    run(QStringLiteral("DROP TRIGGER IF EXISTS tracks_ad"));
    run(QStringLiteral("DROP TRIGGER IF EXISTS tracks_au"));
    run(QStringLiteral("DROP TABLE IF EXISTS tracks_fts"));
}

// With content='tracks' the table stores only the index and fetches the text from `tracks` by id,
// so each name in ftsColumns must also be a column there. False leaves the program running without
// full-text search.
bool createFullTextTable()
{
    const QString sql = QStringLiteral(
                            "CREATE VIRTUAL TABLE IF NOT EXISTS tracks_fts USING %1(%2, "
                            "content='tracks', content_rowid='id')")
                            .arg(MusicLibrary::fullTextModule, ftsColumns);
    QSqlQuery query(MusicLibrary::database());
    if (query.exec(sql))
        return true;
    qCWarning(lcLibrary).noquote()
        << "Library database: full-text search is not available, searching without it -"
        << query.lastError().text();
    return false;
}

// SQLite does not keep an external-content index in step by itself; these triggers do.
void createFullTextTriggers()
{
    const QString insertNew = QStringLiteral("INSERT INTO tracks_fts(rowid, %1) VALUES (new.id, %2);")
                                  .arg(ftsColumns, prefixed(QStringLiteral("new.")));
    // Writing 'delete' into the column named like the table is an FTS5 command. It needs the
    // values exactly as they were indexed, hence all eight old ones; differing values would leave
    // stale terms behind.
    const QString deleteOld =
        QStringLiteral("INSERT INTO tracks_fts(tracks_fts, rowid, %1) VALUES ('delete', old.id, %2);")
            .arg(ftsColumns, prefixed(QStringLiteral("old.")));

    run(QStringLiteral("CREATE TRIGGER IF NOT EXISTS tracks_ai AFTER INSERT ON tracks BEGIN %1 END")
            .arg(insertNew));
    run(QStringLiteral("CREATE TRIGGER IF NOT EXISTS tracks_ad AFTER DELETE ON tracks BEGIN %1 END")
            .arg(deleteOld));
    // Old terms are removed before the new ones are added under the same id. No column list is
    // given, so an update of play_count alone also reindexes the row.
    run(QStringLiteral("CREATE TRIGGER IF NOT EXISTS tracks_au AFTER UPDATE ON tracks BEGIN %1 %2 END")
            .arg(deleteOld, insertNew));
}

}  // namespace

// Only works out the path; database() creates the folder.
QString MusicLibrary::databaseFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.ondiravox");
    return folder;
}

// These names must match the file database() opens. SQLite appends the suffixes itself, and not
// all of the files need exist at a given time.
QStringList MusicLibrary::databaseFiles()
{
    const QString database = databaseFolder() + QStringLiteral("/library.db");
    return {database, database + QStringLiteral("-wal"), database + QStringLiteral("-shm"),
            database + QStringLiteral("-journal")};
}

QSqlDatabase MusicLibrary::database()
{
    // This also ends what would be a recursion: run() below calls database() again, and by then
    // the name is registered. After a failed open, Qt tries to open the connection again here.
    if (QSqlDatabase::contains(connectionName))
        return QSqlDatabase::database(connectionName);

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    const QString folder = databaseFolder();
    if (!QDir().mkpath(folder))
        qCWarning(lcLibrary).noquote() << "Library database: cannot create the folder" << folder;
    db.setDatabaseName(folder + QStringLiteral("/library.db"));
    // Connect options are applied by open(), so they must be set before it.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs));
    if (!db.open()) {
        qCWarning(lcLibrary).noquote() << "Library database: cannot open" << db.databaseName()
                                       << "-" << db.lastError().text();
        return db;
    }
    // Room for the pages a search of a large library reads again and again
    // (SQLite's default is 2 MiB).
    run(QStringLiteral("PRAGMA cache_size=-%1").arg(pageCacheKiB));
    return db;
}

bool MusicLibrary::initialize()
{
    QSqlDatabase db = database();
    if (!db.isOpen())
        return false;
    // The import stores its rows through the tables made here, and the triggers, where present,
    // index them as they arrive.
    createSchema();
    // The per-track parameter table is made before the import.
    TrackParams::ensureTable();
    importLegacyJson();
    // The other program may change parameters on the same file meanwhile.
    TrackParamsNotifier::instance()->watchOtherProcesses();
    return true;
}

// Runs at each start, so every step must be harmless on a schema that is already current.
void MusicLibrary::createSchema()
{
    // With a write-ahead log, one program can go on reading while the other writes.
    run(QStringLiteral("PRAGMA journal_mode=WAL"));
    createTables();

    QStringList columns = trackColumns();
    const bool hadFileName = columns.contains(QStringLiteral("filename"));
    if (!columns.contains(QStringLiteral("duration_str")))
        addDurationText();
    columns = trackColumns();
    if (!columns.contains(QStringLiteral("play_count")))
        addPlayStatistics();
    if (!hadFileName)
        addFileNames();

    // The full-text part follows the column upgrades because its index reads filename and
    // duration_str. Versions 0 to 2, a new file included, have their index made afresh.
    const int version = userVersion();
    const bool upgrading = version <= 2;
    if (upgrading)
        dropFullText();

    // A table that is new now has indexed nothing yet: fill it, or the update
    // and delete triggers would later fail on the rows it never saw.
    const bool fullTextWasThere = tableExists(QStringLiteral("tracks_fts"));
    ftsAvailable = createFullTextTable();
    if (ftsAvailable) {
        createFullTextTriggers();
        // At version 3 with the table present the rebuild is skipped; at version 3 without it, say
        // after earlier starts on an SQLite without the module, the existing tracks are indexed
        // now.
        if (upgrading || !fullTextWasThere)
            run(QStringLiteral("INSERT INTO tracks_fts(tracks_fts) VALUES('rebuild')"));
    }

    // Written last: if the program ends before this, the version stays at 2 or less and the next
    // start repeats the drop and rebuild.
    if (upgrading)
        run(QStringLiteral("PRAGMA user_version=%1").arg(3));
}

// The query must stand on a valid row. The reader is built from the record anew on each call, a
// cost that a loop over many rows pays every time.
Track MusicLibrary::trackFromRow(const QSqlQuery& query)
{
    return TrackRowReader(query.record()).read(query);
}
