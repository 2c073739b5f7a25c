#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
#include "HeardRows.h"
#include "LiveStreamServer.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TestMain.h"

#include <QSettings>

#include <algorithm>

using namespace HeardRows;

// Stream rows at their junctions, heard on the null output's monitor: a
// stream cued after a track or after another stream is connected ahead and
// heard at its junction, or as soon as its server answers; one that cannot
// be played (its server never answers, or closed the connection before its
// junction) is passed over with one line saying why, and the row after it
// plays. Each case checks what was heard, what the log says and how often
// the servers were connected. (The mixer's own tests judge the same
// junctions on its samples.)
class StreamJunctionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void aStreamRowCuedAfterATrack_data();
    void aStreamRowCuedAfterATrack();
    void aStreamRowCuedAfterAStream_data();
    void aStreamRowCuedAfterAStream();

private:
    ToneFiles tone;
};

void StreamJunctionTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    tone.setFolder(TestEnvironment::makeFolder(QStringLiteral("streamjunction")));
}

void StreamJunctionTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

void StreamJunctionTest::aStreamRowCuedAfterATrack_data()
{
    // When the stream's server answers, in ms after the connection; -1: it
    // takes the connection and never answers.
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QStringList>("announced");
    // The longest silence heard: a coarse bound, for what a busy sound
    // server makes of a stream that starts and stops (the mixer's own test
    // judges the junctions exactly).
    QTest::addColumn<int>("silenceMs");
    QTest::newRow("a stream that plays") << 0 << "A X C" << QStringList{"A", "S", "C"} << 1000;
    // Connected when the 2 s track starts, it answers 0.5 s past its
    // junction, as it would have had it been connected there.
    QTest::newRow("a stream answering after 2.5 s") << 2500 << "A X C" << QStringList{"A", "S", "C"} << 1500;
    // Passed over 3 s after its connection, as one connected at its
    // junction would be: 1 s past the junction.
    QTest::newRow("a stream that never answers") << -1 << "A C" << QStringList{"A", "C"} << 1500;
}

// The next row is a stream, connected as a cue while the track before it
// plays: it follows the track at once, or once its server answers; when its
// server takes the connection and never answers, it counts as a bad row
// once its time to answer is up, and the row after it plays.
void StreamJunctionTest::aStreamRowCuedAfterATrack()
{
    QFETCH(int, answerAfterMs);
    QFETCH(QString, heard);
    QFETCH(QStringList, announced);
    QFETCH(int, silenceMs);
    MuteStreamServer mute;
    QVERIFY(mute.listen());
    LiveStreamServer live;
    LiveStreamServer::Options options;
    options.answerAfterMs = std::max(answerAfterMs, 0);
    if (answerAfterMs >= 0)
        QVERIFY(live.start(tone(QStringLiteral("cued.mp3"), 'X', 20.0), options));
    Track stream = streamTrack(answerAfterMs >= 0 ? live.address() : mute.address(), QStringLiteral("S"));
    stream.streamLimitMs = 1500;
    Playout playout({fileTrack(tone("beforeStream.wav", 'A', 2.0), "A"), stream,
                     fileTrack(tone("afterStream.wav", 'C', 1.0), "C")});
    // A hang guard: the rows play out within six seconds on two busy cores.
    const PlayedOut played = playOut(playout, 60000);
    QVERIFY(played.stopped);
    QCOMPARE(played.announced, announced);
    const QStringList errors = playout.log.filter(QStringLiteral("Playback error"));
    if (answerAfterMs >= 0) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QStringLiteral("; "))));
        QCOMPARE(live.connectionCount(), 1);
    } else {
        QCOMPARE(errors, QStringList{QStringLiteral("Playback error: The stream does not answer")});
    }

    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(played.witness);
    const QByteArray& pcm = played.pcm;
    const QList<int> silences = HeardAudio::silencesMs(pcm);
    const int longest = silences.isEmpty() ? 0 : *std::max_element(silences.begin(), silences.end());
    qInfo("heard %s, longest silence %d ms", qPrintable(described(heardRuns(pcm))), longest);
    QVERIFY2(longest <= silenceMs,
             qPrintable(QStringLiteral("%1 ms; %2").arg(longest).arg(played.witnessed)));
    QCOMPARE(sequence(rowsHeard(heardRuns(pcm))), heard);
}

void StreamJunctionTest::aStreamRowCuedAfterAStream_data()
{
    // How the stream on air (A) ends: at its time limit, or when its server
    // closes the connection, in ms after its answer (0: neither).
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("hangUpAfterMs");
    // When the server of the stream cued after it (B) answers, in ms after
    // the connection; -1: it takes the connection and never answers.
    QTest::addColumn<int>("answerAfterMs");
    // Whether B's server closes the connection right after its first half
    // second of audio, long before B's junction.
    QTest::addColumn<bool>("bGoesEarly");
    QTest::addColumn<QString>("heard");
    // The silence heard before the row that follows A, on the monitor: a
    // coarse bound over the mixer's own (tst_airmixer), for what a busy
    // sound server makes of it.
    QTest::addColumn<int>("silenceMs");
    // The failure logged, if any.
    QTest::addColumn<QString>("failure");

    QTest::newRow("a limited stream, then a stream answering after 1.5 s") << 4000 << 0 << 1500 << false << "A B C"
                                                                           << 400 << "";
    QTest::newRow("a limited stream, then a stream answering after 300 ms") << 4000 << 0 << 300 << false << "A B C"
                                                                            << 400 << "";
    QTest::newRow("a stream its server ends, then a stream answering after 1.5 s") << 0 << 3000 << 1500 << false
                                                                                    << "A B C" << 800 << "";
    // Connected 2 s ahead, B answers 0.5 s past its junction.
    QTest::newRow("a 2 s limited stream, then a stream answering after 2.5 s") << 2000 << 0 << 2500 << false
                                                                                << "A B C" << 1200 << "";
    QTest::newRow("a limited stream, then a stream that never answers")
        << 4000 << 0 << -1 << false << "A C" << 400 << "The stream does not answer";
    QTest::newRow("a limited stream, then a stream gone before its junction")
        << 4000 << 0 << 0 << true << "A C" << 400 << "The stream ended before it was due";
}

