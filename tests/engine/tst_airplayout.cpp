#include "AirMixer.h"
#include "AirWitness.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "EnginePlayout.h"
#include "HeardAudio.h"
#include "InternalMixRecorder.h"
#include "MusicLibrary.h"
#include "OwnPlaybackStreams.h"
#include "PcmWaveFile.h"
#include "PlaylistModel.h"
#include "RealTimeRefusal.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TimedMonitor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QSettings>
#include <QSignalSpy>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <optional>

#include <sched.h>
#include <sys/resource.h>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: a row is under way, or has played its first seconds, within 3.5 s, and
// one that lasts four seconds has played out within 6.5.
constexpr int underWayGuardMs = 45000;
constexpr int playedOutGuardMs = 90000;
// A test function run again in a child process takes some 25 s there on
// two busy cores.
constexpr int childGuardMs = 300000;

constexpr int rate = 44100;

using HeardAudio::firstFrameWithTone;
using HeardAudio::toneLevel;

// The longest an internal mix recorder that was awake may see nothing come.
// The air thread writes the internal mix in the same pass that tops up its
// output, which holds AirMixer::sinkBufferMs (120 ms), every 10 ms, and runs
// raised above ordinary threads; the recorder's own pauses on a busy machine
// do not count (InternalMixRecorder). So no write for longer than this means
// the air mixed nothing for over twice what its output holds: the output
// ran dry and the air lost audio, or the mix waited on the GUI thread or on
// a stream the sound server held back, and the stream audience lost it. Not
// a figure of the machine's speed.
constexpr qint64 longestFeedWaitMs = 300;

// Keeps the GUI thread busy, as a window that blocks would: no event is
// handled meanwhile.
void blockGuiThread(int ms)
{
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < ms) {
    }
}

// How the air's thread of this process is scheduled: "real time", or
// "nice <n>" in the ordinary class; empty when there is none.
QString airThreadScheduling()
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "AudioAir")
            continue;
        const pid_t tid = pid_t(task.toInt());
        const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
        if (policy == SCHED_RR || policy == SCHED_FIFO)
            return QStringLiteral("real time");
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(tid));
        return errno == 0 ? QStringLiteral("nice %1").arg(nice) : QString();
    }
    return {};
}

// A track that tells where it is in every frame: its left channel is a saw
// that rises over a quarter of a second, its right a steady level. With
// `riseMs`, it starts from silence and rises to its level over that long,
// as a track does that starts on its own without a click.
constexpr qint64 sawFrames = rate / 4;
constexpr double sawLow = -0.8;
constexpr double sawSpan = 1.6;
constexpr double steadyLevel = 0.5;
// The steady channel at full level as the monitor records it (16 bits, the
// track's level at full volume), and how far from it a frame may lie at
// full level: a quarter of the least a take-back's fade or a return's rise
// takes off it (its first frame, level / 221), where a resampler's gain
// (0.06 % over, from 44.1 to 48 kHz and back) stays well inside.
const int fullRight = int(std::lround(steadyLevel * 32768.0));
const int fullTolerance = int(fullRight / (rate * AirMixer::takeBackFadeMs / 1000 + 1) / 4);

PcmWaveFile::ChannelWave positionWave(int riseMs)
{
    return [riseMs](double seconds, int channel) {
        const double intoSaw = seconds * rate / sawFrames;
        const double level = channel == 0 ? sawLow + sawSpan * (intoSaw - std::floor(intoSaw)) : steadyLevel;
        const double rise = riseMs > 0 ? std::min(1.0, seconds * 1000.0 / riseMs) : 1.0;
        return level * rise;
    };
}

// A null output of the test's sound server at 48 kHz, where the server
// resamples the air's 44.1 kHz stream (and its monitor, recorded at 44.1
// kHz, back again): a resampler overshoots a step, so only what the track
// holds judges what was heard, never the loudest sample.
constexpr char output48kSink[] = "ov_null48";
constexpr char output48kDescription[] = "OvNull48k";

QAudioDevice outputNamed(const QString& description)
{
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        if (device.description() == description)
            return device;
    }
    return {};
}

}  // namespace

// The engine on its real decks, the two lanes of one output stream, heard
// on the null output's monitor: junctions without holes, a mix and a
// junction on time while the GUI thread is blocked, commands heard at once,
// and fade-ins as long as set.
class AirPlayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void junctionsOfMixedFilesAreGapless();
    void junctionWhileTheGuiThreadIsBlocked();
    void autoMixOnTimeWhileTheGuiThreadIsBlocked();
    void theInternalMixFollowsTheAirWhileTheGuiThreadIsBlocked_data();
    void theInternalMixFollowsTheAirWhileTheGuiThreadIsBlocked();
    void theInternalMixGoesOnFromItsFirstBlockOnAFreshStream();
    void transportIsHeardAtOnce_data();
    void transportIsHeardAtOnce();
    void pausesLoseAndRepeatNothing_data();
    void pausesLoseAndRepeatNothing();
    void returnsRiseAndNeverSoundOverTheirFade_data();
    void returnsRiseAndNeverSoundOverTheirFade();
    void fadeInLastsItsLengthFromTheFirstSample_data();
    void fadeInLastsItsLengthFromTheFirstSample();
    void aMixIntoTheLastQueuedRowPlaysItOn();
    void stopWhileTheWindowHasNotHeardOfTheMix();

private:
    QString file(const QString& name, double hz, double seconds, double amplitude, int sampleRate = 44100,
                 int channels = 2);
    QString m_folder;
};

void AirPlayoutTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("airplayout"));
}

void AirPlayoutTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
}

QString AirPlayoutTest::file(const QString& name, double hz, double seconds, double amplitude, int sampleRate,
                             int channels)
{
    return AudioFixtures::tone(m_folder + QLatin1Char('/') + name, hz, seconds, amplitude, sampleRate, channels);
}

// One continuous tone cut into files of other rates, channel layouts and
// formats: heard at the server's own latency, as any listener hears it,
// there is no silent millisecond between the first sound and the last.
void AirPlayoutTest::junctionsOfMixedFilesAreGapless()
{
    const QList<Track> rows{
        fileTrack(file("j1.wav", 440, 1.0, 0.5), "stereo 44.1"),
        fileTrack(file("j2.wav", 440, 1.0, 0.5, 48000, 1), "mono 48"),
        fileTrack(file("j3.flac", 440, 1.0, 0.5, 48000, 2), "flac 48"),
        fileTrack(file("j4.wav", 440, 1.0, 0.5, 44100, 1), "mono 44.1"),
        fileTrack(file("j5.mp3", 440, 1.0, 0.5), "mp3"),
        fileTrack(file("j6.flac", 440, 1.0, 0.5), "flac 44.1"),
    };
    for (const Track& row : rows)
        QVERIFY(!row.filePath.isEmpty());
    Playout playout(rows);
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    const AirWitness witness;
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), playedOutGuardMs);
    QTest::qWait(300);
    const QByteArray heard = recorder.stop();
    QCOMPARE(playout.log.filter(QStringLiteral("End of track")).size(), 6);
    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    const QList<int> silences = HeardAudio::silencesMs(heard);
    qInfo("six files heard for %d ms, silences (ms): %s", HeardAudio::loudMs(heard, 0.01),
          qPrintable(HeardAudio::joinedMs(silences)));
    QVERIFY2(silences.isEmpty(), qPrintable(HeardAudio::joinedMs(silences) + QStringLiteral("; ")
                                            + witness.recordingVerdict(recorder.lostMs())));
    QVERIFY(std::abs(HeardAudio::loudMs(heard, 0.01) - 6000) <= 60);
}

// The GUI thread is blocked for 3 s across the end of a track: the next
// track follows in the stream on time all the same, and the engine catches
// up afterwards with its signals in the usual order.
void AirPlayoutTest::junctionWhileTheGuiThreadIsBlocked()
{
    Playout playout({fileTrack(file("blocked1.wav", 440, 2.0, 0.5), "first"),
                     fileTrack(file("blocked2.wav", 440, 2.0, 0.5, 48000, 1), "second")});
    QStringList order;
    connect(&playout.engine, &AudioEngine::nowPlaying, this,
            [&](const Track& track) { order << QStringLiteral("nowPlaying ") + track.title; });
    connect(&playout.engine, &AudioEngine::logMessage, this, [&](const QString& line) { order << line; });
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    const AirWitness witness;
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 700, 10000);
    blockGuiThread(3000);
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), 10000);
    QTest::qWait(300);
    const QByteArray heard = recorder.stop();
    const QStringList expected{QStringLiteral("first"), QStringLiteral("nowPlaying first"),
                               QStringLiteral("End of track: first"), QStringLiteral("nowPlaying second"),
                               QStringLiteral("second"), QStringLiteral("End of track: second"),
                               QStringLiteral("Stop")};
    QStringList seen = order;
    seen.removeIf([&](const QString& line) { return !expected.contains(line); });
    QCOMPARE(seen, expected);

    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    const QList<int> silences = HeardAudio::silencesMs(heard);
    QVERIFY2(silences.isEmpty(), qPrintable(HeardAudio::silencesText(heard) + QStringLiteral("; ")
                                            + witness.recordingVerdict(recorder.lostMs())));
    QVERIFY(std::abs(HeardAudio::loudMs(heard, 0.01) - 4000) <= 60);
}

// The automatic mix is due 1 s before the end of the first track, while the
// GUI thread is blocked: the second track starts on time and the first
// fades out under it, as if nothing held the window up. The first track
// changes pitch 1.5 s in, a mark to time the mix from: the start of what an
// idle output plays is where a busy server's monitor may lack some audio.
void AirPlayoutTest::autoMixOnTimeWhileTheGuiThreadIsBlocked()
{
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/mixPointMs"), 1000);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), 500);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 200);
    settings.setValue(QStringLiteral("playback/minCrossfadeMs"), 1000);
    const QString out =
        AudioFixtures::toneSteps(m_folder + QStringLiteral("/mixout.wav"), {{500, 1.5}, {700, 1.5}}, 0.4);
    QVERIFY(!out.isEmpty());
    Playout playout({fileTrack(out, "out"), fileTrack(file("mixin.wav", 1000, 3.0, 0.4), "in")});
    TimedMonitor monitor;
    QVERIFY(monitor.start());
    const AirWitness witness;
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 700, 10000);
    blockGuiThread(3000);
    QTRY_COMPARE_WITH_TIMEOUT(playout.engine.currentRow(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), underWayGuardMs);
    monitor.stop();
    const QByteArray heard = monitor.pcm();
    QVERIFY(playout.log.filter(QStringLiteral("End of track")) == QStringList{QStringLiteral("End of track: in")});

    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    // The mix is looked for from 100 ms past the mark: the change of pitch
    // itself sounds a little at every pitch.
    const qint64 mark = firstFrameWithTone(heard, 0, 700, 0.2);
    const qint64 mix = firstFrameWithTone(heard, mark + rate / 10, 1000, 0.02);
    QVERIFY2(mark >= 0 && mix > mark, qPrintable(QStringLiteral("mark %1, mix %2").arg(mark).arg(mix)));
    const qint64 mixMs = (mix - mark) * 1000 / rate;
    qInfo("the mix was heard %lld ms after the first track's mark 1.5 s in", mixMs);
    // On time, 2 s into the first track, not once the window goes on 3 s
    // later: the mixer's own output gives the exact sample (tst_airmixer,
    // and the internal mix below), the monitor a coarse check, since a busy
    // machine and its server may shift what is heard.
    QVERIFY2(std::abs(mixMs - 500) <= 250, qPrintable(QString::number(mixMs)));
    // Half a second later the first track has faded out.
    QVERIFY(toneLevel(heard, mix + rate * 6 / 10, rate / 10, 700) < 0.005);
    const QList<int> silences = HeardAudio::silencesMs(heard);
    QVERIFY2(silences.isEmpty(), qPrintable(HeardAudio::silencesText(heard) + QStringLiteral("; ")
                                            + witness.recordingVerdict(monitor.lostMs())));
}

