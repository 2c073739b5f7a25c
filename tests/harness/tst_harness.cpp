#include "AudioFixtures.h"
#include "IcecastServer.h"
#include "PollUntil.h"
#include "ProcessorHoldWatch.h"
#include "ProgressWatch.h"
#include "SeenProcess.h"
#include "SoundServer.h"
#include "SpecialFiles.h"
#include "TestMain.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QSettings>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QDir>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <csignal>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

// `root` and every process below it.
QList<SeenProcess> processTree(qint64 root)
{
    QMultiHash<qint64, SeenProcess> children;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const SeenProcess process = SeenProcess::look(entry.toLongLong());
        if (process.pid)
            children.insert(process.parent, process);
    }
    QList<SeenProcess> tree{SeenProcess::look(root)};
    for (qsizetype i = 0; i < tree.size(); ++i)
        tree += children.values(tree.at(i).pid);
    return tree;
}

// "<what> <pid>" lines of the holder's report.
QHash<QByteArray, qint64> readReport(const QString& path)
{
    QHash<QByteArray, qint64> reported;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 2)
                reported.insert(parts.at(0), parts.at(1).toLongLong());
        }
    }
    return reported;
}

// How many threads the process has.
qsizetype threadCount(qint64 pid)
{
    return QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// The environment of a holder (process_holder) that writes its report to
// `folder`/report; its private folders, which a killed test leaves behind,
// go into `folder` too.
QProcessEnvironment holderEnvironment(const QString& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OV_TEST_HOLDER_REPORT"), folder + QStringLiteral("/report"));
    QDir().mkpath(folder + QStringLiteral("/tmp"));
    environment.insert(QStringLiteral("TMPDIR"), folder + QStringLiteral("/tmp"));
    return environment;
}

// The PCM of a WAV file: its "data" chunk.
QByteArray wavSamples(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    for (qsizetype at = 12; at + 8 <= bytes.size();) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data")
            return bytes.mid(at + 8, size);
        at += 8 + size + (size & 1);
    }
    return {};
}

// Where two 16-bit PCM blocks first differ, and by how much at most.
QString pcmDifference(const QByteArray& made, const QByteArray& expected)
{
    if (made.size() != expected.size())
        return QStringLiteral("%1 bytes where ffmpeg makes %2").arg(made.size()).arg(expected.size());
    const auto* a = reinterpret_cast<const qint16*>(made.constData());
    const auto* b = reinterpret_cast<const qint16*>(expected.constData());
    qsizetype first = -1;
    int largest = 0;
    for (qsizetype i = 0; i < made.size() / 2; ++i) {
        if (a[i] != b[i] && first < 0)
            first = i;
        largest = qMax(largest, qAbs(int(a[i]) - int(b[i])));
    }
    if (first < 0)
        return {};
    return QStringLiteral("sample %1 is %2 where ffmpeg makes %3; largest difference %4")
        .arg(first).arg(a[first]).arg(b[first]).arg(largest);
}

}  // namespace

class HarnessTest : public QObject
{
    Q_OBJECT

private slots:
    void privateFolders();
    void fixturesInEverySupportedFormat_data();
    void fixturesInEverySupportedFormat();
    void plainWavFixturesAreTheSamplesFfmpegMakes_data();
    void plainWavFixturesAreTheSamplesFfmpegMakes();
    void encodedFixturesAreTheSamplesFfmpegMakes_data();
    void encodedFixturesAreTheSamplesFfmpegMakes();
    void aMakerIsWaitedForWhileItShowsProgress_data();
    void aMakerIsWaitedForWhileItShowsProgress();
    void aMakerThatShowsNoProgressIsEnded();
    void corruptFixtureDoesNotDecode();
    void toneFilePlaysToItsEndOnTheNullOutput();
    void pcmWrittenIntoTheFifoIsCaptured();
    void icecastAnswersItsStatusPage();
    void icecastDropsAQuietSourceAfterItsTimeout();
    void aReaderStuckOnAFifoIsReleasedAndTold();
    void whatThisProcessReadIsCounted();
    void aThreadKeptOffItsProcessorIsSeenHeld_data();
    void aThreadKeptOffItsProcessorIsSeenHeld();
    void holdUpsOneAfterAnotherCountAsOne_data();
    void holdUpsOneAfterAnotherCountAsOne();
    void aStalledProcessorHoldsTheThreadsAsleepOnIt_data();
    void aStalledProcessorHoldsTheThreadsAsleepOnIt();
    void aStallTheWatchCouldNotSeeThroughHoldsTheThreadsAsleepAnywhere_data();
    void aStallTheWatchCouldNotSeeThroughHoldsTheThreadsAsleepAnywhere();
    void aTestOutlivesTheThreadThatStartedIt();
    void nothingATestStartedOutlivesIt_data();
    void nothingATestStartedOutlivesIt();
};

void HarnessTest::privateFolders()
{
    const QString root = TestEnvironment::root();
    QVERIFY(!root.isEmpty());
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation).startsWith(root));
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(root));
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).startsWith(root));
    QSettings settings;
    settings.setValue("harness/probe", 1);
    settings.sync();
    QVERIFY(settings.fileName().startsWith(root));
}

void HarnessTest::fixturesInEverySupportedFormat_data()
{
    QTest::addColumn<QString>("extension");
    for (const char* extension : {"mp3", "wav", "ogg", "flac", "m4a", "aac", "opus", "wma", "aiff", "alac"})
        QTest::newRow(extension) << QString::fromLatin1(extension);
}

