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
#include "TimedMonitor.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSettings>
#include <QTcpServer>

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
// (aStreamRowCuedAfterATrack, aStreamRowCuedAfterAStream; the mixer's and
// the engine's own tests cover the same when the window is held up). The
// long stall over short rows is a case of its own below.
namespace {

constexpr int rate = TimedMonitor::rate;

// The amplitude of the `hz` component of the left channel (Goertzel).
double toneLevel(const QByteArray& pcm, qint64 fromFrame, qint64 frames, double hz)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qint64 total = pcm.size() / 4;
    if (fromFrame < 0 || fromFrame + frames > total || frames <= 0)
        return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (qint64 f = fromFrame; f < fromFrame + frames; ++f) {
        const double value = samples[2 * f] / 32768.0 + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = value;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(frames);
}

// Which row each stretch of the recording came from, by its tone.
struct Run
{
    QChar row;  // '-' for silence
    qint64 fromFrame = 0;
    qint64 frames = 0;
    int ms() const { return int(frames * 1000 / rate); }
};

// The tones are multiples of 100 Hz, whole cycles in a 10 ms window.
const QList<std::pair<QChar, double>> rowTones{{'A', 500}, {'B', 700}, {'C', 900}, {'D', 1100}, {'X', 1300},
                                               {'Y', 1500}, {'J', 1700}};

double toneOf(QChar row)
{
    for (const auto& [name, hz] : rowTones) {
        if (name == row)
            return hz;
    }
    return 0.0;
}

// The row whose tone the 10 ms from `fromFrame` on hold; '-' for none.
QChar rowAt(const QByteArray& pcm, qint64 fromFrame)
{
    QChar best = '-';
    double bestLevel = 0.03;
    for (const auto& [name, hz] : rowTones) {
        const double level = toneLevel(pcm, fromFrame, rate / 100, hz);
        if (level > bestLevel) {
            bestLevel = level;
            best = name;
        }
    }
    return best;
}

QList<Run> heardRuns(const QByteArray& pcm)
{
    const qint64 window = rate / 100;
    QList<Run> runs;
    for (qint64 at = 0; at + window <= pcm.size() / 4; at += window) {
        const QChar best = rowAt(pcm, at);
        if (!runs.isEmpty() && runs.last().row == best)
            runs.last().frames += window;
        else
            runs << Run{best, at, window};
    }
    // A window across a join or a fade's tail is no row of its own.
    runs.removeIf([](const Run& run) { return run.ms() < 40; });
    QList<Run> merged;
    for (const Run& run : runs) {
        if (!merged.isEmpty() && merged.last().row == run.row)
            merged.last().frames = run.fromFrame + run.frames - merged.last().fromFrame;
        else
            merged << run;
    }
    while (!merged.isEmpty() && merged.first().row == '-')
        merged.removeFirst();
    while (!merged.isEmpty() && merged.last().row == '-')
        merged.removeLast();
    return merged;
}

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

// The rows heard in order, for a playlist that plays no row twice in a
// row: the silences go, and a row that a busy sound server split with a
// dropout is heard once.
QList<Run> rowsHeard(QList<Run> runs)
{
    runs.removeIf([](const Run& run) { return run.row == '-'; });
    QList<Run> rows;
    for (const Run& run : std::as_const(runs)) {
        if (rows.isEmpty() || rows.last().row != run.row)
            rows << run;
    }
    return rows;
}

// The first hearing of `row`.
Run firstHearing(const QList<Run>& hearings, QChar row)
{
    const auto found = std::find_if(hearings.begin(), hearings.end(), [row](const Run& run) { return run.row == row; });
    return found != hearings.end() ? *found : Run{row, 0, 0};
}

QString sequence(const QList<Run>& runs)
{
    QStringList rows;
    for (const Run& run : runs)
        rows << QString(run.row);
    return rows.join(QLatin1Char(' '));
}

QString described(const QList<Run>& runs)
{
    QStringList parts;
    for (const Run& run : runs)
        parts << QStringLiteral("%1:%2").arg(run.row).arg(run.ms());
    return parts.join(QLatin1Char(' '));
}

// What a list played from its first row to the engine's stop sounded like on
// the monitor, and the titles the engine announced meanwhile.
struct PlayedOut
{
    bool stopped = false;
    QByteArray pcm;
    QStringList announced;
};

// Plays the list out; `guardMs` is a hang guard on the engine's stop.
PlayedOut playOut(Playout& playout, int guardMs)
{
    PlayedOut played;
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return played;
    const QMetaObject::Connection announcing =
        QObject::connect(&playout.engine, &AudioEngine::nowPlaying, &playout.engine,
                         [&played](const Track& track) { played.announced << track.title; });
    playout.engine.playRow(0);
    played.stopped = QTest::qWaitFor([&playout] { return playout.log.contains(QStringLiteral("Stop")); }, guardMs);
    QTest::qWait(300);
    QObject::disconnect(announcing);
    played.pcm = recorder.stop();
    return played;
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
    void aStreamRowCuedAfterATrack_data();
    void aStreamRowCuedAfterATrack();
    void aStreamRowCuedAfterAStream_data();
    void aStreamRowCuedAfterAStream();

private:
    QString tone(const QString& name, QChar row, double seconds);
    QString m_folder;
    // The files made so far, by name: each is made once, for every row of
    // a table that plays it.
    QHash<QString, QString> m_made;
};

void AirJunctionTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("airjunction"));
}

void AirJunctionTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

QString AirJunctionTest::tone(const QString& name, QChar row, double seconds)
{
    QString& path = m_made[name];
    if (path.isEmpty())
        path = AudioFixtures::tone(m_folder + QLatin1Char('/') + name, toneOf(row), seconds, 0.3);
    return path;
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
    // A silence here is audio the air lost (at a junction, or a dropout
    // inside a row): where it is tells which.
    QVERIFY2(HeardAudio::silencesMs(pcm).isEmpty(),
             qPrintable(HeardAudio::silencesText(pcm) + QStringLiteral("; heard ") + described(heardRuns(pcm))));
    QCOMPARE(sequence(heardRuns(pcm)), QStringLiteral("A J B C"));
    const QStringList expected{"row 0", "nowPlaying A", "End of track: A", "row 1", "nowPlaying J",
                         "End of track: J", "row 2", "nowPlaying B", "End of track: B", "row 3",
                         "nowPlaying C", "End of track: C"};
    QCOMPARE(order, expected);
}

void AirJunctionTest::aStreamRowCuedAfterATrack_data()
{
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QString>("heard");
    QTest::addColumn<QStringList>("announced");
    QTest::newRow("a stream that plays") << true << "A X C" << QStringList{"A", "S", "C"};
    QTest::newRow("a stream that never answers") << false << "A C" << QStringList{"A", "C"};
}

// The next row is a stream, connected as a cue while the track before it
// plays: it follows the track at once, or, when its server takes the
// connection and never answers, counts as a bad row at the junction and the
// row after it plays at once.
void AirJunctionTest::aStreamRowCuedAfterATrack()
{
    QFETCH(bool, answers);
    QFETCH(QString, heard);
    QFETCH(QStringList, announced);
    QTcpServer mute;  // the system completes the handshake; nothing answers
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    LiveStreamServer live;
    Track stream;
    stream.title = QStringLiteral("S");
    stream.isStream = true;
    stream.streamLimitMs = 1500;
    if (answers) {
        QVERIFY(live.start(tone(QStringLiteral("cued.mp3"), 'X', 20.0)));
        stream.filePath = live.address();
    } else {
        stream.filePath = QStringLiteral("http://127.0.0.1:%1/live").arg(mute.serverPort());
    }
    Playout playout({fileTrack(tone("beforeStream.wav", 'A', 2.0), "A"), stream,
                     fileTrack(tone("afterStream.wav", 'C', 1.0), "C")});
    // A hang guard: the rows play out within five seconds on two busy cores.
    const PlayedOut played = playOut(playout, 60000);
    QVERIFY(played.stopped);
    const QByteArray& pcm = played.pcm;
    const QStringList& nowPlaying = played.announced;
    const QList<int> silences = HeardAudio::silencesMs(pcm);
    const int longest = silences.isEmpty() ? 0 : *std::max_element(silences.begin(), silences.end());
    qInfo("heard %s, longest silence %d ms", qPrintable(described(heardRuns(pcm))), longest);
    // The row after the stream is cued too, and the air takes it at the
    // stream's limit; the bound there is a coarse one, for what a busy
    // sound server makes of a stream that starts and stops (the mixer's own
    // test judges that junction exactly). The stream that never answers is
    // passed over where the samples are: no silence to speak of.
    QVERIFY2(longest <= (answers ? 1000 : 100), qPrintable(QString::number(longest)));
    QCOMPARE(sequence(rowsHeard(heardRuns(pcm))), heard);
    QCOMPARE(nowPlaying, announced);
    QCOMPARE(playout.log.filter(QStringLiteral("Playback error")).size(), answers ? 0 : 1);
}

