#include "AirWitness.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
#include "HeardRows.h"
#include "InternalMixRecorder.h"
#include "LiveStreamServer.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TimedMonitor.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

// Commands that cross a junction. The air takes the next row by itself and
// the window hears of it a moment later; a command given in between must
// end as the playlist rules give for the state the air was really in. Each
// case holds the GUI thread across the end of the first track (as a busy
// window would), gives the command once the air has gone on, and checks
// what the null output's monitor heard and what the engine announced.
//
// The cells of commands against what they can cross, and where each is
// tested (rows A, B, C, ... are distinct tones; a command acts on the row
// really on air, which is announced once heard):
//
//   command            | cue taken (end of track)      | cue taken (mix)        | ended, nothing after     | stopped at silence
//   -------------------+-------------------------------+------------------------+--------------------------+--------------------
//   stop, then play    | B stopped; Play plays B from  | B stopped (airplayout: |                          |
//                      | its start, then C [stop]      | stopWhileTheWindow...) |                          |
//   play N (row on air)| A again, then B [playAgain]   | the same [playAgain at | A again [playAgainEnd]   |
//                      |                               | a mix]                 |                          |
//   play               |                               |                        |                          | A plays again
//                      |                               |                        |                          | [playInTheLastMoment...]
//   next               | C [next]                      | C [next at a mix]      |                          |
//   previous           | A, then B [previous]          |                        |                          |
//   pause, then play   | B paused, resumes, then C     | B paused [pause at a   | the end is acted on: the |
//                      | [pause]                       | mix]                   | list ends [pauseEnd]     |
//   seek               | dropped: it was A's [seek]    | dropped [seek at a mix]| dropped: the list ends   |
//                      |                               |                        | [seekEnd]                |
//   fade out and stop  | B fades out [fadeOut]         | B fades out too (audio-|                          |
//                      |                               | engine: aMixTaken...)  |                          |
//   activation         | B plays on without a row, then|                        |                          |
//                      | the new playlist [activate]   |                        |                          |
//   relay start, stop  | B resumes [relay]             |                        |                          |
//   remove the row     | B plays on, then the row after| the same [remove at a  |                          |
//   about to play      | it [remove]                   | mix]                   |                          |
//   insert, move a row | B, then the row after B       |                        |                          |
//   after A            | [insert, move]                |                        |                          |
//   queue edit         | B, then the queued row        |                        |                          |
//                      | [enqueue]                     |                        |                          |
//
// Empty cells cannot go wrong: the command acts on a deck that has not
// moved on. A row on air that fails goes on into its cue as its end does
// (the failure is logged); with nothing cued, the failure is acted on from
// the event loop, after the command, and only when the command started no
// other row. A cue that cannot be played is passed over at its junction
// (tst_streamjunction; the mixer's and the engine's own tests cover the
// same when the window is held up). The long stall over short rows is a
// case of its own below.
using namespace HeardRows;