void HarnessTest::fixturesInEverySupportedFormat()
{
    QFETCH(QString, extension);
    const QString folder = TestEnvironment::makeFolder("formats");
    AudioFixtures::Tags tags;
    tags.artist = "Zoë Artist";
    tags.title = "Tone + Title";
    const QString path = AudioFixtures::tone(folder + "/tone." + extension, 440, 1.5, 0.5, 44100, 2, tags);
    QVERIFY(!path.isEmpty());
    const auto info = AudioFixtures::probe(path);
    QVERIFY2(qAbs(info.value("duration").toDouble() - 1.5) < 0.1, qPrintable(info.value("duration")));
    QCOMPARE(info.value("channels"), QStringLiteral("2"));
    const double peak = AudioFixtures::peakLevel(path);
    QVERIFY2(peak > 0.4 && peak < 0.65, qPrintable(QString::number(peak)));
}

void HarnessTest::plainWavFixturesAreTheSamplesFfmpegMakes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("ffmpegSource");
    QTest::addColumn<double>("seconds");
    const QString tone440 = "0.500000*sin(2*PI*440.000*t)";
    QTest::newRow("tone, stereo") << "tone" << 44100 << 2
                                  << QString("aevalsrc=%1|%1:s=44100:d=1.234").arg(tone440) << 1.234;
    // 44,320.5 frames: ffmpeg rounds the half frame up.
    QTest::newRow("tone, a length ending in half a frame")
        << "tone" << 44100 << 2 << QString("aevalsrc=%1|%1:s=44100:d=1.005").arg(tone440) << 1.005;
    QTest::newRow("tone, mono at 48 kHz") << "tone" << 48000 << 1
                                          << QString("aevalsrc=%1:s=48000:d=1.234").arg(tone440) << 1.234;
    const QString steps = "0.500000*sin(2*PI*(440.000*min(max(t-0.000000\\,0)\\,0.400000)"
                          "+880.000*min(max(t-0.400000\\,0)\\,0.350000)))";
    QTest::newRow("steps") << "steps" << 44100 << 2 << QString("aevalsrc=%1|%1:s=44100:d=0.750").arg(steps) << 0.75;
    const QString stairs = "0.500000*sin(2*PI*(300.000+100.000*floor(t/0.250))*t)";
    QTest::newRow("staircase") << "staircase" << 44100 << 2 << QString("aevalsrc=%1|%1:s=44100:d=1.100").arg(stairs)
                               << 1.1;
    QTest::newRow("silence") << "silence" << 22050 << 1 << QString("anullsrc=r=22050:cl=mono") << 0.5;
}

// The untagged WAV tones are written without ffmpeg: they must still be
// the very samples it makes from the expression they stand for.
void HarnessTest::plainWavFixturesAreTheSamplesFfmpegMakes()
{
    QFETCH(QString, kind);
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(QString, ffmpegSource);
    QFETCH(double, seconds);
    const QString folder = TestEnvironment::makeFolder("plain-wav");
    const QString made = folder + "/made.wav";
    if (kind == "tone")
        QVERIFY(!AudioFixtures::tone(made, 440, seconds, 0.5, sampleRate, channels).isEmpty());
    else if (kind == "steps")
        QVERIFY(!AudioFixtures::toneSteps(made, {{440, 0.4}, {880, 0.35}}).isEmpty());
    else if (kind == "staircase")
        QVERIFY(!AudioFixtures::staircase(made, 300, 100, 0.25, seconds).isEmpty());
    else
        QVERIFY(!AudioFixtures::silence(made, seconds, sampleRate, channels).isEmpty());

    const QString expected = folder + "/by-ffmpeg.wav";
    QString error;
    QVERIFY2(AudioFixtures::runFfmpeg({"-f", "lavfi", "-i", ffmpegSource, "-t", QString::number(seconds, 'f', 3),
                                       "-ar", QString::number(sampleRate), "-ac", QString::number(channels),
                                       "-c:a", "pcm_s16le", expected},
                                      &error),
             qPrintable(error));
    const QByteArray samples = wavSamples(made);
    QVERIFY(!samples.isEmpty());
    const QString difference = pcmDifference(samples, wavSamples(expected));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    const auto info = AudioFixtures::probe(made);
    QCOMPARE(info.value("codec_name"), QStringLiteral("pcm_s16le"));
    QCOMPARE(info.value("sample_rate"), QString::number(sampleRate));
    QCOMPARE(info.value("channels"), QString::number(channels));
}

void HarnessTest::encodedFixturesAreTheSamplesFfmpegMakes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QString>("ffmpegSource");
    QTest::addColumn<double>("seconds");
    const QString tone330 = "0.300000*sin(2*PI*330.000*t)";
    QTest::newRow("tone, FLAC at 48 kHz") << "tone" << "flac" << 48000 << 2
                                          << QString("aevalsrc=%1|%1:s=48000:d=1.234").arg(tone330) << 1.234;
    QTest::newRow("tone, six-channel WAV") << "tone" << "wav" << 44100 << 6
                                           << QString("aevalsrc=%1|%1|%1|%1|%1|%1:s=44100:d=0.500").arg(tone330)
                                           << 0.5;
    const QString steps = "0.500000*sin(2*PI*(440.000*min(max(t-0.000000\\,0)\\,0.400000)"
                          "+880.000*min(max(t-0.400000\\,0)\\,0.350000)))";
    QTest::newRow("steps, FLAC") << "steps" << "flac" << 44100 << 2
                                 << QString("aevalsrc=%1|%1:s=44100:d=0.750").arg(steps) << 0.75;
    const QString stairs = "0.500000*sin(2*PI*(300.000+100.000*floor(t/0.250))*t)";
    QTest::newRow("staircase, FLAC") << "staircase" << "flac" << 44100 << 2
                                     << QString("aevalsrc=%1|%1:s=44100:d=1.100").arg(stairs) << 1.1;
}