void AirJunctionTest::aStreamRowCuedAfterAStream_data()
{
    // How the stream on air (A) ends: at its time limit, or when its server
    // closes the connection, in ms after its answer (0: neither).
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("hangUpAfterMs");
    // When the server of the stream cued after it (B) answers, in ms after
    // the connection; -1: it takes the connection and never answers.
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<QString>("heard");
    // The silence heard before the row that follows A, on the monitor: a
    // coarse bound over the mixer's own (tst_airmixer), for what a busy
    // sound server makes of it.
    QTest::addColumn<int>("silenceMs");

    QTest::newRow("a limited stream, then a stream answering after 1.5 s") << 4000 << 0 << 1500 << "A B C" << 400;
    QTest::newRow("a limited stream, then a stream answering after 300 ms") << 4000 << 0 << 300 << "A B C" << 400;
    QTest::newRow("a stream its server ends, then a stream answering after 1.5 s") << 0 << 3000 << 1500 << "A B C"
                                                                                    << 800;
    QTest::newRow("a limited stream, then a stream that never answers") << 4000 << 0 << -1 << "A C" << 400;
}

// A stream row after a stream row: the air connects it ahead as soon as the
// junction can be foreseen (before the limit of the row on air, or once
// that row's server has closed the connection), so a slow but healthy
// server is heard at the junction and never counts as a bad row. One that
// never answers is passed over after a short wait, and the row after it
// plays. B is limited to 2 s, and the file C follows it.
void AirJunctionTest::aStreamRowCuedAfterAStream()
{
    QFETCH(int, limitMs);
    QFETCH(int, hangUpAfterMs);
    QFETCH(int, answerAfterMs);
    QFETCH(QString, heard);
    QFETCH(int, silenceMs);
    LiveStreamServer first;
    LiveStreamServer::Options firstOptions;
    firstOptions.hangUpAfterMs = hangUpAfterMs;
    QVERIFY(first.start(tone(QStringLiteral("streamA.mp3"), 'A', 20.0), firstOptions));
    QTcpServer mute;  // the system completes the handshake; nothing answers
    QVERIFY(mute.listen(QHostAddress::LocalHost));
    LiveStreamServer second;
    LiveStreamServer::Options secondOptions;
    secondOptions.answerAfterMs = std::max(answerAfterMs, 0);
    QVERIFY(second.start(tone(QStringLiteral("streamB.mp3"), 'B', 20.0), secondOptions));
    Track a;
    a.title = QStringLiteral("A");
    a.isStream = true;
    a.filePath = first.address();
    a.streamLimitMs = limitMs;
    Track b;
    b.title = QStringLiteral("B");
    b.isStream = true;
    b.filePath = answerAfterMs >= 0 ? second.address() : QStringLiteral("http://127.0.0.1:%1/live").arg(mute.serverPort());
    b.streamLimitMs = 2000;
    Playout playout({a, b, fileTrack(tone("afterStreams.wav", 'C', 1.0), "C")});
    // A, B and C play 8 s at most: a hang guard ten times that.
    const PlayedOut played = playOut(playout, 80000);
    QVERIFY(played.stopped);
    const QByteArray& pcm = played.pcm;
    const QStringList& nowPlaying = played.announced;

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
    QCOMPARE(nowPlaying, heard.split(QLatin1Char(' ')));
    // (A stream whose server hangs up is logged as a failure to read it.)
    const QStringList passedOver = playout.log.filter(QStringLiteral("does not answer"));
    if (answerAfterMs >= 0)
        QVERIFY2(passedOver.isEmpty(), qPrintable(passedOver.join(QStringLiteral("; "))));
    else
        QCOMPARE(passedOver, QStringList{QStringLiteral("Playback error: The stream does not answer")});
    QVERIFY2(before <= silenceMs, qPrintable(described(runs)));
}

OV_TEST_MAIN(AirJunctionTest)
#include "tst_airjunction.moc"
