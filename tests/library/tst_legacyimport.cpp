/*
 * Covers the one-time import of old JSON library files into the database when the program starts.
 * Each case puts files into the legacy folder, calls MusicLibrary::initialize(), and reads back
 * the library names and tracks. The import is expected to run only while the database has no
 * library, to take in everything or nothing, and to get by with odd or broken content. restart()
 * stands for the end of one run of the program, so that the next initialize() acts as a new start.
 */
#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "SpecialFiles.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QThread>

#include <future>
#include <thread>

using namespace LibraryTestDatabase;

namespace {

// Lies below the database folder, so a case calls startFresh() before it writes files here.
QString legacyFolder()
{
    return MusicLibrary::databaseFolder() + QStringLiteral("/libraries");
}

// Returns nothing because QVERIFY needs a void function. When a check fails, it marks the test as
// failed and leaves this helper, not the calling test.
void writeLegacyFile(const QString& fileName, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(legacyFolder()));
    QFile file(legacyFolder() + QLatin1Char('/') + fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// library: artist, title, path per row, in the order they were stored.
QStringList storedTracks()
{
    // A missing artist and title show as empty parts, as in "Rock: ///m/only.mp3". In SQL, joining
    // with NULL gives NULL, so such a row also shows that the fields are stored as empty text.
    return column(QStringLiteral("SELECT library || ': ' || artist || '/' || title || '/' || filepath "
                                 "FROM tracks ORDER BY id"));
}

// Every stored field of the one imported track, as the library reads it.
QString fieldsOfOnlyTrack()
{
    MusicLibrary library;
    library.open(QStringLiteral("T"));
    // An empty search text brings back all tracks of the library.
    const QList<Track> tracks = library.search(QString());
    if (tracks.size() != 1)
        return QStringLiteral("%1 tracks").arg(tracks.size());
    // Reached with exactly one track. Any other count is returned as text above, so the comparison
    // fails with a readable message and first() is not called on an empty list.
    const Track& t = tracks.first();
    return QStringList{t.artist, t.title, t.album, t.genre, t.comment, t.filePath, QString::number(t.year),
                       QString::number(t.durationMs), t.category, QString::number(t.isStream),
                       QString::number(t.streamLimitMs)}
        .join(QLatin1Char('|'));
}

}  // namespace

class LegacyImportTest : public QObject
{
    Q_OBJECT

private slots:
    void importsEveryFileOnce();
    void blankNameFallsBackToTheFileName();
    void specialFilesAreSkippedUnread();
    void trackFields_data();
    void trackFields();
    void existingLibraryStopsTheImport();
    void failedWriteImportsNothing();
    void programStartingAlongsideImportsNothing();
};

void LegacyImportTest::importsEveryFileOnce()
{
    startFresh(QStringLiteral("import-all"));
    // The name is trimmed to "Rock". The entry 42 is no object, yet it still becomes a track with
    // empty fields, the "Rock: //" expected below.
    writeLegacyFile("rock.json", R"({"name": "  Rock ", "comment": "ignored", "tracks": [
        {"artist": "Queen", "title": "Hammer to Fall", "filePath": "/m/hammer.mp3", "playCount": 99},
        {"filePath": "/m/only.mp3"},
        42]})");
    writeLegacyFile("noname.json", R"({"tracks": [{"title": "Untitled", "filePath": "/m/u.mp3"}]})");
    // A name that is not text counts as no name, so the file name is used.
    writeLegacyFile("numbername.json", R"({"name": 5, "tracks": []})");
    // Only the final .json is taken off, which leaves "rock.2024" as the library's name.
    writeLegacyFile("rock.2024.json", R"({"tracks": [{"filePath": "/m/2024.mp3"}]})");
    // The text breaks off, so the name inside it is not used: the library is called "broken" and
    // has no tracks.
    writeLegacyFile("broken.json", "{\"name\": \"Never\", \"tracks\": [");
    writeLegacyFile("array.json", "[1, 2, 3]");
    // A file without a track list still makes a library.
    writeLegacyFile("empty.json", R"({"name": "Empty"})");
    // Two files with the same name end up in one library that holds the tracks of both.
    writeLegacyFile("first.json", R"({"name": "Shared", "tracks": [{"filePath": "/m/first.mp3"}]})");
    writeLegacyFile("second.json", R"({"name": "Shared", "tracks": [{"filePath": "/m/second.mp3"}]})");
    // Hidden files and files without the .json ending are passed over, so neither "Hidden" nor
    // "Text" may appear.
    writeLegacyFile(".hidden.json", R"({"name": "Hidden", "tracks": [{"filePath": "/m/h.mp3"}]})");
    writeLegacyFile("notes.txt", R"({"name": "Text"})");

    // One second of slack, because the stored time may lack fractions: 12:00:00.9 written as
    // 12:00:00 would otherwise lie before the start.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    // Has to be set up before the import runs. QtTest also fails the case if an announced message
    // does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("broken.json is not valid JSON")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("array.json holds no JSON object")));
    QVERIFY(MusicLibrary::initialize());

    // Nine visible JSON files give eight names, since two share one. The order ignores case:
    // "Empty" stands between "broken" and "noname".
    QCOMPARE(MusicLibrary::libraryNames(),
             QStringList({"array", "broken", "Empty", "noname", "numbername", "Rock", "rock.2024", "Shared"}));
    QStringList stored = storedTracks();
    // The order in which the files are read is left open, so the rows are sorted first. This sort
    // puts capitals ahead of small letters.
    stored.sort();
    QCOMPARE(stored, QStringList({"Rock: //", "Rock: ///m/only.mp3", "Rock: Queen/Hammer to Fall//m/hammer.mp3",
                                  "Shared: ///m/first.mp3", "Shared: ///m/second.mp3", "noname: /Untitled//m/u.mp3",
                                  "rock.2024: ///m/2024.mp3"}));
    // One distinct value for all rows: the playCount of 99 in rock.json is not taken over.
    QCOMPARE(column(QStringLiteral("SELECT DISTINCT play_count || '|' || last_played FROM tracks")), QStringList{"0|"});
    for (const QString& added : column(QStringLiteral("SELECT date_added FROM tracks"))) {
        const QDateTime when = QDateTime::fromString(added, Qt::ISODate);
        QVERIFY2(when >= before && when <= QDateTime::currentDateTime(), qPrintable(added));
    }

    // The files stay; a later start imports nothing, not even a new file.
    QVERIFY(QFile::exists(legacyFolder() + QStringLiteral("/rock.json")));
    writeLegacyFile("later.json", R"({"name": "Later", "tracks": [{"filePath": "/m/later.mp3"}]})");
    restart();
    QVERIFY(MusicLibrary::initialize());
    QCOMPARE(MusicLibrary::libraryNames().size(), 8);
    // The same seven tracks as before: three in Rock, two in Shared, one each in noname and
    // rock.2024.
    QCOMPARE(storedTracks().size(), 7);
}