namespace {

// The length of each row's file in the command tests, in ms. B, on air
// when the command comes, lasts long enough that a command a busy machine
// delivers a second or two late still lands in B, before the junction
// after it.
qint64 lengthMs(QChar row)
{
    return row == 'A' ? 1500 : row == 'B' ? 3000 : row == 'C' ? 1000 : 800;
}

// The rows heard, one entry per hearing. A silence shorter than a second is
// no pause: a row started by hand follows after one, which a busy machine
// may make some hundred ms long (how short it is, is the engine
// benchmark's), and the sound server of a busy machine may also drop a
// moment of audio inside a row; a row split so is one hearing as long as its
// parts are no longer than the row. The air's own mix has no such excuse
// (holesInRows). The pauses the tests make last 1.5 s. The relay's own
// audio counts as a pause of the playlist.
constexpr int shortestPauseMs = 1000;
constexpr int pauseMs = 1500;

QList<Run> hearingsOf(const QList<Run>& runs)
{
    QList<Run> hearings;
    for (Run run : runs) {
        if (run.row == '-' && run.ms() < shortestPauseMs)
            continue;
        if (run.row == 'X')
            run.row = '-';
        const bool sameHearing = !hearings.isEmpty() && hearings.last().row == run.row
                                 && (run.row == '-' || hearings.last().ms() + run.ms() <= lengthMs(run.row) + 150);
        if (sameHearing)
            hearings.last().frames += run.frames;
        else
            hearings << run;
    }
    return hearings;
}

// The holes the air left inside a row, read from its own mix (which no
// sound server stands between): each silence at or below -40 dBFS that is
// shorter than a pause and has the same row's tone on both sides (within
// 100 ms of it, past any fade), said as "B at 2310 ms: 12 ms"; empty when
// there is none.
QStringList holesInRows(const QByteArray& pcm)
{
    // The first row heard within 100 ms from `frame` on (or back, `step`
    // negative), 5 ms at a time.
    const auto rowNear = [&](qint64 frame, qint64 step) {
        for (int i = 0; i <= 20; ++i) {
            const QChar row = rowAt(pcm, frame + i * step);
            if (row != '-')
                return row;
        }
        return QChar('-');
    };
    QStringList holes;
    for (const HeardAudio::Silence& silence : HeardAudio::silences(pcm)) {
        const qint64 startFrame = qint64(silence.startMs) * rate / 1000;
        const qint64 endFrame = qint64(silence.startMs + silence.lengthMs) * rate / 1000;
        const QChar before = rowNear(startFrame - rate / 100, -rate / 200);
        const QChar after = rowNear(endFrame, rate / 200);
        if (silence.lengthMs < shortestPauseMs && before != '-' && before == after)
            holes << QStringLiteral("%1 at %2 ms: %3 ms").arg(before).arg(silence.startMs).arg(silence.lengthMs);
    }
    return holes;
}

// The first hearing of `row`.
Run firstHearing(const QList<Run>& hearings, QChar row)
{
    const auto found = std::find_if(hearings.begin(), hearings.end(), [row](const Run& run) { return run.row == row; });
    return found != hearings.end() ? *found : Run{row, 0, 0};
}



// Keeps the GUI thread busy, as a window that blocks would.
void blockGuiThread(int ms)
{
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < ms) {
    }
}

// Keeps the GUI thread busy, as a window that blocks would, until the
// monitor has heard `row` end and `afterMs` of the air after it: the air has
// really gone past the junction, however far the window's own view of the
// position lagged behind. False when that is not heard within `guardMs`
// (a hang guard).
bool blockGuiThreadPastTheEndOf(const TimedMonitor& monitor, QChar row, int afterMs, int guardMs = 15000)
{
    const qint64 window = rate / 100;
    const qint64 after = qint64(afterMs) * rate / 1000;
    qint64 scanned = 0;
    qint64 lastHeard = -1;  // the frame after the last window of `row`
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < guardMs) {
        const QByteArray pcm = monitor.pcm();
        for (; scanned + window <= pcm.size() / 4; scanned += window) {
            if (toneLevel(pcm, scanned, window, toneOf(row)) > 0.03)
                lastHeard = scanned + window;
        }
        if (lastHeard >= 0 && scanned - lastHeard >= after)
            return true;
    }
    return false;
}

}  // namespace

class AirJunctionTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void commandCrossingAJunction_data();
    void commandCrossingAJunction();
    void playInTheLastMomentOfAFadeOutAndStop();
    void theAirPlaysOnThroughAStallLongerThanTheNextRow_data();
    void theAirPlaysOnThroughAStallLongerThanTheNextRow();

private:
    ToneFiles tone;
};

void AirJunctionTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    tone.setFolder(TestEnvironment::makeFolder(QStringLiteral("airjunction")));
}

void AirJunctionTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

