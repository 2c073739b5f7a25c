/*
 * Pins down the library database: the schema a new one gets, the upgrade from version 2, and the
 * full-text index with the triggers that keep it in step with the tracks. The cases read SQLite's
 * own tables and write rows with plain SQL, so they see what the database itself does and not what
 * MusicLibrary adds on top. Those about older databases make a state, call restart(), and let
 * initialize() meet it as a new start would. MusicLibrary::fullTextModule and ftsAvailable are
 * static: a case sets the first before initialize() and reads the second after it.
 */
#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

using namespace LibraryTestDatabase;

// The argument is an FTS5 expression and may use prefixes or column filters. It is pasted between
// single quotes, so it must not hold one itself; double quotes are fine. Titles come back in the
// order the tracks were stored.
QStringList fullTextMatches(const QString& match)
{
    return column(QStringLiteral("SELECT t.title FROM tracks t JOIN tracks_fts f ON f.rowid = t.id "
                                 "WHERE tracks_fts MATCH '%1' ORDER BY t.id")
                      .arg(match));
}

// The tracks table as the program's first release (schema version 2) made it.
void buildVersionTwoDatabase()
{
    // Compared with version 3 the tracks lack filename, duration_str, play_count, last_played and
    // date_added, and the index knows only artist and title.
    QVERIFY(exec("CREATE TABLE libraries (name TEXT PRIMARY KEY)"));
    QVERIFY(exec("CREATE TABLE tracks (id INTEGER PRIMARY KEY AUTOINCREMENT, library TEXT NOT NULL, "
                 "filepath TEXT, artist TEXT, title TEXT, album TEXT, genre TEXT, comment TEXT, "
                 "year INTEGER DEFAULT 0, duration_ms INTEGER DEFAULT 0, category TEXT DEFAULT 'Foreign', "
                 "is_stream INTEGER DEFAULT 0, stream_limit_ms INTEGER DEFAULT 0)"));
    QVERIFY(exec("CREATE VIRTUAL TABLE tracks_fts USING fts5(artist, title, content='tracks', content_rowid='id')"));
    // An index with outside content does not follow its table by itself. The trigger has to be
    // there before the rows below are inserted, or they would not be indexed.
    QVERIFY(exec("CREATE TRIGGER tracks_ai AFTER INSERT ON tracks BEGIN "
                 "INSERT INTO tracks_fts(rowid, artist, title) VALUES (new.id, new.artist, new.title); END"));
    QVERIFY(exec("INSERT INTO libraries VALUES ('Music')"));
    // One track with a known length, one without, and one stream whose address ends in a name:
    // each takes a different way through the upgrade.
    QVERIFY(exec("INSERT INTO tracks (library, filepath, artist, title, duration_ms) VALUES "
                 "('Music', '/m/Blue Train.mp3', 'John Coltrane', 'Blue Train', 205000), "
                 "('Music', '/m/So What.flac', 'Miles Davis', 'So What', 0), "
                 "('Music', 'http://radio.example/live', 'Online stream', 'Live', 0)"));
    // This number is how a start recognises the older schema.
    QVERIFY(exec("PRAGMA user_version=2"));
}

}  // namespace

class LibraryDatabaseTest : public QObject
{
    Q_OBJECT

private slots:
    void newDatabaseHasTheFullSchema();
    void fullTextIndexFollowsTheTracks();
    void versionTwoDatabaseIsUpgraded();
    void versionThreeDatabaseIsLeftAsItIs();
    void withoutFullTextTheVersionStillBecomesThree();
    void fullTextTableMadeLaterIndexesOlderRows();
    void trackFromRowReadsColumnsByName();
    void failedOpenIsReported();
};

