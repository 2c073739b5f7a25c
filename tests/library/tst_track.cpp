#include "TestMain.h"
#include "Track.h"

#include <QVariant>

class TrackTest : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void fromPath_data();
    void fromPath();
    void formatDuration_data();
    void formatDuration();
    void isStreamUrl_data();
    void isStreamUrl();
    void displayText_data();
    void displayText();
    void isSupportedAudioFile_data();
    void isSupportedAudioFile();
    void travelsInVariants();
};

void TrackTest::defaults()
{
    const Track track;
    QVERIFY(track.artist.isEmpty() && track.title.isEmpty() && track.filePath.isEmpty());
    QCOMPARE(track.year, 0);
    QCOMPARE(track.durationMs, 0);
    QCOMPARE(track.category, QStringLiteral("Foreign"));
    QVERIFY(track.tags.isEmpty());
    QVERIFY(track.startTime.isNull());
    QVERIFY(!track.isCommand && !track.isStream && !track.isVoiceTrack);
    QCOMPARE(track.playCount, 0);
    QVERIFY(!track.lastPlayed.isValid() && !track.dateAdded.isValid());
    QCOMPARE(track.streamLimitMs, 0);
    QCOMPARE(audioExtensions,
             QStringList({"mp3", "wav", "ogg", "flac", "m4a", "aac", "opus", "wma", "aiff", "alac"}));
}

void TrackTest::fromPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");

    QTest::newRow("artist and title") << "/music/ Nina Simone  -  Sinnerman .mp3" << "Nina Simone" << "Sinnerman";
    QTest::newRow("backslashes, two dots") << "C:\\Music\\Live.at.Montreux.flac" << "" << "Live.at.Montreux";
    QTest::newRow("two separators") << "/m/A - B - C.ogg" << "A" << "B - C";
    QTest::newRow("separator at start") << "/m/ - Intro.wav" << "" << " - Intro";
    QTest::newRow("hyphen without blanks") << "/m/Jay-Z.mp3" << "" << "Jay-Z";
    QTest::newRow("hyphen without trailing blank") << "/m/AC -DC.mp3" << "" << "AC -DC";
    QTest::newRow("only a dot and extension") << "/m/.mp3" << "" << ".mp3";
    QTest::newRow("no folder") << "Song.mp3" << "" << "Song";
    QTest::newRow("mixed separators") << "/a\\b/Artist - Title.m4a" << "Artist" << "Title";
    QTest::newRow("no extension") << "/m/Artist - Title" << "Artist" << "Title";
}

void TrackTest::fromPath()
{
    QFETCH(QString, path);
    QFETCH(QString, artist);
    QFETCH(QString, title);

    const Track track = Track::fromPath(path);
    QCOMPARE(track.filePath, path);
    QCOMPARE(track.artist, artist);
    QCOMPARE(track.title, title);
    QCOMPARE(track.category, QStringLiteral("Foreign"));
    QCOMPARE(track.durationMs, 0);
    QVERIFY(!track.isStream);
}

void TrackTest::formatDuration_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << "--:--";
    QTest::newRow("negative") << qint64(-5000) << "--:--";
    QTest::newRow("1 ms") << qint64(1) << "00:00";
    QTest::newRow("999 ms") << qint64(999) << "00:00";
    QTest::newRow("fractions dropped") << qint64(3 * 60000 + 25900) << "03:25";
    QTest::newRow("over an hour") << qint64(62 * 60000 + 3000) << "62:03";
    QTest::newRow("100 minutes") << qint64(100 * 60000) << "100:00";
}

void TrackTest::formatDuration()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(Track::formatDuration(ms), text);
}

void TrackTest::isStreamUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("stream");

    QTest::newRow("http") << "http://radio.example/live" << true;
    QTest::newRow("blanks and capitals") << "  HTTPS://radio.example/live  " << true;
    QTest::newRow("mms") << "mms://a/b" << true;
    QTest::newRow("rtsp") << "rtsp://a/b" << true;
    QTest::newRow("rtmp") << "RtMp://a/b" << true;
    QTest::newRow("file url") << "file:///music/a.mp3" << false;
    QTest::newRow("ftp") << "ftp://a/b.mp3" << false;
    QTest::newRow("drive path") << "C:\\music\\a.mp3" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("scheme only inside") << "/music/http://x.mp3" << false;
}