void AirJunctionTest::commandCrossingAJunction_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("mix");
    // What the monitor hears, as rows in order ('-' a pause or stop).
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QStringList>("announced");

    const QStringList abc{"A", "B", "C"};
    QTest::newRow("stop") << "stop" << false << "A B - B C" << abc;
    QTest::newRow("playAgain") << "playAgain" << false << "A B A B C" << QStringList{"A", "B", "A", "B", "C"};
    QTest::newRow("next") << "next" << false << "A B C" << abc;
    QTest::newRow("previous") << "previous" << false << "A B A B C" << QStringList{"A", "B", "A", "B", "C"};
    QTest::newRow("next at a mix") << "next" << true << "A B C" << abc;
    QTest::newRow("playAgain at a mix") << "playAgain" << true << "A B A B C" << QStringList{"A", "B", "A", "B", "C"};
    QTest::newRow("seek at a mix") << "seek" << true << "A B C" << abc;
    QTest::newRow("remove at a mix") << "remove" << true << "A B C" << abc;
    QTest::newRow("pause") << "pause" << false << "A B - B C" << abc;
    QTest::newRow("pause at a mix") << "pause" << true << "A B - B C" << abc;
    QTest::newRow("pauseEnd") << "pauseEnd" << false << "A" << QStringList{"A"};
    QTest::newRow("playAgainEnd") << "playAgainEnd" << false << "A - A" << QStringList{"A", "A"};
    QTest::newRow("seek") << "seek" << false << "A B C" << abc;
    QTest::newRow("seekEnd") << "seekEnd" << false << "A" << QStringList{"A"};
    QTest::newRow("fadeOut") << "fadeOut" << false << "A B" << QStringList{"A", "B"};
    QTest::newRow("activate") << "activate" << false << "A B Y" << QStringList{"A", "B", "Y"};
    QTest::newRow("relay") << "relay" << false << "A B - B C" << abc;
    QTest::newRow("remove") << "remove" << false << "A B C" << abc;
    // D goes in right after A, as the window saw it: B is on air already,
    // and C follows it.
    QTest::newRow("insert") << "insert" << false << "A B C" << abc;
    QTest::newRow("move") << "move" << false << "A B C" << abc;
    QTest::newRow("enqueue") << "enqueue" << false << "A B D" << QStringList{"A", "B", "D"};
}

