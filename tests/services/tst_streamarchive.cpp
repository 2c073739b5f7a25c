#include "AudioFixtures.h"
#include "CaptureDeviceChoice.h"
#include "FfmpegWrapper.h"
#include "HeldProcess.h"
#include "MessageCapture.h"
#include "ProbeProcess.h"
#include "PulseSource.h"
#include "SoundServer.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "TestSignals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStandardPaths>

#include <csignal>
#include <optional>
#include <sys/resource.h>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: an archive that stops, or splits, ends its encoder within ten seconds,
// and one that splits and stops at once within twenty.
constexpr int stopGuardMs = 120000;
constexpr int splitAndStopGuardMs = 180000;

// A clock the test moves by hand.
struct TestClock
{
    QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(10, 17, 23));
    StreamArchive::Clock function()
    {
        return [this] { return now; };
    }
};

ArchiveSettings internalMixInto(const QString& folder, int splitMinutes = 0)
{
    ArchiveSettings config;
    config.folder = folder;
    config.internalMix = true;
    config.splitMinutes = splitMinutes;
    return config;
}

// Feeds a tone at the air's pace, as the engine does: fed faster, the
// audio waiting for an encoder that a busy machine holds up grows past
// what the archive keeps, and it rightly skips some.
void pushSeconds(StreamArchive& archive, double seconds)
{
    for (int i = 0; i < int(seconds * 10); ++i) {
        archive.pushAudio(TestSignals::sineBuffer(0.1, 44100, 2));
        QTest::qWait(100);
    }
}

double durationOf(const QString& path)
{
    return AudioFixtures::probe(path).value("duration").toDouble();
}

// The number a file holds, or 0 while it holds none.
qint64 numberIn(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
}

// A folder that can never be made: it would sit below a plain file.
QString impossibleFolder()
{
    const QString base = TestEnvironment::makeFolder("blocked");
    QFile file(base + "/a-file");
    file.open(QIODevice::WriteOnly);
    return base + "/a-file/recordings";
}

}  // namespace

class StreamArchiveTest : public QObject
{
    Q_OBJECT

private slots:
    void settingsKeysAndDefaults();
    void fileNames_data();
    void fileNames();
    void recordsTheInternalMix();
    void splitsAfterTheInterval();
    void stopsAfterTheLimit_data();
    void stopsAfterTheLimit();
    void aStarvedEncoderStillCompletesItsFile();
    void aProgramThatEndsWaitsForAHungEncoderOnlySoLong();
    void existingRecordingsAreNeverReplaced();
    void aFileThatCannotBeOpenedNeverRecords();
    void aSplitThatCannotOpenItsFileStops();
    void aFullDiskStopsTheRecording();
    void encoderFailuresStopTheRecording();
    void recordsTheCaptureDevice();
    void captureDeviceChoice();
    void noCaptureDeviceNeverRecords();
    void aCaptureThatNeverComesEndsTheRecording();
};