void LibraryDatabaseTest::newDatabaseHasTheFullSchema()
{
    startFresh("new");
    // Makes sure that the file found two lines later was created by initialize().
    QVERIFY(!QFile::exists(databasePath()));
    QVERIFY(MusicLibrary::initialize());
    QVERIFY(QFile::exists(databasePath()));
    QVERIFY(MusicLibrary::ftsAvailable);
    QCOMPARE(MusicLibrary::database().connectionName(), QStringLiteral("ov_library"));

    QCOMPARE(scalar("PRAGMA user_version").toInt(), 3);
    QCOMPARE(scalar("PRAGMA journal_mode").toString(), QStringLiteral("wal"));

    // The names are listed because SQLite adds tables of its own for the full-text index and for
    // AUTOINCREMENT, which would clutter the result.
    const QStringList tables = column("SELECT name FROM sqlite_master WHERE type='table' "
                                      "AND name IN ('libraries','tracks','tracks_fts') ORDER BY name");
    QCOMPARE(tables, QStringList({"libraries", "tracks", "tracks_fts"}));

    // name, type, default, primary key: exactly the columns of the tracks table.
    QStringList columns;
    // A query of its own, since column() reads one column and five are needed here.
    QSqlQuery info(MusicLibrary::database());
    QVERIFY(info.exec("PRAGMA table_info(tracks)"));
    while (info.next())
        columns << QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(info.value(1).toString(), info.value(2).toString(),
                            info.value(4).isNull() ? QStringLiteral("-") : info.value(4).toString())
                       .arg(info.value(3).toInt())
                       .arg(info.value(5).toInt());
    // The fourth part is the NOT NULL flag: "library TEXT - 1 0" has no default, refuses NULL and
    // is not the key. Defaults appear as SQL text, so an empty string shows as two quotes and "-"
    // means none.
    const QStringList expected = {
        "id INTEGER - 0 1",       "library TEXT - 1 0",        "filepath TEXT - 0 0",
        "filename TEXT '' 0 0",   "artist TEXT - 0 0",         "title TEXT - 0 0",
        "album TEXT - 0 0",       "genre TEXT - 0 0",          "comment TEXT - 0 0",
        "year INTEGER 0 0 0",     "duration_ms INTEGER 0 0 0", "duration_str TEXT '' 0 0",
        "play_count INTEGER 0 0 0", "last_played TEXT '' 0 0", "date_added TEXT '' 0 0",
        "category TEXT 'Foreign' 0 0", "is_stream INTEGER 0 0 0", "stream_limit_ms INTEGER 0 0 0",
    };
    QCOMPARE(columns, expected);
    // The column list does not show AUTOINCREMENT, so the table's SQL is read. It keeps SQLite
    // from giving the id of a deleted track to a new one.
    QVERIFY(scalar("SELECT sql FROM sqlite_master WHERE name='tracks'").toString().contains("AUTOINCREMENT"));

    QCOMPARE(column("PRAGMA table_info(libraries)", 1), QStringList{"name"});
    QCOMPARE(scalar("SELECT pk FROM pragma_table_info('libraries')").toInt(), 1);

    QCOMPARE(column("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='tracks' "
                    "AND name LIKE 'idx_%' ORDER BY name"),
             QStringList({"idx_tracks_artist", "idx_tracks_filepath", "idx_tracks_lib", "idx_tracks_order",
                          "idx_tracks_title", "idx_tracks_unsized"}));
    QCOMPARE(column("SELECT name FROM pragma_index_info('idx_tracks_filepath')"), QStringList{"filepath"});
    // Partial: only the file tracks whose length is still unknown.
    QCOMPARE(column("SELECT name FROM pragma_index_info('idx_tracks_unsized')"), QStringList{"library"});
    QCOMPARE(scalar("SELECT partial FROM pragma_index_list('tracks') WHERE name='idx_tracks_unsized'").toInt(), 1);
    QCOMPARE(column("SELECT name FROM pragma_index_info('idx_tracks_lib')"), QStringList{"library"});
    // The position matters: with library first, the index can find one library's tracks already
    // ordered by artist. The title index works the same way.
    QCOMPARE(column("SELECT name FROM pragma_index_info('idx_tracks_artist') ORDER BY seqno"),
             QStringList({"library", "artist"}));
    QCOMPARE(column("SELECT name FROM pragma_index_info('idx_tracks_title') ORDER BY seqno"),
             QStringList({"library", "title"}));

    QCOMPARE(column("SELECT name FROM pragma_table_info('tracks_fts')"),
             QStringList({"artist", "title", "album", "genre", "comment", "filename", "year", "duration_str"}));
    const QString ftsSql = scalar("SELECT sql FROM sqlite_master WHERE name='tracks_fts'").toString();
    // The index keeps no copy of the text; it refers to the rows of tracks by their id.
    QVERIFY2(ftsSql.contains("fts5") && ftsSql.contains("content='tracks'") && ftsSql.contains("content_rowid='id'"),
             qPrintable(ftsSql));

    QCOMPARE(column("SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
             QStringList({"tracks_ad", "tracks_ai", "tracks_au"}));
    const QString updateTrigger = scalar("SELECT sql FROM sqlite_master WHERE name='tracks_au'").toString();
    QVERIFY(updateTrigger.contains("AFTER UPDATE ON tracks"));
    // An update has to take out the old words before it adds the new ones. FTS5 cannot look up the
    // old text itself, so the trigger must hand it over from the old row.
    QVERIFY(updateTrigger.indexOf("'delete', old.id") < updateTrigger.indexOf("VALUES (new.id"));
}

void LibraryDatabaseTest::fullTextIndexFollowsTheTracks()
{
    startFresh("sync");
    QVERIFY(MusicLibrary::initialize());
    // Plain SQL, so it is the insert trigger that has to put the row into the index.
    QVERIFY(exec("INSERT INTO tracks (library, filepath, filename, artist, title, year, duration_str) VALUES "
                 "('Music', '/m/a.mp3', 'a.mp3', 'Nina Simone', 'Sinnerman', 1965, '10:21')"));
    QCOMPARE(fullTextMatches("sinner*"), QStringList{"Sinnerman"});
    // The prefix limits the search to one column, which shows that the year is indexed as well as
    // the text.
    QCOMPARE(fullTextMatches("year:1965"), QStringList{"Sinnerman"});
    // The file name is split at the dot into "a" and "mp3", so the single letter is a word of its
    // own.
    QCOMPARE(fullTextMatches("filename:a"), QStringList{"Sinnerman"});

    QVERIFY(exec("UPDATE tracks SET title='Feeling Good' WHERE filepath='/m/a.mp3'"));
    // The old title's words must be gone, not just joined by the new ones.
    QVERIFY(fullTextMatches("sinner*").isEmpty());
    QCOMPARE(fullTextMatches("feeling"), QStringList{"Feeling Good"});

    QVERIFY(exec("DELETE FROM tracks"));
    QVERIFY(fullTextMatches("feeling").isEmpty());
    QCOMPARE(scalar("SELECT count(*) FROM tracks_fts").toInt(), 0);
}

void LibraryDatabaseTest::versionTwoDatabaseIsUpgraded()
{
    startFresh("upgrade");
    buildVersionTwoDatabase();
    // A second of slack for stored times without fractions; the dates of the upgraded rows are
    // compared with this below.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    restart();

    QVERIFY(MusicLibrary::initialize());
    QVERIFY(MusicLibrary::ftsAvailable);
    QCOMPARE(scalar("PRAGMA user_version").toInt(), 3);

    // 205000 ms are 205 seconds, or 3 minutes and 25 seconds. An unknown length is written as
    // 0:00, for the stream too.
    QCOMPARE(column("SELECT duration_str FROM tracks ORDER BY id"), QStringList({"3:25", "0:00", "0:00"}));
    // The name is what follows the last slash, which for the stream's address is "live".
    QCOMPARE(column("SELECT filename FROM tracks ORDER BY id"),
             QStringList({"Blue Train.mp3", "So What.flac", "live"}));
    // Joining with NULL would give NULL, so "0|" shows that last_played holds an empty text in the
    // older rows.
    QCOMPARE(column("SELECT play_count || '|' || last_played FROM tracks ORDER BY id"),
             QStringList({"0|", "0|", "0|"}));
    // Version 2 kept no such date, so older tracks get the time of the upgrade.
    for (const QString& added : column("SELECT date_added FROM tracks")) {
        const QDateTime when = QDateTime::fromString(added, Qt::ISODate);
        QVERIFY2(when.isValid() && when >= before && when <= QDateTime::currentDateTime(), qPrintable(added));
    }

    // The old index and its one trigger are gone; the new ones cover every row.
    QCOMPARE(column("SELECT name FROM pragma_table_info('tracks_fts')").size(), 8);
    QCOMPARE(column("SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
             QStringList({"tracks_ad", "tracks_ai", "tracks_au"}));
    QCOMPARE(fullTextMatches("coltrane"), QStringList{"Blue Train"});
    // The quotes are needed because a colon outside them would be read as part of the query
    // syntax.
    QCOMPARE(fullTextMatches("duration_str:\"3:25\""), QStringList{"Blue Train"});
    // filename did not exist before the upgrade, so this match needs the index to be built after
    // the new columns are filled.
    QCOMPARE(fullTextMatches("filename:flac"), QStringList{"So What"});

    // Older rows can be changed and removed through the triggers.
    QVERIFY(exec("UPDATE tracks SET title='Moment''s Notice' WHERE title='Blue Train'"));
    QCOMPARE(fullTextMatches("moment*"), QStringList{"Moment's Notice"});
    QVERIFY(exec("DELETE FROM tracks WHERE title='So What'"));
    QVERIFY(fullTextMatches("davis").isEmpty());
}

void LibraryDatabaseTest::versionThreeDatabaseIsLeftAsItIs()
{
    startFresh("v3");
    QVERIFY(MusicLibrary::initialize());
    // The insert trigger indexes this row, which is why it has to be taken out again by hand.
    QVERIFY(exec("INSERT INTO tracks (library, filepath, artist, title) VALUES ('M', '/a.mp3', 'Ella', 'Summertime')"));
    // Take the row out of the index by hand: a rebuild at the next start
    // would put it back.
    QVERIFY(exec("INSERT INTO tracks_fts(tracks_fts, rowid, artist, title, album, genre, comment, filename, year, "
                 "duration_str) SELECT 'delete', id, artist, title, album, genre, comment, filename, year, "
                 "duration_str FROM tracks"));
    // The 'delete' command needs the very values that were indexed, so they are selected from the
    // row itself. The track stays in its table and only the index entry is gone.
    QVERIFY(fullTextMatches("ella").isEmpty());
    restart();

    QVERIFY(MusicLibrary::initialize());
    QVERIFY(MusicLibrary::ftsAvailable);
    QCOMPARE(scalar("PRAGMA user_version").toInt(), 3);
    // Still not found, so a start at version 3 with an index in place does not rebuild it.
    QVERIFY(fullTextMatches("ella").isEmpty());
}

void LibraryDatabaseTest::withoutFullTextTheVersionStillBecomesThree()
{
    startFresh("nofts");
    // SQLite has no module of this name, so making the index table fails as it would in a build
    // without FTS5.
    MusicLibrary::fullTextModule = QStringLiteral("fts5_unavailable");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("full-text search is not available.*no such module"));
    QVERIFY(MusicLibrary::initialize());
    QVERIFY(!MusicLibrary::ftsAvailable);
    // The version tells about the tables, not about the index, so a later start cannot rely on it
    // to know whether an index exists.
    QCOMPARE(scalar("PRAGMA user_version").toInt(), 3);
    // The triggers must be left out together with the table: one that writes to a missing table
    // would make each insert or update of a track fail.
    QVERIFY(column("SELECT name FROM sqlite_master WHERE type='trigger'").isEmpty());
    QVERIFY(column("SELECT name FROM sqlite_master WHERE name='tracks_fts'").isEmpty());
    // The library itself works without the index.
    QVERIFY(exec("INSERT INTO tracks (library, filepath, title) VALUES ('M', '/a.mp3', 'A')"));
    QVERIFY(exec("UPDATE tracks SET title='B'"));
}

void LibraryDatabaseTest::fullTextTableMadeLaterIndexesOlderRows()
{
    startFresh("latefts");
    MusicLibrary::fullTextModule = QStringLiteral("fts5_unavailable");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("full-text search is not available"));
    QVERIFY(MusicLibrary::initialize());
    // No triggers exist at this point, so these two rows are stored without any index entry.
    QVERIFY(exec("INSERT INTO tracks (library, filepath, filename, artist, title) VALUES "
                 "('M', '/m/one.mp3', 'one.mp3', 'Sade', 'Smooth Operator'), "
                 "('M', '/m/two.mp3', 'two.mp3', 'Sade', 'Kiss of Life')"));
    restart();

    // The database already has version 3, so the missing index itself, not the version, has to
    // lead to its being built and filled from the stored rows.
    MusicLibrary::fullTextModule = QStringLiteral("fts5");
    QVERIFY(MusicLibrary::initialize());
    QVERIFY(MusicLibrary::ftsAvailable);
    QCOMPARE(fullTextMatches("sade"), QStringList({"Smooth Operator", "Kiss of Life"}));

    // Updates and deletes of the older rows go through the triggers cleanly.
    QSqlQuery update(MusicLibrary::database());
    // The trigger first removes the row's old index entry. For a row that was never indexed that
    // could damage the index, so this update relies on the older rows having been indexed.
    QVERIFY2(update.exec("UPDATE tracks SET album='Diamond Life' WHERE filepath='/m/one.mp3'"),
             qPrintable(update.lastError().text()));
    // The word stands only in the album, so the update has reached the index too.
    QCOMPARE(fullTextMatches("diamond"), QStringList{"Smooth Operator"});
    QSqlQuery remove(MusicLibrary::database());
    QVERIFY2(remove.exec("DELETE FROM tracks WHERE filepath='/m/two.mp3'"), qPrintable(remove.lastError().text()));
    QCOMPARE(fullTextMatches("sade"), QStringList{"Smooth Operator"});
    QCOMPARE(scalar("PRAGMA integrity_check").toString(), QStringLiteral("ok"));
    // This special insert adds no row: it makes FTS5 check its own index and fails if that is
    // damaged.
    QVERIFY(exec("INSERT INTO tracks_fts(tracks_fts) VALUES('integrity-check')"));
}

