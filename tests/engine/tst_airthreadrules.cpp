#include "AirMixer.h"
#include "AirThreadWatch.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioOutputWorker.h"
#include "AudioPlayer.h"
#include "EnginePlayout.h"
#include "LiveStreamServer.h"
#include "MusicLibrary.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TrackParams.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include <sched.h>
#include <sys/resource.h>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: a row is under way within three seconds, and the minute-long row has
// played out within 67 s.
constexpr int underWayGuardMs = 30000;
constexpr int minutePlayedOutGuardMs = 700000;

QtMessageHandler formerHandler = nullptr;

// Log lines written on the air thread count against it.
void countingHandler(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (AirThreadWatch::isWatchedThread())
        AirThreadWatch::countLogLine();
    if (formerHandler)
        formerHandler(type, context, text);
}

// The names the system lists for this process's threads, one per thread.
QStringList threadNames()
{
    QStringList names;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    return names;
}

// How the system schedules a thread of this process.
struct Scheduling
{
    QString name;
    pid_t tid = 0;
    int policy = SCHED_OTHER;
    int nice = 0;

    bool isOrdinary() const { return policy != SCHED_FIFO && policy != SCHED_RR && nice >= 0; }
    QString described() const
    {
        const QString policyName = policy == SCHED_FIFO ? QStringLiteral("SCHED_FIFO")
                                   : policy == SCHED_RR ? QStringLiteral("SCHED_RR")
                                                        : QStringLiteral("policy %1").arg(policy);
        return QStringLiteral("%1 (thread %2): %3, nice %4").arg(name).arg(tid).arg(policyName).arg(nice);
    }
};

// This process's threads with one of `names`, and how they are scheduled;
// a thread that ends meanwhile is left out.
QList<Scheduling> threadsNamed(const QStringList& names)
{
    QList<Scheduling> found;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        Scheduling thread;
        thread.name = QString::fromUtf8(comm.readAll().trimmed());
        thread.tid = pid_t(task.toInt());
        if (!names.contains(thread.name))
            continue;
        thread.policy = sched_getscheduler(thread.tid);
        errno = 0;
        thread.nice = getpriority(PRIO_PROCESS, id_t(thread.tid));
        if (thread.policy >= 0 && errno == 0) {
            thread.policy &= ~SCHED_RESET_ON_FORK;
            found << thread;
        }
    }
    return found;
}

QString countsText(const AirThreadWatch::Counts& counts)
{
    return QStringLiteral("%1 allocations, %2 frees, %3 file accesses, %4 threads started, %5 log lines")
        .arg(counts.allocations)
        .arg(counts.frees)
        .arg(counts.fileAccesses)
        .arg(counts.threadStarts)
        .arg(counts.logLines);
}

// Nothing counted on the watched thread; where the first allocations and
// frees were made is printed if something was.
void verifyKeptTheRules(const AirThreadWatch::Counts& counts)
{
    if (counts.allocations + counts.frees + counts.fileAccesses + counts.threadStarts + counts.logLines > 0)
        AirThreadWatch::printWhereCounted();
    QCOMPARE(counts.allocations, 0);
    QCOMPARE(counts.frees, 0);
    QCOMPARE(counts.fileAccesses, 0);
    QCOMPARE(counts.threadStarts, 0);
    QCOMPARE(counts.logLines, 0);
}

}  // namespace

// The rules of the air thread, counted on the thread itself while the real
// engine plays a minute of rows on the test sound server: no allocation, no
// memory freed, no file opened or looked up, no thread started and no log
// line, in steady play, at commands that take back what the air's stream
// holds, and at junctions of every kind (the end of a track, an automatic
// mix, a stream row ended by its time limit, a voiceover started at its
// mark and one cut by the next row). A player's output thread keeps them
// too while it plays. The threads of the program are told apart by their
// names, and the decoders run at ordinary priority.
class AirThreadRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void theWatchSeesWhatTheAirThreadDoes();
    void theAirThreadKeepsItsRulesOverAMinuteOfJunctions();
    void theAirThreadKeepsItsRulesWhenStreamsFail();
    void aPlayersOutputThreadKeepsThemWhileItPlays();
    void threadsAreToldApart();
    void theDecodersRunAtOrdinaryPriority();

