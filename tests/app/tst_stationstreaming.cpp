// The station's audience while the window is held: the main window plays a
// playlist on the null output with all three outputs of the stream on (a
// real Icecast server on loopback, ten listeners of the built-in server, the
// archive), while a remote control reads the playback status five times a
// second, and the GUI thread is held for five seconds in the middle of it.
// The listeners and the remote control are plain sockets on threads of their
// own, so they see the station as the outside does.

#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "HeardAudio.h"
#include "IcecastServer.h"
#include "MainWindowTestAccess.h"
#include "MusicLibrary.h"
#include "RemoteApi.h"
#include "SoundServer.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "ThreadedStatusReader.h"
#include "ThreadedStreamListener.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString apiPassword = QStringLiteral("remote pass");
const QString mount = QStringLiteral("/live");
constexpr int listenerCount = 10;
// How long the GUI thread is held. Whatever waits on the window shows a
// pause about this long; the checks allow half of it, far above what a
// slow machine adds (bench_streaming prints the figures themselves).
constexpr int holdMs = 5000;

// Keeps the GUI thread busy, as a window that blocks would: no event is
// handled meanwhile.
void holdGuiThread(int ms)
{
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < ms) {
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lengths, in ms, of the runs of one tone in 16-bit stereo 44.1 kHz PCM
// whose tones are 440 Hz and 660 Hz, told apart by the left channel's zero
// crossings in 50 ms windows. Audio lost anywhere shortens a run. Windows
// without a tone (silence) are left out, and a window on its own (where an
// MP3 stream taken up mid-frame begins) goes with the run before it.
QList<int> toneRunsMs(const QByteArray& pcm)
{
    constexpr qint64 window = 44100 / 20;
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qint64 frames = pcm.size() / 4;
    QList<int> runs;
    int lastTone = 0;
    for (qint64 at = 0; at + window <= frames; at += window) {
        int crossings = 0;
        int peak = 0;
        for (qint64 f = at + 1; f < at + window; ++f) {
            crossings += (samples[2 * f - 2] < 0) != (samples[2 * f] < 0) ? 1 : 0;
            peak = std::max(peak, std::abs(int(samples[2 * f])));
        }
        if (peak < 3000)
            continue;
        const int tone = crossings > 55 ? 660 : 440;
        if (tone != lastTone)
            runs << 0;
        runs.last() += 50;
        lastTone = tone;
    }
    QList<int> merged;
    for (int run : runs) {
        if (!merged.isEmpty() && (run <= 50 || merged.last() <= 50))
            merged.last() += run;
        else
            merged << run;
    }
    return merged;
}

// Every run but the first and the last (cut by the start and the end) is a
// whole track.
bool wholeTracksBetween(const QList<int>& runs, int trackMs)
{
    for (qsizetype i = 1; i + 1 < runs.size(); ++i) {
        if (qAbs(runs.at(i) - trackMs) > 100)
            return false;
    }
    return runs.size() >= 4;
}

}  // namespace

class StationStreamingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void theAudienceKeepsTheAirWhileTheWindowIsHeld();

private:
    QString m_folder;
    QStringList m_tracks;
};

void StationStreamingTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(BroadcastService::encoderAvailable());
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("station-streaming"));
    // Tones end to end: any hole in what the audience gets is silence.
    for (int i = 0; i < 8; ++i) {
        const QString track = AudioFixtures::tone(m_folder + QStringLiteral("/tone%1.wav").arg(i),
                                                  i % 2 ? 660 : 440, 12.0, 0.5);
        QVERIFY(!track.isEmpty());
        m_tracks << track;
    }
}

void StationStreamingTest::cleanupTestCase()
{
    CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString());
    CredentialStore::write(RemoteApi::passwordKey, QString());
}

