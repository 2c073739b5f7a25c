#include "AudioFixtures.h"
#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

using namespace LibraryTestDatabase;

namespace {

void touch(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

QString rows(const QString& condition = QStringLiteral("1"))
{
    return column(QStringLiteral("SELECT library || '|' || filepath FROM tracks WHERE %1 ORDER BY id").arg(condition))
        .join(QLatin1Char(','));
}

Track fullTrack()
{
    Track track;
    track.filePath = QStringLiteral("/music/Nina Simone - Sinnerman.flac");
    track.artist = QStringLiteral("Nina Simone");
    track.title = QStringLiteral("Sinnerman");
    track.album = QStringLiteral("Pastel Blues");
    track.genre = QStringLiteral("Jazz");
    track.comment = QStringLiteral("long one");
    track.year = 1965;
    track.durationMs = 205900;
    track.category = QStringLiteral("Gold");
    track.streamLimitMs = 0;
    // None of these is the library's to keep.
    track.playCount = 12;
    track.lastPlayed = QDateTime::currentDateTime();
    track.dateAdded = QDateTime(QDate(2001, 1, 1), QTime(0, 0));
    track.isCommand = true;
    track.command = QStringLiteral("stop");
    return track;
}

}  // namespace

class LibraryStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void librariesAreNamedExactly();
    void emptyNameWorksOnItsOwnRows();
    void addTrackStoresItsColumns();
    void addFilesReadsSupportedFiles();
    void addFilesCountsOnlyStoredRows();
    void addFilesKeepsNothingWhenTheCommitFails();
    void streamsAreAddedAndChanged();
    void lengthsAndPlaysReachEveryRowOfAPath();
    void failedUpdateGivesMinusOne();
    void unpreparedStatementsNameTheCause();
    void removeMissingFilesKeepsStreamsAndOtherLibraries();
    void filesWithoutLengthAreTheScannersWork();
    void folderModeStaysInMemory();
};

void LibraryStoreTest::init()
{
    startFresh(QString::fromLatin1(QTest::currentTestFunction()));
    QVERIFY(MusicLibrary::initialize());
}

void LibraryStoreTest::librariesAreNamedExactly()
{
    MusicLibrary library;
    QVERIFY(library.open(QStringLiteral("  Rock  ")));
    QCOMPARE(library.name, QStringLiteral("Rock"));
    QVERIFY(!library.folderMode);
    QVERIFY(MusicLibrary::createLibrary(QStringLiteral("rock")));
    QVERIFY(MusicLibrary::createLibrary(QStringLiteral("Jazz ")));
    QVERIFY(MusicLibrary::createLibrary(QStringLiteral("Jazz")));  // exists: still true
    QVERIFY(!MusicLibrary::createLibrary(QStringLiteral(" \t ")));

    MusicLibrary blank;
    QVERIFY(blank.open(QStringLiteral("   ")));  // opens, but makes no library
    const QStringList names = MusicLibrary::libraryNames();
    QCOMPARE(names.size(), 3);
    QCOMPARE(names.first(), QStringLiteral("Jazz"));
    QCOMPARE(QStringList(names.mid(1)).join(QLatin1Char(',')).toLower(), QStringLiteral("rock,rock"));

    library.addTrack(Track::fromPath(QStringLiteral("/m/a.mp3")));
    MusicLibrary lower;
    lower.open(QStringLiteral("rock"));
    lower.addTrack(Track::fromPath(QStringLiteral("/m/b.mp3")));

    // The untrimmed name is another name: nothing goes.
    QVERIFY(MusicLibrary::deleteLibrary(QStringLiteral("  Rock  ")));
    QCOMPARE(MusicLibrary::libraryNames().size(), 3);
    QCOMPARE(library.trackCount(), 1);

    QVERIFY(MusicLibrary::deleteLibrary(QStringLiteral("Rock")));
    QCOMPARE(MusicLibrary::libraryNames(), QStringList({"Jazz", "rock"}));
    QCOMPARE(library.trackCount(), 0);
    QCOMPARE(lower.trackCount(), 1);
}

