#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
#include "InternalMixFeed.h"
#include "InternalMixRecorder.h"
#include "LiveStreamServer.h"
#include "MusicLibrary.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TrackParams.h"

#include <QElapsedTimer>
#include <QSettings>

namespace {

constexpr int rate = 44100;
constexpr int heldMs = 1000;
// The air's internal mix is the mixer's own output, taken on a thread of
// its own: measured there to the sample's window.
constexpr double exactToleranceMs = 20.0;
// The monitor is heard through the sound server, which a busy machine holds
// up and which then lacks or skips some of the stream: a coarse measure,
// that still tells a mark left to the window when it comes back (half a
// second late here).
constexpr double coarseToleranceMs = 250.0;

void holdTheWindow(int ms)
{
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < ms) {
    }
}

double msOf(qsizetype frames)
{
    return double(frames) * 1000.0 / rate;
}

// Waits until the sound server's monitor has been silent for a while after
// what it heard, and the internal mix recorder has read all the air fed it
// (stereo), then stops both. A hang guard only: the playout has ended.
bool heardOut(SoundServer::MonitorRecorder& monitor, InternalMixRecorder& mix, const InternalMixFeed& feed,
              QByteArray* heard)
{
    QElapsedTimer clock;
    clock.start();
    while (HeardAudio::silenceAtEndMs(monitor.heardSoFar(), 0.001) < 300
           || mix.framesSoFar() * 2 < feed.samplesWritten()) {
        if (clock.elapsed() > 10000)
            return false;
        QTest::qWait(20);
    }
    mix.stop();
    *heard = monitor.stop();
    return true;
}

Track limitedStreamTrack(const QString& address, qint64 limitMs)
{
    Track track = streamTrack(address, QStringLiteral("live"));
    track.streamLimitMs = limitMs;
    return track;
}

}  // namespace

// A voiceover's mark and a stream row's time limit on the real engine,
// while the window (the GUI thread) is held up for a second across them:
// both keep their time, and the log tells them as ever. The air's internal
// mix (the deck on air, as the stream audience takes it) is measured
// exactly; the test sound server's monitor, which alone carries the
// voiceover, coarsely. The voiceover's exact frame is the mixer's own
// (tst_airrowmarks).
class EngineTimedRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void aVoiceoverStartsOnItsMarkWhileTheWindowIsHeld();
    void aStreamRowEndsAtItsLimitWhileTheWindowIsHeld_data();
    void aStreamRowEndsAtItsLimitWhileTheWindowIsHeld();

private:
    QString m_folder;
};

void EngineTimedRowsTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("timedrows"));
}

void EngineTimedRowsTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

void EngineTimedRowsTest::aVoiceoverStartsOnItsMarkWhileTheWindowIsHeld()
{
    constexpr qint64 markMs = 3000;
    const QString track = AudioFixtures::tone(m_folder + QStringLiteral("/voiced.wav"), 400, 6.0, 0.3);
    const QString voice = AudioFixtures::tone(m_folder + QStringLiteral("/voice.wav"), 1200, 1.0, 0.4);
    QVERIFY(!track.isEmpty() && !voice.isEmpty());
    TrackParams params;
    params.voiceover.ins = markMs;
    params.voiceover.source = voice;
    TrackParams::save(track, params);

    Playout playout({fileTrack(track, QStringLiteral("voiced"))});
    const std::shared_ptr<InternalMixFeed> feed = playout.engine.internalMixFeed();
    InternalMixRecorder mix(feed);
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    playout.engine.playRow(0);
    // A hang guard: the row reaches the mark within three seconds on two busy
    // cores.
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= markMs - heldMs / 2, 30000);
    QVERIFY(!playout.log.contains(QStringLiteral("Voiceover: voice.wav")));
    holdTheWindow(heldMs);
    // The track lasts 6 s: hang guards.
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), 60000);
    QByteArray pcm;
    QVERIFY(heardOut(recorder, mix, *feed, &pcm));

    // The track went on through the held window: whole in the internal mix,
    // nothing lost, no hole, as long as the file.
    const QByteArray fed = mix.pcm();
    QCOMPARE(mix.lostMs(), 0);
    QCOMPARE(mix.sampleRate(), rate);
    QVERIFY2(HeardAudio::silencesMs(fed).isEmpty(), qPrintable(HeardAudio::silencesText(fed)));
    const qsizetype fedStart = HeardAudio::toneOnsetFrame(fed, 0, 400, 0.3);
    const qsizetype fedEnd = fed.size() / 4 - std::max(HeardAudio::silenceAtEndMs(fed, 0.001), 0) * rate / 1000;
    QVERIFY(fedStart >= 0);
    qInfo("the voiced track fed for %.1f ms", msOf(fedEnd - fedStart));
    QVERIFY2(std::abs(msOf(fedEnd - fedStart) - 6000.0) <= exactToleranceMs,
             qPrintable(QString::number(msOf(fedEnd - fedStart))));

    const qsizetype trackStart = HeardAudio::firstSampleFrame(pcm);
    const qsizetype voiceStart = HeardAudio::toneOnsetFrame(pcm, std::max<qsizetype>(trackStart, 0), 1200, 0.4);
    QVERIFY(trackStart >= 0 && voiceStart >= 0);
    const double offsetMs = msOf(voiceStart - trackStart) - double(markMs);
    qInfo("the voiceover heard %.1f ms from its mark", offsetMs);
    QVERIFY2(std::abs(offsetMs) <= coarseToleranceMs, qPrintable(QString::number(offsetMs)));
    // Told as ever: armed with the row, started once, after the window
    // came back.
    QCOMPARE(playout.log.filter(QStringLiteral("Voiceover")),
             (QStringList{QStringLiteral("Voiceover armed: voice.wav"), QStringLiteral("Voiceover: voice.wav")}));
}

