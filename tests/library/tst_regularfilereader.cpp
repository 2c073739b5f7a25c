#include "RegularFileReader.h"
#include "SpecialFiles.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QFile>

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

    // A reader that waits on the FIFO is let go after two seconds, so the
    // fault shows as a slow call instead of a hang.
    const SpecialFiles::FifoRelease release(path("pipe"), 2000);
    QElapsedTimer timer;
    timer.start();
    const RegularFileReader::Result result = RegularFileReader::read(file, limit);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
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
    QCOMPARE(RegularFileReader::refusalText(Outcome::CannotOpen, 1000), QString());
}

OV_TEST_MAIN(RegularFileReaderTest)
#include "tst_regularfilereader.moc"
