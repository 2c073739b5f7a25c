// The station ends as a service manager ends it: SIGTERM while it plays,
// streams to Icecast, serves ten listeners of its built-in server and
// records the archive, just as the archive changes file. The program must
// end (the wait here only guards against a hang; bench_streaming times it)
// and lose nothing: every archive file whole MP3 frames to its last byte and
// decodable, the first as long as the split interval.

#include "AudioFixtures.h"
#include "IcecastServer.h"
#include "SoundServer.h"
#include "StationProgram.h"
#include "TestMain.h"
#include "ThreadedStreamListener.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class StationExitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sigtermInTheMiddleOfASplitLosesNothing();
};

void StationExitTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
}

void StationExitTest::cleanupTestCase()
{
    StationProgram::forgetSecrets();
}

void StationExitTest::sigtermInTheMiddleOfASplitLosesNothing()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("station-exit"));
    const QStringList tracks{AudioFixtures::tone(folder + QStringLiteral("/one.mp3"), 440, 45, 0.5),
                             AudioFixtures::tone(folder + QStringLiteral("/two.mp3"), 660, 45, 0.5)};
    QVERIFY(!tracks.contains(QString()));
    IcecastServer icecast;
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));
    StationProgram::OnAir onAir;
    onAir.icecast = &icecast;
    onAir.archiveFolder = folder + QStringLiteral("/archive");
    onAir.splitMinutes = 1;
    StationProgram program(QStringLiteral(OV_PLAYOUT_EXECUTABLE));
    QVERIFY2(program.startOnAir(onAir, tracks), qPrintable(program.errorText()));

    // The moment the archive opens its second file, the first still
    // finishing, the program is told to end.
    QElapsedTimer waited;
    waited.start();
    while (program.archiveFiles().size() < 2 && waited.elapsed() < 120000)
        QThread::msleep(2);
    QCOMPARE(program.archiveFiles().size(), 2);
    QElapsedTimer exiting;
    exiting.start();
    QVERIFY(program.sendSignal(SIGTERM));
    QVERIFY2(program.waitForExit(20000), "the program did not end after SIGTERM");
    qInfo("SIGTERM to exit: %lld ms", qlonglong(exiting.elapsed()));
    QVERIFY(program.exitedNormally());
    QCOMPARE(program.exitCode(), 0);
    for (const auto& listener : program.listeners())
        QVERIFY(listener->bodyBytes() > 0);

    const QStringList files = program.archiveFiles();
    QCOMPARE(files.size(), 2);
    for (const QString& path : files) {
        const QByteArray mp3 = contents(path);
        const QString problem = AudioFixtures::mp3FramingProblem(mp3);
        QVERIFY2(problem.isEmpty(), qPrintable(path + QStringLiteral(": ") + problem));
        QVERIFY2(!AudioFixtures::decodedMp3(mp3, QStringLiteral("exit")).isEmpty(), qPrintable(path));
    }
    // The first file holds the whole split interval.
    const double firstSeconds =
        double(AudioFixtures::decodedMp3(contents(files.first()), QStringLiteral("exit-first")).size()) / (44100.0 * 4);
    QVERIFY2(firstSeconds >= 58.5 && firstSeconds <= 61.5, qPrintable(QString::number(firstSeconds)));
}

OV_TEST_MAIN(StationExitTest)
#include "tst_stationexit.moc"
