#include "AirWitness.h"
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

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>

#include <cmath>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: a row is under way within three seconds, the row after a stream that
// gives no audio within seven, and a stopped stream's connection is closed
// within a second.
constexpr int underWayGuardMs = 30000;
constexpr int nextRowGuardMs = 90000;
constexpr int closedGuardMs = 10000;

}  // namespace

// Stream rows of the playlist on the real decks, against a live MP3 stream
// on loopback, heard on the null output's monitor: a stream that gives no
// audio costs only a few seconds of air, a stream row announces its
// in-band title however it started, and a stream row that stopped holds no
// connection to its server.
class EngineStreamRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void aStreamRowWithoutAudioFailsWithItsReason_data();
    void aStreamRowWithoutAudioFailsWithItsReason();
    void aStreamRowReachedAtATrackEndAnnouncesItsTitle();
    void aStoppedStreamRowLetsGoOfItsConnection_data();
    void aStoppedStreamRowLetsGoOfItsConnection();
    void aStreamRowThatPlayedAndFailedEndsLikeATrack_data();
    void aStreamRowThatPlayedAndFailedEndsLikeATrack();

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

void EngineStreamRowsTest::aStreamRowWithoutAudioFailsWithItsReason_data()
{
    // The server stops sending 2 s in and keeps the connection; answers and
    // never sends; or never answers at all.
    QTest::addColumn<QString>("server");
    // Whether a file row follows the stream row (else it is the last).
    QTest::addColumn<bool>("followed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("stops sending") << "stops" << true << "The stream stopped sending";
    QTest::newRow("answers and never sends") << "silent" << true << "The stream sends no audio";
    QTest::newRow("never answers") << "mute" << true << "The stream does not answer";
    QTest::newRow("stops sending, the last row") << "stops" << false << "The stream stopped sending";
    QTest::newRow("answers and never sends, the last row") << "silent" << false << "The stream sends no audio";
    QTest::newRow("never answers, the last row") << "mute" << false << "The stream does not answer";
}

// A stream row that gives no audio for 5 s has failed: once what was
// buffered has played (or from its start), the air is silent for 5 s, then
// the next row plays, or playback stops after the last. The log says once
// why the row failed (it did not play to its end), and its connection goes,
// so a server that sends again has no listener left to fill with stale
// audio.
void EngineStreamRowsTest::aStreamRowWithoutAudioFailsWithItsReason()
{
    QFETCH(QString, server);
    QFETCH(bool, followed);
    QFETCH(QString, reason);
    LiveStreamServer live;
    QVERIFY(live.start(m_stream));
    if (server == QLatin1String("silent"))
        live.setSending(false);
    MuteStreamServer mute;
    QVERIFY(mute.listen());
    const QString address = server == QLatin1String("mute") ? mute.address() : live.address();
    const QString next = AudioFixtures::tone(m_folder + QStringLiteral("/next.wav"), 1000, 2.0, 0.5);
    QList<Track> rows{streamTrack(address, QStringLiteral("live"))};
    if (followed)
        rows << fileTrack(next, QStringLiteral("next"));
    Playout playout(rows);
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    QElapsedTimer clock;
    clock.start();
    const AirWitness witness;
    playout.engine.playRow(0);
    if (server == QLatin1String("stops")) {
        QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 2000, underWayGuardMs);
        live.setSending(false);
    }
    if (followed) {
        QTRY_COMPARE_WITH_TIMEOUT(playout.engine.currentRow(), 1, nextRowGuardMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), nextRowGuardMs);
    }
    const qint64 nextRowAfterMs = clock.elapsed();
    // The next row lasts 2 s: a hang guard ten times that.
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), 20000);
    // Whatever the stream's decoder still reports of it (an open given up
    // for the stop) comes by now, and must not be taken for another failure.
    QTest::qWait(500);
    const QByteArray heard = recorder.stop();
    ListenVerdict::Seen seen = witness.seen();

    if (server != QLatin1String("stops")) {
        qInfo("the row after the stream row came %lld ms after it", nextRowAfterMs);
        QVERIFY2(nextRowAfterMs >= 4500, qPrintable(QString::number(nextRowAfterMs)));
    }
    const QStringList errors = playout.log.filter(QStringLiteral("Playback error"));
    QCOMPARE(errors, QStringList{QStringLiteral("Playback error: ") + reason});
    QVERIFY(!playout.log.contains(QStringLiteral("End of track: live")));
    QCOMPARE(playout.log.contains(QStringLiteral("End of track: next")), followed);
    // One connection, let go of with the row.
    if (server == QLatin1String("mute")) {
        int connections = 0;
        while (QTcpSocket* connection = mute.nextPendingConnection()) {
            ++connections;
            QTRY_COMPARE_WITH_TIMEOUT(connection->state(), QAbstractSocket::UnconnectedState, closedGuardMs);
        }
        QCOMPARE(connections, 1);
    } else {
        QCOMPARE(live.connectionCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(live.openConnections(), 0, closedGuardMs);
    }

    // Judged last, so that a skip for a hole the machine made in the air
    // leaves the checks above standing.
    if (!followed)
        return;
    // The stream's lane ran out once when its server stopped sending, as
    // the row asks (the error above says it was fed and ran out, which
    // counts once): that is no loss of the program's.
    QString leftOut;
    if (server == QLatin1String("stops")) {
        seen.starvedLanes = std::max<qint64>(0, seen.starvedLanes - 1);
        leftOut = QStringLiteral(" (the stream's own run-out at the stop left out)");
    }
    const ListenVerdict listen(seen, AirWitness::stream);
    const QString heardText = QStringLiteral("silences %1; the recording lost %2 ms; %3%4")
                                  .arg(HeardAudio::silencesText(heard))
                                  .arg(recorder.lostMs())
                                  .arg(listen.text(), leftOut);
    if (server == QLatin1String("stops")) {
        // A coarse bound, for what a busy sound server makes of it; the
        // mixer's own test measures the 5 s on its samples.
        const QList<int> silences = HeardAudio::silencesMs(heard);
        if (silences.size() != 1)
            SKIP_IF_THE_VERDICT_PUTS_THE_HOLE_ON_THE_MACHINE(listen);
        QVERIFY2(silences.size() == 1, qPrintable(heardText));
        qInfo("silence after the stream stopped sending: %d ms", silences.first());
        QVERIFY2(silences.first() >= 4500 && silences.first() <= 6500, qPrintable(heardText));
    } else {
        const double toneHz = HeardAudio::firstToneHz(heard);
        const bool heardTheNextRow = std::abs(toneHz - 1000.0) < 50.0;
        if (!heardTheNextRow)
            SKIP_IF_THE_VERDICT_PUTS_THE_HOLE_ON_THE_MACHINE(listen);
        QVERIFY2(heardTheNextRow,
                 qPrintable(QStringLiteral("the first tone heard: %1 Hz; ").arg(toneHz) + heardText));
    }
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

void EngineStreamRowsTest::aStreamRowThatPlayedAndFailedEndsLikeATrack_data()
{
    // Whether the stream sends 3 s of audio before it goes silent (keeping
    // its connection), or answers and never sends.
    QTest::addColumn<bool>("plays");
    // The row after the stream: none, a file, a STOP row, or a stream whose
    // server never answers (its cue dies at the stream's end, before the
    // list moves on).
    QTest::addColumn<QString>("after");
    // The whole log from the stream row's start.
    QTest::addColumn<QStringList>("log");
    const QString stopped = QStringLiteral("Playback error: The stream stopped sending");
    const QString stop = QStringLiteral("Stop");
    QTest::newRow("played, the only row") << true << "" << QStringList{"live", stopped, stop};
    QTest::newRow("played, then a file") << true << "file"
                                         << QStringList{"live", stopped, "next", "End of track: next", stop};
    QTest::newRow("played, then a STOP row")
        << true << "stop row"
        << QStringList{"live", stopped, "STOP command - playback halted (press Play or Next to continue)"};
    QTest::newRow("played, then a row whose cue died")
        << true << "dead stream"
        << QStringList{"live", stopped, "dead", "Playback error: The stream does not answer", stop};
    QTest::newRow("never played, the only row")
        << false << ""
        << QStringList{"live", "Playback error: The stream sends no audio",
                       "No row of the playlist can be played - playback stopped", stop};
}

// A stream row that was heard and then failed has played: after its
// failure line the list goes on as after the end of a track (the next row,
// a STOP row that halts, or the list's end and its "Stop"), and it never
// counts among the rows that could not be played. A row after it whose cue
// died meanwhile is passed over with its reason, not connected again. A
// row that failed before any of it was heard still counts: a list of such
// rows stops as one that cannot be played.
void EngineStreamRowsTest::aStreamRowThatPlayedAndFailedEndsLikeATrack()
{
    QFETCH(bool, plays);
    QFETCH(QString, after);
    QFETCH(QStringList, log);
    LiveStreamServer live;
    QVERIFY(live.start(m_stream));
    if (!plays)
        live.setSending(false);
    MuteStreamServer mute;
    QVERIFY(mute.listen());
    const QString next = AudioFixtures::tone(m_folder + QStringLiteral("/after-played.wav"), 1000, 1.0, 0.5);
    QList<Track> rows{streamTrack(live.address(), QStringLiteral("live"))};
    if (after == QLatin1String("file"))
        rows << fileTrack(next, QStringLiteral("next"));
    else if (after == QLatin1String("stop row"))
        rows << Track::commandRow(QStringLiteral("stop"));
    else if (after == QLatin1String("dead stream"))
        rows << streamTrack(mute.address(), QStringLiteral("dead"));
    Playout playout(rows);
    playout.engine.playRow(0);
    if (plays) {
        QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 3000, underWayGuardMs);
        live.setSending(false);
    }
    // 5 s of silence end the stream, a dead cue has 3 s more to answer, and
    // a file of 1 s follows; the list ends with its last line, or with a
    // stop it should not have come to.
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(log.last()) || playout.log.contains(QStringLiteral("Stop")),
                             nextRowGuardMs);
    // Whatever the decks still report of the rows comes by now, and must
    // not be taken for another failure.
    QTest::qWait(500);
    QCOMPARE(playout.log, log);
    if (after == QLatin1String("dead stream")) {
        int connections = 0;
        while (mute.nextPendingConnection())
            ++connections;
        QCOMPARE(connections, 1);
    }
    QCOMPARE(live.connectionCount(), 1);
}

OV_TEST_MAIN(EngineStreamRowsTest)
#include "tst_enginestreamrows.moc"