void StreamArchiveTest::settingsKeysAndDefaults()
{
    const ArchiveSettings defaults = ArchiveSettings::load();
    QCOMPARE(defaults.folder, QString());
    QCOMPARE(defaults.namePattern, QStringLiteral("'Ondiravox_'yyyy-MM-dd_HH-mm-ss"));
    QCOMPARE(defaults.bitrate, 128);
    QCOMPARE(defaults.sampleRate, 44100);
    QCOMPARE(defaults.channels, 2);
    QCOMPARE(defaults.splitMinutes, 60);
    QCOMPARE(defaults.stopAfterMs, 0);
    QCOMPARE(defaults.internalMix, false);
    QCOMPARE(defaults.inputDevice, QString());

    ArchiveSettings changed;
    changed.folder = "/srv/air";
    changed.namePattern = "'Air_'yyyyMMdd";
    changed.bitrate = 192;
    changed.sampleRate = 48000;
    changed.channels = 1;
    changed.splitMinutes = 30;
    changed.stopAfterMs = 5000;
    changed.internalMix = true;
    changed.inputDevice = "Line In";
    changed.save();

    QSettings store;
    QCOMPARE(store.childKeys().size(), 0);
    store.beginGroup("archive");
    QCOMPARE(store.childKeys().size(), 8);
    QVERIFY(!store.contains("stopAfterMs"));
    QCOMPARE(store.value("folder").toString(), changed.folder);
    QCOMPARE(store.value("namePattern").toString(), changed.namePattern);
    QCOMPARE(store.value("splitMinutes").toInt(), 30);
    store.endGroup();

    const ArchiveSettings loaded = ArchiveSettings::load();
    QCOMPARE(loaded.folder, changed.folder);
    QCOMPARE(loaded.namePattern, changed.namePattern);
    QCOMPARE(loaded.bitrate, 192);
    QCOMPARE(loaded.sampleRate, 48000);
    QCOMPARE(loaded.channels, 1);
    QCOMPARE(loaded.splitMinutes, 30);
    QCOMPARE(loaded.stopAfterMs, 0);
    QCOMPARE(loaded.internalMix, true);
    QCOMPARE(loaded.inputDevice, QStringLiteral("Line In"));
    store.remove("archive");
}

void StreamArchiveTest::fileNames_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");  // relative to the folder

    const QString folder = "/srv/air";
    QTest::newRow("dated pattern") << folder << "'Show_'yyyy-MM-dd_HH-mm" << "Show_2024-03-05_07-08.mp3";
    QTest::newRow("empty pattern") << folder << "" << "Ondiravox_2024-03-05_07-08-09.mp3";
    QTest::newRow("blank pattern") << folder << "   " << "Ondiravox_2024-03-05_07-08-09.mp3";
    QTest::newRow("pattern with blanks around") << folder << "  'News'HH  " << "News07.mp3";
    QTest::newRow("quoted sub-folders") << folder << "'Shows/'yyyy'/Morning_'HH" << "Shows/2024/Morning_07.mp3";
    QTest::newRow("literal name with quotes") << folder << ArchiveSettings::literalPattern("Joe's 'best' show")
                                              << "Joe's 'best' show.mp3";
    QTest::newRow("literal name that looks like a pattern")
        << folder << ArchiveSettings::literalPattern("yyyy HH mm") << "yyyy HH mm.mp3";
    QTest::newRow("empty folder: the music folder") << "" << "'x'" << "x.mp3";
}

void StreamArchiveTest::fileNames()
{
    QFETCH(QString, folder);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);

    ArchiveSettings config;
    config.folder = folder;
    config.namePattern = pattern;
    const QString base = folder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::MusicLocation) : folder;
    QCOMPARE(StreamArchive::fileNameFor(config, QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))),
             QDir(base).filePath(expected));
}