// The GUI thread is held from before the end of A until the air has played
// 300 ms past it (into B, or into the silence after A); the command comes
// right after, and may reach the air up to two seconds later before it
// would cross B's own end.
void AirJunctionTest::commandCrossingAJunction()
{
    QFETCH(QString, command);
    QFETCH(bool, mix);
    QFETCH(QString, heard);
    QFETCH(QStringList, announced);

    QSettings settings;
    if (mix) {
        settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
        settings.setValue(QStringLiteral("playback/mixPointMs"), 300);
        settings.setValue(QStringLiteral("playback/fadeOutMs"), 300);
        settings.setValue(QStringLiteral("playback/fadeInMs"), 50);
        settings.setValue(QStringLiteral("playback/minCrossfadeMs"), 500);
    }
    const bool alone = command == QLatin1String("pauseEnd") || command == QLatin1String("seekEnd")
                       || command == QLatin1String("playAgainEnd");
    // Every file is made before anything plays: the command must reach the
    // air within the moment the test gives it, not after an ffmpeg run.
    const Track d = fileTrack(tone("D.wav", 'D', 0.8), "D");
    QVERIFY(!d.filePath.isEmpty());
    QList<Track> rows{fileTrack(tone("A.wav", 'A', 1.5), "A")};
    if (!alone) {
        rows << fileTrack(tone("B.wav", 'B', lengthMs('B') / 1000.0), "B")
             << fileTrack(tone("C.wav", 'C', lengthMs('C') / 1000.0), "C");
        if (command == QLatin1String("move"))
            rows << d;
    }
    Playout playout(rows);
    PlaylistModel other;
    other.appendTrack(fileTrack(tone("Y.wav", 'Y', 0.8), "Y"));
    LiveStreamServer relay;
    if (command == QLatin1String("relay")) {
        const QString live = tone(QStringLiteral("live.mp3"), 'X', 20.0);
        QVERIFY(!live.isEmpty());
        QVERIFY(relay.start(live));
    }
    QStringList nowPlaying;
    connect(&playout.engine, &AudioEngine::nowPlaying, this,
            [&nowPlaying](const Track& track) { nowPlaying << track.title; });

    TimedMonitor monitor;
    QVERIFY(monitor.start());
    InternalMixRecorder internalMix(playout.engine.internalMixFeed());
    playout.engine.playRow(0);
    // Held from well before A ends (and before its mix point), so that a
    // busy machine that wakes the test late still holds it across A's end,
    // until the air has played 300 ms past A's end (1.5 s when nothing
    // follows A, so that A played again follows a pause): the monitor tells
    // it, not the position the window last heard of.
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 400, 10000);
    QCOMPARE(playout.engine.currentRow(), 0);
    QVERIFY2(blockGuiThreadPastTheEndOf(monitor, 'A', alone ? pauseMs : 300), "the end of A was not heard");

    AudioEngine& engine = playout.engine;
    if (command == QLatin1String("stop")) {
        engine.stop();
        QTest::qWait(pauseMs);
        engine.play();
    } else if (command == QLatin1String("playAgain") || command == QLatin1String("playAgainEnd")) {
        engine.playRow(0);
    } else if (command == QLatin1String("next")) {
        engine.next();
    } else if (command == QLatin1String("previous")) {
        engine.previous();
    } else if (command == QLatin1String("pause")) {
        engine.pause();
        QTest::qWait(pauseMs);
        engine.togglePause();
    } else if (command == QLatin1String("pauseEnd")) {
        engine.pause();
    } else if (command == QLatin1String("seek")) {
        // The seek-forward hot key.
        engine.setPosition(engine.position() + 10000);
    } else if (command == QLatin1String("seekEnd")) {
        engine.setPosition(200);
    } else if (command == QLatin1String("fadeOut")) {
        engine.fadeOutAndStop(500);
    } else if (command == QLatin1String("activate")) {
        engine.setModel(&other);
    } else if (command == QLatin1String("relay")) {
        engine.startRelay(relay.address());
        QTRY_VERIFY_WITH_TIMEOUT(engine.isRelayLive(), 10000);
        QTest::qWait(300);
        engine.stopRelay();
    } else if (command == QLatin1String("remove")) {
        playout.model.removeTrack(1);
    } else if (command == QLatin1String("insert")) {
        playout.model.insertTrack(1, d);
    } else if (command == QLatin1String("move")) {
        playout.model.moveRowsTo({3}, 1);
    } else if (command == QLatin1String("enqueue")) {
        playout.model.appendTrack(d);
        playout.model.enqueue(3);
    }

    // What is left plays for 6 s at most (A, B and C again): a hang guard
    // ten times that.
    QTRY_VERIFY_WITH_TIMEOUT(!engine.isPlaying() && !engine.isRelaying(), 60000);
    QTest::qWait(500);
    QVERIFY2(!engine.isPlaying(), "a deck plays again after the end");
    monitor.stop();
    internalMix.stop();
    const QList<Run> runs = heardRuns(monitor.pcm());
    qInfo("heard %s; announced %s", qPrintable(described(runs)), qPrintable(nowPlaying.join(QLatin1Char(' '))));
    // What the monitor may have lost of a row, the air itself played whole.
    QCOMPARE(internalMix.sampleRate(), rate);
    QCOMPARE(internalMix.lostMs(), 0);
    const QStringList holes = holesInRows(internalMix.pcm());
    QVERIFY2(holes.isEmpty(), qPrintable(QStringLiteral("the air left holes: ") + holes.join(QStringLiteral(", "))
                                         + QStringLiteral("; its mix held ")
                                         + described(heardRuns(internalMix.pcm()))));
    const QList<Run> hearings = hearingsOf(runs);
    QCOMPARE(sequence(hearings), heard);
    QCOMPARE(nowPlaying, announced);
    // No row is heard twice in one go (a row started again under another's
    // name runs on into itself).
    for (const Run& hearing : hearings) {
        if (hearing.row != '-')
            QVERIFY2(hearing.ms() <= lengthMs(hearing.row) + 150, qPrintable(described(runs)));
    }
    // No row is cut short: the last one heard plays to its end.
    const Run& last = hearings.last();
    if (command != QLatin1String("fadeOut") && last.row != 'A')
        QVERIFY2(last.ms() >= 700, qPrintable(described(runs)));
    if (command == QLatin1String("seek") || command == QLatin1String("activate") || command == QLatin1String("remove")
        || command == QLatin1String("insert") || command == QLatin1String("move")
        || command == QLatin1String("enqueue")) {
        // B was not touched: heard whole (but for the mix's 300 ms, where A
        // is the louder).
        QVERIFY2(firstHearing(hearings, 'B').ms() >= lengthMs('B') - (mix ? 450 : 150), qPrintable(described(runs)));
    }
    if (command == QLatin1String("next")) {
        // Next went on from B, the row on air: B is cut short, not played
        // again.
        QVERIFY2(firstHearing(hearings, 'B').ms() < lengthMs('B') - 1000, qPrintable(described(runs)));
    }
    if (alone) {
        // The end was acted on: the list ended.
        QVERIFY(playout.log.contains(QStringLiteral("End of track: A")));
        QVERIFY(playout.log.contains(QStringLiteral("Stop")));
    }
    if (command == QLatin1String("fadeOut")) {
        // B fades out over the 500 ms asked for, not cut.
        QVERIFY2(last.ms() >= 300 + 350, qPrintable(described(runs)));
    }
}