void LibraryStoreTest::emptyNameWorksOnItsOwnRows()
{
    // A library never opened, and one opened on a blank name, both stand for
    // the rows stored under the empty name: every operation must see them.
    MusicLibrary unopened;
    QVERIFY(unopened.addTrack(Track::fromPath(QStringLiteral("/gone/Artist - Lost.mp3"))));
    unopened.addStream(QStringLiteral("Live"), QStringLiteral("http://live.example"));
    MusicLibrary named;
    named.open(QStringLiteral("Named"));
    named.addTrack(Track::fromPath(QStringLiteral("/gone/Artist - Lost.mp3")));
    MusicLibrary blank;
    blank.open(QStringLiteral("   "));

    QCOMPARE(column(QStringLiteral("SELECT DISTINCT quote(library) FROM tracks WHERE library<>'Named'")),
             QStringList{"''"});
    for (const MusicLibrary* library : {&unopened, &blank}) {
        QCOMPARE(library->trackCount(), 2);
        QCOMPARE(library->search(QString()).size(), 2);
        QCOMPARE(library->search(QStringLiteral("lost")).size(), 1);
        MusicLibrary::Query byArtist;
        byArtist.artist = QStringLiteral("artist");
        QCOMPARE(library->searchByQuery(byArtist).size(), 1);
    }
    QCOMPARE(unopened.setDuration(QStringLiteral("/gone/Artist - Lost.mp3"), 61000), 1);
    unopened.updateStream(QStringLiteral("http://live.example"), QStringLiteral("Moved"),
                          QStringLiteral("http://new.example"));
    QCOMPARE(column(QStringLiteral("SELECT ifnull(duration_str, title) FROM tracks WHERE library='' ORDER BY id")),
             QStringList({"01:01", "Moved"}));

    QCOMPARE(unopened.removeMissingFiles(), 1);
    QCOMPARE(unopened.trackCount(), 1);  // the stream stays
    QCOMPARE(named.trackCount(), 1);
    QCOMPARE(MusicLibrary::libraryNames(), QStringList{"Named"});
    QVERIFY(MusicLibrary::deleteLibrary(QString()));
    QCOMPARE(blank.trackCount(), 0);
    QCOMPARE(named.trackCount(), 1);
}

void LibraryStoreTest::addTrackStoresItsColumns()
{
    MusicLibrary library;
    library.open(QStringLiteral("Gold"));
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    QVERIFY(library.addTrack(fullTrack()));

    Track unknownLength = Track::fromPath(QStringLiteral("/music/short.mp3"));
    QVERIFY(library.addTrack(unknownLength));

    const QStringList stored = column(QStringLiteral(
        "SELECT library || '|' || filepath || '|' || filename || '|' || artist || '|' || title || '|' || album "
        "|| '|' || genre || '|' || comment || '|' || year || '|' || duration_ms || '|' || duration_str || '|' || "
        "category || '|' || is_stream || '|' || stream_limit_ms || '|' || play_count || '|' || last_played "
        "FROM tracks ORDER BY id"));
    QCOMPARE(stored.value(0), QStringLiteral("Gold|/music/Nina Simone - Sinnerman.flac|Nina Simone - Sinnerman.flac|"
                                             "Nina Simone|Sinnerman|Pastel Blues|Jazz|long one|1965|205900|03:25|"
                                             "Gold|0|0|0|"));
    // A length below 1 ms stores no length text.
    QVERIFY(scalar(QStringLiteral("SELECT duration_str FROM tracks WHERE filepath='/music/short.mp3'")).isNull());

    const QDateTime added =
        QDateTime::fromString(scalar(QStringLiteral("SELECT date_added FROM tracks WHERE id=1")).toString(), Qt::ISODate);
    QVERIFY(added >= before && added <= QDateTime::currentDateTime());

    const QList<Track> found = library.search(QStringLiteral("sinnerman"));
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().album, QStringLiteral("Pastel Blues"));
    QCOMPARE(found.first().playCount, 0);
    QVERIFY(!found.first().lastPlayed.isValid());
    QVERIFY(!found.first().isCommand);
}