void StreamArchiveTest::recordsTheInternalMix()
{
    const QString folder = TestEnvironment::makeFolder("mix");
    TestClock clock;
    StreamArchive archive;
    archive.setClock(clock.function());
    QCOMPARE(archive.elapsedMs(), 0);
    // A commanded file name is kept exactly, quote and all.
    ArchiveSettings config = internalMixInto(folder, 60);
    config.recordInto(folder + "/Joe's show.mp3");
    QCOMPARE(config.splitMinutes, 0);
    archive.setConfig(config);
    QSignalSpy recording(&archive, &StreamArchive::recordingChanged);
    QSignalSpy started(&archive, &StreamArchive::fileStarted);
    QSignalSpy log(&archive, &StreamArchive::logMessage);

    // The recording runs once its file is open and its encoder started,
    // on the archive's own thread.
    archive.start();
    QVERIFY(archive.isStarting());
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    QCOMPARE(recording.count(), 1);
    QCOMPARE(archive.currentFile(), folder + "/Joe's show.mp3");
    QCOMPARE(started.count(), 1);
    QCOMPARE(started.first().first().toString(), archive.currentFile());
    QCOMPARE(logLines(log), QStringList{"Stream Archive: recording to Joe's show.mp3"});

    // Tracks of other formats are brought to the file's format.
    pushSeconds(archive, 1.5);
    for (int i = 0; i < 15; ++i)
        archive.pushAudio(TestSignals::sineBuffer(0.1, 48000, 1, true));
    archive.start();  // already recording: nothing changes
    QCOMPARE(recording.count(), 1);
    clock.now = clock.now.addSecs(90);
    QCOMPARE(archive.elapsedMs(), 90000);

    // It has stopped once its file is complete.
    archive.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording(), stopGuardMs);
    QCOMPARE(recording.count(), 2);
    QCOMPARE(recording.last().first().toBool(), false);
    QCOMPARE(logLines(log).last(), QStringLiteral("Stream Archive: stopped - Joe's show.mp3"));
    // Idle: buffers are ignored, a second stop says nothing, the time keeps counting.
    const qint64 size = QFileInfo(archive.currentFile()).size();
    pushSeconds(archive, 0.5);
    archive.stop();
    QCOMPARE(recording.count(), 2);
    QCOMPARE(QFileInfo(archive.currentFile()).size(), size);
    clock.now = clock.now.addSecs(10);
    QCOMPARE(archive.elapsedMs(), 100000);

    const auto info = AudioFixtures::probe(archive.currentFile());
    QCOMPARE(info.value("codec_name"), QStringLiteral("mp3"));
    QCOMPARE(info.value("sample_rate"), QStringLiteral("44100"));
    QCOMPARE(info.value("channels"), QStringLiteral("2"));
    QVERIFY2(qAbs(info.value("duration").toDouble() - 3.0) < 0.2, qPrintable(info.value("duration")));
    QVERIFY(AudioFixtures::peakLevel(archive.currentFile()) > 0.4);
}