// A tone in any other file than a plain WAV is encoded by ffmpeg from
// samples the harness works out: a lossless file of it decodes to what
// ffmpeg makes from the expression itself, within the last bit of 24.
void HarnessTest::encodedFixturesAreTheSamplesFfmpegMakes()
{
    QFETCH(QString, kind);
    QFETCH(QString, extension);
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(QString, ffmpegSource);
    QFETCH(double, seconds);
    const QString folder = TestEnvironment::makeFolder("encoded-" + kind);
    const QString made = folder + "/made." + extension;
    if (kind == "tone")
        QVERIFY(!AudioFixtures::tone(made, 330, seconds, 0.3, sampleRate, channels).isEmpty());
    else if (kind == "steps")
        QVERIFY(!AudioFixtures::toneSteps(made, {{440, 0.4}, {880, 0.35}}).isEmpty());
    else
        QVERIFY(!AudioFixtures::staircase(made, 300, 100, 0.25, seconds).isEmpty());

    const QString expected = folder + "/by-ffmpeg." + extension;
    QString error;
    QVERIFY2(AudioFixtures::runFfmpeg(QStringList{"-f", "lavfi", "-i", ffmpegSource, "-t", QString::number(seconds, 'f', 3),
                                                  "-ar", QString::number(sampleRate), "-ac", QString::number(channels)}
                                          + AudioFixtures::encoderArguments(extension) + QStringList{expected},
                                      &error),
             qPrintable(error));
    const auto decoded = [&](const QString& path) {
        const QString raw = path + ".s32";
        QString failure;
        if (!AudioFixtures::runFfmpeg({"-i", path, "-f", "s32le", raw}, &failure))
            qWarning("%s not decoded: %s", qPrintable(path), qPrintable(failure));
        QFile file(raw);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray samples = decoded(made);
    const QByteArray expectedSamples = decoded(expected);
    QVERIFY(!samples.isEmpty());
    QCOMPARE(samples.size(), expectedSamples.size());
    const auto* a = reinterpret_cast<const qint32*>(samples.constData());
    const auto* b = reinterpret_cast<const qint32*>(expectedSamples.constData());
    qint64 largest = 0;
    for (qsizetype i = 0; i < samples.size() / 4; ++i)
        largest = std::max(largest, std::abs(qint64(a[i]) - qint64(b[i])));
    QVERIFY2(largest <= 256, qPrintable(QString("differs by up to %1 in 32 bits").arg(largest)));

    const auto info = AudioFixtures::probe(made);
    const auto expectedInfo = AudioFixtures::probe(expected);
    for (const char* key : {"codec_name", "sample_rate", "channels"})
        QCOMPARE(info.value(key), expectedInfo.value(key));
}

void HarnessTest::aMakerIsWaitedForWhileItShowsProgress_data()
{
    QTest::addColumn<QString>("script");  // $0 is the file it makes

    // Each works for a few seconds, more than its stall limit below.
    QTest::newRow("using the processor") << "end=$(($(date +%s) + 4)); while [ $(date +%s) -lt $end ]; do :; done";
    QTest::newRow("writing its file") << "for i in 1 2 3 4 5 6; do echo more >> \"$0\"; sleep 0.5; done";
}

// A maker is waited for as long as it works, past its stall limit, however
// slowly: only the time it shows no progress counts.
void HarnessTest::aMakerIsWaitedForWhileItShowsProgress()
{
    QFETCH(QString, script);
    const QString made = TestEnvironment::makeFolder("progressing") + "/made";
    QProcess maker;
    maker.start("sh", {"-c", script, made});
    QString failure;
    QVERIFY2(ProgressWatch::waitForFinished(maker, made, &failure, 1000), qPrintable(failure));
    QCOMPARE(maker.exitStatus(), QProcess::NormalExit);
    QCOMPARE(maker.exitCode(), 0);
}

// One that shows none for its stall limit is hung: it is ended, and the
// failure says why.
void HarnessTest::aMakerThatShowsNoProgressIsEnded()
{
    const QString made = TestEnvironment::makeFolder("stalled") + "/made";
    QProcess maker;
    maker.start("sleep", {"600"});
    QString failure;
    QVERIFY(!ProgressWatch::waitForFinished(maker, made, &failure, 2000));
    QCOMPARE(failure, QStringLiteral("it showed no progress for 2 s (no processor time used, no output written)"));
    QCOMPARE(maker.state(), QProcess::NotRunning);
}

void HarnessTest::corruptFixtureDoesNotDecode()
{
    const QString path = AudioFixtures::corrupt(TestEnvironment::makeFolder("corrupt") + "/broken.mp3");
    QVERIFY(!path.isEmpty());
    QVERIFY(AudioFixtures::probe(path).value("codec_name").isEmpty());
}

void HarnessTest::toneFilePlaysToItsEndOnTheNullOutput()
{
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    const QAudioDevice device = SoundServer::nullOutput();
    QVERIFY2(!device.isNull(), "the null output is not listed");

    const QString path = AudioFixtures::tone(TestEnvironment::makeFolder("play") + "/tone.mp3", 440, 1.5);
    QVERIFY(!path.isEmpty());
    QMediaPlayer player;
    QAudioOutput output(device);
    player.setAudioOutput(&output);
    QSignalSpy status(&player, &QMediaPlayer::mediaStatusChanged);
    QSignalSpy position(&player, &QMediaPlayer::positionChanged);
    player.setSource(QUrl::fromLocalFile(path));
    player.play();
    // A hang guard: the short file plays out within three seconds on two busy
    // cores.
    QTRY_COMPARE_WITH_TIMEOUT(player.mediaStatus(), QMediaPlayer::EndOfMedia, 30000);
    QVERIFY(position.count() >= 3);
    QVERIFY(position.last().at(0).toLongLong() >= 1000);
    QCOMPARE(player.error(), QMediaPlayer::NoError);
}

// Captured by the sound server's own recorder: what is checked here is the
// FIFO input, and Qt's capture client can stall for good on a loaded
// machine, which would make this a test of Qt.
void HarnessTest::pcmWrittenIntoTheFifoIsCaptured()
{
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    const QAudioDevice device = SoundServer::fifoInput();
    QVERIFY2(!device.isNull(), "the FIFO input is not listed");

    QProcess recorder;
    recorder.start(QStringLiteral("parec"),
                   {QStringLiteral("--device=") + QString::fromUtf8(device.id()), QStringLiteral("--format=s16le"),
                    QStringLiteral("--rate=44100"), QStringLiteral("--channels=1"), QStringLiteral("--raw")});
    QVERIFY2(recorder.waitForStarted(30000), qPrintable(recorder.errorString()));

    // A loud 1 kHz tone, written in 100 ms pieces until the capture hears it:
    // what reaches the FIFO before the capture stream is connected is
    // dropped by the sound server, and on a loaded machine that can take a
    // while.
    QByteArray piece(4410 * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(piece.data());
    for (int i = 0; i < 4410; ++i)
        samples[i] = qint16(20000 * std::sin(2 * M_PI * 1000 * i / 44100.0));

    QByteArray captured;
    auto heardTone = [&] {
        captured += recorder.readAllStandardOutput();
        const auto* data = reinterpret_cast<const qint16*>(captured.constData());
        int loud = 0;
        for (qsizetype i = 0; i < captured.size() / 2; ++i)
            loud += qAbs(data[i]) > 15000;
        return loud > 1000;
    };
    QElapsedTimer clock;
    clock.start();
    bool heard = false;
    // A hang guard: the tone is heard within a second or two on two busy
    // cores.
    while (!heard && clock.elapsed() < 20000 && recorder.state() == QProcess::Running) {
        QVERIFY(SoundServer::writeToMic(piece));
        QTest::qWait(50);
        heard = heardTone();
    }
    const QByteArray recorderErrors = recorder.readAllStandardError();
    recorder.kill();
    recorder.waitForFinished(30000);
    QVERIFY2(heard, qPrintable(QStringLiteral("the tone written into the FIFO was not captured: %1 bytes; %2")
                                   .arg(captured.size())
                                   .arg(QString::fromLocal8Bit(recorderErrors))));
}

void HarnessTest::icecastAnswersItsStatusPage()
{
    IcecastServer server;
    QVERIFY(server.start());
    int status = 0;
    const QByteArray body = server.get("/status-json.xsl", &status);
    QCOMPARE(status, 200);
    QVERIFY(body.contains("icestats"));
    QVERIFY(server.pid() > 0);
    server.stop();
    QVERIFY(!server.isRunning());
    server.get("/status-json.xsl", &status);
    QCOMPARE(status, 0);
}

void HarnessTest::icecastDropsAQuietSourceAfterItsTimeout()
{
    IcecastServer server;
    server.sourceTimeoutSeconds = 3;
    QVERIFY(server.start());
    QTcpSocket source;
    source.connectToHost(QHostAddress::LocalHost, server.port());
    QVERIFY(source.waitForConnected(5000));
    // Started before the source is taken: a test woken late can only see it
    // dropped later, never sooner.
    QElapsedTimer clock;
    clock.start();
    source.write("SOURCE /quiet HTTP/1.0\r\nAuthorization: Basic "
                 + ("source:" + server.sourcePassword).toUtf8().toBase64()
                 + "\r\nContent-Type: audio/mpeg\r\n\r\n");
    QByteArray reply;
    QTRY_VERIFY_WITH_TIMEOUT((reply += source.readAll()).startsWith("HTTP/1.0 200"), 10000);
    // A hang guard: the server drops the quiet source within four seconds on
    // two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(source.state() == QAbstractSocket::UnconnectedState, 45000);
    QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
}

OV_TEST_MAIN(HarnessTest)
// The oracle of the FIFO tests: a blocking open for reading is let go by
// the release, which then says so; a path that is no FIFO is never written
// to, and a release destroyed before its delay does nothing.
void HarnessTest::aReaderStuckOnAFifoIsReleasedAndTold()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("fifo-release"));
    const QString fifo = SpecialFiles::makeFifo(folder + QStringLiteral("/pipe"));
    QVERIFY(!fifo.isEmpty());
    {
        // A reader that waits for the writer's line (without blocking the
        // test for good should the release fail).
        const SpecialFiles::FifoRelease release(fifo, 100, "line\n");
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QByteArray got;
        const bool lineCame = QTest::qWaitFor([&] {
            char bytes[16];
            const ssize_t n = ::read(fd, bytes, sizeof bytes);
            if (n > 0)
                got.append(bytes, qsizetype(n));
            return got.endsWith('\n');
        }, 10000);
        ::close(fd);
        QVERIFY(lineCame);
        QCOMPARE(got, QByteArray("line\n"));
        QVERIFY(release.released());
    }
    {
        const SpecialFiles::FifoRelease release(fifo, 60000);
        QVERIFY(!release.released());
    }
    const QString plain = folder + QStringLiteral("/plain.m3u");
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a.mp3\n");
    file.close();
    {
        const SpecialFiles::FifoRelease release(plain, 10);
        QTest::qWait(200);
        QVERIFY(!release.released());
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a.mp3\n"));
}

// The oracle of the huge-file tests: looking at a file reads nothing of
// it, reading it whole counts all of it.
void HarnessTest::whatThisProcessReadIsCounted()
{
    const qint64 size = 8 << 20;
    const QString huge = SpecialFiles::makeSparseFile(
        TestEnvironment::makeFolder(QStringLiteral("read-count")) + QStringLiteral("/huge.m3u"), size);
    QVERIFY(!huge.isEmpty());
    const qint64 before = SpecialFiles::bytesReadByThisProcess();
    QVERIFY(before >= 0);
    QCOMPARE(QFileInfo(huge).size(), size);
    QVERIFY(SpecialFiles::bytesReadByThisProcess() - before < size / 8);
    QFile file(huge);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().size(), size);
    QVERIFY(SpecialFiles::bytesReadByThisProcess() - before >= size);
}