// Play in the last moment of a fade-out-and-stop, while the window has not
// yet heard that the fade ended: the track plays again. The recording holds
// the fade's end in silence, and the track after it.
void AirJunctionTest::playInTheLastMomentOfAFadeOutAndStop()
{
    Playout playout({fileTrack(tone("fadeA.wav", 'A', 6.0), "A")});
    TimedMonitor monitor;
    QVERIFY(monitor.start());
    playout.engine.playRow(0);
    // A hang guard: a second of the row has played within 1.5 s on two busy
    // cores.
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 1000, 15000);
    playout.engine.fadeOutAndStop(300);
    blockGuiThread(500);
    playout.engine.play();
    QTest::qWait(1000);
    monitor.stop();
    QVERIFY(playout.engine.isPlaying());
    const QList<Run> runs = heardRuns(monitor.pcm());
    QVERIFY2(sequence(runs) == QLatin1String("A - A"), qPrintable("Play was lost: heard " + described(runs)));
}

void AirJunctionTest::theAirPlaysOnThroughAStallLongerThanTheNextRow_data()
{
    QTest::addColumn<bool>("swapped");
    QTest::newRow("rows in order") << false;
    // The two short rows change places while the first track plays: the
    // chain keeps the audio it prepared, in the new order.
    QTest::newRow("the next two rows swapped") << true;
}

// A 2 s stall of the window over two short rows between two tracks: the
// air goes on row after row without a gap, and the window catches up in
// order.
void AirJunctionTest::theAirPlaysOnThroughAStallLongerThanTheNextRow()
{
    QFETCH(bool, swapped);
    const Track a = fileTrack(tone("stallA.wav", 'A', 1.5), "A");
    const Track j = fileTrack(tone("stallJ.wav", 'J', 0.4), "J");
    const Track b = fileTrack(tone("stallB.wav", 'B', 0.3), "B");
    const Track c = fileTrack(tone("stallC.wav", 'C', 1.5), "C");
    Playout playout(swapped ? QList<Track>{a, b, j, c} : QList<Track>{a, j, b, c});
    QStringList order;
    connect(&playout.engine, &AudioEngine::nowPlaying, this,
            [&order](const Track& track) { order << QStringLiteral("nowPlaying ") + track.title; });
    connect(&playout.engine, &AudioEngine::currentRowChanged, this,
            [&order](int row) { order << QStringLiteral("row %1").arg(row); });
    connect(&playout.engine, &AudioEngine::logMessage, this, [&order](const QString& line) {
        if (line.startsWith(QLatin1String("End of track")))
            order << line;
    });
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    const AirWitness witness;
    playout.engine.playRow(0);
    if (swapped) {
        QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 600, 10000);
        playout.model.moveRowsTo({2}, 1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 1200, 15000);
    blockGuiThread(2000);
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), 10000);
    QTest::qWait(300);
    const QByteArray pcm = recorder.stop();
    const QStringList expected{"row 0", "nowPlaying A", "End of track: A", "row 1", "nowPlaying J",
                         "End of track: J", "row 2", "nowPlaying B", "End of track: B", "row 3",
                         "nowPlaying C", "End of track: C"};
    QCOMPARE(order, expected);

    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    // A silence here is audio the air lost (at a junction, or a dropout
    // inside a row): where it is tells which.
    QVERIFY2(HeardAudio::silencesMs(pcm).isEmpty(),
             qPrintable(HeardAudio::silencesText(pcm) + QStringLiteral("; heard ") + described(heardRuns(pcm))
                        + QStringLiteral("; ") + witness.recordingVerdict(recorder.lostMs())));
    QCOMPARE(sequence(heardRuns(pcm)), QStringLiteral("A J B C"));
}

OV_TEST_MAIN(AirJunctionTest)
#include "tst_airjunction.moc"