void AirPlayoutTest::theInternalMixFollowsTheAirWhileTheGuiThreadIsBlocked_data()
{
    QTest::addColumn<QList<int>>("tones");
    QTest::newRow("one mix") << QList<int>{500, 1000};
    QTest::newRow("a chain of two mixes, one lane and back") << QList<int>{500, 1000, 1500};
}

// The internal mix (what the stream outputs take) comes from the air
// thread: it goes on while the GUI thread is blocked across automatic
// mixes, and goes from one track to the next on each mix's sample, without
// the fading track, with nothing lost or added between. The window that
// hears of the mixes afterwards leaves the air's choice alone.
void AirPlayoutTest::theInternalMixFollowsTheAirWhileTheGuiThreadIsBlocked()
{
    QFETCH(QList<int>, tones);
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/mixPointMs"), 1000);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), 500);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 200);
    settings.setValue(QStringLiteral("playback/minCrossfadeMs"), 1000);
    QList<Track> rows;
    for (int hz : tones)
        rows << fileTrack(file(QStringLiteral("feed%1.wav").arg(hz), hz, 3.0, 0.4), QString::number(hz));
    Playout playout(rows);
    InternalMixRecorder recorder(playout.engine.internalMixFeed());
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 700, underWayGuardMs);
    blockGuiThread(1500 + 2000 * int(tones.size() - 1));
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), 10000);
    // The air hands the internal mix each frame once the output can no
    // longer replace it: the last track's end comes a moment after the
    // window has heard of it.
    const int expectedMs = 2000 * int(tones.size() - 1) + 3000;
    QTRY_VERIFY_WITH_TIMEOUT(recorder.framesSoFar() >= qint64(expectedMs - 30) * rate / 1000, underWayGuardMs);
    recorder.stop();
    const QByteArray fed = recorder.pcm();

    QCOMPARE(recorder.sampleRate(), rate);
    QCOMPARE(recorder.lostMs(), 0);
    qInfo("longest wait for the internal mix: %lld ms (the recorder itself held up for %lld ms at most)",
          recorder.longestWaitMs(), recorder.longestPauseMs());
    QVERIFY2(recorder.longestWaitMs() < longestFeedWaitMs, qPrintable(QString::number(recorder.longestWaitMs())));
    // Each track but the last is in the mix for the 2 s up to its mix, at
    // its own level, and then not at all: neither fade is in the internal
    // mix.
    qint64 from = firstFrameWithTone(fed, 0, tones.first(), 0.2);
    QVERIFY(from >= 0);
    for (qsizetype i = 1; i < tones.size(); ++i) {
        const qint64 mix = firstFrameWithTone(fed, from, tones.at(i), 0.2);
        QVERIFY2(mix > from, qPrintable(QString::number(tones.at(i))));
        const qint64 mixMs = (mix - from) * 1000 / rate;
        QVERIFY2(std::abs(mixMs - 2000) <= 20, qPrintable(QString::number(mixMs)));
        QVERIFY(toneLevel(fed, mix - rate / 10, rate / 20, tones.at(i - 1)) > 0.35);
        QVERIFY(toneLevel(fed, mix + rate / 20, rate / 10, tones.at(i - 1)) < 0.005);
        QVERIFY(toneLevel(fed, mix + rate / 20, rate / 10, tones.at(i)) > 0.35);
        from = mix;
    }
    const QList<int> silences = HeardAudio::silencesMs(fed);
    QVERIFY2(silences.isEmpty(), qPrintable(HeardAudio::joinedMs(silences)));
    QVERIFY2(std::abs(HeardAudio::loudMs(fed, 0.01) - expectedMs) <= 30,
             qPrintable(QString::number(HeardAudio::loudMs(fed, 0.01))));
}