void StreamArchiveTest::splitsAfterTheInterval()
{
    const QString folder = TestEnvironment::makeFolder("split");
    TestClock clock;
    StreamArchive archive;
    archive.setClock(clock.function());
    ArchiveSettings config = internalMixInto(folder, 1);
    config.namePattern = "'Air_'HH-mm-ss";
    archive.setConfig(config);
    QSignalSpy recording(&archive, &StreamArchive::recordingChanged);
    QSignalSpy started(&archive, &StreamArchive::fileStarted);
    QSignalSpy log(&archive, &StreamArchive::logMessage);

    archive.start();
    pushSeconds(archive, 1.0);
    clock.now = clock.now.addSecs(59);
    pushSeconds(archive, 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
    // The first write a minute or more after the file was opened still goes
    // into it; the next file begins with the write after.
    clock.now = clock.now.addSecs(1);
    pushSeconds(archive, 0.1);
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 10000);
    pushSeconds(archive, 2.0);
    clock.now = clock.now.addSecs(75);
    pushSeconds(archive, 0.1);
    pushSeconds(archive, 1.0);
    archive.stop();

    QTRY_COMPARE_WITH_TIMEOUT(recording.count(), 2, splitAndStopGuardMs);  // a split is no change of state
    const QStringList files = {folder + "/Air_10-17-23.mp3", folder + "/Air_10-18-23.mp3",
                               folder + "/Air_10-19-38.mp3"};
    QCOMPARE(started.count(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(started.at(i).first().toString(), files.at(i));
    QCOMPARE(logLines(log).filter("recording to").size(), 3);
    const double expected[] = {2.1, 2.1, 1.0};
    for (int i = 0; i < 3; ++i) {
        const double duration = durationOf(files.at(i));
        QVERIFY2(qAbs(duration - expected[i]) < 0.2, qPrintable(files.at(i) + ": " + QString::number(duration)));
    }
}

void StreamArchiveTest::stopsAfterTheLimit_data()
{
    QTest::addColumn<int>("splitMinutes");
    QTest::addColumn<qint64>("stopAfterMs");
    QTest::addColumn<int>("files");

    QTest::newRow("stop after 5 s") << 0 << qint64(5000) << 1;
    QTest::newRow("split due at the same write comes first") << 1 << qint64(60000) << 2;
}

void StreamArchiveTest::stopsAfterTheLimit()
{
    QFETCH(int, splitMinutes);
    QFETCH(qint64, stopAfterMs);
    QFETCH(int, files);

    TestClock clock;
    StreamArchive archive;
    archive.setClock(clock.function());
    ArchiveSettings config = internalMixInto(TestEnvironment::makeFolder("limit"), splitMinutes);
    config.namePattern = "HH-mm-ss";
    config.stopAfterMs = stopAfterMs;
    archive.setConfig(config);
    QSignalSpy started(&archive, &StreamArchive::fileStarted);
    QSignalSpy log(&archive, &StreamArchive::logMessage);
    QSignalSpy recording(&archive, &StreamArchive::recordingChanged);

    archive.start();
    pushSeconds(archive, 1.0);
    clock.now = clock.now.addMSecs(stopAfterMs - 100);
    pushSeconds(archive, 0.5);
    clock.now = clock.now.addMSecs(100);
    pushSeconds(archive, 0.5);
    QTRY_COMPARE_WITH_TIMEOUT(recording.count(), 2, stopGuardMs);
    QVERIFY(!archive.isRecording());
    QCOMPARE(started.count(), files);
    QCOMPARE(logLines(log).last(),
             "Stream Archive: stopped - " + QFileInfo(started.last().first().toString()).fileName());
    for (const QList<QVariant>& file : started)
        QVERIFY(QFileInfo::exists(file.first().toString()));
    // It went on recording until the first write at the limit (0.1 s), which
    // is in the first file (a split due then opens a file that stays empty).
    const double recorded = durationOf(started.first().first().toString());
    QVERIFY2(qAbs(recorded - 1.6) < 0.2, qPrintable(QString::number(recorded)));
}

// A file is completed on the archive's thread, however long a starved
// ffmpeg takes to make the rest of its MP3. Held still from before the
// audio until seven seconds after the stop, ffmpeg still gets all of it
// into the file, and the stop is told once the file is complete.
void StreamArchiveTest::aStarvedEncoderStillCompletesItsFile()
{
    const QString folder = TestEnvironment::makeFolder("starved");
    // The wrapper's process becomes ffmpeg: its id is ffmpeg's.
    const FfmpegWrapper wrapper(folder, QStringLiteral("echo $$ > \"%1/pid\"; exec /usr/bin/ffmpeg \"$@\"").arg(folder));
    FfmpegWrapper::Use use(wrapper.path());
    StreamArchive archive;
    ArchiveSettings config = internalMixInto(folder);
    config.recordInto(folder + "/starved.mp3");
    archive.setConfig(config);
    QSignalSpy log(&archive, &StreamArchive::logMessage);
    archive.start();
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(numberIn(folder + "/pid") > 0, 10000);

    HeldProcess ffmpeg(numberIn(folder + "/pid"));
    QVERIFY(ffmpeg.isHeld());
    pushSeconds(archive, 2.0);
    archive.stop();
    ffmpeg.resumeAfter(7000);
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording(), stopGuardMs);
    QVERIFY2(ffmpeg.resumed(), "the file was completed while its encoder was held");
    QCOMPARE(logLines(log).last(), QStringLiteral("Stream Archive: stopped - starved.mp3"));
    const double recorded = durationOf(folder + "/starved.mp3");
    QVERIFY2(qAbs(recorded - 2.0) < 0.2, qPrintable(QString::number(recorded)));
}

// The program ends while the archive's ffmpeg is held for good: the
// archive's thread gives the file its last seconds and then lets ffmpeg
// go, well before the program would leave the thread behind (still
// running while the program is taken down).
void StreamArchiveTest::aProgramThatEndsWaitsForAHungEncoderOnlySoLong()
{
    const QString folder = TestEnvironment::makeFolder("hungatexit");
    const FfmpegWrapper wrapper(folder, QStringLiteral("echo $$ > \"%1/pid\"; exec /usr/bin/ffmpeg \"$@\"").arg(folder));
    FfmpegWrapper::Use use(wrapper.path());
    QTest::failOnWarning(QRegularExpression(QStringLiteral("does not stop; leaving it behind")));
    std::optional<HeldProcess> ffmpeg;  // let go only after the archive has gone
    {
        StreamArchive archive;
        ArchiveSettings config = internalMixInto(folder);
        config.recordInto(folder + "/hung.mp3");
        archive.setConfig(config);
        archive.start();
        QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(numberIn(folder + "/pid") > 0, 10000);
        pushSeconds(archive, 1.0);
        ffmpeg.emplace(numberIn(folder + "/pid"));
        QVERIFY(ffmpeg->isHeld());
    }
    QVERIFY2(!ffmpeg->resumed(), "the encoder was let go before the archive had gone");
    QVERIFY(QFileInfo::exists(folder + "/hung.mp3"));
}

void StreamArchiveTest::existingRecordingsAreNeverReplaced()
{
    const QString folder = TestEnvironment::makeFolder("existing");
    QVERIFY(!TestSignals::writeFile(folder + "/Take.mp3", "earlier recording").isEmpty());
    TestClock clock;
    StreamArchive archive;
    archive.setClock(clock.function());
    ArchiveSettings config = internalMixInto(folder, 1);
    config.namePattern = ArchiveSettings::literalPattern("Take");
    archive.setConfig(config);
    QSignalSpy started(&archive, &StreamArchive::fileStarted);

    archive.start();
    pushSeconds(archive, 1.0);
    clock.now = clock.now.addSecs(60);
    pushSeconds(archive, 1.0);  // a split to the same name
    archive.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording() && !archive.isStarting(), stopGuardMs);
    QCOMPARE(started.count(), 2);
    QCOMPARE(started.at(0).first().toString(), folder + "/Take-2.mp3");
    QCOMPARE(started.at(1).first().toString(), folder + "/Take-3.mp3");
    QFile earlier(folder + "/Take.mp3");
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier recording"));

    // An owner that removes its old file first gets exactly its name.
    QVERIFY(QFile::remove(folder + "/Take.mp3"));
    config.splitMinutes = 0;
    archive.setConfig(config);
    archive.start();
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    QCOMPARE(archive.currentFile(), folder + "/Take.mp3");
    archive.stop();
}