private:
    QString m_folder;
};

void AirThreadRulesTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("airthreadrules"));
    formerHandler = qInstallMessageHandler(countingHandler);
    QMetaObject::invokeMethod(
        AudioOutputWorker::airContext(), [] { AirThreadWatch::watchThisThread(); }, Qt::BlockingQueuedConnection);
}

void AirThreadRulesTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 80);
    // Every junction between tracks of 8 s is an automatic mix; a shorter
    // row is followed at its end.
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 500);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), 800);
    settings.setValue(QStringLiteral("playback/mixPointMs"), 1000);
    settings.setValue(QStringLiteral("playback/minCrossfadeMs"), 5000);
    settings.setValue(QStringLiteral("playback/triggerMixEnabled"), true);
}

// The counting itself: what a job run on the air thread does is seen, and
// what other threads do is not.
void AirThreadRulesTest::theWatchSeesWhatTheAirThreadDoes()
{
    AirThreadWatch::reset();
    auto* elsewhere = new QObject;
    delete elsewhere;
    QVERIFY(QFile::exists(m_folder));
    QCOMPARE(AirThreadWatch::counts().allocations, 0);
    QMetaObject::invokeMethod(
        AudioOutputWorker::airContext(),
        [folder = m_folder] {
            auto* object = new QObject;
            delete object;
            QFile::exists(folder + QStringLiteral("/nothing"));
            std::thread([] {}).join();
            qInfo("a line from the air thread");
        },
        Qt::BlockingQueuedConnection);
    const AirThreadWatch::Counts counts = AirThreadWatch::counts();
    qInfo("%s", qPrintable(countsText(counts)));
    QVERIFY(counts.allocations >= 1);
    QVERIFY(counts.frees >= 1);
    QVERIFY(counts.fileAccesses >= 1);
    QCOMPARE(counts.threadStarts, 1);
    QCOMPARE(counts.logLines, 1);
}

void AirThreadRulesTest::theAirThreadKeepsItsRulesOverAMinuteOfJunctions()
{
    LiveStreamServer server;
    QVERIFY(server.start(AudioFixtures::tone(m_folder + QStringLiteral("/live.mp3"), 550, 30.0, 0.4)));
    const QString voice = AudioFixtures::tone(m_folder + QStringLiteral("/voice.wav"), 1200, 1.5, 0.3);
    QVERIFY(!voice.isEmpty());
    QList<Track> rows;
    const QList<double> seconds{8, 8, 3, 0, 8, 8, 8, 8, 8, 8};
    for (int row = 0; row < seconds.size(); ++row) {
        if (seconds.at(row) == 0) {
            Track live = streamTrack(server.address(), QStringLiteral("live"));
            live.streamLimitMs = 6000;
            rows << live;
            continue;
        }
        const QString extension = row % 2 ? QStringLiteral("mp3") : QStringLiteral("wav");
        const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/row%1.%2").arg(row).arg(extension),
                                                 300 + 50 * row, seconds.at(row), 0.4);
        QVERIFY(!path.isEmpty());
        rows << fileTrack(path, QStringLiteral("row %1").arg(row));
    }
    // A voiceover heard whole over the first row; one over the sixth that
    // the next row cuts off.
    TrackParams withVoiceover;
    withVoiceover.voiceover.ins = 2000;
    withVoiceover.voiceover.source = voice;
    TrackParams::save(rows.at(0).filePath, withVoiceover);
    withVoiceover.voiceover.ins = 6500;
    TrackParams::save(rows.at(5).filePath, withVoiceover);

    Playout playout(rows);
    QTest::qWait(1500);  // the air's stream is open and plays silence
    AirThreadWatch::reset();
    QElapsedTimer counted;
    counted.start();
    playout.engine.playRow(0);
    // Commands that take back what the air's stream holds, on the second
    // row: a pause and a resume, a new volume, a seek back.
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.currentRow() == 1 && playout.engine.position() >= 2000,
                             minutePlayedOutGuardMs);
    playout.engine.pause();
    QTest::qWait(300);
    playout.engine.play();
    QTest::qWait(300);
    playout.engine.setVolume(60);
    QTest::qWait(300);
    playout.engine.setVolume(80);
    playout.engine.setPosition(playout.engine.position() - 1000);
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), minutePlayedOutGuardMs);
    const AirThreadWatch::Counts counts = AirThreadWatch::counts();
    // The rows last longer than a minute, their mixes taken off.
    QVERIFY2(counted.elapsed() >= 60000, qPrintable(QString::number(counted.elapsed())));

    qInfo("on the air thread: %s", qPrintable(countsText(counts)));
    // The minute went by as the rows say: every row but the last marked
    // played, the last played to its end.
    QCOMPARE(playout.log.filter(QStringLiteral("Voiceover: ")).size(), 2);
    QVERIFY(playout.log.contains(QStringLiteral("Stream time limit reached")));
    QCOMPARE(playout.model.playedRows().size(), rows.size() - 1);
    QCOMPARE(playout.engine.currentRow(), rows.size() - 1);
    QVERIFY(playout.log.contains(QStringLiteral("End of track: row %1").arg(rows.size() - 1)));
    verifyKeptTheRules(counts);
}