void EngineTimedRowsTest::aStreamRowEndsAtItsLimitWhileTheWindowIsHeld_data()
{
    QTest::addColumn<bool>("crossfade");
    QTest::newRow("a cut") << false;
    QTest::newRow("a crossfade") << true;
}

// A stream row cued after a track, limited to 4 s: the row after it is
// heard 4 s after the stream was, though the window was held across the
// limit; the log says the limit was reached (no end of track), then the
// next row.
void EngineTimedRowsTest::aStreamRowEndsAtItsLimitWhileTheWindowIsHeld()
{
    QFETCH(bool, crossfade);
    constexpr qint64 limitMs = 4000;
    if (crossfade) {
        QSettings settings;
        settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
        settings.setValue(QStringLiteral("playback/fadeInMs"), 0);
        settings.setValue(QStringLiteral("playback/fadeOutMs"), 600);
    }
    LiveStreamServer server;
    QVERIFY(server.start(AudioFixtures::tone(m_folder + QStringLiteral("/live.mp3"), 800, 30.0, 0.3)));
    const QString before = AudioFixtures::tone(m_folder + QStringLiteral("/before.wav"), 400, 2.0, 0.3);
    const QString after = AudioFixtures::tone(m_folder + QStringLiteral("/after.wav"), 1200, 2.0, 0.3);
    QVERIFY(!before.isEmpty() && !after.isEmpty());
    Playout playout({fileTrack(before, QStringLiteral("before")), limitedStreamTrack(server.address(), limitMs),
                     fileTrack(after, QStringLiteral("after"))});
    const std::shared_ptr<InternalMixFeed> feed = playout.engine.internalMixFeed();
    InternalMixRecorder mix(feed);
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    playout.engine.playRow(0);
    // The rows last 8 s together: hang guards.
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.currentRow() == 1 && playout.engine.position() >= limitMs - heldMs / 2,
                             60000);
    holdTheWindow(heldMs);
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), 60000);
    QByteArray pcm;
    QVERIFY(heardOut(recorder, mix, *feed, &pcm));

    // From the stream's first tone to the next row's, in samples of the
    // internal mix (a crossfade's fades are not in it), and on the monitor.
    const auto streamMs = [](const QByteArray& audio) {
        const qsizetype streamStart = HeardAudio::toneOnsetFrame(audio, 0, 800, 0.3);
        const qsizetype afterStart =
            HeardAudio::toneOnsetFrame(audio, std::max<qsizetype>(streamStart, 0), 1200, 0.3);
        return streamStart >= 0 && afterStart >= 0 ? msOf(afterStart - streamStart) : -1.0;
    };
    QCOMPARE(mix.lostMs(), 0);
    const double fedMs = streamMs(mix.pcm());
    const double heardMs = streamMs(pcm);
    qInfo("the stream row fed for %.1f ms, heard for %.1f ms", fedMs, heardMs);
    QVERIFY2(std::abs(fedMs - double(limitMs)) <= exactToleranceMs, qPrintable(QString::number(fedMs)));
    QVERIFY2(std::abs(heardMs - double(limitMs)) <= coarseToleranceMs, qPrintable(QString::number(heardMs)));
    const qsizetype limitLine = playout.log.indexOf(QStringLiteral("Stream time limit reached"));
    QVERIFY(limitLine >= 0);
    QVERIFY(playout.log.indexOf(QStringLiteral("after"), int(limitLine)) > limitLine);
    QVERIFY(!playout.log.contains(QStringLiteral("End of track: live")));
    QCOMPARE(playout.log.count(QStringLiteral("Stream time limit reached")), 1);
}

OV_TEST_MAIN(EngineTimedRowsTest)
#include "tst_enginetimedrows.moc"
