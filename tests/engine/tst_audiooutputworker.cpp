#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioOutputWorker.h"
#include "AudioPlayer.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
#include "InternalMixRecorder.h"
#include "MusicLibrary.h"
#include "OwnPlaybackStreams.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TimedMonitor.h"

#include <QSettings>
#include <QSignalSpy>

#include <cmath>

namespace {

// How long a test waits for Play to be heard on an open output: a hang
// guard, ten times the output's short buffer and the server's latency.
constexpr int playHeardGuardMs = 3000;

const QString lostLine = QStringLiteral("Audio output lost");
const QString backLine = QStringLiteral("Audio output back");

// The staircase the tests play: 300 Hz, rising by 100 Hz every 2 s.
constexpr double firstHz = 300.0;
constexpr double stepHz = 100.0;
constexpr qint64 stepMs = 2000;

qsizetype linesStartingWith(const QStringList& log, const QString& start)
{
    return std::count_if(log.begin(), log.end(), [&start](const QString& line) { return line.startsWith(start); });
}

// How long a test waits for the air to be heard again after the server is
// back: a hang guard, ten times what it takes (the output retries every
// half second and gives an attempt 1.5 s). How soon it comes back is the
// engine benchmark's sound_server_restart_resume_ms.
constexpr int heardAgainGuardMs = 20000;

// After a restart of the server at `serverBack` (the monitor recording
// since), the staircase is heard again by itself, on the step it had
// reached at `lostAt` ms.
void checkHeardAgainWhereItWas(TimedMonitor& monitor, qint64 serverBack, qint64 lostAt)
{
    QTRY_VERIFY_WITH_TIMEOUT(monitor.firstWindow(0, 0.05) >= 0, heardAgainGuardMs);
    const qint64 heard = monitor.firstWindow(0, 0.05);
    // Enough of it to tell its pitch, however late the monitor brings it.
    QTRY_VERIFY_WITH_TIMEOUT(monitor.frames() >= heard + 400 * TimedMonitor::rate / 1000, heardAgainGuardMs);
    monitor.stop();
    const qint64 resumeMs = monitor.arrivalMs(heard) - serverBack;
    qInfo("lost at %lld ms into the source; heard again %lld ms after the server was back", lostAt, resumeMs);
    const double hz = HeardAudio::firstToneHz(monitor.pcm(), 0.05, 50, 200);
    const double expectedHz = firstHz + stepHz * double(lostAt / stepMs);
    QVERIFY2(std::abs(hz - expectedHz) < stepHz / 2,
             qPrintable(QStringLiteral("%1 Hz heard, %2 Hz expected").arg(hz).arg(expectedHz)));
}

// The positions reported once the server was back go on from `lostAt`
// (read as the server went): the first is not ahead by the outage, however
// late this thread looks at it, and they rise from there.
void checkGoesOnWhereItWas(const QList<qint64>& positions, qint64 lostAt)
{
    QVERIFY(!positions.isEmpty());
    qInfo("positions after the restart from %lld ms", positions.first());
    QVERIFY2(positions.first() >= lostAt && positions.first() < lostAt + 1000,
             qPrintable(QStringLiteral("%1, lost at %2").arg(positions.first()).arg(lostAt)));
    QVERIFY(std::is_sorted(positions.begin(), positions.end()));
}

}  // namespace

// The decks' output, and a player's (the relay, a voiceover, a cart), on a
// sound server of the test program's own, which the tests kill and start
// again (as a crash or a restart would), for a moment or for longer than
// the multimedia layer would wait. The row on air holds where it was while
// the output is gone, nothing is skipped or marked played for it, the loss
// and the return are logged once each, and the air comes back by itself
// where it was. And the output is open from the engine's start, so the
// first Play is heard at once.
class AudioOutputWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void theAirRidesOutASoundServerRestart_data();
    void theAirRidesOutASoundServerRestart();
    void theFirstPlayIsHeardAtOnce();
    void aPlayerRidesOutASoundServerRestart_data();
    void aPlayerRidesOutASoundServerRestart();

private:
    SoundServer::PrivateServer m_server;
    QString m_folder;
    QString m_steps;
};

void AudioOutputWorkerTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_server.makeCurrent();  // before anything asks for an audio device
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("outputworker"));
    m_steps = AudioFixtures::staircase(m_folder + QStringLiteral("/steps.wav"), firstHz, stepHz, stepMs / 1000.0,
                                       20.0, 0.5);
    QVERIFY(!m_steps.isEmpty());
    QVERIFY(!SoundServer::nullOutput().isNull());
}

void AudioOutputWorkerTest::init()
{
    QVERIFY(m_server.start());
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

void AudioOutputWorkerTest::theAirRidesOutASoundServerRestart_data()
{
    QTest::addColumn<bool>("playing");
    QTest::addColumn<int>("outageMs");
    QTest::newRow("while a row plays, 1.5 s") << true << 1500;
    QTest::newRow("while stopped, 1.5 s, Play afterwards") << false << 1500;
    // Longer than the multimedia layer's one reconnect attempt.
    QTest::newRow("while a row plays, 10 s") << true << 10000;
    QTest::newRow("while stopped, 10 s, Play afterwards") << false << 10000;
}

// The server is killed 3 s into a row and started again after the outage.
// A row that played goes on by itself from where the air was, on the tone
// of the step it had reached, and the internal mix (what the stream
// audience and the archive get) has no hole at the loss nor at the return:
// the air gives it nothing while it is away, and goes on from the sample
// after the last it gave. A stopped engine's output is open again by the
// time Play is pressed, and Play is heard at once.
void AudioOutputWorkerTest::theAirRidesOutASoundServerRestart()
{
    QFETCH(bool, playing);
    QFETCH(int, outageMs);
    Playout playout({fileTrack(m_steps, QStringLiteral("steps")),
                     fileTrack(AudioFixtures::tone(m_folder + QStringLiteral("/after.wav"), 1500, 2.0, 0.5),
                               QStringLiteral("after"))});
    AudioEngine& engine = playout.engine;
    QStringList announced;
    connect(&engine, &AudioEngine::nowPlaying, this, [&announced](const Track& track) { announced << track.title; });

    engine.playRow(0);
    // A hang guard: three seconds have played within five on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= 3000, 60000);
    if (!playing)
        engine.stop();
    InternalMixRecorder internalMix(engine.internalMixFeed());
    const qint64 lostAt = engine.position();
    m_server.kill();
    QTest::qWait(outageMs);
    QVERIFY(m_server.start());
    const qint64 serverBack = TimedMonitor::nowMs();
    QList<qint64> positionsSinceBack;
    connect(&engine, &AudioEngine::positionChanged, this, [&](qlonglong ms) { positionsSinceBack << ms; });
    TimedMonitor monitor;
    QVERIFY(monitor.start());
    QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(playout.log, backLine), qsizetype(1), heardAgainGuardMs);

    if (playing) {
        checkHeardAgainWhereItWas(monitor, serverBack, lostAt);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(engine.isPlaying());
        checkGoesOnWhereItWas(positionsSinceBack, lostAt);
        const qint64 recordedWhenHeard = internalMix.framesSoFar();
        QTRY_VERIFY_WITH_TIMEOUT(internalMix.framesSoFar() >= recordedWhenHeard + 44100, heardAgainGuardMs);
        internalMix.stop();
        QCOMPARE(internalMix.lostMs(), 0);
        QVERIFY2(HeardAudio::silencesMs(internalMix.pcm()).isEmpty(),
                 qPrintable(HeardAudio::silencesText(internalMix.pcm())));
    } else {
        // The output is open again before Play, and Play is heard on that
        // stream: no new stream for the server to hold back.
        QTRY_COMPARE_WITH_TIMEOUT(ownPlaybackStreams().size(), 1, heardAgainGuardMs);
        const QStringList streamBeforePlay = ownPlaybackStreams();
        const qint64 pressed = TimedMonitor::nowMs();
        engine.play();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.firstWindow(monitor.frameArrivedAt(pressed), 0.05) >= 0, playHeardGuardMs);
        monitor.stop();
        QCOMPARE(streamBeforePlay.size(), 1);
        QCOMPARE(ownPlaybackStreams(), streamBeforePlay);
        const qint64 heard = monitor.firstWindow(monitor.frameArrivedAt(pressed), 0.05);
        QVERIFY(heard >= 0);
        const qint64 latencyMs = monitor.arrivalMs(heard) - pressed;
        qInfo("Play after the restart heard after %lld ms", latencyMs);
    }

    QCOMPARE(linesStartingWith(playout.log, lostLine), qsizetype(1));
    QCOMPARE(linesStartingWith(playout.log, backLine), qsizetype(1));
    QCOMPARE(engine.currentRow(), 0);
    QCOMPARE(announced, QStringList{QStringLiteral("steps")});
    QVERIFY(playout.model.playedRows().isEmpty());
    const QString wholeLog = playout.log.join(QLatin1Char('\n'));
    QVERIFY2(!wholeLog.contains(QStringLiteral("End of track")) && !wholeLog.contains(QStringLiteral("error"))
                 && !wholeLog.contains(QStringLiteral("No row")),
             qPrintable(wholeLog));
    engine.stop();
}