void LibraryStoreTest::addFilesReadsSupportedFiles()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("addfiles"));
    AudioFixtures::Tags tags;
    tags.artist = QStringLiteral("Tagged Artist");
    tags.title = QStringLiteral("Tagged Title");
    const QString tagged = AudioFixtures::tone(folder + QStringLiteral("/tagged.ogg"), 440, 0.5, 0.5, 44100, 2, tags);
    const QString named = AudioFixtures::tone(folder + QStringLiteral("/Named Artist - Named Title.WAV"), 440, 0.5);
    const QString broken = AudioFixtures::corrupt(folder + QStringLiteral("/broken.mp3"));
    QVERIFY(!tagged.isEmpty() && !named.isEmpty() && !broken.isEmpty());
    const QString text = folder + QStringLiteral("/notes.txt");
    touch(text);

    MusicLibrary library;
    library.open(QStringLiteral("Files"));
    QCOMPARE(library.addFiles({text, tagged, named, broken, folder + QStringLiteral("/cover.jpg")}), 3);

    const QList<Track> all = library.search(QString());
    QCOMPARE(all.size(), 3);
    QCOMPARE(all.at(0).title, QStringLiteral("broken"));  // no artist sorts first
    QCOMPARE(all.at(0).durationMs, 0);
    QCOMPARE(all.at(1).artist, QStringLiteral("Named Artist"));
    QCOMPARE(all.at(1).title, QStringLiteral("Named Title"));
    QVERIFY(all.at(1).durationMs > 400);
    QCOMPARE(all.at(2).artist, QStringLiteral("Tagged Artist"));
    QCOMPARE(all.at(2).title, QStringLiteral("Tagged Title"));
    for (const Track& track : all)
        QCOMPARE(track.category, QStringLiteral("Foreign"));
    QCOMPARE(column(QStringLiteral("SELECT filename FROM tracks ORDER BY id")),
             QStringList({"tagged.ogg", "Named Artist - Named Title.WAV", "broken.mp3"}));
}

void LibraryStoreTest::addFilesCountsOnlyStoredRows()
{
    QVERIFY(exec(QStringLiteral("CREATE TRIGGER reject_some BEFORE INSERT ON tracks WHEN new.filepath LIKE '%rejected%' "
                                "BEGIN SELECT RAISE(ABORT, 'rejected by the test'); END")));
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("partial-batch"));
    for (const char* name : {"/one.mp3", "/rejected.mp3", "/two.mp3"})
        QVERIFY(!AudioFixtures::corrupt(folder + QLatin1String(name)).isEmpty());

    MusicLibrary library;
    library.open(QStringLiteral("Partial"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "cannot add .*/rejected\\.mp3 to the library Partial.*rejected by the test")));
    QCOMPARE(library.addFiles({folder + "/one.mp3", folder + "/rejected.mp3", folder + "/two.mp3"}), 2);
    // The rows that could be written are kept.
    QCOMPARE(rows(), QStringLiteral("Partial|%1/one.mp3,Partial|%1/two.mp3").arg(folder));
}

void LibraryStoreTest::addFilesKeepsNothingWhenTheCommitFails()
{
    // A deferred foreign key that the poisoned row breaks: every insert runs,
    // and the commit is refused.
    QVERIFY(exec(QStringLiteral("PRAGMA foreign_keys=ON")));
    QVERIFY(exec(QStringLiteral("CREATE TABLE keeper(id INTEGER PRIMARY KEY)")));
    QVERIFY(exec(QStringLiteral("CREATE TABLE guard(ref INTEGER REFERENCES keeper(id) DEFERRABLE INITIALLY DEFERRED)")));
    QVERIFY(exec(QStringLiteral("CREATE TRIGGER poison AFTER INSERT ON tracks WHEN new.filepath LIKE '%poison%' "
                                "BEGIN INSERT INTO guard VALUES(42); END")));
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("failed-commit"));
    QVERIFY(!AudioFixtures::corrupt(folder + QStringLiteral("/fine.mp3")).isEmpty());
    QVERIFY(!AudioFixtures::corrupt(folder + QStringLiteral("/poison.mp3")).isEmpty());

    MusicLibrary library;
    library.open(QStringLiteral("Lost"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot commit the transaction to add files "
                                                                         "to the library Lost.*FOREIGN KEY")));
    QCOMPARE(library.addFiles({folder + "/fine.mp3", folder + "/poison.mp3"}), 0);
    QCOMPARE(library.trackCount(), 0);

    // The connection is usable afterwards.
    QCOMPARE(library.addFiles({folder + "/fine.mp3"}), 1);
    QCOMPARE(library.trackCount(), 1);
}