namespace {

bool runRealTime(int priority)
{
    sched_param param{};
    param.sched_priority = priority;
    return ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
}

void pinTo(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
}

// Busy for `ms` on its own: what a child process (bash) spins with.
QStringList spinForMs(int ms)
{
    // The clock in microseconds, read without starting a process.
    return {QStringLiteral("-c"), QStringLiteral("end=$(( ${EPOCHREALTIME//[^0-9]/} + %1 )); "
                                                 "while (( ${EPOCHREALTIME//[^0-9]/} < end )); do :; done")
                                      .arg(qint64(ms) * 1000)};
}

}  // namespace

void HarnessTest::aThreadKeptOffItsProcessorIsSeenHeld_data()
{
    QTest::addColumn<bool>("byAChildProcess");
    QTest::newRow("by a thread of the program") << false;
    QTest::newRow("by a process the program started") << true;
}

// A thread named as the air's, at the lowest real-time priority and waking
// every millisecond, is kept off its processor for 600 ms by a thread one
// step above it that spins there, and then sleeps for 1.5 s: the watch sees
// a hold-up, and not the sleep. The spinning thread is the program's
// own (a thread of this process, or a process it started), so the watch
// counts most of the hold-up as the program's: the machine did not hold
// the thread up. The spinning thread is
// below every real-time thread of the programs and the sound servers (a
// test's recorder, at its level, moves to another processor), so tests
// running beside this one are not held up; a busy machine may only add to
// the hold-up.
void HarnessTest::aThreadKeptOffItsProcessorIsSeenHeld()
{
    QFETCH(bool, byAChildProcess);
    const int cpu = sched_getcpu();
    ProcessorHoldWatch& watch = ProcessorHoldWatch::shared();
    const qint64 from = watch.nowMs();
    const QString air = QStringLiteral("the air thread");
    // Named, and known by its id: the watch may still hold the air thread
    // of the row before, which has ended, until it looks for threads again.
    std::atomic<pid_t> named{0};
    std::atomic_bool found{false};
    std::atomic_bool spun{false};
    std::atomic_bool allowed{true};
    std::thread held([&] {
        ::pthread_setname_np(::pthread_self(), "AudioAir");
        pinTo(cpu);
        if (!runRealTime(1))
            allowed = false;
        named = pid_t(::gettid());
        // Ready to run again at once whenever it is held.
        while (!spun && allowed)
            QThread::usleep(1000);
        QThread::msleep(1500);
    });
    std::thread spinner([&] {
        if (byAChildProcess)
            return;
        pinTo(cpu);
        if (!runRealTime(2))
            allowed = false;
        while (!found && allowed)
            QThread::msleep(1);
        QElapsedTimer spinning;
        spinning.start();
        while (spinning.elapsed() < 600 && allowed) {
        }
        spun = true;
    });
    // A hang guard on the watch finding the thread.
    const bool watched = pollUntil(
        [&] {
            if (named != 0)
                watch.lookForThreadsNow();
            return !allowed || (named != 0 && watch.isWatching(named));
        },
        30000, 10);
    found = true;
    if (byAChildProcess && allowed) {
        // This thread may itself wait behind the child, on its processor,
        // for most of the spin: the watch finds the child as the hold-up
        // begins, without being told of it.
        // The child is set up with the system calls for the calling task:
        // between fork and exec, pthread_self() may still name this thread.
        QProcess child;
        child.setChildProcessModifier([cpu] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            ::sched_setaffinity(0, sizeof one, &one);
            sched_param param{};
            param.sched_priority = 2;
            ::sched_setscheduler(0, SCHED_FIFO, &param);
        });
        child.start(QStringLiteral("bash"), spinForMs(600));
        QVERIFY(child.waitForStarted(10000));
        QVERIFY(child.waitForFinished(30000));  // a hang guard
        spun = true;
    }
    spinner.join();
    held.join();
    if (!allowed)
        QSKIP("the system gives this test no real-time priority to hold a thread up with");
    QVERIFY(watched);
    // All the air thread's hold-ups while it was kept off, should the watch
    // have seen the hold-up in pieces.
    qint64 heldMs = 0;
    qint64 programRanMs = 0;
    QStringList seen;
    for (const ProcessorHoldWatch::Span& span : watch.spansBetween(from, watch.nowMs())) {
        seen << QStringLiteral("%1 from %2 to %3 ms (the program ran %4 ms)")
                    .arg(span.thread)
                    .arg(span.startMs - from)
                    .arg(span.endMs - from)
                    .arg(span.programRanMs);
        if (span.thread != air)
            continue;
        heldMs += span.endMs - span.startMs;
        programRanMs += span.programRanMs;
    }
    const QString spans = seen.join(QStringLiteral("; "));
    qInfo("held for %lld ms, while the program ran for %lld ms: %s", heldMs, programRanMs, qPrintable(spans));
    // The watch sees the hold-up from the look after it began; a busy
    // machine may only lengthen it. Half the spin is the least.
    QVERIFY2(heldMs >= 300 && heldMs < 1500, qPrintable(spans));
    QVERIFY2(programRanMs >= heldMs / 2, qPrintable(spans));
}