// A sound server may take a fresh stream's first block and then hold the
// stream back for up to two seconds (a null output playing out the long
// block it made while idle). A track played at once on a fresh engine must
// not give its first block to the internal mix and then wait there: once
// the internal mix has audio, it goes on at the air's pace. Each engine
// opens a stream of its own, so a few in a row meet the server in other
// phases of its idle block.
void AirPlayoutTest::theInternalMixGoesOnFromItsFirstBlockOnAFreshStream()
{
    const QString tone = file(QStringLiteral("fresh.wav"), 440, 3.0, 0.4);
    for (int start = 0; start < 3; ++start) {
        Playout playout({fileTrack(tone, QStringLiteral("fresh"))});
        InternalMixRecorder recorder(playout.engine.internalMixFeed());
        playout.engine.playRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.framesSoFar() >= rate * 3 / 2, underWayGuardMs);
        recorder.stop();
        QCOMPARE(recorder.lostMs(), 0);
        QVERIFY2(recorder.longestWaitMs() < longestFeedWaitMs,
                 qPrintable(QStringLiteral("start %1: %2 ms").arg(start).arg(recorder.longestWaitMs())));
        playout.engine.stop();
        // The server goes idle again, and makes its long blocks.
        QTest::qWait(700 + 500 * start);
    }
}

void AirPlayoutTest::transportIsHeardAtOnce_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("crossfade");
    QTest::addColumn<int>("monitorLatencyMs");
    // A monitor recorded at a low latency lowers the latency of the whole
    // output; one at 2 s leaves it to what the air asks for itself, as when
    // no other program listens.
    for (const int latencyMs : {10, 2000}) {
        const char* monitor = latencyMs > 100 ? "monitor at 2 s" : "monitor at 10 ms";
        QTest::addRow("next, %s", monitor) << "next" << false << latencyMs;
        QTest::addRow("next while crossfading, %s", monitor) << "next" << true << latencyMs;
        QTest::addRow("play after stop, %s", monitor) << "play after stop" << false << latencyMs;
        QTest::addRow("play after pause, %s", monitor) << "play after pause" << false << latencyMs;
        QTest::addRow("pause, %s", monitor) << "pause" << false << latencyMs;
        QTest::addRow("stop, %s", monitor) << "stop" << false << latencyMs;
        QTest::addRow("first play, %s", monitor) << "first play" << false << latencyMs;
    }
}

// What the operator does is heard at once: the output keeps its stream
// across every command (a new stream may be held back by the server for a
// second or more), and the command is heard on it, whatever other programs
// ask of the output: an output left at the long latency a monitor recorded
// at 2 s asks for would hold it back a second or more. How soon is the
// engine benchmark's figure; the limit here tells the two apart.
void AirPlayoutTest::transportIsHeardAtOnce()
{
    QFETCH(QString, command);
    QFETCH(bool, crossfade);
    QFETCH(int, monitorLatencyMs);
    QSettings().setValue(QStringLiteral("playback/crossfadeEnabled"), crossfade);
    TimedMonitor monitor(QStringLiteral("ov_null"), monitorLatencyMs);
    QVERIFY(monitor.start());
    Playout playout({fileTrack(file("command1.wav", 500, 6.0, 0.3), "first"),
                     fileTrack(file("command2.wav", 1000, 6.0, 0.6), "second")});
    if (command == QLatin1String("first play")) {
        // The engine's stream is open from its start; a new stream waits
        // for the block the output made before it came (up to the
        // monitor's latency on a null output), which no client can shorten.
        QTest::qWait(monitorLatencyMs + 800);
    } else {
        playout.engine.playRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 1500, underWayGuardMs);
        if (command == QLatin1String("play after stop"))
            playout.engine.stop();
        else if (command == QLatin1String("play after pause"))
            playout.engine.pause();
        QTest::qWait(800);
    }

    const QStringList streamBefore = ownPlaybackStreams();
    const qint64 pressed = TimedMonitor::nowMs();
    if (command == QLatin1String("next"))
        playout.engine.next();
    else if (command == QLatin1String("first play"))
        playout.engine.playRow(0);
    else if (command.startsWith(QLatin1String("play")))
        playout.engine.play();
    else if (command == QLatin1String("pause"))
        playout.engine.pause();
    else
        playout.engine.stop();
    const auto heardFrom = [&](qint64 from) -> qint64 {
        if (command == QLatin1String("next"))
            return firstFrameWithTone(monitor.pcm(), from, 1000, 0.01);
        if (command.contains(QLatin1String("play")))
            return monitor.firstWindow(from, 0.01);
        return monitor.firstWindow(from, 0.001, true);
    };
    QTRY_VERIFY_WITH_TIMEOUT(heardFrom(monitor.frameHeardAt(pressed)) >= 0, 10000 + monitorLatencyMs);
    monitor.stop();
    QCOMPARE(streamBefore.size(), 1);
    QCOMPARE(ownPlaybackStreams(), streamBefore);

    // When, as the audio tells it (the recording must be whole for that).
    if (!monitor.timesByArrival() && std::abs(monitor.lostMs()) > 20)
        QSKIP("the monitor recording lost audio: when the command was heard cannot be told");
    const qint64 latencyMs = monitor.heardMs(heardFrom(monitor.frameHeardAt(pressed))) - pressed;
    qInfo("%s heard after %lld ms (the monitor recording lacks %lld ms)", qPrintable(command), latencyMs,
          monitor.lostMs());
    // A command's latency is wall time by nature (from the press to the
    // sound on the server), with nothing in samples to stand for it. Heard
    // within about 50 ms as a rule: the limit, far above that, only tells a
    // command left waiting for a buffer of seconds or for the window.
    QVERIFY2(latencyMs < 1000, qPrintable(QString::number(latencyMs)));
}

void AirPlayoutTest::pausesLoseAndRepeatNothing_data()
{
    QTest::addColumn<int>("outputRate");
    QTest::newRow("44.1 kHz output") << 44100;
    QTest::newRow("48 kHz output") << 48000;
}