void TrackTest::isStreamUrl()
{
    QFETCH(QString, text);
    QFETCH(bool, stream);
    QCOMPARE(Track::isStreamUrl(text), stream);
}

void TrackTest::displayText_data()
{
    QTest::addColumn<QString>("artist");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QString>("text");

    QTest::newRow("command row") << "A" << "T" << "/f.mp3" << "stop" << false << ">> STOP <<";
    QTest::newRow("pause row") << "" << "" << "" << "pause" << false << ">> PAUSE <<";
    QTest::newRow("artist and title") << "A" << "T" << "/f.mp3" << "" << false << "A - T";
    QTest::newRow("title only") << "" << "T" << "/f.mp3" << "" << false << "T";
    QTest::newRow("artist only shows path") << "A" << "" << "/f.mp3" << "" << false << "/f.mp3";
    QTest::newRow("nothing") << "" << "" << "" << "" << false << "";

    // A stream's password shows nowhere, whichever field carries its address.
    const QString address = QStringLiteral("http://user:secret@host/x");
    QTest::newRow("stream titled by its address")
        << "Online stream" << address << address << "" << true << "Online stream - http://user:****@host/x";
    QTest::newRow("stream without title") << "" << "" << address << "" << true << "http://user:****@host/x";
    QTest::newRow("stream with its own title") << "Online stream" << "Jazz" << address << "" << true
                                               << "Online stream - Jazz";
    QTest::newRow("stream without password") << "" << "" << "http://host/x" << "" << true << "http://host/x";
}

void TrackTest::displayText()
{
    QFETCH(QString, artist);
    QFETCH(QString, title);
    QFETCH(QString, filePath);
    QFETCH(QString, command);
    QFETCH(bool, stream);
    QFETCH(QString, text);

    Track track;
    track.artist = artist;
    track.title = title;
    track.filePath = filePath;
    track.isCommand = !command.isEmpty();
    track.command = command;
    track.isStream = stream;
    QCOMPARE(track.displayText(), text);
    QCOMPARE(track.filePath, filePath);  // what plays is the whole address
}

void TrackTest::isSupportedAudioFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("supported");

    for (const QString& extension : audioExtensions)
        QTest::newRow(qPrintable(extension)) << "/m/a." + extension << true;
    QTest::newRow("upper case") << "/m/A.MP3" << true;
    QTest::newRow("mixed case") << "/m/A.FlAc" << true;
    QTest::newRow("missing file is fine") << "/nowhere/x.ogg" << true;
    QTest::newRow("further extension") << "/m/a.mp3.part" << false;
    QTest::newRow("no dot") << "/m/mp3" << false;
    QTest::newRow("video") << "/m/a.mp4" << false;
    QTest::newRow("playlist") << "/m/a.m3u" << false;
    QTest::newRow("dot in folder only") << "/m.mp3/readme" << false;
}

void TrackTest::isSupportedAudioFile()
{
    QFETCH(QString, path);
    QFETCH(bool, supported);
    QCOMPARE(::isSupportedAudioFile(path), supported);
}

void TrackTest::travelsInVariants()
{
    Track track = Track::fromPath("/m/A - B.mp3");
    const QVariant single = QVariant::fromValue(track);
    QCOMPARE(single.value<Track>().title, QStringLiteral("B"));
    const QVariant list = QVariant::fromValue(QList<Track>{track, track});
    QCOMPARE(list.value<QList<Track>>().size(), 2);
    QVERIFY(QMetaType::fromName("Track").isValid());
    QVERIFY(QMetaType::fromName("QList<Track>").isValid());
}

OV_TEST_MAIN(TrackTest)
#include "tst_track.moc"