void LegacyImportTest::blankNameFallsBackToTheFileName()
{
    startFresh(QStringLiteral("import-blank"));
    // Trimming leaves nothing of the three spaces, so the file name is used, with its inner space
    // kept.
    writeLegacyFile("Morning Show.json",
                    R"({"name": "   ", "tracks": [{"filePath": "/m/a.mp3"}, {"filePath": "/m/b.mp3"}]})");
    QVERIFY(MusicLibrary::initialize());
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Morning Show"});
    QCOMPARE(storedTracks(), QStringList({"Morning Show: ///m/a.mp3", "Morning Show: ///m/b.mp3"}));

    restart();
    QVERIFY(MusicLibrary::initialize());
    QCOMPARE(storedTracks().size(), 2);
}

// A link among the files that leads to a FIFO or a device is never opened
// for reading: start-up neither waits for a writer nor reads without end.
void LegacyImportTest::specialFilesAreSkippedUnread()
{
    startFresh(QStringLiteral("import-special"));
    writeLegacyFile("good.json", R"({"name": "Good", "tracks": [{"filePath": "/m/good.mp3"}]})");
    // The pipe lies outside the legacy folder, so the import meets it only through the link.
    const QString elsewhere = TestEnvironment::makeFolder(QStringLiteral("import-special-targets"));
    const QString fifo = SpecialFiles::makeFifo(elsewhere + QStringLiteral("/pipe"));
    QVERIFY(!fifo.isEmpty());
    QVERIFY(!SpecialFiles::makeLink(fifo, legacyFolder() + QStringLiteral("/pipe.json")).isEmpty());
    QVERIFY(!SpecialFiles::makeLink(QStringLiteral("/dev/zero"), legacyFolder() + QStringLiteral("/zero.json"))
                 .isEmpty());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("skipped .*/pipe.json - not a regular file")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("skipped .*/zero.json - not a regular file")));
    // A reader stuck on the FIFO is let go after two seconds, and the
    // release tells it happened.
    const SpecialFiles::FifoRelease release(fifo, 2000, "{}");
    QVERIFY(MusicLibrary::initialize());
    // Still not released means that no reader got stuck on the pipe during start-up.
    QVERIFY(!release.released());
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Good"});
    QCOMPARE(storedTracks(), QStringList{"Good: ///m/good.mp3"});
}