void HarnessTest::holdUpsOneAfterAnotherCountAsOne_data()
{
    using Span = ProcessorHoldWatch::Span;
    QTest::addColumn<std::vector<Span>>("spans");
    QTest::addColumn<qint64>("lengthMs");
    QTest::addColumn<QString>("threads");
    QTest::newRow("none") << std::vector<Span>{} << qint64(0) << QString();
    QTest::newRow("one") << std::vector<Span>{{100, 250, "a"}} << qint64(150) << QStringLiteral("a");
    QTest::newRow("one, then another") << std::vector<Span>{{100, 200, "a"}, {220, 300, "b"}} << qint64(180)
                                       << QStringLiteral("a and b");
    QTest::newRow("both at once") << std::vector<Span>{{100, 200, "a"}, {100, 200, "b"}} << qint64(100)
                                  << QStringLiteral("a and b");
    QTest::newRow("overlapping, in any order")
        << std::vector<Span>{{150, 260, "b"}, {100, 200, "a"}} << qint64(160) << QStringLiteral("a and b");
    QTest::newRow("too far apart: the longer")
        << std::vector<Span>{{100, 200, "a"}, {231, 351, "b"}} << qint64(120) << QStringLiteral("b");
    QTest::newRow("one thread twice") << std::vector<Span>{{100, 150, "a"}, {160, 210, "a"}} << qint64(100)
                                      << QStringLiteral("a");
    QTest::newRow("joined through the middle one")
        << std::vector<Span>{{100, 150, "a"}, {300, 350, "c"}, {170, 290, "b"}} << qint64(220)
        << QStringLiteral("a and b and c");
    QTest::newRow("one inside another") << std::vector<Span>{{100, 300, "a"}, {150, 200, "b"}} << qint64(200)
                                        << QStringLiteral("a and b");
    QTest::newRow("as far apart as may be") << std::vector<Span>{{100, 150, "a"}, {180, 230, "b"}} << qint64(100)
                                            << QStringLiteral("a and b");
}

