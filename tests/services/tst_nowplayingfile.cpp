#include "NowPlayingFile.h"
#include "TestMain.h"
#include "Track.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

namespace {

Track track(const QString& artist, const QString& title)
{
    Track t;
    t.artist = artist;
    t.title = title;
    return t;
}

NowPlayingFile settingsWith(const QString& format, int maxLength = 64, bool pad = false)
{
    NowPlayingFile file;
    file.format = format;
    file.maxLength = maxLength;
    file.padForRds = pad;
    return file;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class NowPlayingFileTest : public QObject
{
    Q_OBJECT

private slots:
    void theLineIsFormatted_data();
    void theLineIsFormatted();
    void tokensTakeTheTrackFields_data();
    void tokensTakeTheTrackFields();
    void timeAndDateAreNow();
    void theFileIsReplacedWithTheLine();
    void nothingIsTouchedWhenOffOrWithoutPath_data();
    void nothingIsTouchedWhenOffOrWithoutPath();
    void aFailedWriteKeepsTheOldFile();
    void settingsRoundTrip();
};

void NowPlayingFileTest::theLineIsFormatted_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("album");
    QTest::addColumn<QString>("overrideText");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<bool>("pad");
    QTest::addColumn<QString>("expected");

    const QString standard = "%artist% - %title%";
    QTest::newRow("artist and title") << standard << "A" << "T" << "" << "" << 64 << false << "A - T";
    QTest::newRow("no artist") << standard << "" << "T" << "" << "" << 64 << false << "T";
    QTest::newRow("no title") << standard << "A" << "" << "" << "" << 64 << false << "A";
    QTest::newRow("neither") << standard << "" << "" << "" << "" << 64 << false << "-";
    QTest::newRow("an override text splits at its hyphen")
        << standard << "X" << "Y" << "" << "Artist - Song" << 64 << false << "Artist - Song";
    QTest::newRow("an override text without hyphen is the title")
        << "%title% (%artist%)" << "X" << "Y" << "" << "Station jingle" << 64 << false << "Station jingle ()";
    QTest::newRow("a blank override text counts as none")
        << standard << "A" << "T" << "" << " \t " << 64 << false << "A - T";
    QTest::newRow("an override text splits at its first hyphen")
        << "%title%|%artist%" << "" << "" << "" << "X - Y - Z" << 64 << false << "Y - Z|X";
    QTest::newRow("an empty album leaves one blank")
        << "%artist% %album% %title%" << "A" << "T" << "" << "" << 64 << false << "A T";
    QTest::newRow("three blanks become two")
        << "%artist% %album% %genre% %title%" << "A" << "T" << "" << "" << 64 << false << "A  T";
    QTest::newRow("tokens in other letter case stay")
        << "%Artist% - %title% %mood%" << "A" << "T" << "" << "" << 64 << false << "%Artist% - T %mood%";
    QTest::newRow("a value with a later token is expanded")
        << "%title%" << "" << "%album%" << "Greatest" << "" << 64 << false << "Greatest";
    QTest::newRow("a value with an earlier token stays")
        << "%album%" << "" << "T" << "%title%" << "" << 64 << false << "%title%";
    QTest::newRow("cut to the length")
        << standard << QString(40, 'a') << QString(27, 'b') << "" << "" << 64 << false
        << QString(40, 'a') + " - " + QString(21, 'b');
    QTest::newRow("padded for RDS") << standard << "Abc" << "Defg" << "" << "" << 64 << true
                                    << "Abc - Defg" + QString(54, ' ');
    QTest::newRow("no limit, no padding") << standard << QString(70, 'a') << "" << "" << "" << 0 << true
                                          << QString(70, 'a');
    QTest::newRow("line ends and tabs from a stream become blanks")
        << standard << "" << "" << "" << "Band\t- Live\r\nat\tthe Hall\n" << 64 << false << "Band - Live at the Hall";
    QTest::newRow("control characters in tags become blanks")
        << standard << "A\x01" << "T\x1b[31m" << "" << "" << 64 << false << "A - T [31m";
    QTest::newRow("the format's own tab stays")
        << "%artist%\t%title%" << "A" << "T" << "" << "" << 64 << false << "A\tT";
    QTest::newRow("tabs of the fields go, the format's stay")
        << "%title%\t%artist%" << "B\tand\tC" << "T" << "" << "" << 64 << false << "T\tB and C";
    QTest::newRow("a stream title's tabs go, the format's stay")
        << "%artist%\t%title%" << "" << "" << "" << "Band\tX - Live\tSet" << 64 << false << "Band X\tLive Set";
    QTest::newRow("a cut never splits a surrogate pair")
        << "%title%" << "" << QString("abcd") + QString::fromUtf8("\xF0\x9F\x98\x80") + "e" << "" << "" << 5 << false
        << "abcd";
    QTest::newRow("a cut before a surrogate pair is padded back")
        << "%title%" << "" << QString("abcd") + QString::fromUtf8("\xF0\x9F\x98\x80") + "e" << "" << "" << 5 << true
        << "abcd ";
    // A tag of any size is cut as every title that goes out is, even with
    // no limit of the operator's.
    QTest::newRow("a huge tag with no limit") << standard << "A" << QString(300 * 1024, 't') << "" << "" << 0 << false
                                              << "A - " + QString(1024, 't');
    QTest::newRow("a huge stream title with no limit")
        << standard << "" << "" << "" << QString(2000, 's') + " - " + QString(2000, 'u') << 0 << false
        << QString(1024, 's') + " - " + QString(1024, 'u');
    QTest::newRow("a NUL in a tag") << standard << QString("A") + QChar(0) + "B" << "T" << "" << "" << 64 << false
                                    << "A B - T";
    QTest::newRow("a whole pair inside the limit stays")
        << "%title%" << "" << QString("abc") + QString::fromUtf8("\xF0\x9F\x98\x80") + "e" << "" << "" << 5 << false
        << QString("abc") + QString::fromUtf8("\xF0\x9F\x98\x80");
}

void NowPlayingFileTest::theLineIsFormatted()
{
    QFETCH(QString, format);
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, album);
    QFETCH(QString, overrideText);
    QFETCH(int, maxLength);
    QFETCH(bool, pad);
    QFETCH(QString, expected);

