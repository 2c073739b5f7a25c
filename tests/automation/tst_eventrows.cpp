#include "EventFixtures.h"
#include "EventRows.h"
#include "M3uReader.h"
#include "SpecialFiles.h"
#include "TestMain.h"

#include <QFile>
#include <QStringEncoder>

using EventFixtures::writeFile;

namespace {

ScheduledEvent eventFor(const QString& action, const QString& name = QString())
{
    ScheduledEvent event;
    event.name = name;
    event.action = action;
    return event;
}

// "artist | title | path | stream | command" of each row.
QStringList describe(const QList<Track>& rows)
{
    QStringList lines;
    for (const Track& row : rows) {
        lines << QStringLiteral("%1 | %2 | %3 | %4 | %5")
                     .arg(row.artist, row.title, row.filePath, row.isStream ? QStringLiteral("stream") : QString(),
                          row.isCommand ? row.command : QString());
    }
    return lines;
}

}  // namespace

// The rows an event's target becomes when it fires, playlists expanded.
class EventRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void singleRows_data();
    void singleRows();
    void playlistBecomesItsEntries();
    void plsPlaylistBecomesItsEntries();
    void playlistWithoutRows_data();
    void playlistWithoutRows();
    void pathsWithANulGiveNoRows();
};

void EventRowsTest::singleRows_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("row");

    QTest::newRow("stop, any case and blanks") << " Stop " << "Halt" << " |  |  |  | stop";
    QTest::newRow("file") << "/music/Band - Song.mp3" << "Song"
                          << "Band | Song | /music/Band - Song.mp3 |  | ";
    QTest::newRow("stream, named") << "http://radio.example:8000/live" << "News"
                                   << "Online stream | News | http://radio.example:8000/live | stream | ";
    QTest::newRow("stream, unnamed") << "rtsp://cam.example/feed" << ""
                                     << "Online stream | rtsp://cam.example/feed | rtsp://cam.example/feed | stream | ";
    // The title is what people read: the password is masked there, while
    // the address the deck opens stays whole.
    QTest::newRow("stream with a password, unnamed")
        << "http://dj:s3cret@radio.example:8000/live" << ""
        << "Online stream | http://dj:****@radio.example:8000/live | http://dj:s3cret@radio.example:8000/live | "
           "stream | ";
    QTest::newRow("stream with a password, named") << "https://dj:s3cret@radio.example/live" << "Live"
                                                   << "Online stream | Live | https://dj:s3cret@radio.example/live | "
                                                      "stream | ";
    QTest::newRow("stream named like a playlist") << "https://radio.example/live.m3u" << ""
                                                  << "Online stream | https://radio.example/live.m3u | "
                                                     "https://radio.example/live.m3u | stream | ";
    // A stream is told apart as a playlist row tells it apart, so an
    // address in capitals or on rtmp is never handed to the decks as a file.
    QTest::newRow("scheme in capitals") << "HTTP://radio.example/live" << ""
                                        << "Online stream | HTTP://radio.example/live | HTTP://radio.example/live | "
                                           "stream | ";
    QTest::newRow("rtmp") << "rtmp://radio.example/live" << "Talk"
                          << "Online stream | Talk | rtmp://radio.example/live | stream | ";
    QTest::newRow("unknown scheme is a file") << "ftp://files.example/live.mp3" << ""
                                              << " | live | ftp://files.example/live.mp3 |  | ";
    QTest::newRow("empty action") << "" << "" << " |  |  |  | ";
}

void EventRowsTest::singleRows()
{
    QFETCH(QString, action);
    QFETCH(QString, name);
    QFETCH(QString, row);
    const EventRows::Result result = EventRows::forEvent(eventFor(action, name));
    QCOMPARE(describe(result.rows), QStringList{row});
    QVERIFY(result.problem.isEmpty());
}

void EventRowsTest::playlistBecomesItsEntries()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("event-playlist"));
    const QString playlist = folder + QStringLiteral("/Morning Show.M3U8");
    writeFile(playlist, "\xEF\xBB\xBF#EXTM3U\r\n"
                        "#EXTINF:180,Band - Opener\r\n"
                        "Band - Opener.mp3\r\n"
                        "\r\n"
                        "/music/Other - Song.flac\r\n"
                        "http://stream.example:8000/talk\r\n"
                        "sub/Caf\xC3\xA9 - Jingle.wav\r\n");

    // The event's name does not rename the entries; blanks around the
    // action do not hide the playlist.
    const EventRows::Result result = EventRows::forEvent(eventFor(QStringLiteral(" ") + playlist, "Morning"));
    QVERIFY(result.problem.isEmpty());
    QCOMPARE(describe(result.rows),
             QStringList({"Band | Opener | " + folder + "/Band - Opener.mp3 |  | ",
                          "Other | Song | /music/Other - Song.flac |  | ",
                          "Online stream | http://stream.example:8000/talk | http://stream.example:8000/talk | stream | ",
                          QString::fromUtf8("Caf\xC3\xA9 | Jingle | ") + folder +
                              QString::fromUtf8("/sub/Caf\xC3\xA9 - Jingle.wav |  | ")}));
    for (const Track& row : result.rows)
        QCOMPARE(row.category, QStringLiteral("Foreign"));
}

