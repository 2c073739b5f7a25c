#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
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
// The monitor is heard through the sound server, whose own timing adds a
// little: a coarse measure (the exact one is on the mixer's own output).
constexpr double toleranceMs = 60.0;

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

Track streamTrack(const QString& address, qint64 limitMs)
{
    Track track;
    track.title = QStringLiteral("live");
    track.filePath = address;
    track.isStream = true;
    track.streamLimitMs = limitMs;
    return track;
}

}  // namespace

// A voiceover's mark and a stream row's time limit on the real engine,
// heard on the test sound server's monitor while the window (the GUI
// thread) is held up for a second across them: both keep their time, and
// the log tells them as ever.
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
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= markMs - heldMs / 2, 10000);
    QVERIFY(!playout.log.contains(QStringLiteral("Voiceover: voice.wav")));
    holdTheWindow(heldMs);
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), 15000);
    QTest::qWait(300);
    const QByteArray pcm = recorder.stop();

    const qsizetype trackStart = HeardAudio::firstSampleFrame(pcm);
    const qsizetype voiceStart = HeardAudio::toneOnsetFrame(pcm, std::max<qsizetype>(trackStart, 0), 1200, 0.4);
    QVERIFY(trackStart >= 0 && voiceStart >= 0);
    const double offsetMs = msOf(voiceStart - trackStart) - double(markMs);
    qInfo("the voiceover heard %.1f ms from its mark", offsetMs);
    QVERIFY2(std::abs(offsetMs) <= toleranceMs, qPrintable(QString::number(offsetMs)));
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
    Playout playout({fileTrack(before, QStringLiteral("before")), streamTrack(server.address(), limitMs),
                     fileTrack(after, QStringLiteral("after"))});
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.currentRow() == 1 && playout.engine.position() >= limitMs - heldMs / 2,
                             15000);
    holdTheWindow(heldMs);
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), 15000);
    QTest::qWait(300);
    const QByteArray pcm = recorder.stop();

    const qsizetype streamStart = HeardAudio::toneOnsetFrame(pcm, 0, 800, 0.3);
    const qsizetype afterStart = HeardAudio::toneOnsetFrame(pcm, std::max<qsizetype>(streamStart, 0), 1200, 0.3);
    QVERIFY(streamStart >= 0 && afterStart >= 0);
    const double heardMs = msOf(afterStart - streamStart);
    qInfo("the stream row heard for %.1f ms", heardMs);
    QVERIFY2(std::abs(heardMs - double(limitMs)) <= toleranceMs, qPrintable(QString::number(heardMs)));
    const qsizetype limitLine = playout.log.indexOf(QStringLiteral("Stream time limit reached"));
    QVERIFY(limitLine >= 0);
    QVERIFY(playout.log.indexOf(QStringLiteral("after"), int(limitLine)) > limitLine);
    QVERIFY(!playout.log.contains(QStringLiteral("End of track: live")));
    QCOMPARE(playout.log.count(QStringLiteral("Stream time limit reached")), 1);
}

OV_TEST_MAIN(EngineTimedRowsTest)
#include "tst_enginetimedrows.moc"