    Track t = track(artist, title);
    t.album = album;
    QCOMPARE(settingsWith(format, maxLength, pad).formatLine(t, overrideText), expected);
}

void NowPlayingFileTest::tokensTakeTheTrackFields_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<Track>("track");
    QTest::addColumn<QString>("expected");

    Track full = track("Artist", "Title");
    full.album = "Album";
    full.genre = "Jazz";
    full.year = 1999;
    full.comment = "Live take";
    full.filePath = "/music/jazz/Artist - Title.mp3";
    full.durationMs = 125 * 60000 + 7000;
    QTest::newRow("every field") << "%artist%|%title%|%album%|%genre%|%year%|%comment%|%filename%|%duration%"
                                 << full << "Artist|Title|Album|Jazz|1999|Live take|Artist - Title.mp3|125:07";

    Track t;
    t.title = "x";
    t.year = 0;
    QTest::newRow("year 0 gives nothing") << "%title%%year%" << t << "x";
    t.durationMs = 0;
    QTest::newRow("no duration") << "%duration%" << t << "--:--";
    t.durationMs = 999;
    QTest::newRow("under a second") << "%duration%" << t << "00:00";
    t.durationMs = 3725000;
    QTest::newRow("past an hour") << "%duration%" << t << "62:05";
    t.filePath = "C:\\Music\\song.flac";
    QTest::newRow("a Windows path") << "%filename%" << t << "song.flac";
    t.filePath = "http://stream.example/live";
    QTest::newRow("a stream address") << "%filename%" << t << "live";

    Track stream = track("Online stream", "http://user:secret@stream.example");
    stream.filePath = stream.title;
    stream.isStream = true;
    QTest::newRow("a stream's password stays hidden") << "%title% | %filename%" << stream
                                                      << "http://user:****@stream.example | user:****@stream.example";
}

void NowPlayingFileTest::tokensTakeTheTrackFields()
{
    QFETCH(QString, format);
    QFETCH(Track, track);
    QFETCH(QString, expected);
    QCOMPARE(settingsWith(format, 0).formatLine(track, QString()), expected);
}

void NowPlayingFileTest::timeAndDateAreNow()
{
    const NowPlayingFile file = settingsWith("%date% %time%");
    // Read the clock around the call, in case a minute turns meanwhile.
    const QDateTime before = QDateTime::currentDateTime();
    const QString line = file.formatLine(Track(), QString());
    const QDateTime after = QDateTime::currentDateTime();
    const QString form = "yyyy-MM-dd HH:mm";
    QVERIFY2(line == before.toString(form) || line == after.toString(form), qPrintable(line));
}

