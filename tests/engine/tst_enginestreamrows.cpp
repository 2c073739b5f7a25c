#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
#include "LiveStreamServer.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TimedMonitor.h"

#include <QSettings>
#include <QSignalSpy>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: a row is under way within three seconds, the row after a stream that
// stopped sending within seven, and a stopped stream's connection is closed
// within a second.
constexpr int underWayGuardMs = 30000;
constexpr int nextRowGuardMs = 90000;
constexpr int closedGuardMs = 10000;

Track streamTrack(const QString& address, const QString& title)
{
    Track track;
    track.title = title;
    track.filePath = address;
    track.isStream = true;
    return track;
}

}  // namespace

// Stream rows of the playlist on the real decks, against a live MP3 stream
// on loopback, heard on the null output's monitor: a stream that stops
// sending costs only a few seconds of air, a stream row announces its
// in-band title however it started, and a stream row that stopped holds no
// connection to its server.
class EngineStreamRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void aStreamThatStopsSendingEndsLikeATrack();
    void aStreamRowReachedAtATrackEndAnnouncesItsTitle();
    void aStoppedStreamRowLetsGoOfItsConnection_data();
    void aStoppedStreamRowLetsGoOfItsConnection();

private:
    QString m_folder;
    QString m_stream;
};

void EngineStreamRowsTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("streamrows"));
    m_stream = AudioFixtures::tone(m_folder + QStringLiteral("/live.mp3"), 500, 30.0, 0.5);
    QVERIFY(!m_stream.isEmpty());
}

void EngineStreamRowsTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

// The server keeps the connection but stops sending: once what was
// buffered has played, the air is silent for a few seconds at most, then the
// next row plays, and the stream row counts as played to its end.
void EngineStreamRowsTest::aStreamThatStopsSendingEndsLikeATrack()
{
    LiveStreamServer server;
    QVERIFY(server.start(m_stream));
    const QString next = AudioFixtures::tone(m_folder + QStringLiteral("/next.wav"), 1000, 2.0, 0.5);
    Playout playout({streamTrack(server.address(), QStringLiteral("live")), fileTrack(next, QStringLiteral("next"))});
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 2000, underWayGuardMs);
    server.setSending(false);
    QTRY_COMPARE_WITH_TIMEOUT(playout.engine.currentRow(), 1, nextRowGuardMs);
    // The next row lasts 2 s: a hang guard ten times that.
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), 20000);
    const QByteArray heard = recorder.stop();

    const QList<int> silences = HeardAudio::silencesMs(heard);
    QVERIFY2(silences.size() == 1,
             qPrintable(QStringLiteral("silences %1; the recording lost %2 ms")
                            .arg(HeardAudio::silencesText(heard))
                            .arg(recorder.lostMs())));
    qInfo("silence after the stream stopped sending: %d ms", silences.first());
    QVERIFY2(silences.first() >= 3000 && silences.first() <= 6000, qPrintable(QString::number(silences.first())));
    QVERIFY(playout.log.contains(QStringLiteral("End of track: live")));
    QVERIFY(!playout.log.join(QLatin1Char('\n')).contains(QStringLiteral("error")));
    // The stalled stream ended: its connection goes with it, so a server that
    // sends again has no listener left to fill with stale audio.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, closedGuardMs);
}

// A stream row that follows a track by itself (the deck goes on into it at
// the end of the track) announces the title its stream sends, as one
// started by hand does.
void EngineStreamRowsTest::aStreamRowReachedAtATrackEndAnnouncesItsTitle()
{
    LiveStreamServer server;
    LiveStreamServer::Options options;
    options.icyTitle = QStringLiteral("Live Artist - Live Song");
    QVERIFY(server.start(m_stream, options));
    const QString before = AudioFixtures::tone(m_folder + QStringLiteral("/before.wav"), 1000, 1.5, 0.5);
    Playout playout({fileTrack(before, QStringLiteral("before")), streamTrack(server.address(), QStringLiteral("live"))});
    QSignalSpy titles(&playout.engine, &AudioEngine::streamMetadata);
    playout.engine.playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(playout.engine.currentRow(), 1, underWayGuardMs);
    QTRY_COMPARE_WITH_TIMEOUT(titles.count(), 1, 5000);
    QCOMPARE(titles.first().first().toString(), options.icyTitle);
    QVERIFY(playout.log.contains(QStringLiteral("Stream metadata: Live Artist - Live Song")));
    QTest::qWait(1500);
    QCOMPARE(titles.count(), 1);
    playout.engine.stop();
}

void EngineStreamRowsTest::aStoppedStreamRowLetsGoOfItsConnection_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("stop") << "stop";
    QTest::newRow("fade out and stop") << "fade out and stop";
    QTest::newRow("crossfaded into the next row") << "crossfade";
}

// However a stream row stops playing, its connection goes and is not made
// again until the row plays again: a connection kept meanwhile would start
// the row with stale audio.
void EngineStreamRowsTest::aStoppedStreamRowLetsGoOfItsConnection()
{
    QFETCH(QString, how);
    if (how == QLatin1String("crossfade")) {
        QSettings settings;
        settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
        settings.setValue(QStringLiteral("playback/fadeOutMs"), 500);
        settings.setValue(QStringLiteral("playback/fadeInMs"), 200);
    }
    LiveStreamServer server;
    QVERIFY(server.start(m_stream));
    const QString next = AudioFixtures::tone(m_folder + QStringLiteral("/after.wav"), 1000, 20.0, 0.5);
    Playout playout({streamTrack(server.address(), QStringLiteral("live")), fileTrack(next, QStringLiteral("next"))});
    AudioEngine& engine = playout.engine;
    engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= 1000, underWayGuardMs);
    QCOMPARE(server.openConnections(), 1);

    if (how == QLatin1String("stop"))
        engine.stop();
    else if (how == QLatin1String("fade out and stop"))
        engine.fadeOutAndStop(500);
    else
        engine.playRow(1);
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, closedGuardMs);
    QTest::qWait(2000);
    QCOMPARE(server.openConnections(), 0);

    // Played again, it connects afresh and is heard.
    engine.playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(engine.position() >= 500, 10000);
    QCOMPARE(engine.currentRow(), 0);
    engine.stop();
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, closedGuardMs);
}

OV_TEST_MAIN(EngineStreamRowsTest)
#include "tst_enginestreamrows.moc"
