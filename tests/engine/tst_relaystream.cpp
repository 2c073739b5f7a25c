#include "AudioBufferFunctions.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
#include "InternalMixRecorder.h"
#include "LiveStreamServer.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TestMain.h"

#include "AudioOutputWorker.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// The peaks of the 10 ms windows of recorded frames [from, to).
QList<double> peaksBetween(const QByteArray& pcm, qint64 from, qint64 to)
{
    return HeardAudio::windowPeaks(pcm.mid(from * 4, (to - from) * 4));
}

bool allNear(const QList<double>& peaks, double level)
{
    return !peaks.isEmpty()
           && std::all_of(peaks.begin(), peaks.end(), [level](double peak) { return std::abs(peak - level) < 0.05; });
}

// Holds the air's thread up, as a busy machine may: a job on it that waits
// until the test opens the gate (or, as a hang guard, ten seconds have
// gone by). Commands posted to the air meanwhile wait with everything else
// it does.
class AirGate
{
public:
    ~AirGate() { open(); }

    // True once the air's thread waits at the gate.
    bool close()
    {
        QMetaObject::invokeMethod(
            AudioOutputWorker::airContext(),
            [state = m_state] {
                state->waiting = true;
                QElapsedTimer guard;
                guard.start();
                while (!state->opened.load() && guard.elapsed() < 10000)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            Qt::QueuedConnection);
        return QTest::qWaitFor([this] { return m_state->waiting.load(); }, 10000);
    }
    void open() { m_state->opened = true; }

private:
    struct State
    {
        std::atomic_bool waiting{false};
        std::atomic_bool opened{false};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace

// The relay on the real players, against a live MP3 stream on loopback that
// the test takes down and brings back, playing through the null output.
class RelayStreamTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void liveLostReconnectedAndStopped();
    void unreachableStreamLeavesThePlaylistPlaying();
    void theDecksLastFramesGoToTheStreamBeforeTheRelay();

private:
    QString m_folder;
    QString m_song;
    QString m_stream;
};

void RelayStreamTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("relaystream"));
    m_song = AudioFixtures::tone(m_folder + QStringLiteral("/song.wav"), 330, 60.0, 0.25);
    m_stream = AudioFixtures::tone(m_folder + QStringLiteral("/live.mp3"), 550, 30.0, 0.5);
    QVERIFY(!m_song.isEmpty() && !m_stream.isEmpty());
}

void RelayStreamTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

void RelayStreamTest::liveLostReconnectedAndStopped()
{
    LiveStreamServer server;
    LiveStreamServer::Options options;
    options.icyTitle = QStringLiteral("Live Artist - Live Song");
    QVERIFY(server.start(m_stream, options));

    Playout playout({fileTrack(m_song, QStringLiteral("song"))});
    AudioEngine& engine = playout.engine;
    const QStringList& log = playout.log;
    // The peak of what a live relay hands to the streaming services.
    double relayMixPeak = 0.0;
    int relayBuffers = 0;
    connect(&engine, &AudioEngine::audioBufferReady, this, [&](const QAudioBuffer& buffer) {
        if (!engine.isRelayLive())
            return;
        const PeakLevels peaks = audioPeakLevels(buffer);
        relayMixPeak = std::max({relayMixPeak, peaks.left, peaks.right});
        ++relayBuffers;
    });

    // The internal mix as the stream outputs take it, off this thread.
    InternalMixRecorder internalMix(engine.internalMixFeed());

    engine.playRow(0);
    // A hang guard: the song is under way within three seconds on two busy
    // cores.
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 800, 30000);
    const qint64 songFed = internalMix.framesSoFar();

    // Live: the playlist pauses and the stream is on air.
    engine.startRelay(server.address(QStringLiteral("dj:s3cret")));
    QTRY_VERIFY_WITH_TIMEOUT(engine.isRelayLive(), 10000);
    QVERIFY(!engine.isPlaying());
    const qint64 pausedAt = engine.position();
    QTRY_VERIFY_WITH_TIMEOUT(relayBuffers > 20, 10000);
    QVERIFY2(std::abs(relayMixPeak - 0.5) < 0.05, qPrintable(QString::number(relayMixPeak)));
    const qint64 liveFrom = internalMix.framesSoFar();
    QTest::qWait(1000);
    const qint64 liveTo = internalMix.framesSoFar();
    QTRY_VERIFY_WITH_TIMEOUT(engine.outputLevels().left > 0.3, 5000);  // what a silence detector hears
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Stream metadata: Live Artist - Live Song")), 10000);

    // The server dies: the playlist takes over where it was paused. The
    // first position the song reports after that is just past where it
    // paused, however late this thread hears of it.
    QList<qint64> positionsAfterPause;
    connect(&engine, &AudioEngine::positionChanged, this, [&](qlonglong ms) {
        if (!engine.isRelayLive() && ms > pausedAt)
            positionsAfterPause << ms;
    });
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Relay: stream lost - back to playlist")), 20000);
    QVERIFY(engine.isRelaying());
    QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > pausedAt + 200, 5000);
    QVERIFY(!positionsAfterPause.isEmpty());
    QVERIFY2(positionsAfterPause.first() < pausedAt + 1000, qPrintable(QString::number(positionsAfterPause.first())));

    // Retried while it is down: the attempt fails and is logged. The waits
    // for an attempt are hang guards, ten times the time between attempts.
    const qsizetype errorsBefore = log.filter(QStringLiteral("Relay error")).size();
    QTRY_VERIFY_WITH_TIMEOUT(log.filter(QStringLiteral("Relay: reconnecting...")).size() >= 1,
                             10 * AudioEngine::relayRetryMs);
    QTRY_VERIFY_WITH_TIMEOUT(log.filter(QStringLiteral("Relay error")).size() > errorsBefore, 5000);
    QVERIFY(engine.isPlaying());

    // The server comes back on the same address: live again at the next attempt.
    QVERIFY(server.start(m_stream, options));
    QTRY_VERIFY_WITH_TIMEOUT(engine.isRelayLive(), 10 * AudioEngine::relayRetryMs);
    QVERIFY(!engine.isPlaying());
    QTRY_COMPARE_WITH_TIMEOUT(log.count(QStringLiteral("Stream metadata: Live Artist - Live Song")), 2, 10000);

    // Stopped: the paused song resumes.
    const qint64 beforeStop = engine.position();
    engine.stopRelay();
    QVERIFY(log.contains(QStringLiteral("Relay: stopped")));
    QVERIFY(engine.isPlaying());
    QCOMPARE(engine.currentRow(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > beforeStop + 200, 5000);
    const qint64 resumedFrom = internalMix.framesSoFar();
    QTest::qWait(1000);
    const qint64 resumedTo = internalMix.framesSoFar();

    // The internal mix was the song, then the live stream alone, then the
    // song again.
    internalMix.stop();
    const QByteArray fed = internalMix.pcm();
    QVERIFY(songFed > 0);
    QVERIFY(allNear(peaksBetween(fed, songFed / 2, songFed), 0.25));
    QVERIFY(allNear(peaksBetween(fed, liveFrom, liveTo), 0.5));
    QVERIFY(allNear(peaksBetween(fed, resumedFrom, resumedTo), 0.25));

    const QString wholeLog = log.join(QLatin1Char('\n'));
    QVERIFY2(!wholeLog.contains(QStringLiteral("s3cret")), qPrintable(wholeLog));
    QVERIFY(wholeLog.contains(QStringLiteral("Relay: starting http://dj:****@127.0.0.1")));
    engine.stop();
}