void HarnessTest::holdUpsOneAfterAnotherCountAsOne()
{
    QFETCH(std::vector<ProcessorHoldWatch::Span>, spans);
    QFETCH(qint64, lengthMs);
    QFETCH(QString, threads);
    const ProcessorHoldWatch::Hold hold = ProcessorHoldWatch::longestRun(spans);
    QCOMPARE(hold.lengthMs, lengthMs);
    QCOMPARE(hold.describeThreads(), threads);
}

// A processor held up from 100 to 200 ms (processor 3) held up a thread that
// slept there before it and did not run within it: its wake-up was a timer
// there, or a switch to it there. Looks every 5 ms, as the watch's.
void HarnessTest::aStalledProcessorHoldsTheThreadsAsleepOnIt_data()
{
    using Look = ProcessorHoldWatch::ThreadLook;
    QTest::addColumn<std::vector<Look>>("looks");
    QTest::addColumn<bool>("held");
    // Asleep on processor 3 all along, waking just after the stall.
    const auto asleepOn = [](int processor, qint64 ranAtMs) {
        std::vector<Look> looks;
        for (qint64 at = 60; at <= 240; at += 5)
            looks.push_back({at, processor, true, at == ranAtMs});
        return looks;
    };
    QTest::newRow("asleep on it") << asleepOn(3, 205) << true;
    QTest::newRow("asleep on another processor") << asleepOn(2, 205) << false;
    QTest::newRow("woken within it (elsewhere)") << asleepOn(3, 150) << false;
    QTest::newRow("run as it ended") << asleepOn(3, 200) << true;
    QTest::newRow("run as it began") << asleepOn(3, 100) << true;
    std::vector<Look> ready = asleepOn(3, 205);
    for (Look& look : ready)
        look.asleep = look.atMs > 100;
    QTest::newRow("ready to run as it began (a hold-up of its own)") << ready << false;
    std::vector<Look> late = asleepOn(3, 205);
    std::erase_if(late, [](const Look& look) { return look.atMs <= 100; });
    QTest::newRow("not looked at before it") << late << false;
    std::vector<Look> unsorted = asleepOn(3, 205);
    std::reverse(unsorted.begin(), unsorted.end());
    QTest::newRow("looks in any order") << unsorted << true;
}

void HarnessTest::aStalledProcessorHoldsTheThreadsAsleepOnIt()
{
    QFETCH(std::vector<ProcessorHoldWatch::ThreadLook>, looks);
    QFETCH(bool, held);
    QCOMPARE(ProcessorHoldWatch::heldBy({3, 100, 200}, looks), held);
}

