// The station ends as a service manager ends it: SIGTERM while it plays,
// streams to Icecast, serves ten listeners of its built-in server and
// records the archive, just as the archive changes file or a moment later.
// The program must end (the waits here only guard against a hang;
// bench_streaming times it) and lose nothing: every archive file whole MP3
// frames to its last byte and decodable, the first holding all the air from
// its opening (once the air is heard) to the split a minute later, the last
// all the air from the split to the signal.

#include "AudioFixtures.h"
#include "IcecastServer.h"
#include "SoundServer.h"
#include "StationProgram.h"
#include "TestMain.h"
#include "ThreadedStreamListener.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace {

// The most the encoder writes before its first audio: its tag.
constexpr qint64 tagBytes = 128;

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The audio an MP3 decodes to, in seconds (stereo 16-bit at 44.1 kHz); an
// MP3 of the tag alone is none, one of a single frame (which ffmpeg will
// not read alone) that frame's samples.
double decodedSeconds(const QByteArray& mp3, const QString& name)
{
    if (mp3.size() <= tagBytes)
        return 0.0;
    int frames = 0;
    if (AudioFixtures::mp3FramingProblem(mp3, &frames).isEmpty() && frames == 1)
        return 1152.0 / 44100.0;
    return double(AudioFixtures::decodedMp3(mp3, name).size()) / (44100.0 * 4);
}

}  // namespace

class StationExitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void sigtermInTheMiddleOfASplitLosesNothing_data();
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

// How long after the split the signal comes, and how much audio the last
// file must then hold at least: the air from the split to the signal, less
// a little for the time the signal takes to arrive and for the encoder's
// own delay. At the split itself the new file may hold no audio yet.
void StationExitTest::sigtermInTheMiddleOfASplitLosesNothing_data()
{
    QTest::addColumn<int>("afterSplitMs");
    QTest::addColumn<double>("leastLastSeconds");
    QTest::newRow("at the split") << 0 << 0.0;
    QTest::newRow("300 ms after the split") << 300 << 0.2;
}

void StationExitTest::sigtermInTheMiddleOfASplitLosesNothing()
{
    QFETCH(int, afterSplitMs);
    QFETCH(double, leastLastSeconds);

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

    // The archive's first file has just opened, the air already heard (the
    // encoder's start is no gap: what the air plays meanwhile waits for it).
    // A split every minute gives files of a minute of air. The file's clock
    // starts with the command, which a busy machine may carry out a moment
    // later, so the split is judged by what the first file holds, this
    // clock only by the air after the file was seen.
    QElapsedTimer sinceOpened;
    sinceOpened.start();

    // The moment the archive opens its second file, the first still
    // finishing (or the set time after it), the program is told to end.
    while (program.archiveFiles().size() < 2 && sinceOpened.elapsed() < 120000)
        QThread::msleep(2);
    const qint64 splitMs = sinceOpened.elapsed();
    QCOMPARE(program.archiveFiles().size(), 2);
    if (afterSplitMs > 0)
        QThread::msleep(afterSplitMs);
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
        // A stop that comes before the air's next block reaches the archive
        // leaves the new file with the encoder's tag and no audio: nothing
        // aired went missing, the audio before the split is in the first.
        const bool newFileAtTheSplit = path == files.last() && leastLastSeconds == 0.0;
        if (newFileAtTheSplit && mp3.startsWith("ID3") && mp3.size() <= tagBytes) {
            qInfo("the new file got no audio before the stop (%lld bytes)", qlonglong(mp3.size()));
            continue;
        }
        int frames = 0;
        const QString problem = AudioFixtures::mp3FramingProblem(mp3, &frames);
        QVERIFY2(problem.isEmpty(), qPrintable(path + QStringLiteral(": ") + problem));
        // Stopped just after the new file's first frame, the file is whole
        // but ffmpeg will not read one frame alone; its framing says enough.
        if (newFileAtTheSplit && frames == 1) {
            qInfo("the new file got one frame before the stop");
            continue;
        }
        QVERIFY2(!AudioFixtures::decodedMp3(mp3, QStringLiteral("exit")).isEmpty(), qPrintable(path));
    }
    // The split came after a minute of air: the first file holds a minute,
    // all the air from its opening to the split among it.
    const double airSeconds = double(splitMs) / 1000.0;
    const double firstSeconds = decodedSeconds(contents(files.first()), QStringLiteral("exit-first"));
    qInfo("the first file holds %.3f s; %.3f s of air from its opening to the split", firstSeconds, airSeconds);
    QVERIFY2(firstSeconds >= std::max(airSeconds - 1.5, 58.5) && firstSeconds <= 61.5,
             qPrintable(QStringLiteral("%1 s in the first file, %2 s of air from its opening to the split")
                            .arg(firstSeconds)
                            .arg(airSeconds)));
    // The last file holds the air from the split to the signal.
    const double lastSeconds = decodedSeconds(contents(files.last()), QStringLiteral("exit-last"));
    qInfo("the last file holds %.3f s", lastSeconds);
    QVERIFY2(lastSeconds >= leastLastSeconds, qPrintable(QString::number(lastSeconds)));
}

OV_TEST_MAIN(StationExitTest)
#include "tst_stationexit.moc"