void LibraryStoreTest::streamsAreAddedAndChanged()
{
    MusicLibrary radio;
    radio.open(QStringLiteral("Radio"));
    radio.addStream(QStringLiteral("  \t"), QStringLiteral("  http://radio.example/live  "));
    radio.addStream(QStringLiteral(" Jazz FM "), QStringLiteral("http://jazz.example/stream"));
    MusicLibrary other;
    other.open(QStringLiteral("Other"));
    other.addStream(QStringLiteral("Same URL"), QStringLiteral("http://radio.example/live"));
    // A file row that happens to hold the URL is not a stream.
    other.addTrack(Track::fromPath(QStringLiteral("http://radio.example/live")));

    QCOMPARE(column(QStringLiteral(
                 "SELECT filepath || '|' || title || '|' || artist || '|' || is_stream || '|' || category || '|' || "
                 "ifnull(filename, 'NULL') || '|' || ifnull(duration_str, 'NULL') FROM tracks WHERE library='Radio' "
                 "ORDER BY id")),
             QStringList({"http://radio.example/live|http://radio.example/live|Online stream|1|Foreign|NULL|NULL",
                          "http://jazz.example/stream|Jazz FM|Online stream|1|Foreign|NULL|NULL"}));

    radio.updateStream(QStringLiteral("http://radio.example/live"), QStringLiteral(" "),
                       QStringLiteral(" https://radio.example/hq "));
    radio.updateStream(QStringLiteral("http://jazz.example/stream "), QStringLiteral("Not the same URL"),
                       QStringLiteral("http://elsewhere"));
    QCOMPARE(column(QStringLiteral("SELECT filepath || '|' || title || '|' || artist FROM tracks ORDER BY id")),
             QStringList({"https://radio.example/hq|https://radio.example/hq|Online stream",
                          "http://jazz.example/stream|Jazz FM|Online stream",
                          "http://radio.example/live|Same URL|Online stream", "http://radio.example/live|live|"}));

    MusicLibrary folder;
    folder.openFolder(TestEnvironment::makeFolder(QStringLiteral("streams-folder")));
    folder.addStream(QStringLiteral("In memory"), QStringLiteral("http://memory.example"));
    folder.updateStream(QStringLiteral("http://memory.example"), QStringLiteral("Changed"), QStringLiteral("http://x"));
    QCOMPARE(folder.tracks.size(), 1);
    QCOMPARE(folder.tracks.first().title, QStringLiteral("In memory"));
    QVERIFY(folder.tracks.first().isStream);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tracks")).toInt(), 4);

    // An unnamed stream whose address carries a password is titled with
    // the address, its password masked; the address itself is kept whole.
    MusicLibrary secret;
    secret.open(QStringLiteral("Secret"));
    secret.addStream(QString(), QStringLiteral(" http://dj:s3cret@radio.example/live "));
    secret.addStream(QStringLiteral(" "), QStringLiteral("http://dj:other@radio.example/b"));
    secret.updateStream(QStringLiteral("http://dj:other@radio.example/b"), QString(),
                        QStringLiteral("https://dj:moved@radio.example/hq"));
    QCOMPARE(column(QStringLiteral("SELECT filepath || '|' || title FROM tracks WHERE library='Secret' ORDER BY id")),
             QStringList({"http://dj:s3cret@radio.example/live|http://dj:****@radio.example/live",
                          "https://dj:moved@radio.example/hq|https://dj:****@radio.example/hq"}));
}

