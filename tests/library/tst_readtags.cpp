#include "AudioFixtures.h"
#include "MusicLibrary.h"
#include "TestMain.h"

#include <QFile>
#include <QtConcurrent>

#include <sys/stat.h>

// Tags and lengths of real files in every supported format, written by ffmpeg.
class ReadTagsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tagsAndLength_data();
    void tagsAndLength();
    void unreadableFileKeepsItsName_data();
    void unreadableFileKeepsItsName();
    void keepsWhatTheCallerSet();

private:
    QString taggedFile(const QString& extension) const;
    QString untaggedFile(const QString& extension) const;

    QString folder;
    AudioFixtures::Tags tags;
};

QString ReadTagsTest::taggedFile(const QString& extension) const
{
    // The file name says something else: the tags must win.
    return folder + QStringLiteral("/Other - Name.") + extension;
}

QString ReadTagsTest::untaggedFile(const QString& extension) const
{
    return folder + QStringLiteral("/The Band - Their Song.") + extension;
}

void ReadTagsTest::initTestCase()
{
    folder = TestEnvironment::makeFolder(QStringLiteral("tags"));
    tags.artist = QStringLiteral("Ærøskøbing Brass");
    tags.title = QStringLiteral("Grüße aus Köln");
    tags.album = QStringLiteral("Live");
    tags.genre = QStringLiteral("Polka");
    tags.comment = QStringLiteral("Recorded on air");
    tags.year = 1987;

    // Every fixture at once, one ffmpeg per core.
    QList<std::function<QString()>> makers;
    for (const QString& extension : audioExtensions) {
        makers << [this, extension] { return AudioFixtures::tone(taggedFile(extension), 440, 1.5, 0.5, 44100, 2, tags); };
        makers << [this, extension] { return AudioFixtures::tone(untaggedFile(extension), 440, 1.0); };
    }
    const QStringList made = QtConcurrent::blockingMapped<QStringList>(
        makers, [](const std::function<QString()>& make) { return make(); });
    QVERIFY(!made.contains(QString()));
}

void ReadTagsTest::tagsAndLength_data()
{
    // What ffmpeg writes where a reader can find it: ffmpeg puts a comment
    // into MP3 and AIFF files as a user text frame and into ASF files as an
    // extended attribute, where the comment field of their tags is not; and a
    // raw AAC stream has no length that can be read without decoding it.
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("commentRead");
    QTest::addColumn<bool>("lengthRead");

    QTest::newRow("mp3") << "mp3" << false << true;
    QTest::newRow("wav") << "wav" << true << true;
    QTest::newRow("ogg") << "ogg" << true << true;
    QTest::newRow("flac") << "flac" << true << true;
    QTest::newRow("m4a") << "m4a" << true << true;
    QTest::newRow("aac") << "aac" << false << false;
    QTest::newRow("opus") << "opus" << true << true;
    QTest::newRow("wma") << "wma" << false << true;
    QTest::newRow("aiff") << "aiff" << false << true;
    QTest::newRow("alac") << "alac" << true << true;
}

void ReadTagsTest::tagsAndLength()
{
    QFETCH(QString, extension);
    QFETCH(bool, commentRead);
    QFETCH(bool, lengthRead);

    const QString tagged = taggedFile(extension);
    Track track;
    track.category = QStringLiteral("Jingle");
    QVERIFY(MusicLibrary::readTags(tagged, track));
    QCOMPARE(track.filePath, tagged);
    QCOMPARE(track.artist, tags.artist);
    QCOMPARE(track.title, tags.title);
    QCOMPARE(track.album, tags.album);
    QCOMPARE(track.genre, tags.genre);
    QCOMPARE(track.year, 1987);
    QCOMPARE(track.comment, commentRead ? tags.comment : QString());
    QCOMPARE(track.category, QStringLiteral("Jingle"));
    if (lengthRead)
        QVERIFY2(qAbs(track.durationMs - 1500) <= 60, qPrintable(QString::number(track.durationMs)));
    else
        QCOMPARE(track.durationMs, 0);

    // Without tags the file name gives artist and title; the length is read
    // all the same.
    const QString untagged = untaggedFile(extension);
    Track named;
    QVERIFY(MusicLibrary::readTags(untagged, named));
    QCOMPARE(named.artist, QStringLiteral("The Band"));
    QCOMPARE(named.title, QStringLiteral("Their Song"));
    QVERIFY(named.album.isEmpty() && named.genre.isEmpty());
    QCOMPARE(named.year, 0);
    if (lengthRead)
        QVERIFY2(qAbs(named.durationMs - 1000) <= 60, qPrintable(QString::number(named.durationMs)));
}

void ReadTagsTest::unreadableFileKeepsItsName_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("kind");

    QTest::newRow("not audio") << "Broken Artist - Broken Song.mp3" << "junk";
    QTest::newRow("missing") << "Gone Artist - Gone Song.flac" << "missing";
    QTest::newRow("not audio, odd extension") << "Broken Artist - Broken Song.alac" << "junk";
    QTest::newRow("a pipe, never opened") << "Pipe Artist - Pipe Song.mp3" << "pipe";
}

void ReadTagsTest::unreadableFileKeepsItsName()
{
    QFETCH(QString, fileName);
    QFETCH(QString, kind);

    const QString path = folder + QLatin1Char('/') + fileName;
    if (kind == QLatin1String("junk"))
        QVERIFY(!AudioFixtures::corrupt(path).isEmpty());
    if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    Track track;
    QVERIFY(MusicLibrary::readTags(path, track));
    const FileNameSplit split = splitFileName(path);
    QCOMPARE(track.filePath, path);
    QCOMPARE(track.artist, split.artist);
    QCOMPARE(track.title, split.title);
    QCOMPARE(track.durationMs, 0);
    QCOMPARE(track.category, QStringLiteral("Foreign"));
}

void ReadTagsTest::keepsWhatTheCallerSet()
{
    // A title tag without an artist tag leaves the artist empty, even when
    // the file name holds one.
    AudioFixtures::Tags titleOnly;
    titleOnly.title = QStringLiteral("Only A Title");
    const QString path =
        AudioFixtures::tone(folder + QStringLiteral("/Name Artist - Name Title.ogg"), 440, 0.5, 0.5, 44100, 2, titleOnly);
    QVERIFY(!path.isEmpty());

    Track track;
    track.isStream = false;
    track.streamLimitMs = 1234;
    track.playCount = 7;
    QVERIFY(MusicLibrary::readTags(path, track));
    QCOMPARE(track.title, QStringLiteral("Only A Title"));
    QCOMPARE(track.artist, QString());
    QCOMPARE(track.streamLimitMs, 1234);
    QCOMPARE(track.playCount, 7);
}

OV_TEST_MAIN(ReadTagsTest)
#include "tst_readtags.moc"