// The same rules where stream rows fail: a stream on air that stops
// sending is given up after 5 s and the row after it taken, and a cued
// stream whose server closes the connection before its junction is passed
// over there.
void AirThreadRulesTest::theAirThreadKeepsItsRulesWhenStreamsFail()
{
    const QString live = AudioFixtures::tone(m_folder + QStringLiteral("/failing.mp3"), 550, 30.0, 0.4);
    QVERIFY(!live.isEmpty());
    LiveStreamServer stalling;
    QVERIFY(stalling.start(live));
    LiveStreamServer gone;
    LiveStreamServer::Options goneOptions;
    goneOptions.burstMs = 500;
    goneOptions.hangUpAfterMs = 1;
    QVERIFY(gone.start(live, goneOptions));
    QList<Track> rows;
    for (int row = 0; row < 3; ++row) {
        const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/beside-failing%1.wav").arg(row),
                                                 300 + 100 * row, 2.0, 0.4);
        QVERIFY(!path.isEmpty());
        rows << fileTrack(path, QStringLiteral("row %1").arg(row));
    }
    rows.insert(1, streamTrack(stalling.address(), QStringLiteral("stalls")));
    rows.insert(3, streamTrack(gone.address(), QStringLiteral("goes")));

    Playout playout(rows);
    QTest::qWait(1500);  // the air's stream is open and plays silence
    AirThreadWatch::reset();
    playout.engine.playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(playout.engine.currentRow(), 1, underWayGuardMs);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 1000, underWayGuardMs);
    stalling.setSending(false);
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), minutePlayedOutGuardMs);
    const AirThreadWatch::Counts counts = AirThreadWatch::counts();

    qInfo("on the air thread: %s", qPrintable(countsText(counts)));
    QCOMPARE(playout.log.filter(QStringLiteral("Playback error")),
             (QStringList{QStringLiteral("Playback error: The stream stopped sending"),
                          QStringLiteral("Playback error: The stream ended before it was due")}));
    QVERIFY(playout.log.contains(QStringLiteral("End of track: row 2")));
    verifyKeptTheRules(counts);
}