void LegacyImportTest::trackFields_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("fields");

    // artist|title|album|genre|comment|filePath|year|durationMs|category|isStream|streamLimitMs
    QTest::newRow("only a path") << QByteArray(R"({"filePath": "/m/a.mp3"})") << "|||||/m/a.mp3|0|0|Foreign|0|0";
    // Lengths are cut to whole milliseconds, not rounded: 205000.9 becomes 205000.
    QTest::newRow("every field")
        << QByteArray(R"({"artist": "A", "title": "T", "album": "Al", "genre": "G", "comment": "C",
                          "filePath": "http://s.example/live", "year": 1999, "durationMs": 205000.9,
                          "category": "Gold", "isStream": true, "streamLimitMs": 3600000.5})")
        << "A|T|Al|G|C|http://s.example/live|1999|205000|Gold|1|3600000";
    // A value of the wrong type counts as absent and is not converted: the text "1999" gives year
    // 0, and the number 1 does not make a stream.
    QTest::newRow("wrong types")
        << QByteArray(R"({"artist": 5, "title": true, "album": null, "genre": [], "comment": {},
                          "filePath": 7, "year": "1999", "durationMs": "100", "category": 3,
                          "isStream": 1, "streamLimitMs": false})")
        << "||||||0|0|Foreign|0|0";
    // A year has to be a whole number. 1999.5 is dropped to 0, while a length would just lose its
    // fraction.
    QTest::newRow("year with a fraction") << QByteArray(R"({"year": 1999.5})") << "||||||0|0|Foreign|0|0";
    // Rounding down would give -2; cutting off the fraction gives -1.
    QTest::newRow("negative fraction toward zero") << QByteArray(R"({"durationMs": -1.7})") << "||||||0|-1|Foreign|0|0";
    // 1e300 does not fit into 64 bits, whose limit is about 9.22e18, so the value is held at
    // 9.2e18.
    QTest::newRow("length beyond range") << QByteArray(R"({"durationMs": 1e300})")
                                         << "||||||0|9200000000000000000|Foreign|0|0";
    // "Foreign" stands in only when the category is absent or not text; an empty text that is
    // present is kept.
    QTest::newRow("empty category is a category") << QByteArray(R"({"category": ""})") << "||||||0|0||0|0";
    // A bare string is not taken for a path, even when it looks like one. The track gets the
    // default fields.
    QTest::newRow("not an object") << QByteArray("\"/m/a.mp3\"") << "||||||0|0|Foreign|0|0";
}

void LegacyImportTest::trackFields()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, fields);

    startFresh(QStringLiteral("fields-") + QTest::currentDataTag());
    // The row's JSON is placed as the only entry of the list, so a row can also hold something
    // that is no object.
    writeLegacyFile("t.json", "{\"name\": \"T\", \"tracks\": [" + json + "]}");
    QVERIFY(MusicLibrary::initialize());
    QCOMPARE(fieldsOfOnlyTrack(), fields);
}

