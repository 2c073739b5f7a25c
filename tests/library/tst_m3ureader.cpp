#include "M3uReader.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

class TestM3uReader : public QObject
{
    Q_OBJECT

private:
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_folder + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(bytes);
        return path;
    }

    QString m_folder;

private slots:
    void initTestCase() { m_folder = TestEnvironment::makeFolder(QStringLiteral("m3u")); }

    // The line rules on one file: comments, blanks, CR LF, relative and
    // absolute paths, drive and UNC paths, stream URLs.
    void readsEntriesByTheLineRules()
    {
        const QString path = writeFile(QStringLiteral("show.M3U8"),
                                       "#EXTM3U\r\n"
                                       "#EXTINF:205,Artist A - Song B\r\n"
                                       "  a.mp3  \r\n"
                                       "\r\n"
                                       "sub\\b.mp3\n"
                                       "/abs/c.mp3\n"
                                       "C:\\Music\\d.mp3\n"
                                       "\\\\server\\share\\e.mp3\n"
                                       "HTTP://radio.example/live\n"
                                       "   # indented comment\n"
                                       "f.flac");
        const M3uReader::Result result = M3uReader::read(path);
        QVERIFY(result.opened);
        QCOMPARE(result.entries, QStringList({m_folder + "/a.mp3", m_folder + "/sub\\b.mp3", "/abs/c.mp3",
                                              "C:\\Music\\d.mp3", "\\\\server\\share\\e.mp3",
                                              "HTTP://radio.example/live", m_folder + "/f.flac"}));
    }

    void readsMarkedEncodings_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QString text = QStringLiteral("#EXTM3U\nÄlbum/Ünïcode.mp3\n");
        QTest::newRow("utf-8 without mark") << text.toUtf8();
        QTest::newRow("utf-8 with mark") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
        QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
        QTest::newRow("utf-16 with mark") << QByteArray(utf16.encode(text));
        QStringEncoder utf32(QStringConverter::Utf32BE, QStringConverter::Flag::WriteBom);
        QTest::newRow("utf-32 with mark") << QByteArray(utf32.encode(text));
    }

    void readsMarkedEncodings()
    {
        QFETCH(QByteArray, bytes);
        const QString path = writeFile(QStringLiteral("encoded.m3u"), bytes);
        QCOMPARE(M3uReader::read(path).entries, QStringList{m_folder + QStringLiteral("/Älbum/Ünïcode.mp3")});
    }

    // A drive's root already ends with a slash: no second one is added.
    void joinsToAFolderEndingWithASlash()
    {
        QCOMPARE(M3uReader::resolveEntry(QStringLiteral("a.mp3"), QStringLiteral("D:/")), QStringLiteral("D:/a.mp3"));
        QCOMPARE(M3uReader::resolveEntry(QStringLiteral("a.mp3"), QStringLiteral("/")), QStringLiteral("/a.mp3"));
    }

    void relativePlaylistPathUsesTheCurrentFolder()
    {
        writeFile(QStringLiteral("relative.m3u"), "x.mp3\n");
        const QString previous = QDir::currentPath();
        QDir::setCurrent(m_folder);
        const M3uReader::Result result = M3uReader::read(QStringLiteral("relative.m3u"));
        QDir::setCurrent(previous);
        QCOMPARE(result.entries, QStringList{QDir(m_folder).absolutePath() + QStringLiteral("/x.mp3")});
    }

    void missingFileIsReportedAsNotOpened()
    {
        const M3uReader::Result result = M3uReader::read(m_folder + QStringLiteral("/absent.m3u"));
        QVERIFY(!result.opened);
        QVERIFY(result.entries.isEmpty());
    }

    void commentsOnlyGiveNoEntries()
    {
        const QString path = writeFile(QStringLiteral("empty.m3u"), "#EXTM3U\n#EXTINF:1,x\n\n   \n");
        const M3uReader::Result result = M3uReader::read(path);
        QVERIFY(result.opened);
        QVERIFY(result.entries.isEmpty());
    }
};

OV_TEST_MAIN(TestM3uReader)
#include "tst_m3ureader.moc"