// A relay that never connects costs the playlist only the moment of the
// first attempt: it plays on, and the relay keeps trying.
void RelayStreamTest::unreachableStreamLeavesThePlaylistPlaying()
{
    LiveStreamServer server;
    QVERIFY(server.start(m_stream));
    const QString address = server.address();
    server.stop();  // nothing listens there now

    Playout playout({fileTrack(m_song, QStringLiteral("song"))});
    AudioEngine& engine = playout.engine;
    const QStringList& log = playout.log;
    QSignalSpy states(&engine, &AudioEngine::relayStateChanged);

    engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 500, 10000);
    engine.startRelay(address);
    QTRY_VERIFY_WITH_TIMEOUT(log.filter(QStringLiteral("Relay error")).size() == 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(engine.isPlaying(), 2000);
    QVERIFY(!log.contains(QStringLiteral("Relay: stream lost - back to playlist")));
    QCOMPARE(states.count(), 2);  // starting, then lost once
    QVERIFY(engine.isRelaying());
    engine.stopRelay();
    QVERIFY(engine.isPlaying());
    engine.stop();
}

// A relay goes live while the air's thread is held up: the deck's pause
// and the hand-over of the internal mix reach the air late, while the
// relay's output has the feed at once and plays. The internal mix still
// has the deck's last frames (which the air holds back while its output
// may replace them) before the relay's first: the song, then the live
// stream, and not the song again.
void RelayStreamTest::theDecksLastFramesGoToTheStreamBeforeTheRelay()
{
    LiveStreamServer server;
    QVERIFY(server.start(m_stream));
    Playout playout({fileTrack(m_song, QStringLiteral("song"))});
    AudioEngine& engine = playout.engine;
    int relayBuffers = 0;
    connect(&engine, &AudioEngine::audioBufferReady, this, [&](const QAudioBuffer&) {
        if (engine.isRelayLive())
            ++relayBuffers;
    });
    InternalMixRecorder internalMix(engine.internalMixFeed());

    engine.playRow(0);
    // Hang guards, ten times what these take on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() > 800, 30000);
    {
        AirGate gate;
        QVERIFY(gate.close());
        engine.startRelay(server.address());
        QTRY_VERIFY_WITH_TIMEOUT(engine.isRelayLive(), 10000);
        // The relay's output plays, and has written a few blocks for the
        // internal mix, while the air has not yet heard of any of it.
        QTRY_VERIFY_WITH_TIMEOUT(relayBuffers > 10, 10000);
    }
    const qint64 openedAt = internalMix.framesSoFar();
    QTRY_VERIFY_WITH_TIMEOUT(internalMix.framesSoFar() > openedAt + 44100, 10000);
    const qint64 heardUntil = internalMix.framesSoFar();
    engine.stopRelay();
    engine.stop();
    internalMix.stop();

    const QList<double> peaks = peaksBetween(internalMix.pcm(), 0, heardUntil);
    const auto isSong = [](double peak) { return std::abs(peak - 0.25) < 0.05; };
    const auto isLive = [](double peak) { return std::abs(peak - 0.5) < 0.1; };
    const qsizetype firstLive = std::find_if(peaks.begin(), peaks.end(), isLive) - peaks.begin();
    QVERIFY2(firstLive > 0 && firstLive < peaks.size(), "the live stream did not follow the song");
    QVERIFY(isSong(peaks.at(firstLive - 1)) || isSong(peaks.at(std::max<qsizetype>(firstLive - 2, 0))));
    const qsizetype songAfter = std::find_if(peaks.begin() + firstLive + 1, peaks.end(), isSong) - peaks.begin();
    QVERIFY2(songAfter == peaks.size(),
             qPrintable(QStringLiteral("the song came %1 ms after the live stream had begun in the internal mix")
                            .arg((songAfter - firstLive) * 10)));
    QCOMPARE(internalMix.lostMs(), 0);
}

OV_TEST_MAIN(RelayStreamTest)
#include "tst_relaystream.moc"