void NowPlayingFileTest::theFileIsReplacedWithTheLine()
{
    const QString folder = TestEnvironment::makeFolder("replace") + "/not/yet/there";
    NowPlayingFile file;
    file.enabled = true;
    file.path = folder + "/nowplaying.txt";

    QVERIFY(file.writeTrack(track(QStringLiteral("Björk"), "Army of Me"), QString()));
    QCOMPARE(contentOf(file.path), QStringLiteral("Björk - Army of Me").toUtf8());

    QVERIFY(file.writeTrack(Track(), "Next Artist - Next Song"));
    QCOMPARE(contentOf(file.path), QByteArray("Next Artist - Next Song"));
    // The line was swapped in whole: nothing else is left in the folder.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"nowplaying.txt"});

    // The stopped text goes out as it is, tokens and all.
    QVERIFY(file.writeText("Off air %title%"));
    QCOMPARE(contentOf(file.path), QByteArray("Off air %title%"));
    QVERIFY(file.writeText(QString()));
    QCOMPARE(contentOf(file.path), QByteArray());
}

void NowPlayingFileTest::nothingIsTouchedWhenOffOrWithoutPath_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("blankPath");

    QTest::newRow("disabled") << false << false;
    QTest::newRow("blank path") << true << true;
}

void NowPlayingFileTest::nothingIsTouchedWhenOffOrWithoutPath()
{
    QFETCH(bool, enabled);
    QFETCH(bool, blankPath);

    const QString path = TestEnvironment::makeFolder(QString("untouched-%1").arg(QTest::currentDataTag())) + "/np.txt";
    QVERIFY(writeFile(path, "old line"));
    NowPlayingFile file;
    file.enabled = enabled;
    file.path = blankPath ? QStringLiteral("   ") : path;
    QVERIFY(!file.writeTrack(track("A", "T"), QString()));
    QCOMPARE(contentOf(path), QByteArray("old line"));
}

void NowPlayingFileTest::aFailedWriteKeepsTheOldFile()
{
    // A path that holds a NUL would name another file: none is written.
    const QString nulFolder = TestEnvironment::makeFolder("nul-path");
    NowPlayingFile nul;
    nul.enabled = true;
    nul.path = nulFolder + "/np.txt" + QChar(0) + ".bak";
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Now-playing file not written: the path holds a NUL"));
    QVERIFY(!nul.writeTrack(track("A", "T"), QString()));
    QCOMPARE(QDir(nulFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // A folder where the file should go: it cannot be replaced.
    const QString folder = TestEnvironment::makeFolder("failing");
    QVERIFY(QDir(folder).mkdir("np.txt"));
    NowPlayingFile file;
    file.enabled = true;
    file.path = folder + "/np.txt";
    QVERIFY(!file.writeTrack(track("A", "T"), QString()));
    QVERIFY(QFileInfo(file.path).isDir());

    // A file where its folder should be: the folder cannot be made.
    QVERIFY(writeFile(folder + "/plain", "keep me"));
    file.path = folder + "/plain/np.txt";
    QVERIFY(!file.writeText("A - T"));
    QCOMPARE(contentOf(folder + "/plain"), QByteArray("keep me"));
}

void NowPlayingFileTest::settingsRoundTrip()
{
    QSettings().remove("nowplaying");
    const NowPlayingFile defaults = NowPlayingFile::load();
    QCOMPARE(defaults.enabled, false);
    QCOMPARE(defaults.path, QString());
    QCOMPARE(defaults.format, QStringLiteral("%artist% - %title%"));
    QCOMPARE(defaults.maxLength, 64);
    QCOMPARE(defaults.padForRds, false);
    QCOMPARE(defaults.whenStopped, QString());

    NowPlayingFile changed;
    changed.enabled = true;
    changed.path = "/srv/rds/now.txt";
    changed.format = "%title% by %artist%";
    changed.maxLength = 0;
    changed.padForRds = true;
    changed.whenStopped = "Back soon";
    changed.save();
    const NowPlayingFile loaded = NowPlayingFile::load();
    QCOMPARE(loaded.enabled, true);
    QCOMPARE(loaded.path, changed.path);
    QCOMPARE(loaded.format, changed.format);
    QCOMPARE(loaded.maxLength, 0);
    QCOMPARE(loaded.padForRds, true);
    QCOMPARE(loaded.whenStopped, changed.whenStopped);
    QCOMPARE(QSettings().value("nowplaying/maxLength").toInt(), 0);
}

OV_TEST_MAIN(NowPlayingFileTest)
#include "tst_nowplayingfile.moc"