void StreamArchiveTest::aFileThatCannotBeOpenedNeverRecords()
{
    StreamArchive archive;
    ArchiveSettings config = internalMixInto(impossibleFolder());
    config.namePattern = "'x'";
    archive.setConfig(config);
    QSignalSpy recording(&archive, &StreamArchive::recordingChanged);
    QSignalSpy log(&archive, &StreamArchive::logMessage);
    archive.start();
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isStarting(), 10000);
    QVERIFY(!archive.isRecording());
    QCOMPARE(recording.count(), 0);
    QCOMPARE(logLines(log), QStringList{"Stream Archive: cannot write " + config.folder + "/x.mp3"});
}

void StreamArchiveTest::aSplitThatCannotOpenItsFileStops()
{
    const QString folder = TestEnvironment::makeFolder("split-fails");
    TestClock clock;
    StreamArchive archive;
    archive.setClock(clock.function());
    ArchiveSettings config = internalMixInto(folder, 1);
    config.namePattern = "'Air_'HH-mm";
    archive.setConfig(config);
    QSignalSpy recording(&archive, &StreamArchive::recordingChanged);
    QSignalSpy log(&archive, &StreamArchive::logMessage);
    archive.start();
    pushSeconds(archive, 2.0);

    config.folder = impossibleFolder();  // counts from the next file
    archive.setConfig(config);
    clock.now = clock.now.addSecs(60);
    pushSeconds(archive, 0.1);
    QTRY_COMPARE_WITH_TIMEOUT(recording.count(), 2, stopGuardMs);
    QVERIFY(!archive.isRecording());
    QCOMPARE(logLines(log).mid(1), (QStringList{"Stream Archive: cannot write " + config.folder + "/Air_10-18.mp3",
                                             "Stream Archive: stopped - Air_10-17.mp3"}));
    // What was recorded is complete.
    QVERIFY(qAbs(durationOf(folder + "/Air_10-17.mp3") - 2.1) < 0.2);
}