// A command replaces what the output had queued: a track paused and played
// again ten times, a few tenths of a second apart, is heard whole on the
// sound server, nothing of it skipped and nothing played twice, but the
// few milliseconds over which each pause fades and each resume rises
// again; and the stream never runs dry for it. Unless the machine held the
// sound server's main thread while a command was on its way
// (AirWitness::heldUpATakeBack), or ran the stream dry, and a junction is
// not whole: what was heard there then cannot judge the program. The track tells where it is in every frame: its left channel is
// a saw that rises over a quarter of a second, its right a steady level
// that shows the frames heard at full level (those of a fade or a rise are
// not). Full level is the level the track holds, which the air plays at
// full volume: on an output of another rate the server resamples the
// stream, and its resampler overshoots the steady level wherever it steps
// (and rings where the saw turns, which then tells no position).
void AirPlayoutTest::pausesLoseAndRepeatNothing()
{
    QFETCH(int, outputRate);
    constexpr int trackMs = 4000;
    constexpr int pauses = 10;
    const QString track = m_folder + QStringLiteral("/pauses.wav");
    QString error;
    QVERIFY2(PcmWaveFile::write(track, positionWave(0), qint64(rate) * trackMs / 1000, rate, 2, &error),
             qPrintable(error));
    QString sink = QStringLiteral("ov_null");
    std::optional<SoundServer::LoadedModule> otherRate;
    if (outputRate != rate) {
        otherRate.emplace(QStringList{QStringLiteral("module-null-sink"),
                                      QStringLiteral("sink_name=%1").arg(QLatin1String(output48kSink)),
                                      QStringLiteral("rate=%1").arg(outputRate),
                                      QStringLiteral("sink_properties=device.description=%1")
                                          .arg(QLatin1String(output48kDescription))});
        QVERIFY(otherRate->isLoaded());
        QMediaDevices devices;
        QTRY_VERIFY_WITH_TIMEOUT(!outputNamed(QLatin1String(output48kDescription)).isNull(), 10000);
        QSettings().setValue(QStringLiteral("audio/outputDevice"), QLatin1String(output48kDescription));
        sink = QLatin1String(output48kSink);
    }
    Playout playout({fileTrack(track, QStringLiteral("pauses"))});
    SoundServer::MonitorRecorder recorder(sink, 0);
    QVERIFY(recorder.start());
    const AirWitness witness;
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 300, underWayGuardMs);
    std::vector<qint64> commandsMs;
    for (int i = 0; i < pauses; ++i) {
        commandsMs.push_back(ProcessorHoldWatch::nowMs());
        playout.engine.pause();
        QTest::qWait(150);
        commandsMs.push_back(ProcessorHoldWatch::nowMs());
        playout.engine.play();
        QTest::qWait(150);
    }
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), playedOutGuardMs);
    QTest::qWait(300);
    const QByteArray heard = recorder.stop();
    // A stream the machine ran dry is heard as a silence after which the
    // track goes on where it stopped: the junctions can still be judged,
    // and only one that is not whole cannot tell the program from the
    // machine.
    const ListenVerdict listen = witness.judged();
    QVERIFY2(!listen.programLostAudio(), qPrintable(listen.text()));
    const QString machineEmptiedTheStream = listen.machineEmptiedTheStream() ? listen.text() : QString();

    const qsizetype frames = heard.size() / 4;
    const auto* samples = reinterpret_cast<const qint16*>(heard.constData());
    const auto isFull = [&](qsizetype f) { return std::abs(samples[2 * f + 1] - fullRight) <= fullTolerance; };
    const auto sawFrameAt = [&](qsizetype f) {
        return std::llround((samples[2 * f] / 32768.0 - sawLow) / sawSpan * sawFrames);
    };
    // Where a resampler rings, near the saw's turn, the saw tells nothing;
    // elsewhere it tells the frame within a few (a frame is 5 steps of 16
    // bits, each resampling adds its noise).
    const bool resampled = outputRate != rate;
    const auto tellsPosition = [&](qsizetype f) {
        return !resampled || std::abs(samples[2 * f] / 32768.0 - (sawLow + sawSpan / 2)) < sawSpan * 0.35;
    };
    const qint64 slack = resampled ? 4 : 1;
    // How far the track moved on from one frame heard at full level to the
    // next: one frame, but where a pause faded it and its resume rose again,
    // which go over the same frames.
    const auto movedOn = [&](qsizetype from, qsizetype to) {
        const qint64 moved = ((sawFrameAt(to) - sawFrameAt(from)) % sawFrames + sawFrames) % sawFrames;
        return moved > sawFrames / 2 ? moved - sawFrames : moved;
    };
    const qint64 fadeFrames = qint64(rate) * AirMixer::takeBackFadeMs / 1000;
    qsizetype lastFull = -1;
    qsizetype fullFrames = 0;
    QStringList junctions;
    for (qsizetype f = 0; f < frames; ++f) {
        if (!isFull(f))
            continue;
        ++fullFrames;
        if (lastFull >= 0 && tellsPosition(lastFull) && tellsPosition(f)) {
            const qint64 moved = movedOn(lastFull, f);
            const bool faded = f > lastFull + 1;
            // Across a pause: the frames it faded and its resume rose over,
            // none at full level, give or take a frame or two.
            const bool whole
                = faded ? moved >= -slack && moved <= fadeFrames + 1 + slack : std::abs(moved - 1) <= slack;
            if (faded)
                junctions << QStringLiteral("%1 (%2 ms in)").arg(moved - 1 - fadeFrames).arg(f * 1000 / rate);
            if (!whole) {
                QString held = witness.heldUpATakeBack(commandsMs);
                if (held.isEmpty())
                    held = machineEmptiedTheStream;
                if (!held.isEmpty())
                    QSKIP(qPrintable(QStringLiteral("what was heard cannot judge the program: %1 ms into it the "
                                                    "track moved on %2 frames, and %3")
                                         .arg(f * 1000 / rate)
                                         .arg(moved)
                                         .arg(held)));
            }
            QVERIFY2(whole, qPrintable(QStringLiteral("%1 ms into what was heard, the track moved on %2 frames, "
                                                      "after %3 frames not heard at full level; %4")
                                           .arg(f * 1000 / rate)
                                           .arg(moved)
                                           .arg(f - lastFull - 1)
                                           .arg(witness.recordingVerdict(recorder.lostMs()))));
        }
        lastFull = f;
    }
    QVERIFY2(fullFrames > rate, "the track was not heard at its level");
    // Frames skipped (more than nought) or heard again (less) at full level
    // after each pause, beside those it faded and rose over.
    qInfo("frames skipped after each pause: %s", qPrintable(junctions.join(QLatin1Char(' '))));
    // Each pause fades the same frames its resume rises over.
    const qint64 trackFrames = qint64(rate) * trackMs / 1000;
    const bool eachFrameOnce
        = fullFrames >= trackFrames - pauses * (fadeFrames + 2) - 2 && fullFrames <= trackFrames - pauses * (fadeFrames - 2);
    const QString heardAtFullLevel
        = QStringLiteral("%1 of the track's %2 frames heard at full level").arg(fullFrames).arg(trackFrames);
    if (!eachFrameOnce && !machineEmptiedTheStream.isEmpty())
        QSKIP(qPrintable(QStringLiteral("what was heard cannot judge the program: %1, and %2")
                             .arg(heardAtFullLevel, machineEmptiedTheStream)));
    QVERIFY2(eachFrameOnce, qPrintable(heardAtFullLevel + QStringLiteral("; ")
                                       + witness.recordingVerdict(recorder.lostMs())));
}