// Processor 3 held up from 100 to 200 ms, and the watch's own looks with
// it: a thread asleep on another processor as the stall began may have been
// woken onto processor 3 and queued there unseen. The watch looks every
// 5 ms but for its gap.
void HarnessTest::aStallTheWatchCouldNotSeeThroughHoldsTheThreadsAsleepAnywhere_data()
{
    using Look = ProcessorHoldWatch::ThreadLook;
    QTest::addColumn<std::vector<Look>>("looks");
    QTest::addColumn<bool>("held");
    // Asleep on `processor` at every look; no look from after `blindFromMs`
    // to before `blindToMs`.
    const auto asleepOn = [](int processor, qint64 blindFromMs, qint64 blindToMs) {
        std::vector<Look> looks;
        for (qint64 at = 60; at <= 240; at += 5) {
            if (at <= blindFromMs || at >= blindToMs)
                looks.push_back({at, processor, true, false});
        }
        return looks;
    };
    QTest::newRow("asleep elsewhere, the watch blind through it") << asleepOn(2, 95, 200) << true;
    QTest::newRow("asleep elsewhere, the watch looking within it") << asleepOn(2, 95, 96) << false;
    QTest::newRow("asleep elsewhere, the watch back before it ended") << asleepOn(2, 95, 150) << false;
    QTest::newRow("asleep elsewhere, the watch back just before it ended") << asleepOn(2, 95, 195) << true;
    QTest::newRow("asleep elsewhere, the watch back a look before it ended") << asleepOn(2, 95, 190) << false;
    QTest::newRow("asleep elsewhere, the watch's last look two looks before it") << asleepOn(2, 90, 200) << true;
    QTest::newRow("asleep elsewhere, the watch blind since long before it") << asleepOn(2, 85, 200) << false;
    // Counted by the stall of its own processor already (heldBy).
    QTest::newRow("asleep on it, the watch blind through it") << asleepOn(3, 95, 200) << false;
    std::vector<Look> ready = asleepOn(2, 95, 200);
    for (Look& look : ready)
        look.asleep = false;
    QTest::newRow("running elsewhere as it began") << ready << false;
    std::vector<Look> unsorted = asleepOn(2, 95, 200);
    std::reverse(unsorted.begin(), unsorted.end());
    QTest::newRow("looks in any order") << unsorted << true;
}

void HarnessTest::aStallTheWatchCouldNotSeeThroughHoldsTheThreadsAsleepAnywhere()
{
    QFETCH(std::vector<ProcessorHoldWatch::ThreadLook>, looks);
    QFETCH(bool, held);
    QCOMPARE(ProcessorHoldWatch::heldUnseenBy({3, 100, 200}, looks), held);
}

// A test program started from a thread of its runner that ends long before
// the test (as an editor's runner or a script in another language may)
// runs to its end: the test ends with its runner process, not with the
// thread.
void HarnessTest::aTestOutlivesTheThreadThatStartedIt()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("thread-runner"));
    const QString directory = QCoreApplication::applicationDirPath();
    QProcess runner;
    runner.setProcessEnvironment(holderEnvironment(folder));
    runner.setProcessChannelMode(QProcess::MergedChannels);
    runner.start(directory + QStringLiteral("/thread_runner"),
                 {directory + QStringLiteral("/process_holder"), QStringLiteral("outliveTheStartingThread")});
    QVERIFY(runner.waitForStarted(10000));
    const auto killRunner = qScopeGuard([&] {
        runner.kill();
        runner.waitForFinished(10000);
    });
    // Hang guards: the holder starts no service of its own (it shares this
    // test's), and ends a moment after the thread.
    const bool ready = pollUntil([&] {
        return readReport(folder + QStringLiteral("/report")).contains("ready")
               || runner.state() == QProcess::NotRunning;
    }, 60000);
    QVERIFY2(ready && runner.state() == QProcess::Running, runner.readAll().right(4000).constData());
    runner.closeWriteChannel();  // the starting thread ends
    QVERIFY2(runner.waitForFinished(60000), "the holder did not end");
    const QByteArray output = runner.readAll().right(4000);
    QVERIFY2(runner.exitCode() == 0, qPrintable(QStringLiteral("exit status %1: ").arg(runner.exitCode())
                                                + QString::fromLocal8Bit(output)));
    QVERIFY(readReport(folder + QStringLiteral("/report")).contains("outlived"));
}

// However a test program ends, every process it started ends, and its
// reapers after them: the holder (process_holder) starts every kind the
// harness starts, and more, and dies as a test dies. CTest's own timeout
// kills the test's whole tree at once, which ends them all anyway; a
// stopped CTest leaves its tests running without it.
void HarnessTest::nothingATestStartedOutlivesIt_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("toRunner");
    QTest::addColumn<bool>("fromAThread");
    QTest::newRow("killed (SIGKILL)") << int(SIGKILL) << false << false;
    QTest::newRow("terminated (SIGTERM)") << int(SIGTERM) << false << false;
    QTest::newRow("crashed (SIGSEGV)") << int(SIGSEGV) << false << false;
    QTest::newRow("its runner stopped (SIGTERM to it, as to ctest)") << int(SIGTERM) << true << false;
    // The thread of the runner that started the test has ended long before.
    QTest::newRow("its runner killed after its starting thread ended") << int(SIGKILL) << true << true;
}