void StationStreamingTest::theAudienceKeepsTheAirWhileTheWindowIsHeld()
{
    IcecastServer icecast;
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("server/enabled"), true);
    settings.setValue(QStringLiteral("server/port"), freeLoopbackPort());
    settings.setValue(QStringLiteral("server/maxListeners"), listenerCount);
    const quint16 apiPort = freeLoopbackPort();
    settings.setValue(QStringLiteral("api/enabled"), true);
    settings.setValue(QStringLiteral("api/port"), apiPort);
    QVERIFY(CredentialStore::write(RemoteApi::passwordKey, apiPassword));
    settings.setValue(QStringLiteral("archive/folder"), m_folder + QStringLiteral("/archive"));
    settings.setValue(QStringLiteral("archive/internalMix"), true);
    settings.setValue(QStringLiteral("archive/splitMinutes"), 0);
    BroadcastSettings broadcast;
    broadcast.host = QStringLiteral("127.0.0.1");
    broadcast.port = icecast.port();
    broadcast.mount = mount;
    broadcast.password = icecast.sourcePassword;
    broadcast.internalMix = true;
    QVERIFY(broadcast.save());

    QStringList log;  // outlives the window, which says its last as it goes
    MainWindow window;
    MainWindowTestAccess w(window);
    connect(w.broadcast(), &BroadcastService::logMessage, this, [&log](const QString& line) { log << line; });
    connect(w.server(), &BroadcastServer::logMessage, this, [&log](const QString& line) { log << line; });
    connect(w.archive(), &StreamArchive::logMessage, this, [&log](const QString& line) { log << line; });
    QVERIFY(w.server()->isListening());
    window.addPathsToPlaylist(m_tracks);
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    w.toggleBroadcast();
    QTRY_VERIFY_WITH_TIMEOUT(w.broadcast()->isStreaming(), 15000);
    w.archive()->start();
    QTRY_VERIFY_WITH_TIMEOUT(w.archive()->isRecording(), 10000);
    QElapsedTimer recorded;
    recorded.start();

    QElapsedTimer onAir;
    onAir.start();
    std::vector<std::unique_ptr<ThreadedStreamListener>> listeners;
    for (int i = 0; i < listenerCount; ++i)
        listeners.push_back(std::make_unique<ThreadedStreamListener>(w.server()->port()));
    QTRY_COMPARE_WITH_TIMEOUT(w.server()->listenerCount(), listenerCount, 15000);
    ThreadedStreamListener icecastListener(icecast.port(), mount.toUtf8());
    // A hang guard: Icecast hands on the first audio within three seconds on
    // two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(icecastListener.bodyBytes() > 0, 30000);
    ThreadedStatusReader remote(apiPort, apiPassword, 5);

    QTest::qWait(25000);
    const qint64 heldFrom = remote.elapsedMs();
    const qint64 heldAt = ThreadedStreamListener::steadyNowMs();
    holdGuiThread(holdMs);
    const qint64 heldTo = remote.elapsedMs();
    QTest::qWait(25000);

    remote.stop();
    const qint64 listenedMs = onAir.elapsed();
    for (const auto& listener : listeners)
        listener->stop();
    icecastListener.stop();

    // Nobody was dropped: the listeners, the Icecast source and its own
    // listener, and the archive are all still there.
    QCOMPARE(w.server()->listenerCount(), listenerCount);
    QVERIFY(w.broadcast()->isStreaming());
    QVERIFY(w.archive()->isRecording());
    QVERIFY(!icecast.mountStatus(mount).isEmpty());
    QVERIFY2(log.filter(QStringLiteral("skip")).isEmpty() && log.filter(QStringLiteral("error")).isEmpty()
                 && log.filter(QStringLiteral("left")).isEmpty(),
             qPrintable(log.join(QLatin1Char('\n'))));

    // The MP3 kept coming across the hold, to every listener alike.
    const auto longest = std::max_element(listeners.begin(), listeners.end(), [](const auto& a, const auto& b) {
        return a->longestPauseMs() < b->longestPauseMs();
    });
    qInfo("longest pause of a listener %lld ms, which ended %lld ms from the start of the hold",
          (*longest)->longestPauseMs(), (*longest)->longestPauseEndedAtMs() - heldAt);
    for (const auto& listener : listeners) {
        QVERIFY(!listener->wasClosed());
        QVERIFY2(listener->longestPauseMs() < holdMs / 2, qPrintable(QString::number(listener->longestPauseMs())));
    }
    QVERIFY(!icecastListener.wasClosed());
    QVERIFY2(icecastListener.longestPauseMs() < holdMs / 2,
             qPrintable(QString::number(icecastListener.longestPauseMs())));

    // And it holds the air whole: no silence, and every track between the
    // first and the last one heard at its full length, the one across the
    // hold too.
    const QByteArray heard = AudioFixtures::decodedMp3(listeners.front()->body(), QStringLiteral("listener"));
    // A listener takes the stream up in the middle of an MP3 frame: the
    // decoder needs its first few frames to find its feet.
    const QList<int> heardSilences = HeardAudio::silencesMs(heard.mid(44100 * 4 / 2));
    QVERIFY2(heardSilences.isEmpty(), qPrintable(HeardAudio::joinedMs(heardSilences)));
    QVERIFY2(wholeTracksBetween(toneRunsMs(heard), 12000), qPrintable(HeardAudio::joinedMs(toneRunsMs(heard))));

    // The remote control was answered every time, and never kept waiting
    // as if behind a hold but while the window was held (a status is the
    // window's to give).
    const QList<ThreadedStatusReader::Reading> readings = remote.readings();
    QVERIFY(readings.size() > 200);
    int late = 0;
    qint64 slowest = 0;
    for (const ThreadedStatusReader::Reading& reading : readings) {
        QVERIFY(reading.answered);
        const bool duringHold = reading.dueMs + reading.tookMs >= heldFrom && reading.dueMs <= heldTo + holdMs / 2;
        if (duringHold)
            continue;
        slowest = std::max(slowest, reading.tookMs);
        late += reading.tookMs > holdMs / 2 ? 1 : 0;
    }
    qInfo("status reads: %lld, slowest outside the hold %lld ms", qint64(readings.size()), slowest);
    QVERIFY2(late == 0, qPrintable(QStringLiteral("%1 slow reads, the slowest %2 ms").arg(late).arg(slowest)));

    // The archive holds the whole time recorded, without a hole.
    const QString recording = w.archive()->currentFile();
    const qint64 recordedMs = recorded.elapsed();
    w.archive()->stop();
    // A hang guard: the archive ends its encoder within 1.5 s on two busy
    // cores.
    QTRY_VERIFY_WITH_TIMEOUT(!w.archive()->isRecording(), 15000);
    const QByteArray archived = AudioFixtures::decodedMp3(fileBytes(recording), QStringLiteral("archive"));
    // The recording was started and cut in the middle of a track: its first
    // MP3 frames are the encoder's onset (a ramp of noise far under the tone,
    // which may dip under the floor for a millisecond), and its last frame
    // rings out.
    const QByteArray archivedInside = archived.mid(44100 * 4 / 2).chopped(44100 * 4 / 2);
    QVERIFY2(HeardAudio::silencesMs(archivedInside).isEmpty(), qPrintable(HeardAudio::silencesText(archivedInside)));
    QVERIFY2(wholeTracksBetween(toneRunsMs(archived), 12000), qPrintable(HeardAudio::joinedMs(toneRunsMs(archived))));
    qInfo("listened %lld ms, heard %d ms; recorded %lld ms, archived %d ms", listenedMs,
          HeardAudio::loudMs(heard, 0.1), recordedMs, HeardAudio::loudMs(archived, 0.1));
    w.engine()->stop();
}

OV_TEST_MAIN(StationStreamingTest)
#include "tst_stationstreaming.moc"
