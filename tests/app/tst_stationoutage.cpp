// The station's audience while its sound server restarts: the main window
// plays a playlist on a sound server of the test's own with all three
// outputs of the stream on (a real Icecast server on loopback, listeners of
// the built-in server, the archive), and the test kills the sound server and
// starts it again a moment or a long while later. The air holds its row and
// position while the output is away; the stream outputs keep their listeners
// and the Icecast source and go on sending (silence while there is no air),
// the archive goes on with the air when it is back, and the window keeps
// handling its events all the while.
// The listeners are plain sockets on threads of their own, so they see the
// station as the outside does; the engine's internal mix is recorded beside
// them, as the outputs read it, so that a hole in what they got is told
// apart from one in the air's own audio.

#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioOutputWorker.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "HeardAudio.h"
#include "IcecastServer.h"
#include "InternalMixRecorder.h"
#include "MainWindowTestAccess.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SilenceKeepAlive.h"
#include "SoundServer.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "ThreadedStreamListener.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString mount = QStringLiteral("/outage");
constexpr int listenerCount = 3;
// Long enough that the outage falls in the first row however long a busy
// machine takes to bring up the outputs and their listeners.
constexpr int trackMs = 40000;
// The longest the window may stand still through the outage: below the
// time an output stream takes to give up on a silent server, which is
// what a window waiting on the server would stand still for.
constexpr int longestWindowWaitMs = AudioOutputWorker::openTimeoutMs;
// The longest a listener may wait for the next bytes: the outputs send
// silence once no audio came for SilenceKeepAlive::idleMs, and a slow
// machine may add to that, but the outage's 10 s row would show its whole
// length.
constexpr int longestListenerPauseMs = SilenceKeepAlive::idleMs + 3000;

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The silence sent while the air was away: the outputs wait a second for
// audio before they send silence, and the sound server that is back may
// hold the air's new stream a moment after its first block (a second
// short silence then). Together it is about as long as the outage, and
// never much longer.
bool outageSilence(const QList<int>& silencesMs, int outageMs)
{
    int total = 0;
    for (int ms : silencesMs)
        total += ms;
    return !silencesMs.isEmpty() && silencesMs.size() <= 2 && total >= outageMs - 1000 && total <= outageMs + 4000;
}

// The longest time the GUI thread's event loop went without running a
// timer of 20 ms, while this watches.
class EventLoopWatch : public QObject
{
public:
    EventLoopWatch()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longestMs = std::max(m_longestMs, m_since.restart());
        });
        m_since.start();
        m_timer.start();
    }
    // Ends the watch before the test itself holds the thread.
    void stop()
    {
        m_longestMs = std::max(m_longestMs, m_since.elapsed());
        m_timer.stop();
    }
    qint64 longestMs() const { return m_longestMs; }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longestMs = 0;
};

}  // namespace

class StationOutageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theAudienceKeepsTheStationThroughASoundServerRestart_data();
    void theAudienceKeepsTheStationThroughASoundServerRestart();

private:
    SoundServer::PrivateServer m_sound;
    QString m_folder;
    QStringList m_tracks;
};

void StationOutageTest::initTestCase()
{
    QVERIFY(m_sound.start());
    m_sound.makeCurrent();  // before anything asks for an audio device
    QVERIFY(BroadcastService::encoderAvailable());
    QVERIFY(MusicLibrary::initialize());
    QVERIFY(!SoundServer::nullOutput().isNull());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("station-outage"));
    for (int i = 0; i < 4; ++i) {
        const QString track = AudioFixtures::tone(m_folder + QStringLiteral("/tone%1.wav").arg(i),
                                                  i % 2 ? 660 : 440, trackMs / 1000.0, 0.5);
        QVERIFY(!track.isEmpty());
        m_tracks << track;
    }
}

void StationOutageTest::cleanupTestCase()
{
    CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString());
}

void StationOutageTest::theAudienceKeepsTheStationThroughASoundServerRestart_data()
{
    QTest::addColumn<int>("outageMs");
    QTest::newRow("1.5 s") << 1500;
    // Longer than the multimedia layer's own reconnect attempt, and as long
    // as an Icecast server waits for a silent source.
    QTest::newRow("10 s") << 10000;
}