void HarnessTest::nothingATestStartedOutlivesIt()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, toRunner);
    QFETCH(bool, fromAThread);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("holder"));
    const QString report = folder + QStringLiteral("/report");
    const QString holder = QCoreApplication::applicationDirPath() + QStringLiteral("/process_holder");
    QProcess runner;
    QProcessEnvironment environment = holderEnvironment(folder);
    environment.remove(QStringLiteral("OV_TEST_SERVICES_STARTED"));  // the holder starts its own
    runner.setProcessEnvironment(environment);
    runner.setStandardOutputFile(folder + QStringLiteral("/holder.log"));
    runner.setStandardErrorFile(folder + QStringLiteral("/holder.log"), QIODevice::Append);
    // The runner stands for CTest: a parent that dies of SIGTERM and leaves
    // the test behind.
    if (fromAThread)
        runner.start(QCoreApplication::applicationDirPath() + QStringLiteral("/thread_runner"),
                     {holder, QStringLiteral("holdEveryKind")});
    else if (toRunner)
        runner.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("\"$0\" holdEveryKind & wait"), holder});
    else
        runner.start(holder, {QStringLiteral("holdEveryKind")});
    QVERIFY(runner.waitForStarted(10000));

    // Everything seen of the holder's is killed when the test function ends,
    // should the holder's reaper have failed, or the holder never got ready;
    // this program's own reaper ends the rest when it ends.
    QList<SeenProcess> seen;
    const auto killSeen = qScopeGuard([&] {
        for (const SeenProcess& process : std::as_const(seen)) {
            if (process.isRunning())
                ::kill(pid_t(process.pid), SIGKILL);
        }
        runner.kill();
        runner.waitForFinished(10000);
    });
    // A process seen again may have a new name: the one it runs now, once a
    // child has made itself the program it was started for.
    const auto remember = [&](const SeenProcess& process) {
        const auto known = std::find_if(seen.begin(), seen.end(), [&](const SeenProcess& other) {
            return other.pid == process.pid && other.started == process.started;
        });
        if (known != seen.end())
            known->name = process.name;
        else if (process.pid)
            seen << process;
    };
    // What the holder told of lies outside its tree: its reapers, a daemon.
    QHash<QByteArray, qint64> reported;
    const auto lookAgain = [&] {
        for (const SeenProcess& process : processTree(runner.processId()))
            remember(process);
        for (const QByteArray& outside : {"reaper", "rerun-reaper", "daemon"})
            remember(SeenProcess::look(reported.value(outside)));
    };
    // Hang guards, here and below: what the test waits for comes within
    // seconds on a busy machine.
    const bool ready = pollUntil([&] {
        reported = readReport(report);
        lookAgain();
        return reported.contains("ready") || runner.state() == QProcess::NotRunning;
    }, 120000) && reported.contains("ready");
    QFile log(folder + QStringLiteral("/holder.log"));
    log.open(QIODevice::ReadOnly);
    QVERIFY2(ready, log.readAll().right(4000).constData());
    const SeenProcess testProcess = SeenProcess::look(reported.value("holder"));
    QVERIFY(testProcess.pid);

    // Every kind the holder was to start is running. One may still be on
    // its way to the program it was started for (the daemon's shell to
    // become sleep) when the holder is ready: it is looked at again.
    const QMap<QByteArray, int> expected{
        {"pulseaudio", 3},  // the test's own, a private one, the input-only one of a run again
        {"Xvfb", 1},
        {"dbus-daemon", 1},
        {"gnome-keyring-d", 1},
        {"icecast2", 1},
        {"parec", 1},
        {"Ondiravox", 1},
        {"sleep", 3},  // a tool, one without the mark, a daemon
        {"process_holder", 2},  // the holder, its run again
        {"ov-test-reaper", 2},
    };
    const auto missingKinds = [&] {
        QMap<QByteArray, int> running;
        for (const SeenProcess& process : std::as_const(seen))
            running[process.name] += process.isRunning() ? 1 : 0;
        QStringList missing;
        for (auto kind = expected.cbegin(); kind != expected.cend(); ++kind) {
            if (running.value(kind.key()) < kind.value())
                missing << QString::fromUtf8(kind.key());
        }
        return missing;
    };
    QStringList missing;
    pollUntil([&] {
        lookAgain();
        missing = missingKinds();
        return missing.isEmpty();
    }, 60000);
    QVERIFY2(missing.isEmpty(),
             qPrintable(missing.join(QStringLiteral(", ")) + QStringLiteral(" missing among ") + SeenProcess::describe(seen)));

    if (fromAThread) {
        runner.closeWriteChannel();  // the thread that started the holder ends
        QVERIFY2(pollUntil([&] { return threadCount(runner.processId()) < 2; }, 60000),
                 "the runner's starting thread did not end");
        // A death signal tied to the thread is sent as it ends, before it
        // leaves /proc; the holder is watched a while for the end it brings,
        // which a busy machine may only hide, never fake.
        QVERIFY2(!pollUntil([&] { return !testProcess.isRunning(); }, 2000),
                 "the holder ended with the thread that started it");
    }
    QVERIFY(::kill(pid_t(toRunner ? runner.processId() : testProcess.pid), signalNumber) == 0);
    // A crash's handler may take its time (a stack trace).
    QVERIFY2(pollUntil([&] { return !testProcess.isRunning(); }, 60000), "the holder did not end");
    // The reaper asks the rest to end, kills what is left two seconds later
    // and ends itself once none is left, four seconds at most on an idle
    // machine; a busy one stretches every step.
    QVERIFY2(pollUntil([&] { return SeenProcess::running(seen).isEmpty(); }, 60000, 20),
             qPrintable("still running: " + SeenProcess::describe(SeenProcess::running(seen))));
}

#include "tst_harness.moc"