void AirPlayoutTest::returnsRiseAndNeverSoundOverTheirFade_data()
{
    QTest::addColumn<bool>("realTime");
    QTest::newRow("real-time priority") << true;
    QTest::newRow("no real-time priority") << false;
}

// What comes back comes back as what went went: a track paused and played
// again, sought back and forth, stopped and played again from its start,
// heard on the sound server, never goes from silence to its level in one
// frame, but rises over the take-back's fade wherever it comes back in the
// middle (at its start it rises as the track itself does, over 10 ms); and
// a seek's new place is never heard on top of the old place's fade: the
// steady channel never goes above the level the track holds.
//
// Also where the system gives the program no real-time priority: the air
// then runs at a raised nice value, where a busy machine may hold it up
// between a command and its mix while the decoder gets ahead. That row
// runs in a child process that refuses real time to the program's threads
// (not to the recorder, started first).
void AirPlayoutTest::returnsRiseAndNeverSoundOverTheirFade()
{
    QFETCH(bool, realTime);
    if (!realTime && !RealTimeRefusal::isAsked()) {
        QByteArray output;
        const bool passed = RealTimeRefusal::rerunAsked(
            QStringLiteral("returnsRiseAndNeverSoundOverTheirFade:no real-time priority"), &output, childGuardMs);
        QVERIFY2(passed, output.constData());
        for (const QByteArray& line : output.split('\n')) {
            if (line.startsWith("QINFO") || line.startsWith("SKIP"))
                qInfo("child: %s", line.constData());
        }
        if (output.contains("SKIP "))
            QSKIP("the child skipped (see above)");
        return;
    }
    constexpr int trackMs = 10000;
    constexpr int ownRiseMs = 10;
    const QString track = m_folder + QStringLiteral("/returns.wav");
    QString error;
    QVERIFY2(PcmWaveFile::write(track, positionWave(ownRiseMs), qint64(rate) * trackMs / 1000, rate, 2, &error),
             qPrintable(error));
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    if (!realTime)
        QVERIFY(RealTimeRefusal::refuse());
    Playout playout({fileTrack(track, QStringLiteral("returns"))});
    const AirWitness witness;
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 500, underWayGuardMs);
    const QString scheduling = airThreadScheduling();
    qInfo("the air runs at %s", qPrintable(scheduling));
    if (!realTime)
        QVERIFY2(scheduling.startsWith(QLatin1String("nice -")), qPrintable(scheduling));
    for (int i = 0; i < 3; ++i) {
        playout.engine.pause();
        QTest::qWait(200);
        playout.engine.play();
        QTest::qWait(300);
    }
    constexpr int seeks = 3;
    for (const qint64 ms : {6000, 2000, 7000}) {
        playout.engine.setPosition(ms);
        QTest::qWait(400);
    }
    playout.engine.stop();
    QTest::qWait(300);
    playout.engine.play();
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 300, underWayGuardMs);
    QTest::qWait(200);
    playout.engine.stop();
    QTest::qWait(300);
    const QByteArray heard = recorder.stop();
    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    QVERIFY2(!witness.programLostAudio(), qPrintable(witness.verdict()));

    const qsizetype frames = heard.size() / 4;
    const auto* samples = reinterpret_cast<const qint16*>(heard.constData());
    const auto right = [&](qsizetype f) { return int(samples[2 * f + 1]); };
    const qint64 fadeFrames = qint64(rate) * AirMixer::takeBackFadeMs / 1000;
    // A rise over the take-back's fade moves the level by this much from
    // one frame to the next (the track's own start, by half as much),
    // give or take the rounding to 16 bits.
    const int steepestRise = int(std::ceil(double(fullRight) / double(fadeFrames + 1))) + 2;
    int loudest = 0;
    int steepest = 0;
    qsizetype steepestAt = 0;
    qsizetype loudestAt = 0;
    int returns = 0;
    bool low = true;
    for (qsizetype f = 1; f < frames; ++f) {
        if (right(f) > loudest) {
            loudest = right(f);
            loudestAt = f;
        }
        if (right(f) - right(f - 1) > steepest) {
            steepest = right(f) - right(f - 1);
            steepestAt = f;
        }
        // Back at its level from silence, or from the last frame of a
        // fade (level / 221): one return.
        if (low && right(f) >= fullRight - fullTolerance) {
            ++returns;
            low = false;
        } else if (right(f) < fullRight / 50) {
            low = true;
        }
    }
    qInfo("%d returns heard; the level rose by %d at most from one frame to the next, and reached %d at most "
          "(the track holds %d)",
          returns, steepest, loudest, fullRight);
    // No place is heard on top of another, whatever the recording lost.
    QVERIFY2(loudest <= fullRight + fullTolerance,
             qPrintable(QStringLiteral("%1 ms into what was heard, the steady channel reached %2, over the %3 the track "
                                       "holds: a place heard on top of another; %4")
                            .arg(loudestAt * 1000 / rate)
                            .arg(loudest)
                            .arg(fullRight)
                            .arg(witness.recordingVerdict(recorder.lostMs()))));
    // A recording that lost audio (the monitor or its recorder, held up by
    // the machine) joins what came before the loss to what came after: a
    // step, or fewer returns than were played, that says nothing of the
    // program.
    const bool everyReturnRose = returns >= 2 + 3 + seeks && steepest <= steepestRise;
    if (!everyReturnRose && std::abs(recorder.lostMs()) > 20)
        QSKIP(qPrintable(QStringLiteral("what was heard cannot judge the program: %1 returns heard, the level rose by "
                                        "%2 %3 ms into it, and the recording lacks %4 ms of audio")
                             .arg(returns)
                             .arg(steepest)
                             .arg(steepestAt * 1000 / rate)
                             .arg(recorder.lostMs())));
    // The first start and the start after Stop, the resumes, and the seeks:
    // the old place fades to silence, and the new one rises from there
    // (heard together, the two would keep the level up).
    QVERIFY2(returns >= 2 + 3 + seeks,
             qPrintable(QStringLiteral("%1 returns from silence; %2").arg(returns).arg(witness.recordingVerdict(recorder.lostMs()))));
    QVERIFY2(steepest <= steepestRise,
             qPrintable(QStringLiteral("%1 ms into what was heard, the steady channel rose by %2 from one frame to the "
                                       "next (a rise over the fade: %3); %4")
                            .arg(steepestAt * 1000 / rate)
                            .arg(steepest)
                            .arg(steepestRise)
                            .arg(witness.recordingVerdict(recorder.lostMs()))));
}

