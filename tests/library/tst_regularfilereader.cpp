#include "LibraryLocks.h"
#include "MusicLibrary.h"
#include "RegularFileReader.h"
#include "SpecialFiles.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using Outcome = RegularFileReader::Outcome;
Q_DECLARE_METATYPE(RegularFileReader::Outcome)

// Reading a file named from outside: only a regular file within the limit
// is read; everything else comes back at once with the reason, and nothing
// waits for a writer or reads an endless device.
class RegularFileReaderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void refusalTexts();
    void filesLargerThanTheySay_data();
    void filesLargerThanTheySay();
    void aSmallReadTakesNoMoreThanTheFile();
    void theLibraryDatabaseIsNeverOpened_data();
    void theLibraryDatabaseIsNeverOpened();

private:
    QString path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }
    QString writeFile(const QString& name, const QByteArray& bytes) const;

    QString m_folder;
};

void RegularFileReaderTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("regular-files"));
}

QString RegularFileReaderTest::writeFile(const QString& name, const QByteArray& bytes) const
{
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

void RegularFileReaderTest::outcomes_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("bytes");

    const QString fifo = SpecialFiles::makeFifo(path("pipe"));
    const QString socket = SpecialFiles::makeSocket(path("sock"));
    QVERIFY(!fifo.isEmpty() && !socket.isEmpty());
    const QString atLimit = writeFile("ten.txt", "0123456789");
    QVERIFY(!atLimit.isEmpty());

    QTest::newRow("at the limit") << atLimit << qint64(10) << Outcome::Read << QByteArray("0123456789");
    QTest::newRow("empty") << writeFile("empty.txt", "") << qint64(10) << Outcome::Read << QByteArray();
    QTest::newRow("one byte above") << atLimit << qint64(9) << Outcome::TooLarge << QByteArray();
    QTest::newRow("sparse, above") << SpecialFiles::makeSparseFile(path("sparse"), 1 << 20) << qint64(1 << 19)
                                   << Outcome::TooLarge << QByteArray();
    QTest::newRow("fifo") << fifo << qint64(1 << 20) << Outcome::NotRegularFile << QByteArray();
    QTest::newRow("link to a fifo") << SpecialFiles::makeLink(fifo, path("pipe.m3u")) << qint64(1 << 20)
                                    << Outcome::NotRegularFile << QByteArray();
    QTest::newRow("/dev/zero") << "/dev/zero" << qint64(1 << 20) << Outcome::NotRegularFile << QByteArray();
    QTest::newRow("/dev/null") << "/dev/null" << qint64(1 << 20) << Outcome::NotRegularFile << QByteArray();
    QTest::newRow("socket") << socket << qint64(1 << 20) << Outcome::NotRegularFile << QByteArray();
    QTest::newRow("folder") << m_folder << qint64(1 << 20) << Outcome::CannotOpen << QByteArray();
    QTest::newRow("missing") << path("absent.txt") << qint64(1 << 20) << Outcome::CannotOpen << QByteArray();
}

void RegularFileReaderTest::outcomes()
{
    QFETCH(QString, file);
    QFETCH(qint64, limit);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, bytes);
    QVERIFY(!file.isEmpty());

    // A reader that waits on the FIFO is let go after two seconds, and the
    // release tells it happened: the fault fails the row instead of hanging.
    const SpecialFiles::FifoRelease release(path("pipe"), 2000);
    const RegularFileReader::Result result = RegularFileReader::read(file, limit);
    QVERIFY(!release.released());
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.bytes, bytes);
    QCOMPARE(result.error.isEmpty(), outcome != Outcome::CannotOpen);
}

void RegularFileReaderTest::refusalTexts()
{
    QCOMPARE(RegularFileReader::refusalText(Outcome::NotRegularFile, 1 << 24), QStringLiteral("not a regular file"));
    QCOMPARE(RegularFileReader::refusalText(Outcome::TooLarge, 16 << 20), QStringLiteral("larger than 16 MiB"));
    QCOMPARE(RegularFileReader::refusalText(Outcome::TooLarge, 1000), QStringLiteral("larger than 1000 bytes"));
    QCOMPARE(RegularFileReader::refusalText(Outcome::Read, 1000), QString());
    QCOMPARE(RegularFileReader::refusalText(Outcome::LibraryDatabase, 1000), QStringLiteral("the library database"));
    QCOMPARE(RegularFileReader::refusalText(Outcome::CannotOpen, 1000), QString());
}

