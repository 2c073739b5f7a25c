#include "M3uReader.h"
#include "M3uWriter.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>

namespace {

Track row(const QString& path, const QString& artist, const QString& title, qint64 durationMs)
{
    Track track;
    track.filePath = path;
    track.artist = artist;
    track.title = title;
    track.durationMs = durationMs;
    return track;
}

Track streamRow(const QString& url, const QString& title)
{
    Track track = row(url, QStringLiteral("Online stream"), title, 0);
    track.isStream = true;
    return track;
}

// The expected file from its lines, each ended by this platform's line end.
QByteArray lines(const QList<QByteArray>& texts)
{
    QByteArray file;
    for (const QByteArray& text : texts)
        file += text + M3uWriter::lineEnd();
    return file;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestM3uWriter : public QObject
{
    Q_OBJECT

private:
    QString m_folder;

private slots:
    void initTestCase() { m_folder = TestEnvironment::makeFolder(QStringLiteral("m3uwriter")); }

    void rendersByteExact_data()
    {
        QTest::addColumn<QList<Track>>("rows");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("written");
        QTest::addColumn<QStringList>("leftOut");

        QTest::newRow("artist and title, seconds truncated")
            << QList<Track>{row("C:/Music/a.mp3", "Artist A", "Song B", 205900)}
            << lines({"#EXTM3U", "#EXTINF:205,Artist A - Song B", "C:/Music/a.mp3"}) << 1 << QStringList();
        QTest::newRow("title alone, path when a part is missing")
            << QList<Track>{row("/m/t.mp3", "", "Only Title", 1000), row("/m/n.mp3", "", "", 2000),
                            row("/m/a.mp3", "Only Artist", "", 3000)}
            << lines({"#EXTM3U", "#EXTINF:1,Only Title", "/m/t.mp3", "#EXTINF:2,/m/n.mp3", "/m/n.mp3",
                      "#EXTINF:3,/m/a.mp3", "/m/a.mp3"})
            << 3 << QStringList();
        QTest::newRow("unmeasured and negative lengths")
            << QList<Track>{row("/m/a.mp3", "A", "a", 0), row("/m/b.mp3", "B", "b", -1500)}
            << lines({"#EXTM3U", "#EXTINF:0,A - a", "/m/a.mp3", "#EXTINF:-1,B - b", "/m/b.mp3"}) << 2 << QStringList();
        QTest::newRow("command rows are left out")
            << QList<Track>{Track::commandRow("stop"), row("/m/a.mp3", "A", "a", 61000), Track::commandRow("pause")}
            << lines({"#EXTM3U", "#EXTINF:61,A - a", "/m/a.mp3"}) << 1 << QStringList();
        QTest::newRow("only STOP rows") << QList<Track>{Track::commandRow("stop"), Track::commandRow("stop")}
                                        << lines({"#EXTM3U"}) << 0 << QStringList();
        QTest::newRow("stream and relative path as stored")
            << QList<Track>{streamRow("http://radio.example/live", "Radio"), row("sub\\b.mp3", "", "b", 0)}
            << lines({"#EXTM3U", "#EXTINF:0,Online stream - Radio", "http://radio.example/live", "#EXTINF:0,b",
                      "sub\\b.mp3"})
            << 2 << QStringList();
        QTest::newRow("comma unescaped, UTF-8 without mark")
            << QList<Track>{row("/m/Ä.mp3", "Ärtist, Jr.", "Sång", 1000)}
            << lines({"#EXTM3U", QString("#EXTINF:1,Ärtist, Jr. - Sång").toUtf8(), QString("/m/Ä.mp3").toUtf8()})
            << 1 << QStringList();
        QTest::newRow("line breaks in a title become blanks")
            << QList<Track>{row("/m/a.mp3", "Two\r\nLines", "and\nmore\u2028", 1000)}
            << lines({"#EXTM3U", "#EXTINF:1,Two  Lines - and more ", "/m/a.mp3"}) << 1 << QStringList();
        const QChar nul(0);
        QTest::newRow("control characters in a title become blanks")
            << QList<Track>{row("/m/a.mp3", QStringLiteral("Nul") + nul + QStringLiteral("Tab\tEsc\u001b"),
                                QStringLiteral("Del\u007fNext\u0085Sep\u2029"), 1000)}
            << lines({"#EXTM3U", "#EXTINF:1,Nul Tab Esc  - Del Next Sep ", "/m/a.mp3"}) << 1 << QStringList();
        const QString addressWithNul = QStringLiteral("http://x.example/a") + nul + QLatin1Char('b');
        QTest::newRow("a NUL in the path that stands in for the title")
            << QList<Track>{streamRow(addressWithNul, QString()), row("/m/c.mp3", "C", "c", 2000)}
            << lines({"#EXTM3U", "#EXTINF:2,C - c", "/m/c.mp3"}) << 1 << QStringList{addressWithNul};
        // A Linux file name may hold a line break; M3U cannot.
        QTest::newRow("paths with line breaks are left out")
            << QList<Track>{row("/m/a\nb.mp3", "A", "a", 1000), row("/m/c.mp3", "C", "c", 2000),
                            row("/m/d\r.mp3", "D", "d", 3000), streamRow("http://x.example/\nlive", "X")}
            << lines({"#EXTM3U", "#EXTINF:2,C - c", "/m/c.mp3"}) << 1
            << QStringList{"/m/a\nb.mp3", "/m/d\r.mp3", "http://x.example/\nlive"};
        QTest::newRow("other separators stay in the path")
            << QList<Track>{row("/m/tab\there\u2028.mp3", "T", "t", 1000)}
            << lines({"#EXTM3U", "#EXTINF:1,T - t", QString("/m/tab\there\u2028.mp3").toUtf8()}) << 1
            << QStringList();
    }

    void rendersByteExact()
    {
        QFETCH(QList<Track>, rows);
        QFETCH(QByteArray, file);
        QFETCH(int, written);
        QFETCH(QStringList, leftOut);
        int count = -1;
        QStringList skipped;
        QCOMPARE(M3uWriter::render(rows, &count, &skipped), file);
        QCOMPARE(count, written);
        QCOMPARE(skipped, leftOut);
    }

    // What is written comes back as the same entries, and a title with a
    // line break does not turn into an entry of its own.
    void writtenFileReadsBack()
    {
        const QString path = m_folder + QStringLiteral("/round.m3u8");
        const QList<Track> rows = {row(m_folder + "/a.mp3", "A", "Evil\n/etc/passwd", 1000),
                                   streamRow("https://radio.example/live", "Radio"), Track::commandRow("stop"),
                                   row("/abs/Ünïcode b.mp3", "", "", 0), row("/abs/x\n/etc/passwd", "X", "x", 0)};
        const M3uWriter::Result result = M3uWriter::write(path, rows);
        QVERIFY(result.saved);
        QCOMPARE(result.tracks, 3);
        QCOMPARE(result.leftOut, QStringList{"/abs/x\n/etc/passwd"});
        QCOMPARE(readAll(path), M3uWriter::render(rows));
        QCOMPARE(M3uReader::read(path).entries,
                 QStringList({m_folder + "/a.mp3", "https://radio.example/live", "/abs/Ünïcode b.mp3"}));
    }

    // A title holding a NUL (tags are taken from any file) must not make the
    // saved playlist look binary to the reader, which would read no row.
    void aTitleWithANulReadsBack()
    {
        const QString path = m_folder + QStringLiteral("/nul.m3u8");
        const QList<Track> rows = {row("/m/a.mp3", "A", QStringLiteral("Bad") + QChar(0) + QStringLiteral("Tag"), 1000),
                                   row("/m/b.mp3", "B", "b", 2000)};
        QVERIFY(M3uWriter::write(path, rows).saved);
        QVERIFY(!readAll(path).contains('\0'));
        const M3uReader::Result read = M3uReader::read(path);
        QVERIFY(!read.binary);
        QCOMPARE(read.entries, QStringList({"/m/a.mp3", "/m/b.mp3"}));
    }

    // A longer old file is replaced whole: nothing of it survives.
    void replacesAnOlderFileWhole()
    {
        const QString path = m_folder + QStringLiteral("/replace.m3u");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(4096, 'x'));
        old.close();
        QVERIFY(M3uWriter::write(path, {row("/m/a.mp3", "A", "a", 1000)}).saved);
        QCOMPARE(readAll(path), lines({"#EXTM3U", "#EXTINF:1,A - a", "/m/a.mp3"}));
        QCOMPARE(QDir(m_folder).entryList({QStringLiteral("replace*")}, QDir::Files),
                 QStringList{QStringLiteral("replace.m3u")});
    }

    void failureLeavesNothingBehind_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing folder") << QStringLiteral("/missing-folder/x.m3u");
        QTest::newRow("a folder in the way") << QStringLiteral("FOLDER");
        QTest::newRow("empty name") << QString();
        // The system would stop at the NUL and write "in-the-way".
        QTest::newRow("a NUL in the name") << QStringLiteral("NUL");
    }

    void failureLeavesNothingBehind()
    {
        QFETCH(QString, path);
        const QString folder = m_folder + QStringLiteral("/in-the-way.m3u");
        QDir().mkpath(folder);
        if (path == QLatin1String("FOLDER"))
            path = folder;
        if (path == QLatin1String("NUL"))
            path = m_folder + QStringLiteral("/in-the-way") + QChar(0) + QStringLiteral(".m3u");
        const M3uWriter::Result result = M3uWriter::write(path, {row("/m/a.mp3", "A", "a", 1000)});
        QVERIFY(!result.saved);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(QDir(m_folder).entryList({QStringLiteral("in-the-way*")}, QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("in-the-way.m3u")});
    }
};

OV_TEST_MAIN(TestM3uWriter)
#include "tst_m3uwriter.moc"