void LegacyImportTest::existingLibraryStopsTheImport()
{
    startFresh(QStringLiteral("import-existing"));
    QVERIFY(MusicLibrary::initialize());
    // This library has no tracks. Its existence alone is enough to stop a later import.
    QVERIFY(MusicLibrary::createLibrary(QStringLiteral("Made Here")));
    restart();

    writeLegacyFile("old.json", R"({"name": "Old", "tracks": [{"filePath": "/m/old.mp3"}]})");
    QVERIFY(MusicLibrary::initialize());
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Made Here"});
    QVERIFY(storedTracks().isEmpty());
}

void LegacyImportTest::failedWriteImportsNothing()
{
    startFresh(QStringLiteral("import-failed"));
    // The tables have to exist before a trigger can be put on tracks. The trigger is stored in the
    // database, so it is still there after restart().
    QVERIFY(MusicLibrary::initialize());
    QVERIFY(exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN new.filepath = '/m/refused.mp3' "
                                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")));
    restart();

    writeLegacyFile("a.json", R"({"name": "A", "tracks": [{"filePath": "/m/a1.mp3"}, {"filePath": "/m/a2.mp3"}]})");
    // The last row of B is refused, while A is sound in itself. Both must be absent afterwards, so
    // the files have to be written as one unit.
    writeLegacyFile("b.json", R"({"name": "B", "tracks": [{"filePath": "/m/b1.mp3"}, {"filePath": "/m/refused.mp3"}]})");
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("cannot add /m/refused.mp3.*refused by the test")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("Legacy library import: stopped, nothing imported")));
    // A failed import does not make the start fail: the program runs on with no libraries.
    QVERIFY(MusicLibrary::initialize());
    QVERIFY(MusicLibrary::libraryNames().isEmpty());
    QVERIFY(storedTracks().isEmpty());

    // Once the row can be written, the next start imports everything.
    QVERIFY(exec(QStringLiteral("DROP TRIGGER refuse")));
    restart();
    QVERIFY(MusicLibrary::initialize());
    QCOMPARE(MusicLibrary::libraryNames(), QStringList({"A", "B"}));
    // Nothing of the failed attempt counts as done, so all four tracks come in, without
    // duplicates.
    QCOMPARE(storedTracks().size(), 4);
}

void LegacyImportTest::programStartingAlongsideImportsNothing()
{
    startFresh(QStringLiteral("import-alongside"));
    QVERIFY(MusicLibrary::initialize());  // a new database, no library yet
    const QString databaseFile = databasePath();
    restart();
    writeLegacyFile("old.json", R"({"name": "Old", "tracks": [{"filePath": "/m/old.mp3"}]})");

    // The other program started on the same database a moment earlier: it
    // found no library either and is writing its import while this one starts.
    std::promise<void> writing;
    // A Qt database connection may be used only in the thread that made it, so this thread opens
    // one of its own under another name.
    std::thread other([&] {
        {
            // The inner block ends the lives of the query and the connection object before
            // removeDatabase(), which would otherwise warn that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(databaseFile);
            db.open();
            QSqlQuery query(db);
            // IMMEDIATE takes the write lock at once, so nobody else can write until the COMMIT.
            query.exec(QStringLiteral("BEGIN IMMEDIATE"));
            query.exec(QStringLiteral("INSERT INTO libraries(name) VALUES('Other')"));
            // Told after the insert and before the commit, so this start begins while "Other" is
            // written but not yet visible to it.
            writing.set_value();
            // Holds the lock long enough for initialize() to run into it. To end with "Other"
            // alone, the import has to wait for the lock and look for libraries again once it has
            // it.
            QThread::msleep(1000);
            query.exec(QStringLiteral("COMMIT"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    });
    writing.get_future().wait();
    QVERIFY(MusicLibrary::initialize());
    // After this the other connection has committed and is gone, so the checks below see the final
    // state.
    other.join();

    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Other"});
    QVERIFY(storedTracks().isEmpty());
}

OV_TEST_MAIN(LegacyImportTest)
#include "tst_legacyimport.moc"