void RegularFileReaderTest::filesLargerThanTheySay_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<Outcome>("outcome");

    QTest::newRow("within the limit") << qint64(1 << 20) << Outcome::Read;
    QTest::newRow("past the limit") << qint64(100) << Outcome::TooLarge;
}

// A file under /proc shows a size of 0 and holds more, like a file that grows
// between the check and the read: all of it is read when it stays within the
// limit, and it is refused once it goes past, after one byte too many.
void RegularFileReaderTest::filesLargerThanTheySay()
{
    QFETCH(qint64, limit);
    QFETCH(Outcome, outcome);
    const QString file = QStringLiteral("/proc/self/status");
    QCOMPARE(QFileInfo(file).size(), qint64(0));

    const RegularFileReader::Result result = RegularFileReader::read(file, limit);
    QCOMPARE(result.outcome, outcome);
    if (outcome == Outcome::Read) {
        QVERIFY2(result.bytes.startsWith("Name:") && result.bytes.endsWith('\n'), result.bytes.constData());
        QVERIFY(result.bytes.contains("\nVmPeak:"));
    } else {
        QVERIFY(result.bytes.isEmpty());
    }
}

namespace {

// The largest address space this process has ever held, from /proc.
qint64 peakAddressSpaceKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmPeak:"))
            return line.mid(7).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace

// A 17-byte playlist read under a limit of 1 GiB takes memory for 17 bytes,
// not for the limit: the peak address space of the process hardly moves.
void RegularFileReaderTest::aSmallReadTakesNoMoreThanTheFile()
{
    const QString file = writeFile("small.m3u", "#EXTM3U\nsong.mp3\n");
    QVERIFY(!file.isEmpty());
    const qint64 limit = qint64(1) << 30;

    const qint64 before = peakAddressSpaceKiB();
    QVERIFY(before > 0);
    for (int i = 0; i < 3; ++i) {
        const RegularFileReader::Result result = RegularFileReader::read(file, limit);
        QCOMPARE(result.outcome, Outcome::Read);
        QCOMPARE(result.bytes, QByteArray("#EXTM3U\nsong.mp3\n"));
    }
    const qint64 grownKiB = peakAddressSpaceKiB() - before;
    QVERIFY2(grownKiB < 16 * 1024, qPrintable(QStringLiteral("the peak grew by %1 KiB").arg(grownKiB)));
}

void RegularFileReaderTest::theLibraryDatabaseIsNeverOpened_data()
{
    QTest::addColumn<QString>("file");

    QVERIFY(MusicLibrary::initialize());
    const QString database = MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
    QVERIFY(QFile::link(database, path(QStringLiteral("library.m3u"))));
    QVERIFY(::link(QFile::encodeName(database).constData(),
                   QFile::encodeName(path(QStringLiteral("library-hard.m3u"))).constData())
            == 0);

    QTest::newRow("the database") << database;
    QTest::newRow("a link to it") << path(QStringLiteral("library.m3u"));
    QTest::newRow("a hard link to it") << path(QStringLiteral("library-hard.m3u"));
    QTest::newRow("its journal") << database + QStringLiteral("-wal");
}

// A command may name the library database (a remote "load" of it): it is
// refused without being opened for reading, so the locks SQLite holds on it
// stay (LibraryLocks tells why that matters).
void RegularFileReaderTest::theLibraryDatabaseIsNeverOpened()
{
    QFETCH(QString, file);
    QVERIFY(LibraryLocks::takeAfresh());
    QVERIFY(LibraryLocks::heldForOthers());

    const RegularFileReader::Result result = RegularFileReader::read(file, qint64(1) << 30);
    QCOMPARE(result.outcome, Outcome::LibraryDatabase);
    QVERIFY(result.bytes.isEmpty());
    QVERIFY2(LibraryLocks::heldForOthers(), "the library lost its locks");
}

OV_TEST_MAIN(RegularFileReaderTest)
#include "tst_regularfilereader.moc"