// A player (the relay's, a cart's) feeds its output on a thread of its
// own with the same code: while it plays, that thread keeps the same
// rules, and what it played still reaches the player's signals.
void AirThreadRulesTest::aPlayersOutputThreadKeepsThemWhileItPlays()
{
    const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/player.mp3"), 440, 15.0, 0.4);
    QVERIFY(!path.isEmpty());
    AirThreadWatch::watchThreadsNamed("AudioOutput", AirThreadWatch::Group::PlayerOutput);
    const int namedBefore = AirThreadWatch::threadsNamedInto(AirThreadWatch::Group::PlayerOutput);
    AudioPlayer player;
    player.setDevice(SoundServer::nullOutput());
    QSignalSpy buffers(&player, &AudioPlayer::audioBufferReady);
    player.setSource(QUrl::fromLocalFile(path));
    player.play();
    QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 1000, underWayGuardMs);
    QCOMPARE(AirThreadWatch::threadsNamedInto(AirThreadWatch::Group::PlayerOutput), namedBefore + 1);
    AirThreadWatch::reset();
    buffers.clear();
    const qint64 from = player.position();
    QTest::qWait(8000);
    qint64 playedUs = 0;
    for (const QList<QVariant>& buffer : std::as_const(buffers))
        playedUs += buffer.first().value<QAudioBuffer>().duration();
    const AirThreadWatch::Counts counts = AirThreadWatch::counts(AirThreadWatch::Group::PlayerOutput);
    qInfo("on the player's output thread: %s", qPrintable(countsText(counts)));
    QVERIFY2(player.position() - from >= 7000, qPrintable(QString::number(player.position() - from)));
    QVERIFY2(playedUs >= 7000000, qPrintable(QString::number(playedUs)));
    verifyKeptTheRules(counts);
    if (QTest::currentTestFailed())
        return;
    player.stop();
}

// One thread is the air; the decoders, the air's releaser, the players'
// outputs and their decoders carry names of their own.
void AirThreadRulesTest::threadsAreToldApart()
{
    const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/names.wav"), 440, 2.0, 0.4);
    Playout playout({fileTrack(path, QStringLiteral("names"))});
    AudioPlayer player;
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() > 0, underWayGuardMs);
    const QStringList names = threadNames();
    QCOMPARE(names.count(QStringLiteral("AudioAir")), 1);
    QVERIFY2(names.count(QStringLiteral("AirDecoder")) >= AirMixer::laneCount, qPrintable(names.join(' ')));
    QVERIFY2(names.contains(QStringLiteral("AirReleaser")), qPrintable(names.join(' ')));
    QVERIFY2(names.contains(QStringLiteral("PlayerDecoder")), qPrintable(names.join(' ')));
    QVERIFY2(names.contains(QStringLiteral("AudioOutput")), qPrintable(names.join(' ')));
    playout.engine.stop();
}

// Every decoder runs at ordinary priority, as AudioThreadPriority says:
// the lane's and the cue's it went on into, and a player's. (One that a
// raised or real-time thread makes is lowered as well: tst_decoderpool.) A
// raised decoder would hold up, with its bursts of decoding, the very
// threads that carry the air to the sound server.
void AirThreadRulesTest::theDecodersRunAtOrdinaryPriority()
{
    const QString first = AudioFixtures::tone(m_folder + QStringLiteral("/ordinary-1.wav"), 440, 1.5, 0.4);
    const QString second = AudioFixtures::tone(m_folder + QStringLiteral("/ordinary-2.mp3"), 550, 4.0, 0.4);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    Playout playout({fileTrack(first, QStringLiteral("first")), fileTrack(second, QStringLiteral("second"))});
    AudioPlayer player;
    player.setDevice(SoundServer::nullOutput());
    player.setSource(QUrl::fromLocalFile(second));
    player.play();
    playout.engine.playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(playout.engine.currentRow(), 1, underWayGuardMs);
    QTRY_VERIFY_WITH_TIMEOUT(player.position() > 0, underWayGuardMs);

    const QList<Scheduling> decoders = threadsNamed({QStringLiteral("AirDecoder"), QStringLiteral("PlayerDecoder")});
    QStringList described;
    for (const Scheduling& decoder : decoders)
        described << decoder.described();
    const auto named = [&](const QString& name) {
        return std::count_if(decoders.begin(), decoders.end(), [&](const Scheduling& d) { return d.name == name; });
    };
    QVERIFY2(named(QStringLiteral("AirDecoder")) >= AirMixer::laneCount, qPrintable(described.join("; ")));
    QVERIFY2(named(QStringLiteral("PlayerDecoder")) >= 1, qPrintable(described.join("; ")));
    for (const Scheduling& decoder : decoders)
        QVERIFY2(decoder.isOrdinary(), qPrintable(decoder.described()));
    player.stop();
    playout.engine.stop();
}

OV_TEST_MAIN(AirThreadRulesTest)
#include "tst_airthreadrules.moc"