void StreamArchiveTest::aFullDiskStopsTheRecording()
{
    const QString folder = TestEnvironment::makeFolder("full");
    StreamArchive archive;
    ArchiveSettings config = internalMixInto(folder);
    config.namePattern = "'full'";
    archive.setConfig(config);
    QSignalSpy recording(&archive, &StreamArchive::recordingChanged);
    QSignalSpy log(&archive, &StreamArchive::logMessage);
    archive.start();
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);

    // Files of this process may not grow past 32 KiB from here: as if the
    // disk were full.
    rlimit previous {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = 32 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (int i = 0; i < 100 && archive.isRecording(); ++i) {
        pushSeconds(archive, 0.5);
        QTest::qWait(20);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording(), 10000);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!archive.isRecording());
    QCOMPARE(recording.count(), 2);
    const QStringList all = logLines(log);
    QVERIFY2(all.at(all.size() - 2).startsWith("Stream Archive: cannot write " + folder + "/full.mp3 ("),
             qPrintable(all.join('\n')));
    QCOMPARE(all.last(), QStringLiteral("Stream Archive: stopped - full.mp3"));
}

void StreamArchiveTest::encoderFailuresStopTheRecording()
{
    const QString folder = TestEnvironment::makeFolder("encoder");
    const QString unstartable = FfmpegWrapper::unstartable(folder);
    {
        FfmpegWrapper::Use use(unstartable);
        StreamArchive archive;
        archive.setConfig(internalMixInto(folder));
        QSignalSpy recording(&archive, &StreamArchive::recordingChanged);
        QSignalSpy log(&archive, &StreamArchive::logMessage);
        archive.start();
        QTRY_VERIFY_WITH_TIMEOUT(!archive.isStarting(), 10000);
        QVERIFY(!archive.isRecording());
        QCOMPARE(recording.count(), 0);
        QCOMPARE(logLines(log), QStringList{"Stream Archive: failed to initialise the MP3 encoder"});
    }
    const FfmpegWrapper dying(folder, FfmpegWrapper::endingAfterInput(400000));
    FfmpegWrapper::Use use(dying.path());
    StreamArchive archive;
    archive.setConfig(internalMixInto(folder));
    QSignalSpy log(&archive, &StreamArchive::logMessage);
    archive.start();
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    // Fed at the air's pace, as the engine feeds it: faster, an encoder that a
    // busy machine holds up falls behind (and says so) before it dies.
    QElapsedTimer fed;
    fed.start();
    qint64 pushedMs = 0;
    while (archive.isRecording() && fed.elapsed() < 20000) {
        for (; pushedMs < fed.elapsed(); pushedMs += 100)
            archive.pushAudio(TestSignals::sineBuffer(0.1, 44100, 2));
        QTest::qWait(20);
    }
    QVERIFY(!archive.isRecording());
    QCOMPARE(logLines(log).mid(1, 1), QStringList{"Stream Archive: the MP3 encoder stopped unexpectedly"});
}

void StreamArchiveTest::recordsTheCaptureDevice()
{
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    const QAudioDevice mic = SoundServer::fifoInput();
    QVERIFY(!mic.isNull());

    StreamArchive archive;
    ArchiveSettings config;
    config.folder = TestEnvironment::makeFolder("capture");
    config.splitMinutes = 0;
    config.inputDevice = mic.description();
    archive.setConfig(config);
    archive.start();
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    // The engine's audio is not taken while a device is recorded.
    for (int i = 0; i < 10; ++i)
        archive.pushAudio(TestSignals::sineBuffer(0.1, 44100, 2, false, 440.0, 0.1));
    // MP3 reaches the file once ffmpeg has taken about 1.3 s of audio.
    const QString file = archive.currentFile();
    for (int i = 0; i < 20 && QFileInfo(file).size() < 4000; ++i) {
        QVERIFY(SoundServer::writeToMic(TestSignals::sinePcm(0.5, 44100, 1, 1000.0, 0.6)));
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(file).size() >= 4000, 10000);
    archive.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording(), 10000);

    QVERIFY2(durationOf(file) > 1.0, qPrintable(QString::number(durationOf(file))));
    const double peak = AudioFixtures::peakLevel(file);
    QVERIFY2(peak > 0.45, qPrintable(QString::number(peak)));
}

