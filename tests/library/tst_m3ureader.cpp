#include "M3uReader.h"
#include "SpecialFiles.h"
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

    // A UTF-16 or UTF-32 playlist can spell a NUL character: such an entry
    // would name another file to the system, and is left out (and told).
    void entriesWithANulAreLeftOut_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("encoding");  // a QStringConverter::Encoding
        QTest::newRow("M3U in UTF-16") << "nul.m3u" << int(QStringConverter::Utf16LE);
        QTest::newRow("PLS in UTF-32") << "nul.pls" << int(QStringConverter::Utf32BE);
    }

    void entriesWithANulAreLeftOut()
    {
        QFETCH(QString, name);
        QFETCH(int, encoding);
        const QString nul(QChar(u'\0'));
        const QStringList lines{"a.mp3", "b.desktop" + nul + ".mp3", "/abs" + nul + "/c.mp3", "d.mp3"};
        QString text = name.endsWith(QLatin1String(".pls")) ? QStringLiteral("[playlist]\n") : QStringLiteral("#EXTM3U\n");
        for (qsizetype i = 0; i < lines.size(); ++i)
            text += (name.endsWith(QLatin1String(".pls")) ? QStringLiteral("File%1=").arg(i + 1) : QString()) + lines.at(i)
                    + QLatin1Char('\n');
        QStringEncoder encoder(QStringConverter::Encoding(encoding), QStringConverter::Flag::WriteBom);
        const M3uReader::Result result = M3uReader::read(writeFile(name, encoder.encode(text)));
        QVERIFY(result.opened);
        QCOMPARE(result.entries, (QStringList{m_folder + "/a.mp3", m_folder + "/d.mp3"}));
        QCOMPARE(result.leftOut, (QStringList{m_folder + "/b.desktop" + nul + ".mp3", "/abs" + nul + "/c.mp3"}));
    }

    // The playlist's own path may hold one too: nothing is opened.
    void aPathWithANulIsNotOpened()
    {
        writeFile(QStringLiteral("real.m3u"), "a.mp3\n");
        const M3uReader::Result result = M3uReader::read(m_folder + QStringLiteral("/real.m3u") + QChar(u'\0') + ".txt");
        QVERIFY(!result.opened);
        QVERIFY(result.entries.isEmpty());
    }

    void missingFileIsReportedAsNotOpened()
    {
        const M3uReader::Result result = M3uReader::read(m_folder + QStringLiteral("/absent.m3u"));
        QVERIFY(!result.opened);
        QVERIFY(result.entries.isEmpty());
    }

    // PLS: the values of the "FileN=" keys in N order, resolved like M3U
    // lines; every other line of the file carries nothing.
    void readsPlsEntriesInNumberOrder_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("entries");
        const QByteArray body = "[playlist]\r\n"
                                "NumberOfEntries=3\r\n"
                                "File2=/abs/second.mp3\r\n"
                                "Title2=Second\r\n"
                                "Length2=200\r\n"
                                "file10 = http://radio.example/live \r\n"
                                "File1=sub/first.mp3\r\n"
                                "File3=\r\n"
                                "FileX=ignored.mp3\r\n"
                                "; a comment\r\n"
                                "Version=2\r\n";
        const QStringList expected = {m_folder + "/sub/first.mp3", "/abs/second.mp3", "http://radio.example/live"};
        QTest::newRow("by its name") << "station.PLS" << body << expected;
        QTest::newRow("by its header, LF line ends")
            << "station.txt" << QByteArray("\n  \n") + QByteArray(body).replace("\r\n", "\n") << expected;
        QTest::newRow("utf-8 mark before the header")
            << "marked.m3u" << QByteArray("\xEF\xBB\xBF") + body << expected;
        QTest::newRow("a repeated number keeps its last value")
            << "repeat.pls" << QByteArray("[playlist]\nFile1=a.mp3\nFile1=b.mp3\n") << QStringList{m_folder + "/b.mp3"};
        QTest::newRow("keys only, no entry") << "empty.pls" << QByteArray("[playlist]\nNumberOfEntries=0\n")
                                             << QStringList();
    }

    void readsPlsEntriesInNumberOrder()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, entries);
        const M3uReader::Result result = M3uReader::read(writeFile(name, bytes));
        QVERIFY(result.opened);
        QCOMPARE(result.entries, entries);
    }

    // Whether a file says it is a playlist, by its name (the name of the file
    // a link leads to) or its first line; any other text file is still read
    // by the line rules.
    void recognisesPlaylistFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("recognised");
        QTest::addColumn<QString>("linkName");  // when set, the file is read through a link of that name
        QTest::newRow("m3u") << "a.m3u" << QByteArray("x.mp3\n") << true << QString();
        QTest::newRow("M3U8 in capitals") << "b.M3U8" << QByteArray("x.mp3\n") << true << QString();
        QTest::newRow("pls") << "c.pls" << QByteArray("File1=x.mp3\n") << true << QString();
        QTest::newRow("#EXTM3U under another name, after blank lines")
            << "d.txt" << QByteArray("\n  \r\n#EXTM3U\nx.mp3\n") << true << QString();
        QTest::newRow("#EXTM3U with attributes")
            << "e.list" << QByteArray("#EXTM3U tvg-shift=1\nx.mp3\n") << true << QString();
        QTest::newRow("utf-8 mark before [playlist]")
            << "f.ini" << QByteArray("\xEF\xBB\xBF[Playlist]\nFile1=x.mp3\n") << true << QString();
        QTest::newRow("a text file of paths") << "g.txt" << QByteArray("x.mp3\n") << false << QString();
        QTest::newRow("a settings file") << ".env" << QByteArray("DB_PASSWORD=hunter2\n") << false << QString();
        QTest::newRow("the header not first") << "h.txt" << QByteArray("x.mp3\n#EXTM3U\n") << false << QString();
        QTest::newRow("m3u only in the middle of the name")
            << "i.m3u.txt" << QByteArray("x.mp3\n") << false << QString();
        // A link's own name says nothing of the file it leads to.
        QTest::newRow("a link named .m3u to a settings file")
            << "secrets.env" << QByteArray("DB_PASSWORD=hunter2\n") << false << "j.m3u";
        QTest::newRow("a link named .pls to a text file")
            << "k.txt" << QByteArray("File1=x.mp3\n") << false << "k.pls";
        QTest::newRow("a link of another name to an m3u") << "l.m3u" << QByteArray("x.mp3\n") << true << "today";
        QTest::newRow("a link named .m3u to extended M3U of another name")
            << "m.txt" << QByteArray("#EXTM3U\nx.mp3\n") << true << "m.m3u";
    }

    void recognisesPlaylistFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, recognised);
        QFETCH(QString, linkName);
        QString path = writeFile(name, bytes);
        if (!linkName.isEmpty()) {
            const QString link = m_folder + QLatin1Char('/') + linkName;
            QVERIFY(QFile::link(path, link));
            path = link;
        }
        const M3uReader::Result result = M3uReader::read(path);
        QVERIFY(result.opened);
        QCOMPARE(result.recognised, recognised);
        QCOMPARE(result.entries.size(), 1);
    }

    // An M3U whose lines merely look like keys is still read by line.
    void m3uWithKeyLikeLinesStaysM3u()
    {
        const QString path = writeFile(QStringLiteral("keys.m3u"), "#EXTM3U\nFile1=a.mp3\n");
        QCOMPARE(M3uReader::read(path).entries, QStringList{m_folder + QStringLiteral("/File1=a.mp3")});
    }

    // A file that is no text gives no entries: no junk rows from an MP3
    // opened through "All files". Text in UTF-16 or UTF-32 is full of NUL
    // bytes too, but says so in its byte-order mark.
    void binaryFileGivesNoEntries_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("binary");
        QTest::newRow("mp3 with a tag") << QByteArrayLiteral("ID3\x04\x00\x00\x00\x00\x00\x10TIT2\nx.mp3\n") << true;
        QTest::newRow("NUL near the end of the first 4 KiB")
            << QByteArray("#EXTM3U\n") + QByteArray(4080, 'a') + QByteArrayLiteral("\n\0b.mp3\n") << true;
        QTest::newRow("NUL only after the first 4 KiB")
            << QByteArray("#EXTM3U\n") + QByteArray(4096, 'a') + QByteArrayLiteral("\n\0b.mp3\n") << false;
        QStringEncoder utf16(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
        QTest::newRow("utf-16 text") << QByteArray(utf16.encode(QStringLiteral("a.mp3\n"))) << false;
        QTest::newRow("utf-8 mark does not excuse a NUL") << QByteArrayLiteral("\xEF\xBB\xBF" "a\0.mp3\n") << true;
        QTest::newRow("utf-16 without its mark") << QByteArrayLiteral("a\0.\0m\0p\0\x33\0\n\0") << true;
    }

    void binaryFileGivesNoEntries()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, binary);
        const M3uReader::Result result = M3uReader::read(writeFile(QStringLiteral("maybe.m3u"), bytes));
        QVERIFY(result.opened);
        QCOMPARE(result.binary, binary);
        QCOMPARE(result.entries.isEmpty(), binary);
    }

    void commentsOnlyGiveNoEntries()
    {
        const QString path = writeFile(QStringLiteral("empty.m3u"), "#EXTM3U\n#EXTINF:1,x\n\n   \n");
        const M3uReader::Result result = M3uReader::read(path);
        QVERIFY(result.opened);
        QVERIFY(result.entries.isEmpty());
    }

    // A playlist name that leads to a FIFO, a device or a huge file is
    // refused before anything is read: the call comes back at once, says
    // why, and gives no entries. A file of exactly the limit is read.
    void refusesWhatIsNoPlaylistFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("refused");

        const QString fifo = SpecialFiles::makeFifo(m_folder + QStringLiteral("/live.m3u"));
        QVERIFY(!fifo.isEmpty());
        const QString notRegular = QStringLiteral("not a regular file");
        QTest::newRow("fifo") << fifo << notRegular;
        QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero") << notRegular;
        QTest::newRow("link to /dev/zero")
            << SpecialFiles::makeLink(QStringLiteral("/dev/zero"), m_folder + QStringLiteral("/zero.m3u"))
            << notRegular;
        QTest::newRow("socket") << SpecialFiles::makeSocket(m_folder + QStringLiteral("/socket.m3u")) << notRegular;
        QTest::newRow("one byte above 16 MiB")
            << SpecialFiles::makeSparseFile(m_folder + QStringLiteral("/huge.m3u"), M3uReader::maxFileBytes + 1)
            << QStringLiteral("larger than 16 MiB");
        QTest::newRow("16 MiB") << SpecialFiles::makeSparseFile(m_folder + QStringLiteral("/full.m3u"),
                                                               M3uReader::maxFileBytes)
                                << QString();
    }

    void refusesWhatIsNoPlaylistFile()
    {
        QFETCH(QString, path);
        QFETCH(QString, refused);
        QVERIFY(!path.isEmpty());
        // A reader that waits on the FIFO gets a writer after two seconds,
        // and the release tells it happened: the fault shows as a failure
        // instead of a hang, and no row is judged by how fast it reads.
        const SpecialFiles::FifoRelease release(m_folder + QStringLiteral("/live.m3u"), 2000);
        const M3uReader::Result result = M3uReader::read(path);
        QVERIFY(!release.released());
        QCOMPARE(result.refused, refused);
        QCOMPARE(result.opened, refused.isEmpty());
        QVERIFY(result.entries.isEmpty());
        // The file of exactly the limit is read whole, and is all NUL bytes.
        QCOMPARE(result.binary, refused.isEmpty());
    }
};

OV_TEST_MAIN(TestM3uReader)
#include "tst_m3ureader.moc"