void LibraryDatabaseTest::trackFromRowReadsColumnsByName()
{
    startFresh("row");
    QVERIFY(MusicLibrary::initialize());
    // The values sit at the edges: a length above the 32-bit limit of 2147483647, a NULL category,
    // a stream flag of 7 instead of 1, and an empty last_played.
    QVERIFY(exec("INSERT INTO tracks (library, filepath, artist, title, album, genre, comment, year, duration_ms, "
                 "category, is_stream, stream_limit_ms, play_count, last_played, date_added) VALUES "
                 "('M', 'http://s/live', 'Ar', 'Ti', 'Al', 'Ge', 'Co', 1999, 5000000000, NULL, 7, 60000, 4, '', "
                 "'2026-03-01T10:20:30')"));
    QSqlQuery query(MusicLibrary::database());
    QVERIFY(query.exec("SELECT * FROM tracks"));
    // A query stands before its first row after exec(), so next() has to come before the row is
    // read.
    QVERIFY(query.next());
    const Track track = MusicLibrary::trackFromRow(query);
    QCOMPARE(track.filePath, QStringLiteral("http://s/live"));
    QCOMPARE(track.artist, QStringLiteral("Ar"));
    QCOMPARE(track.title, QStringLiteral("Ti"));
    QCOMPARE(track.album, QStringLiteral("Al"));
    QCOMPARE(track.genre, QStringLiteral("Ge"));
    QCOMPARE(track.comment, QStringLiteral("Co"));
    QCOMPARE(track.year, 1999);
    QCOMPARE(track.durationMs, Q_INT64_C(5000000000));
    QCOMPARE(track.category, QString());  // NULL is empty, not "Foreign"
    // Any number other than zero counts as true; the stored flag is 7.
    QVERIFY(track.isStream);
    QCOMPARE(track.streamLimitMs, 60000);
    QCOMPARE(track.playCount, 4);
    // An empty text gives an invalid date, which stands for never played.
    QVERIFY(!track.lastPlayed.isValid());
    QCOMPARE(track.dateAdded, QDateTime(QDate(2026, 3, 1), QTime(10, 20, 30)));

    // Selected in another order, by name all the same.
    QVERIFY(query.exec("SELECT title, filepath, year FROM tracks"));
    QVERIFY(query.next());
    const Track partial = MusicLibrary::trackFromRow(query);
    QCOMPARE(partial.title, QStringLiteral("Ti"));
    QCOMPARE(partial.year, 1999);
    // play_count was not selected, so the field keeps 0 although the row holds 4.
    QCOMPARE(partial.playCount, 0);
}

void LibraryDatabaseTest::failedOpenIsReported()
{
    startFresh("blocked");
    // The configuration folder's place is taken by a file, so the folder
    // and the database cannot be made.
    const QString blocker = TestEnvironment::makeFolder("blocked-parent") + QStringLiteral("/file");
    // Nothing can be created below a plain file, whatever rights the test runs with, which a
    // write-protected folder would not ensure.
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // Set after startFresh(), so that this value is in force when initialize() looks for its
    // folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker));

    // Two warnings are expected: after the folder cannot be made, opening the database is still
    // tried and fails on its own.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot create the folder"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot open .*library.db"));
    QVERIFY(!MusicLibrary::initialize());
    // A failed start must not leave the search marked as available.
    QVERIFY(!MusicLibrary::ftsAvailable);
}

OV_TEST_MAIN(LibraryDatabaseTest)
#include "tst_librarydatabase.moc"