void AirPlayoutTest::fadeInLastsItsLengthFromTheFirstSample_data()
{
    QTest::addColumn<int>("serverHeldMs");
    QTest::newRow("output opens at once") << 0;
    QTest::newRow("output opens late") << 500;
}

// A fade-in from silence heard on the sound server: the output's buffer
// does not swallow the fade's start, and an output that opens late (a sound
// server held up by a busy machine, the file long decoded meanwhile) takes
// nothing of the track before the fade is under way. The pitch changes
// 2.5 s into the file: it is heard about 2.5 s after the first sample, and
// the fade takes about its 2 s. What would go wrong here loses a whole
// buffer (150 ms or more).
//
// The exact figures, in samples, are the mixer's own (tst_airmixer's
// fadeInLastsFromTheFirstSample, with an output that takes its first block
// late). A server that was held up catches up when it goes on, and its
// monitor then lacks some milliseconds of the stream's start (up to 50 ms
// seen) or skips some when the stream ran dry meanwhile: the check here is
// coarse, as that allows. Where the server was not held, the fade is heard
// without a hole: a silence inside it is audio the air lost.
void AirPlayoutTest::fadeInLastsItsLengthFromTheFirstSample()
{
    QFETCH(int, serverHeldMs);
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 2000);
    const QString path = AudioFixtures::toneSteps(m_folder + QStringLiteral("/fadein.wav"), {{500, 2.5}, {700, 1.5}});
    QVERIFY(!path.isEmpty());
    Playout playout({fileTrack(path, "fading in")});
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    QVERIFY(recorder.start());
    if (serverHeldMs > 0)
        QVERIFY(SoundServer::holdFor(serverHeldMs));
    const AirWitness witness;
    playout.engine.playRow(0);
    // The track lasts 4 s.
    QTRY_VERIFY_WITH_TIMEOUT(playout.log.contains(QStringLiteral("Stop")), playedOutGuardMs);
    const QByteArray heard = recorder.stop();
    // A server held up on purpose leaves the stream empty in any case; the
    // checks below allow for what it makes of that.
    if (serverHeldMs == 0)
        SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);

    const int lengthMs = HeardAudio::fadeInMs(heard, 0.5);
    const qsizetype first = HeardAudio::firstSampleFrame(heard);
    const qsizetype change = firstFrameWithTone(heard, first, 700, 0.25);
    QVERIFY(lengthMs > 0 && first >= 0 && change > first);
    const qint64 changeMs = (change - first) * 1000 / rate;
    qInfo("a 2000 ms fade-in heard over %d ms, the change of pitch %lld ms after the first sample", lengthMs,
          changeMs);
    QVERIFY2(std::abs(lengthMs - 2000) <= 100, qPrintable(QString::number(lengthMs)));
    QVERIFY2(std::abs(changeMs - 2500) <= 100, qPrintable(QString::number(changeMs)));
    if (serverHeldMs == 0)
        QVERIFY2(HeardAudio::silencesMs(heard).isEmpty(),
                 qPrintable(HeardAudio::silencesText(heard) + QStringLiteral("; ")
                            + witness.recordingVerdict(recorder.lostMs())));
}