// A stream row after a stream row: the air connects it ahead as soon as the
// junction can be foreseen (before the limit of the row on air, or once
// that row's server has closed the connection), so a slow but healthy
// server is heard at the junction, or as soon as it answers, and never
// counts as a bad row. One that never answers, or whose server closes the
// connection before its junction, is passed over, and the row after it
// plays. B is limited to 2 s, and the file C follows it. The server of
// each stream that plays is connected once.
void StreamJunctionTest::aStreamRowCuedAfterAStream()
{
    QFETCH(int, limitMs);
    QFETCH(int, hangUpAfterMs);
    QFETCH(int, answerAfterMs);
    QFETCH(bool, bGoesEarly);
    QFETCH(QString, heard);
    QFETCH(int, silenceMs);
    QFETCH(QString, failure);
    LiveStreamServer first;
    LiveStreamServer::Options firstOptions;
    firstOptions.hangUpAfterMs = hangUpAfterMs;
    QVERIFY(first.start(tone(QStringLiteral("streamA.mp3"), 'A', 20.0), firstOptions));
    MuteStreamServer mute;
    QVERIFY(mute.listen());
    LiveStreamServer second;
    LiveStreamServer::Options secondOptions;
    secondOptions.answerAfterMs = std::max(answerAfterMs, 0);
    if (bGoesEarly) {
        secondOptions.burstMs = 500;
        secondOptions.hangUpAfterMs = 1;
    }
    QVERIFY(second.start(tone(QStringLiteral("streamB.mp3"), 'B', 20.0), secondOptions));
    Track a = streamTrack(first.address(), QStringLiteral("A"));
    a.streamLimitMs = limitMs;
    Track b = streamTrack(answerAfterMs >= 0 ? second.address() : mute.address(), QStringLiteral("B"));
    b.streamLimitMs = 2000;
    Playout playout({a, b, fileTrack(tone("afterStreams.wav", 'C', 1.0), "C")});
    // A, B and C play 8 s at most: a hang guard ten times that.
    const PlayedOut played = playOut(playout, 80000);
    QVERIFY(played.stopped);
    QCOMPARE(played.announced, heard.split(QLatin1Char(' ')));
    // A stream whose server closes its connection on air has ended, as a
    // track does; one that failed says why, and did not end.
    const QStringList errors = playout.log.filter(QStringLiteral("Playback error"));
    if (failure.isEmpty())
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QStringLiteral("; "))));
    else
        QCOMPARE(errors, QStringList{QStringLiteral("Playback error: ") + failure});
    QVERIFY(playout.log.contains(QStringLiteral("End of track: A")) || limitMs > 0);
    QVERIFY(!playout.log.contains(QStringLiteral("End of track: B")) || heard.contains(QLatin1Char('B')));
    QCOMPARE(first.connectionCount(), 1);
    if (answerAfterMs >= 0)
        QCOMPARE(second.connectionCount(), 1);

    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(played.witness);
    const QByteArray& pcm = played.pcm;

    const QList<Run> runs = heardRuns(pcm);
    // The longest silence from the end of A to the start of the row heard
    // after it (a millisecond at a time).
    int before = 0;
    const auto afterA = std::find_if(runs.begin(), runs.end(), [](const Run& run) {
        return run.row != 'A' && run.row != '-';
    });
    const auto lastA = std::find_if(runs.rbegin(), runs.rend(), [](const Run& run) { return run.row == 'A'; });
    if (afterA != runs.end() && lastA != runs.rend()) {
        const qint64 fromMs = (lastA->fromFrame + lastA->frames) * 1000 / rate - 50;
        const qint64 toMs = afterA->fromFrame * 1000 / rate + 50;
        for (const HeardAudio::Silence& silence : HeardAudio::silences(pcm)) {
            if (silence.startMs >= fromMs && silence.startMs <= toMs)
                before = std::max(before, silence.lengthMs);
        }
    }
    qInfo("heard %s; silence before the row after A %d ms; silences %s", qPrintable(described(runs)), before,
          qPrintable(HeardAudio::silencesText(pcm)));
    QCOMPARE(sequence(rowsHeard(runs)), heard);
    QVERIFY2(before <= silenceMs, qPrintable(described(runs) + QStringLiteral("; ") + played.witnessed));
}

OV_TEST_MAIN(StreamJunctionTest)
#include "tst_streamjunction.moc"