void StreamArchiveTest::captureDeviceChoice()
{
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    // A second input beside the default one, for this test only.
    QProcess pactl;
    pactl.start("pactl", {"load-module", "module-null-source", "source_name=ov_choice_test"});
    QVERIFY(pactl.waitForFinished(5000) && pactl.exitCode() == 0);
    const QString module = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
    const auto unload = qScopeGuard([&] { QProcess::execute("pactl", {"unload-module", module}); });
    QMediaDevices devices;
    const auto findOther = [] {
        for (const QAudioDevice& input : QMediaDevices::audioInputs()) {
            if (input.id() == "ov_choice_test")
                return input;
        }
        return QAudioDevice();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!findOther().isNull(), 10000);
    const QAudioDevice other = findOther();
    QVERIFY(other != QMediaDevices::defaultAudioInput());

    QVERIFY(other.description() != other.description().toUpper());
    QCOMPARE(CaptureDeviceChoice::device(other.description()), other);
    QCOMPARE(CaptureDeviceChoice::device(other.description().toUpper()), QMediaDevices::defaultAudioInput());
    QCOMPARE(CaptureDeviceChoice::device("No such device"), QMediaDevices::defaultAudioInput());
    QCOMPARE(CaptureDeviceChoice::device({}), QMediaDevices::defaultAudioInput());
}

void StreamArchiveTest::noCaptureDeviceNeverRecords()
{
    const ProbeResult probe = runProbe({"no-capture-device"}, withoutSoundServer());
    QVERIFY2(probe.finished && probe.exitCode == 0, qPrintable(probe.errorOutput));
    QCOMPARE(probe.value("archiveRecording"), QStringLiteral("0"));
    const QStringList log = probe.all("archiveLog");
    QCOMPARE(log.size(), 2);
    QVERIFY(log.first().startsWith("Stream Archive: recording to Ondiravox_"));
    QCOMPARE(log.last(), QStringLiteral("Stream Archive: no capture device"));
}

// The sound server takes the capture's request and answers nothing for a
// while: the recording ends with word of it once the capture has had its
// time, and the archive is free to record again.
void StreamArchiveTest::aCaptureThatNeverComesEndsTheRecording()
{
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    StreamArchive archive;
    ArchiveSettings config;
    config.folder = TestEnvironment::makeFolder("silent-server");
    config.inputDevice = SoundServer::fifoInput().description();
    archive.setConfig(config);
    QSignalSpy log(&archive, &StreamArchive::logMessage);
    // Held until the capture has failed, so it fails while the server still
    // answers nothing, however slow the machine.
    SoundServer::Hold held;
    QVERIFY(held.isOn());
    archive.start();
    // A hang guard: ten times the capture's open timeout.
    QTRY_VERIFY_WITH_TIMEOUT(logLines(log).contains("Stream Archive: the capture device stopped"),
                             10 * PulseSource::openTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording(), stopGuardMs);
    QVERIFY2(logLines(log).last().startsWith("Stream Archive: stopped - "), qPrintable(logLines(log).join('\n')));

    held.release();
    archive.start();
    QTRY_VERIFY_WITH_TIMEOUT(archive.isRecording(), 10000);
    QTest::qWait(500);
    QVERIFY(archive.isRecording());
    archive.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!archive.isRecording(), stopGuardMs);
}

OV_TEST_MAIN(StreamArchiveTest)
#include "tst_streamarchive.moc"
