#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TimedMonitor.h"

#include <QSettings>

#include <cmath>

namespace {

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

}  // namespace

// The decks' output, on a sound server of the test program's own, which the
// tests kill and start again (as a crash or a restart would). The row on
// air holds where it was while the output is gone, nothing is skipped or
// marked played for it, the loss and the return are logged once each, and
// the air comes back by itself where it was. And the output is open from
// the engine's start, so the first Play is heard at once.
class AudioOutputWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void theAirRidesOutASoundServerRestart_data();
    void theAirRidesOutASoundServerRestart();
    void theFirstPlayIsHeardAtOnce();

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
    QTest::newRow("while a row plays") << true;
    QTest::newRow("while stopped, Play afterwards") << false;
}

// The server is killed 3 s into a row and started again 1.5 s later. A row
// that played goes on by itself from where the air was, on the tone of the
// step it had reached; a stopped engine's output is open again by the time
// Play is pressed, and Play is heard at once.
void AudioOutputWorkerTest::theAirRidesOutASoundServerRestart()
{
    QFETCH(bool, playing);
    Playout playout({fileTrack(m_steps, QStringLiteral("steps")),
                     fileTrack(AudioFixtures::tone(m_folder + QStringLiteral("/after.wav"), 1500, 2.0, 0.5),
                               QStringLiteral("after"))});
    AudioEngine& engine = playout.engine;
    QStringList announced;
    connect(&engine, &AudioEngine::nowPlaying, this, [&announced](const Track& track) { announced << track.title; });

    engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= 3000, 10000);
    if (!playing)
        engine.stop();
    const qint64 lostAt = engine.position();
    m_server.kill();
    QTest::qWait(1500);
    QVERIFY(m_server.start());
    const qint64 serverBack = TimedMonitor::nowMs();
    TimedMonitor monitor;
    QVERIFY(monitor.start());
    QTRY_COMPARE_WITH_TIMEOUT(linesStartingWith(playout.log, backLine), qsizetype(1), 10000);

    if (playing) {
        QTRY_VERIFY_WITH_TIMEOUT(monitor.firstWindow(0, 0.05) >= 0, 5000);
        QTest::qWait(400);
        monitor.stop();
        const qint64 heard = monitor.firstWindow(0, 0.05);
        const qint64 resumeMs = monitor.arrivalMs(heard) - serverBack;
        qInfo("lost at %lld ms into the row; heard again %lld ms after the server was back", lostAt, resumeMs);
        QVERIFY2(resumeMs <= 6000, qPrintable(QString::number(resumeMs)));
        const double hz = HeardAudio::firstToneHz(monitor.pcm(), 0.05, 50, 200);
        const double expectedHz = firstHz + stepHz * double(lostAt / stepMs);
        QVERIFY2(std::abs(hz - expectedHz) < stepHz / 2, qPrintable(QStringLiteral("%1 Hz heard, %2 Hz expected")
                                                                       .arg(hz)
                                                                       .arg(expectedHz)));
        QVERIFY(engine.isPlaying());
        QVERIFY2(engine.position() >= lostAt && engine.position() < lostAt + 2000,
                 qPrintable(QString::number(engine.position())));
    } else {
        QTest::qWait(300);
        const qint64 pressed = TimedMonitor::nowMs();
        engine.play();
        QTest::qWait(800);
        monitor.stop();
        const qint64 heard = monitor.firstWindow(monitor.frameArrivedAt(pressed), 0.05);
        QVERIFY(heard >= 0);
        const qint64 latencyMs = monitor.arrivalMs(heard) - pressed;
        qInfo("Play after the restart heard after %lld ms", latencyMs);
        QVERIFY2(latencyMs <= 400, qPrintable(QString::number(latencyMs)));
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
    Playout playout({fileTrack(path, QStringLiteral("first"))});
    QTest::qWait(1000);
    const qint64 pressed = TimedMonitor::nowMs();
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(playout.engine.duration() - 3000) <= 30, 300);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() > 0, 400);
    QTest::qWait(600);
    monitor.stop();
    const qint64 heard = monitor.firstWindow(monitor.frameArrivedAt(pressed), 0.05);
    QVERIFY(heard >= 0);
    const qint64 latencyMs = monitor.arrivalMs(heard) - pressed;
    qInfo("the first Play heard after %lld ms", latencyMs);
    QVERIFY2(latencyMs <= 400, qPrintable(QString::number(latencyMs)));
    playout.engine.stop();
}

OV_TEST_MAIN(AudioOutputWorkerTest)
#include "tst_audiooutputworker.moc"