// The queue hands its row over as the mix begins; what is planned then must
// follow the row mixed into, not the one fading out (here: nothing, the
// queued row is the last).
void AirPlayoutTest::aMixIntoTheLastQueuedRowPlaysItOn()
{
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/mixPointMs"), 1000);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), 800);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 200);
    settings.setValue(QStringLiteral("playback/minCrossfadeMs"), 1000);
    Playout playout({fileTrack(file("queuedA.wav", 500, 3.0, 0.4), "A"),
                     fileTrack(file("queuedB.wav", 700, 4.0, 0.4), "B"),
                     fileTrack(file("queuedC.wav", 1000, 4.0, 0.4), "C")});
    playout.model.enqueue(2);
    TimedMonitor monitor;
    QVERIFY(monitor.start());
    const AirWitness witness;
    playout.engine.playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(playout.engine.currentRow(), 2, underWayGuardMs);
    // Listened to until the recording holds a second and a half past the
    // mix, however late a busy machine wakes the test or however much the
    // recording lacks.
    qint64 start = -1;
    qint64 mix = -1;
    const auto heardPastTheMix = [&] {
        const QByteArray pcm = monitor.pcm();
        start = firstFrameWithTone(pcm, 0, 500, 0.02);
        mix = start < 0 ? -1 : firstFrameWithTone(pcm, start, 1000, 0.02);
        return mix > start && pcm.size() / 4 >= mix + rate * 3 / 2;
    };
    QTRY_VERIFY_WITH_TIMEOUT(heardPastTheMix(), underWayGuardMs);
    monitor.stop();
    const QByteArray heard = monitor.pcm();
    QCOMPARE(playout.engine.currentRow(), 2);

    SKIP_IF_THE_MACHINE_EMPTIED_THE_STREAM(witness);
    // A hole would also click, and the click be taken for the mix.
    QVERIFY2(HeardAudio::silencesMs(heard).isEmpty(),
             qPrintable(HeardAudio::silencesText(heard) + QStringLiteral("; ")
                        + witness.recordingVerdict(monitor.lostMs())));
    QVERIFY(start >= 0 && mix > start);
    QVERIFY2(toneLevel(heard, mix + rate, rate / 10, 700) < 0.01, "the row after the faded one is heard");
    QVERIFY2(toneLevel(heard, mix + rate, rate / 10, 1000) > 0.1,
             qPrintable(QStringLiteral("the row mixed into is not heard a second after the mix: level %1; the mix at "
                                       "%2 ms of %3 ms heard; silences %4; log: %5; %6")
                            .arg(toneLevel(heard, mix + rate, rate / 10, 1000))
                            .arg(mix * 1000 / rate)
                            .arg(heard.size() / 4 * 1000 / rate)
                            .arg(HeardAudio::silencesText(heard), playout.log.join(QStringLiteral(" | ")),
                                 witness.recordingVerdict(monitor.lostMs()))));
}

// The GUI thread is held up across an automatic mix, and Stop is pressed
// before the window has heard of the mix: nothing plays afterwards; the row
// mixed into was on air, so it is announced and is the row Stop stopped.
void AirPlayoutTest::stopWhileTheWindowHasNotHeardOfTheMix()
{
    QSettings settings;
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/mixPointMs"), 1000);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), 500);
    settings.setValue(QStringLiteral("playback/fadeInMs"), 200);
    settings.setValue(QStringLiteral("playback/minCrossfadeMs"), 1000);
    Playout playout({fileTrack(file("stopA.wav", 500, 3.0, 0.4), "A"),
                     fileTrack(file("stopB.wav", 1000, 6.0, 0.4), "B")});
    QStringList announced;
    connect(&playout.engine, &AudioEngine::nowPlaying, this,
            [&announced](const Track& track) { announced << track.title; });
    TimedMonitor monitor;
    QVERIFY(monitor.start());
    playout.engine.playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(playout.engine.position() >= 700, 10000);
    blockGuiThread(2000);
    playout.engine.stop();
    const qint64 stopped = TimedMonitor::nowMs();
    QTest::qWait(2500);
    monitor.stop();
    // Well after Stop (a hang guard: it is heard within the output's short
    // buffer), the row is silent.
    const qint64 after = monitor.frameAt(stopped + 2000);
    QVERIFY2(toneLevel(monitor.pcm(), after, rate / 10, 1000) < 0.01, "the row mixed into plays on after Stop");
    QVERIFY(!playout.engine.isPlaying());
    QCOMPARE(announced, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    QCOMPARE(playout.engine.currentRow(), 1);
}

OV_TEST_MAIN(AirPlayoutTest)
#include "tst_airplayout.moc"