void LibraryStoreTest::lengthsAndPlaysReachEveryRowOfAPath()
{
    const QString path = QStringLiteral("/music/twice.mp3");
    MusicLibrary a;
    a.open(QStringLiteral("A"));
    a.addTrack(Track::fromPath(path));
    a.addTrack(Track::fromPath(path));
    a.addStream(QStringLiteral("s"), QStringLiteral("http://s.example"));
    MusicLibrary b;
    b.open(QStringLiteral("B"));
    b.addTrack(Track::fromPath(path));

    QCOMPARE(a.setDuration(path, 205999), 2);
    QCOMPARE(column(QStringLiteral("SELECT library || ifnull(duration_str, '-') || duration_ms FROM tracks "
                                   "WHERE filepath='/music/twice.mp3' ORDER BY id")),
             QStringList({"A03:25205999", "A03:25205999", "B-0"}));
    QCOMPARE(a.setDuration(path, 0), 2);
    QCOMPARE(scalar(QStringLiteral("SELECT duration_str FROM tracks WHERE library='A' AND filepath='/music/twice.mp3'"))
                 .toString(),
             QStringLiteral("--:--"));
    QCOMPARE(a.setDuration(QStringLiteral("http://s.example"), 1000), 0);
    QCOMPARE(a.setDuration(QStringLiteral("/music/nowhere.mp3"), 1000), 0);

    const QDateTime when(QDate(2026, 2, 3), QTime(4, 5, 6));
    MusicLibrary::recordPlay(path, when);
    MusicLibrary::recordPlay(path, when.addSecs(60));
    MusicLibrary::recordPlay(QString(), when);  // nothing at all
    QCOMPARE(column(QStringLiteral("SELECT library || play_count || last_played FROM tracks "
                                   "WHERE filepath='/music/twice.mp3' ORDER BY id")),
             QStringList({"A22026-02-03T04:06:06", "A22026-02-03T04:06:06", "B22026-02-03T04:06:06"}));
    QCOMPARE(scalar(QStringLiteral("SELECT play_count FROM tracks WHERE is_stream=1")).toInt(), 0);

    const QList<Track> found = b.search(QString());
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().playCount, 2);
    QCOMPARE(found.first().lastPlayed, when.addSecs(60));
}

void LibraryStoreTest::failedUpdateGivesMinusOne()
{
    MusicLibrary library;
    library.open(QStringLiteral("Locked"));
    library.addTrack(Track::fromPath(QStringLiteral("/m/a.mp3")));
    QVERIFY(exec(QStringLiteral("CREATE TRIGGER frozen BEFORE UPDATE ON tracks "
                                "BEGIN SELECT RAISE(ABORT, 'frozen by the test'); END")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot store the length of /m/a.mp3.*frozen")));
    QCOMPARE(library.setDuration(QStringLiteral("/m/a.mp3"), 1000), -1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot count a play of /m/a.mp3.*frozen")));
    MusicLibrary::recordPlay(QStringLiteral("/m/a.mp3"), QDateTime::currentDateTime());
    QCOMPARE(scalar(QStringLiteral("SELECT play_count FROM tracks")).toInt(), 0);
}

void LibraryStoreTest::unpreparedStatementsNameTheCause()
{
    MusicLibrary library;
    library.open(QStringLiteral("Gone"));
    QVERIFY(exec(QStringLiteral("DROP TABLE tracks")));

    // The log says why, not that the parameters did not fit a statement
    // that never existed.
    const auto expectCause = [](const char* what) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot %1 - no such table: tracks")
                                                                  .arg(QLatin1String(what))));
    };
    expectCause("count the tracks of the library Gone");
    QCOMPARE(library.trackCount(), 0);
    expectCause("search the library Gone");
    QVERIFY(library.search(QString()).isEmpty());
    expectCause("store the length of /m/a.mp3");
    QCOMPARE(library.setDuration(QStringLiteral("/m/a.mp3"), 1000), -1);
    expectCause("add /m/a.mp3 to the library Gone");
    QVERIFY(!library.addTrack(Track::fromPath(QStringLiteral("/m/a.mp3"))));
}

void LibraryStoreTest::removeMissingFilesKeepsStreamsAndOtherLibraries()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("missing"));
    touch(folder + QStringLiteral("/here.mp3"));
    const QString gone = folder + QStringLiteral("/gone.mp3");

    MusicLibrary library;
    library.open(QStringLiteral("Main"));
    library.addTrack(Track::fromPath(folder + QStringLiteral("/here.mp3")));
    library.addTrack(Track::fromPath(gone));
    library.addTrack(Track::fromPath(gone));
    library.addStream(QStringLiteral("Live"), QStringLiteral("http://nowhere.invalid/live"));
    library.addTrack(Track::fromPath(QString()));  // a row without a path is left alone
    MusicLibrary other;
    other.open(QStringLiteral("Other"));
    other.addTrack(Track::fromPath(gone));

    QCOMPARE(library.removeMissingFiles(), 2);  // the path of two rows counts twice
    QCOMPARE(rows(QStringLiteral("library='Main'")),
             QStringLiteral("Main|%1/here.mp3,Main|http://nowhere.invalid/live,Main|").arg(folder));
    QCOMPARE(other.trackCount(), 1);
    QCOMPARE(library.removeMissingFiles(), 0);
}