// The output is open from the engine's start: the first Play, after the
// output has been idle a second, is heard within the output's short buffer
// (a new stream would take the sound server a second or more), and the
// row's length and position are known at once.
void AudioOutputWorkerTest::theFirstPlayIsHeardAtOnce()
{
    TimedMonitor monitor;
    QVERIFY(monitor.start());
    const QString path = AudioFixtures::tone(m_folder + QStringLiteral("/first.wav"), 500, 3.0, 0.5);
    QVERIFY(!path.isEmpty());
    Playout playout({fileTrack(path, QStringLiteral("first"))});
    // The engine's stream opens before the first Play (a hang guard), and
    // then the output idles a second. Play is heard on that stream. How
    // soon is the engine benchmark's first_play_to_sound_ms; the waits here
    // are hang guards.
    QTRY_COMPARE_WITH_TIMEOUT(ownPlaybackStreams().size(), 1, 10 * AudioOutputWorker::openTimeoutMs);
    QTest::qWait(1000);
    const QStringList streamBeforePlay = ownPlaybackStreams();
    const qint64 pressed = TimedMonitor::nowMs();
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(playout.engine.duration() - 3000) <= 30, playHeardGuardMs);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() > 0, playHeardGuardMs);
    QTRY_VERIFY_WITH_TIMEOUT(monitor.firstWindow(monitor.frameArrivedAt(pressed), 0.05) >= 0, playHeardGuardMs);
    monitor.stop();
    QCOMPARE(streamBeforePlay.size(), 1);
    QCOMPARE(ownPlaybackStreams(), streamBeforePlay);
    const qint64 heard = monitor.firstWindow(monitor.frameArrivedAt(pressed), 0.05);
    QVERIFY(heard >= 0);
    const qint64 latencyMs = monitor.arrivalMs(heard) - pressed;
    qInfo("the first Play heard after %lld ms", latencyMs);
    playout.engine.stop();
}

void AudioOutputWorkerTest::aPlayerRidesOutASoundServerRestart_data()
{
    QTest::addColumn<int>("outageMs");
    QTest::newRow("1.5 s") << 1500;
    QTest::newRow("10 s") << 10000;
}

// A player whose output goes away mid-play holds where it was, reports no
// error, and plays on from there once the server is back.
void AudioOutputWorkerTest::aPlayerRidesOutASoundServerRestart()
{
    QFETCH(int, outageMs);
    AudioPlayer player;
    QSignalSpy errors(&player, &AudioPlayer::errorOccurred);
    player.setSource(QUrl::fromLocalFile(m_steps));
    player.play();
    // A hang guard: three seconds have played within five on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(player.position() >= 3000, 60000);
    const qint64 lostAt = player.position();
    m_server.kill();
    QTest::qWait(outageMs);
    QVERIFY(m_server.start());
    const qint64 serverBack = TimedMonitor::nowMs();
    QList<qint64> positionsSinceBack;
    connect(&player, &AudioPlayer::positionChanged, this, [&](qint64 ms) { positionsSinceBack << ms; });
    TimedMonitor monitor;
    QVERIFY(monitor.start());
    checkHeardAgainWhereItWas(monitor, serverBack, lostAt);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(player.playbackState(), QMediaPlayer::PlayingState);
    checkGoesOnWhereItWas(positionsSinceBack, lostAt);
    QVERIFY2(errors.isEmpty(), qPrintable(errors.isEmpty() ? QString() : errors.first().at(1).toString()));
    player.stop();
}

OV_TEST_MAIN(AudioOutputWorkerTest)
#include "tst_audiooutputworker.moc"