// A PLS target airs as its "FileN=" entries in N order, never as one
// unplayable row named after the file; its header and other keys carry
// nothing.
void EventRowsTest::plsPlaylistBecomesItsEntries()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("event-pls"));
    const QString playlist = folder + QStringLiteral("/Evening.PLS");
    writeFile(playlist, "[playlist]\r\n"
                        "NumberOfEntries=3\r\n"
                        "File2=http://dj:s3cret@stream.example:8000/talk\r\n"
                        "Title2=Talk\r\n"
                        "File1=Band - Opener.mp3\r\n"
                        "Length1=180\r\n"
                        "file3=/music/Other - Song.flac\r\n"
                        "Version=2\r\n");

    const EventRows::Result result = EventRows::forEvent(eventFor(playlist, "Evening"));
    QVERIFY(result.problem.isEmpty());
    QCOMPARE(describe(result.rows),
             QStringList({"Band | Opener | " + folder + "/Band - Opener.mp3 |  | ",
                          "Online stream | http://dj:****@stream.example:8000/talk | "
                          "http://dj:s3cret@stream.example:8000/talk | stream | ",
                          "Other | Song | /music/Other - Song.flac |  | "}));
}

void EventRowsTest::playlistWithoutRows_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");  // "<missing>": no file at all
    QTest::addColumn<QString>("problem");

    QTest::newRow("missing") << "hour.m3u" << QByteArray("<missing>") << "Scheduled playlist could not be read: %1";
    QTest::newRow("only comments") << "hour.m3u" << QByteArray("#EXTM3U\n#EXTINF:1,x\n\n")
                                   << "Scheduled playlist lists no entries: %1";
    QTest::newRow("empty") << "hour.m3u" << QByteArray() << "Scheduled playlist lists no entries: %1";
    QTest::newRow("missing PLS") << "hour.pls" << QByteArray("<missing>") << "Scheduled playlist could not be read: %1";
    QTest::newRow("PLS without File keys") << "hour.pls" << QByteArray("[playlist]\nTitle1=x\nNumberOfEntries=0\n")
                                           << "Scheduled playlist lists no entries: %1";
    // Refused before a byte is read: the event neither waits for a writer
    // nor reads an endless device.
    QTest::newRow("FIFO") << "live.m3u" << QByteArray("<fifo>")
                          << "Scheduled playlist not read (not a regular file): %1";
    QTest::newRow("link to /dev/zero") << "zero.m3u" << QByteArray("<zero>")
                                       << "Scheduled playlist not read (not a regular file): %1";
    QTest::newRow("above 16 MiB") << "huge.pls" << QByteArray("<huge>")
                                  << "Scheduled playlist not read (larger than 16 MiB): %1";
}

void EventRowsTest::playlistWithoutRows()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("event-empty")) + QLatin1Char('/') + file;
    if (content == "<fifo>")
        QVERIFY(!SpecialFiles::makeFifo(path).isEmpty());
    else if (content == "<zero>")
        QVERIFY(!SpecialFiles::makeLink(QStringLiteral("/dev/zero"), path).isEmpty());
    else if (content == "<huge>")
        QVERIFY(!SpecialFiles::makeSparseFile(path, M3uReader::maxFileBytes + 1).isEmpty());
    else if (content != "<missing>")
        writeFile(path, content);
    // A reader stuck on the FIFO is let go after two seconds, and the
    // release tells it happened.
    const SpecialFiles::FifoRelease release(path, 2000);
    const EventRows::Result result = EventRows::forEvent(eventFor(path));
    QVERIFY(!release.released());
    QVERIFY(result.rows.isEmpty());
    QCOMPARE(result.problem, problem.arg(path));
}

// A NUL would make the system read another path: an event's target that
// holds one gives no row, and a playlist's entry that holds one is left out;
// the problem names them.
void EventRowsTest::pathsWithANulGiveNoRows()
{
    const QString nul(QChar(u'\0'));
    const QString target = QStringLiteral("/music/autostart.desktop") + nul + QStringLiteral(".mp3");
    const EventRows::Result file = EventRows::forEvent(eventFor(target));
    QVERIFY(file.rows.isEmpty());
    QCOMPARE(file.problem,
             QStringLiteral("Scheduled event not run: the path holds a NUL character: /music/autostart.desktop\\0.mp3"));

    const QString folder = TestEnvironment::makeFolder(QStringLiteral("event-nul"));
    const QString path = folder + QStringLiteral("/hour.m3u");
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    writeFile(path, utf16.encode(QStringLiteral("#EXTM3U\na.mp3\nb") + nul + QStringLiteral(".mp3\nc.mp3\n")));
    const EventRows::Result list = EventRows::forEvent(eventFor(path));
    QCOMPARE(list.rows.size(), 2);
    QCOMPARE(list.rows.at(0).filePath, folder + QStringLiteral("/a.mp3"));
    QCOMPARE(list.rows.at(1).filePath, folder + QStringLiteral("/c.mp3"));
    QCOMPARE(list.problem, QStringLiteral("Scheduled playlist %1: entries left out (a NUL character in the path): %2/b\\0.mp3")
                               .arg(path, folder));
}

OV_TEST_MAIN(EventRowsTest)
#include "tst_eventrows.moc"