void LibraryStoreTest::filesWithoutLengthAreTheScannersWork()
{
    MusicLibrary library;
    library.open(QStringLiteral("Main"));
    Track timed = Track::fromPath(QStringLiteral("/m/Alpha - Timed.mp3"));
    timed.durationMs = 1000;
    library.addTrack(timed);
    library.addTrack(Track::fromPath(QStringLiteral("/m/Zeta - Late.mp3")));
    library.addTrack(Track::fromPath(QStringLiteral("/m/Beta - Early.mp3")));
    library.addTrack(Track::fromPath(QString()));  // no path: nothing to scan
    library.addStream(QStringLiteral("Live"), QStringLiteral("http://nowhere.invalid/live"));
    MusicLibrary other;
    other.open(QStringLiteral("Other"));
    other.addTrack(Track::fromPath(QStringLiteral("/m/Other - One.mp3")));
    QVERIFY(exec(QStringLiteral("UPDATE tracks SET duration_ms=NULL WHERE filepath='/m/Zeta - Late.mp3'")));

    // In the order of the library's own listing (artist, title).
    QCOMPARE(library.filesWithoutLength(), QStringList({"/m/Beta - Early.mp3", "/m/Zeta - Late.mp3"}));
    QCOMPARE(library.setDuration(QStringLiteral("/m/Beta - Early.mp3"), 5000), 1);
    QCOMPARE(library.filesWithoutLength(), QStringList({"/m/Zeta - Late.mp3"}));
    QCOMPARE(other.filesWithoutLength(), QStringList({"/m/Other - One.mp3"}));


    // Removing by path never takes a stream or another library's row.
    QVERIFY(library.removeFiles({QStringLiteral("/m/Zeta - Late.mp3"), QStringLiteral("http://nowhere.invalid/live"),
                                 QStringLiteral("/m/Other - One.mp3")}));
    QCOMPARE(library.trackCount(), 4);
    QCOMPARE(other.trackCount(), 1);
    QVERIFY(library.removeFiles({}));
}

void LibraryStoreTest::folderModeStaysInMemory()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("folder-mode"));
    QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));
    QVERIFY(!AudioFixtures::tone(folder + QStringLiteral("/Artist - One.mp3"), 440, 0.4).isEmpty());
    QVERIFY(!AudioFixtures::corrupt(folder + QStringLiteral("/two.flac")).isEmpty());
    QVERIFY(!AudioFixtures::corrupt(folder + QStringLiteral("/sub/three.wav")).isEmpty());
    touch(folder + QStringLiteral("/readme.txt"));

    // A database library named like the folder must not be touched by it.
    MusicLibrary namesake;
    namesake.open(folder);
    namesake.addTrack(Track::fromPath(folder + QStringLiteral("/two.flac")));

    MusicLibrary library;
    QCOMPARE(library.openFolder(folder), 3);
    QVERIFY(library.folderMode);
    QCOMPARE(library.name, folder);
    QCOMPARE(library.trackCount(), 3);
    QCOMPARE(scalar(QStringLiteral("SELECT COUNT(*) FROM tracks")).toInt(), 1);
    QCOMPARE(library.tracks.at(0).artist, QStringLiteral("Artist"));
    QVERIFY(library.tracks.at(0).durationMs > 300);
    QCOMPARE(library.tracks.at(2).filePath, folder + QStringLiteral("/sub/three.wav"));

    QCOMPARE(library.setDuration(folder + QStringLiteral("/two.flac"), 61000), 1);
    QCOMPARE(library.tracks.at(1).durationMs, 61000);

    QVERIFY(QFile::remove(folder + QStringLiteral("/two.flac")));
    QCOMPARE(library.removeMissingFiles(), 1);
    QCOMPARE(library.trackCount(), 3);
    QCOMPARE(namesake.trackCount(), 1);

    // Back to database mode: the in-memory tracks are gone.
    library.open(QStringLiteral("Db"));
    QVERIFY(!library.folderMode);
    QVERIFY(library.tracks.isEmpty());
    QCOMPARE(library.trackCount(), 0);
    QCOMPARE(library.openFolder(folder + QStringLiteral("/no such folder")), 0);
    QVERIFY(library.tracks.isEmpty());
}

OV_TEST_MAIN(LibraryStoreTest)
#include "tst_librarystore.moc"