void StationOutageTest::theAudienceKeepsTheStationThroughASoundServerRestart()
{
    QFETCH(int, outageMs);
    QVERIFY(m_sound.start());
    IcecastServer icecast;
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("server/enabled"), true);
    settings.setValue(QStringLiteral("server/port"), freeLoopbackPort());
    settings.setValue(QStringLiteral("server/maxListeners"), listenerCount);
    const QString archiveFolder = m_folder + QStringLiteral("/archive-%1").arg(outageMs);
    settings.setValue(QStringLiteral("archive/folder"), archiveFolder);
    settings.setValue(QStringLiteral("archive/internalMix"), true);
    settings.setValue(QStringLiteral("archive/splitMinutes"), 0);
    BroadcastSettings broadcast;
    broadcast.host = QStringLiteral("127.0.0.1");
    broadcast.port = icecast.port();
    broadcast.mount = mount;
    broadcast.password = icecast.sourcePassword;
    broadcast.internalMix = true;
    QVERIFY(broadcast.save());

    QStringList serviceLog;  // outlives the window, which says its last as it goes
    QStringList engineLog;
    MainWindow window;
    MainWindowTestAccess w(window);
    connect(w.broadcast(), &BroadcastService::logMessage, this,
            [&serviceLog](const QString& line) { serviceLog << line; });
    connect(w.server(), &BroadcastServer::logMessage, this, [&serviceLog](const QString& line) { serviceLog << line; });
    connect(w.archive(), &StreamArchive::logMessage, this, [&serviceLog](const QString& line) { serviceLog << line; });
    connect(w.engine(), &AudioEngine::logMessage, this, [&engineLog](const QString& line) { engineLog << line; });
    QVERIFY(w.server()->isListening());
    window.addPathsToPlaylist(m_tracks);
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    w.toggleBroadcast();
    QTRY_VERIFY_WITH_TIMEOUT(w.broadcast()->isStreaming(), 15000);
    w.archive()->start();
    QTRY_VERIFY_WITH_TIMEOUT(w.archive()->isRecording(), 10000);

    std::vector<std::unique_ptr<ThreadedStreamListener>> listeners;
    for (int i = 0; i < listenerCount; ++i)
        listeners.push_back(std::make_unique<ThreadedStreamListener>(w.server()->port()));
    QTRY_COMPARE_WITH_TIMEOUT(w.server()->listenerCount(), listenerCount, 15000);
    ThreadedStreamListener icecastListener(icecast.port(), mount.toUtf8());
    // A hang guard: Icecast hands on the first audio within eight seconds on
    // two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(icecastListener.bodyBytes() > 0, 90000);
    InternalMixRecorder internalMix(w.engine()->internalMixFeed());
    QTest::qWait(4000);

    // The server goes while the first row plays.
    const int row = w.engine()->currentRow();
    const qint64 lostAt = w.engine()->position();
    QVERIFY2(lostAt < trackMs - 8000, qPrintable(QString::number(lostAt)));
    // The window is watched while the server is away and once it is back,
    // not while the test starts it again: that start runs on the window's
    // thread and holds it as long as the machine takes to start a server.
    EventLoopWatch whileAway;
    m_sound.kill();
    QTRY_VERIFY_WITH_TIMEOUT(engineLog.filter(QStringLiteral("Audio output lost")).size() == 1, 15000);
    QTest::qWait(outageMs);
    whileAway.stop();
    QVERIFY(m_sound.start());
    EventLoopWatch onceBack;
    QTRY_VERIFY_WITH_TIMEOUT(engineLog.filter(QStringLiteral("Audio output back")).size() == 1, 10000);
    QTest::qWait(5000);
    const qint64 longestEventWaitMs = std::max(whileAway.longestMs(), onceBack.longestMs());

    for (const auto& listener : listeners)
        listener->stop();
    icecastListener.stop();

    // The air held its row and went on from where it was.
    QCOMPARE(w.engine()->currentRow(), row);
    QVERIFY(w.engine()->isPlaying());
    QVERIFY2(w.engine()->position() >= lostAt, qPrintable(QString::number(w.engine()->position())));
    QVERIFY(w.activePlaylist()->playedRows().isEmpty());

    // Nobody was dropped: the listeners, the Icecast source and its own
    // listener, and the archive are all still there, and no output had to
    // skip audio or met an error.
    QCOMPARE(w.server()->listenerCount(), listenerCount);
    QVERIFY(w.broadcast()->isStreaming());
    QVERIFY(w.archive()->isRecording());
    QVERIFY(!icecast.mountStatus(mount).isEmpty());
    QVERIFY2(serviceLog.filter(QStringLiteral("skip")).isEmpty() && serviceLog.filter(QStringLiteral("error")).isEmpty()
                 && serviceLog.filter(QStringLiteral("left")).isEmpty(),
             qPrintable(serviceLog.join(QLatin1Char('\n'))));

    // The window was never held up waiting for the sound server: a window
    // that waits on it stands still for a stream's open timeout or longer.
    // A slow machine holds the event loop a few hundred ms at most; the
    // figure is logged below.
    qInfo("longest wait of the event loop %lld ms", longestEventWaitMs);
    QVERIFY2(longestEventWaitMs < longestWindowWaitMs, qPrintable(QString::number(longestEventWaitMs)));
    // The MP3 kept coming while there was no air (silence then), to every
    // listener alike: each waited no longer than the output waits before it
    // sends silence, with room for a slow machine, never an outage's length
    // (the silence heard below tells that it went on all along).
    for (const auto& listener : listeners) {
        QVERIFY(!listener->wasClosed());
        qInfo("longest pause of a listener %lld ms", listener->longestPauseMs());
        QVERIFY2(listener->longestPauseMs() < longestListenerPauseMs,
                 qPrintable(QString::number(listener->longestPauseMs())));
    }
    QVERIFY(!icecastListener.wasClosed());
    QVERIFY2(icecastListener.longestPauseMs() < longestListenerPauseMs,
             qPrintable(QString::number(icecastListener.longestPauseMs())));

    // What the audience got: the tone up to the outage, silence while the
    // air was away, and the tone again.
    const QByteArray heard = AudioFixtures::decodedMp3(listeners.front()->body(), QStringLiteral("listener-%1").arg(outageMs));
    // Where the tone stops dead as the air goes, and where it comes back,
    // the encoder leaves a few ms of quiet ripples: they belong to the
    // outage's silence.
    const QByteArray heardAfterStart = heard.mid(44100 * 4 / 2);
    const QList<int> heardSilences = HeardAudio::joinedSilencesMs(heardAfterStart, 50);
    qInfo("silences heard by a listener: %s", qPrintable(HeardAudio::silencesText(heardAfterStart)));
    QVERIFY2(outageSilence(heardSilences, outageMs), qPrintable(HeardAudio::silencesText(heardAfterStart)));
    QVERIFY(HeardAudio::loudMs(heard.right(44100 * 4 * 3), 0.1) >= 2500);

    // The air's internal mix, what the outputs encode, is the tone without
    // a hole: a lane that has no audio gives it nothing, and the air gives
    // it nothing while it is away. A hole in the archive below is then the
    // archive's own.
    internalMix.stop();
    QCOMPARE(internalMix.lostMs(), 0);
    QVERIFY2(HeardAudio::silencesMs(internalMix.pcm()).isEmpty(),
             qPrintable(HeardAudio::silencesText(internalMix.pcm())));

    // The archive records what the air plays and nothing while there is
    // none, as while the air is stopped: the tone without a hole. Its first
    // and last half second are left out, as for the listener: an MP3 that
    // starts in the middle of a tone begins with the encoder's onset, a ramp
    // of noise far under the tone for up to 20 ms before it, which may dip
    // under the floor for a millisecond or two (plain ffmpeg does the same),
    // and ends with the encoder's tail.
    const QString recording = w.archive()->currentFile();
    w.archive()->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!w.archive()->isRecording(), 10000);
    const QByteArray archived = AudioFixtures::decodedMp3(fileBytes(recording), QStringLiteral("archive-%1").arg(outageMs));
    const QByteArray archivedInside = archived.mid(44100 * 4 / 2).chopped(44100 * 4 / 2);
    QVERIFY2(HeardAudio::silencesMs(archivedInside).isEmpty(), qPrintable(HeardAudio::silencesText(archivedInside)));
    QVERIFY(HeardAudio::loudMs(archived.right(44100 * 4 * 3), 0.1) >= 2500);
    w.engine()->stop();
}

OV_TEST_MAIN(StationOutageTest)
#include "tst_stationoutage.moc"
