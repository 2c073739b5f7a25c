#include "AirFigures.h"

#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "BenchStation.h"
#include "HeardAudio.h"
#include "LiveStreamServer.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TimedMonitor.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <csignal>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace AirFigures {

namespace {

using BenchStation::blockGuiThread;
using BenchStation::Station;
using BenchStation::useSettings;

constexpr int rate = 44100;

// The cores this process may run on (as nproc counts them): all of the
// machine's, or those it was pinned to (taskset).
long usableCores()
{
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        return std::max(1, CPU_COUNT(&cores));
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

// Three busy processes per core this process may use (and `extra` more),
// at normal priority, until they go; they inherit the process's cores. They
// are programs of their own, as on a busy machine: a copy of this process
// made by fork() would share its memory until each page is written again,
// and every first write of the air after each fork would wait for the
// system to copy the page while the next fork holds the process's memory
// map, which no busy program elsewhere does.
class BusyMachine
{
public:
    explicit BusyMachine(int extra = 0)
    {
        const long cores = usableCores();
        char shell[] = "sh";
        char option[] = "-c";
        char loop[] = "while :; do :; done";
        char* arguments[] = {shell, option, loop, nullptr};
        for (long i = 0; i < 3 * cores + extra; ++i) {
            pid_t pid = 0;
            if (posix_spawnp(&pid, "sh", nullptr, nullptr, arguments, environ) == 0)
                m_children.push_back(pid);
        }
    }
    ~BusyMachine()
    {
        for (pid_t pid : m_children)
            kill(pid, SIGKILL);
        for (pid_t pid : m_children)
            waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_children;
};

// How long the thread named `name` has waited for a processor while it
// had work, in all, as the system counts it; -1 when it cannot be told.
qint64 runQueueWaitMs(const QByteArray& name)
{
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        QFile stats(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
        if (!stats.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> fields = stats.readAll().split(' ');
        return fields.size() >= 2 ? fields.at(1).toLongLong() / 1000000 : -1;
    }
    return -1;
}

// The wait of the air thread and of the loop thread that hands its audio
// to the sound server.
struct Waits
{
    qint64 air = 0;
    qint64 pulseLoop = 0;
};

Waits runQueueWaits()
{
    return {runQueueWaitMs("AudioAir"), runQueueWaitMs("PulseClientLoop")};
}

qint64 waitedBetween(qint64 before, qint64 after)
{
    return before >= 0 && after >= 0 ? after - before : -1;
}

// The worst of five runs of one latency measure.
double worstOf(const std::function<double()>& measure)
{
    double worst = 0.0;
    for (int run = 0; run < 5; ++run) {
        const double value = measure();
        if (value < 0)
            return -1.0;
        worst = std::max(worst, value);
    }
    return worst;
}

// Plays `first`, then sets things up with `before`, presses `command` on
// the clock and returns how long until `heard` finds it on the monitor,
// recorded at `monitorLatencyMs`.
double commandLatencyMs(const QStringList& paths, const std::function<void(AudioEngine&)>& before,
                        const std::function<void(AudioEngine&)>& command,
                        const std::function<qint64(const TimedMonitor&, qint64)>& heard, int monitorLatencyMs)
{
    Station station(paths);
    TimedMonitor monitor(QStringLiteral("ov_null"), monitorLatencyMs);
    if (!monitor.start())
        return -1.0;
    station.engine.playRow(0);
    if (!QTest::qWaitFor([&] { return station.engine.position() >= 1000; }, 10000))
        return -1.0;
    before(station.engine);
    QTest::qWait(500);
    const qint64 pressed = TimedMonitor::nowMs();
    command(station.engine);
    QTest::qWait(1000);
    monitor.stop();
    const qint64 at = heard(monitor, monitor.frameHeardAt(pressed));
    station.engine.stop();
    return at < 0 ? -1.0 : double(monitor.heardMs(at) - pressed);
}

// A tone made at `path` plays; worst of five, from `command` until silence
// is heard, the monitor recorded at `monitorLatencyMs`.
double commandToSilenceMs(const QString& path, const std::function<void(AudioEngine&)>& command,
                          int monitorLatencyMs = 10)
{
    useSettings(false);
    const QString tone = AudioFixtures::tone(path, 500, 8.0, 0.5);
    return worstOf([&] {
        return commandLatencyMs(
            {tone}, [](AudioEngine&) {}, command,
            [](const TimedMonitor& monitor, qint64 from) { return monitor.firstWindow(from, 0.001, true); },
            monitorLatencyMs);
    });
}

// Plays `path` alone to its end while the null output's monitor records;
// `meanwhile` runs once playing has begun. Empty when a step fails.
// `lostMs`, when given, gets how much audio the recording itself lacks.
QByteArray heardToTheEnd(const QString& path, const std::function<void()>& meanwhile = {}, qint64* lostMs = nullptr)
{
    Station station({path});
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return {};
    station.engine.playRow(0);
    if (meanwhile)
        meanwhile();
    if (!QTest::qWaitFor([&] { return station.stopped; }, 20000))
        return {};
    const QByteArray heard = recorder.stop();
    if (lostMs)
        *lostMs = recorder.lostMs();
    return heard;
}

}  // namespace

double junctionGapMs(const QString& folder, bool blockGui)
{
    useSettings(false);
    const double seconds = blockGui ? 4.5 : 1.5;
    QStringList paths;
    QList<qint64> lengthsMs;
    for (int i = 0; i < 11; ++i) {
        const int fileRate = i % 2 ? 48000 : 44100;
        const int channels = i % 3 ? 2 : 1;
        const QString path = AudioFixtures::tone(folder + QStringLiteral("/junction%1-%2.wav").arg(i).arg(blockGui),
                                                 440, seconds, 0.5, fileRate, channels);
        if (path.isEmpty())
            return -1.0;
        paths << path;
    }
    Station station(paths);
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return -1.0;
    station.engine.playRow(0);
    if (blockGui) {
        // 1.5 s before each junction the GUI thread stops for 3 s.
        for (int row = 0; row + 1 < paths.size(); ++row) {
            const qint64 blockAtMs = qint64(seconds * 1000) - 1500;
            if (!QTest::qWaitFor(
                    [&] { return station.engine.currentRow() == row && station.engine.position() >= blockAtMs; },
                    20000))
                return -1.0;
            blockGuiThread(3000);
        }
    }
    if (!QTest::qWaitFor([&] { return station.stopped; }, 120000))
        return -1.0;
    QTest::qWait(300);
    const QList<int> silences = HeardAudio::silencesMs(recorder.stop());
    return silences.isEmpty() ? 0.0 : double(*std::max_element(silences.begin(), silences.end()));
}

double dropoutsUnderLoad(const QString& folder, int extraBusy, AirUnderLoad* air)
{
    useSettings(false);
    const QString path = AudioFixtures::tone(folder + QStringLiteral("/minute.wav"), 440, 62.0, 0.5);
    if (path.isEmpty())
        return -1.0;
    AirHealth::Counts before;
    AirHealth::Counts after;
    Waits waitedBefore;
    Waits waitedAfter;
    qint64 lostMs = 0;
    const QByteArray heard = heardToTheEnd(
        path,
        [&] {
        QTest::qWait(1000);
        before = AirHealth::counts();
        waitedBefore = runQueueWaits();
        {
            BusyMachine busy(extraBusy);
            QTest::qWait(60000);
        }
        after = AirHealth::since(before);
        waitedAfter = runQueueWaits();
        },
        &lostMs);
    if (air) {
        air->health = after;
        air->waitedForProcessorMs = waitedBetween(waitedBefore.air, waitedAfter.air);
        air->pulseLoopWaitedForProcessorMs = waitedBetween(waitedBefore.pulseLoop, waitedAfter.pulseLoop);
        air->recordingLostMs = lostMs;
    }
    if (heard.isEmpty())
        return -1.0;
    const QList<int> silences = HeardAudio::silencesMs(heard);
    if (!silences.isEmpty())
        qInfo("silences %s", qPrintable(HeardAudio::silencesText(heard)));
    return double(std::count_if(silences.begin(), silences.end(), [](int ms) { return ms >= 10; }));
}

double pauseToSilenceMs(const QString& folder, int monitorLatencyMs)
{
    return commandToSilenceMs(folder + QStringLiteral("/pause.wav"), [](AudioEngine& engine) { engine.pause(); },
                              monitorLatencyMs);
}

double stopToSilenceMs(const QString& folder)
{
    return commandToSilenceMs(folder + QStringLiteral("/stop.wav"), [](AudioEngine& engine) { engine.stop(); });
}

double nextToSoundMs(const QString& folder, int monitorLatencyMs)
{
    useSettings(false);
    const QString first = AudioFixtures::tone(folder + QStringLiteral("/next1.wav"), 500, 8.0, 0.2);
    const QString second = AudioFixtures::tone(folder + QStringLiteral("/next2.wav"), 1000, 8.0, 0.6);
    return worstOf([&] {
        return commandLatencyMs(
            {first, second}, [](AudioEngine&) {}, [](AudioEngine& engine) { engine.next(); },
            [](const TimedMonitor& monitor, qint64 from) { return monitor.firstWindow(from, 0.4); },
            monitorLatencyMs);
    });
}

double playAfterStopToSoundMs(const QString& folder, int monitorLatencyMs)
{
    useSettings(false);
    const QString path = AudioFixtures::tone(folder + QStringLiteral("/stopped.wav"), 500, 8.0, 0.5);
    return worstOf([&] {
        return commandLatencyMs(
            {path}, [](AudioEngine& engine) { engine.stop(); }, [](AudioEngine& engine) { engine.play(); },
            [](const TimedMonitor& monitor, qint64 from) { return monitor.firstWindow(from, 0.01); },
            monitorLatencyMs);
    });
}

double firstPlayToSoundMs(const QString& folder, int monitorLatencyMs)
{
    // A new stream on an output that nobody held at a low latency waits
    // until the output has played the long block it made before (a null
    // output recorded at 2 s makes blocks of 2 s): no client shortens a
    // block already made. The engine opens its stream when it is made;
    // Play comes once that wait is over.
    const int idleMs = std::max(1000, monitorLatencyMs + 500);
    useSettings(false);
    const QString path = AudioFixtures::tone(folder + QStringLiteral("/first.wav"), 500, 4.0, 0.5);
    if (path.isEmpty())
        return -1.0;
    return worstOf([&] {
        TimedMonitor monitor(QStringLiteral("ov_null"), monitorLatencyMs);
        if (!monitor.start())
            return -1.0;
        Station station({path});
        QTest::qWait(idleMs);
        const qint64 pressed = TimedMonitor::nowMs();
        station.engine.playRow(0);
        QTest::qWait(800 + 2 * monitorLatencyMs);  // a late sound is measured too
        monitor.stop();
        const qint64 at = monitor.firstWindow(monitor.frameArrivedAt(pressed), 0.01);
        station.engine.stop();
        return at < 0 ? -1.0 : double(monitor.arrivalMs(at) - pressed);
    });
}

double stalledStreamDeadAirMs(const QString& folder)
{
    useSettings(false);
    const QString stream = AudioFixtures::tone(folder + QStringLiteral("/stalling.mp3"), 500, 30.0, 0.5);
    const QString next = AudioFixtures::tone(folder + QStringLiteral("/afterstall.wav"), 1000, 2.0, 0.5);
    LiveStreamServer server;
    if (stream.isEmpty() || next.isEmpty() || !server.start(stream))
        return -1.0;
    Station station({next});
    Track live;
    live.title = QStringLiteral("live");
    live.filePath = server.address();
    live.isStream = true;
    station.model.insertTrack(0, live);
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return -1.0;
    station.engine.playRow(0);
    if (!QTest::qWaitFor([&] { return station.engine.position() >= 3000; }, 10000))
        return -1.0;
    server.setSending(false);
    if (!QTest::qWaitFor([&] { return station.stopped; }, 60000))
        return -1.0;
    const QList<int> silences = HeardAudio::silencesMs(recorder.stop());
    return silences.isEmpty() ? 0.0 : double(*std::max_element(silences.begin(), silences.end()));
}

double silentStreamDeadAirMs(const QString& folder)
{
    useSettings(false);
    const QString stream = AudioFixtures::tone(folder + QStringLiteral("/silent.mp3"), 500, 10.0, 0.5);
    const QString next = AudioFixtures::tone(folder + QStringLiteral("/aftersilent.wav"), 1000, 2.0, 0.5);
    LiveStreamServer server;
    if (stream.isEmpty() || next.isEmpty() || !server.start(stream))
        return -1.0;
    server.setSending(false);
    Station station({next});
    Track live;
    live.title = QStringLiteral("silent");
    live.filePath = server.address();
    live.isStream = true;
    station.model.insertTrack(0, live);
    TimedMonitor monitor;
    if (!monitor.start())
        return -1.0;
    const qint64 pressed = TimedMonitor::nowMs();
    station.engine.playRow(0);
    if (!QTest::qWaitFor([&] { return station.stopped; }, 60000))
        return -1.0;
    monitor.stop();
    const qint64 at = monitor.firstWindow(monitor.frameArrivedAt(pressed), 0.01);
    return at < 0 ? -1.0 : double(monitor.arrivalMs(at) - pressed);
}

double soundServerRestartResumeMs(const QString& folder, int outageMs, int* rowsPlayed)
{
    SoundServer::PrivateServer server;
    if (!server.start())
        return -1.0;
    server.makeCurrent();
    useSettings(false);
    const QString path = AudioFixtures::tone(folder + QStringLiteral("/restart.wav"), 500, 30.0, 0.5);
    const QString next = AudioFixtures::tone(folder + QStringLiteral("/restart2.wav"), 700, 5.0, 0.5);
    if (path.isEmpty() || next.isEmpty())
        return -1.0;
    Station station({path, next});
    station.engine.playRow(0);
    if (!QTest::qWaitFor([&] { return station.engine.position() >= 3000; }, 10000))
        return -1.0;
    server.kill();
    QTest::qWait(outageMs);
    if (!server.start())
        return -1.0;
    const qint64 back = TimedMonitor::nowMs();
    TimedMonitor monitor;
    if (!monitor.start())
        return -1.0;
    if (!QTest::qWaitFor([&] { return monitor.firstWindow(0, 0.01) >= 0; }, 20000))
        return -1.0;
    const qint64 heard = monitor.arrivalMs(monitor.firstWindow(0, 0.01));
    monitor.stop();
    *rowsPlayed = int(station.model.playedRows().size());
    station.engine.stop();
    return double(std::max<qint64>(heard - back, 0));
}

double fadeInHeardMs(const QString& folder)
{
    useSettings(true, 2000);
    const QString path = AudioFixtures::tone(folder + QStringLiteral("/fadein.wav"), 440, 4.0, 0.5);
    if (path.isEmpty())
        return -1.0;
    const int lengthMs = HeardAudio::fadeInMs(heardToTheEnd(path), 0.5);
    return lengthMs > 0 ? double(lengthMs) : -1.0;
}

double guiStallOverJingleSilenceMs(const QString& folder)
{
    useSettings(false);
    const QString first = AudioFixtures::tone(folder + QStringLiteral("/before-jingle.wav"), 440, 3.0, 0.5);
    const QString jingle = AudioFixtures::tone(folder + QStringLiteral("/jingle.wav"), 440, 0.4, 0.5);
    const QString after = AudioFixtures::tone(folder + QStringLiteral("/after-jingle.wav"), 440, 3.0, 0.5);
    if (first.isEmpty() || jingle.isEmpty() || after.isEmpty())
        return -1.0;
    Station station({first, jingle, after});
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return -1.0;
    station.engine.playRow(0);
    if (!QTest::qWaitFor([&] { return station.engine.position() >= 2700; }, 10000))
        return -1.0;
    blockGuiThread(2000);
    if (!QTest::qWaitFor([&] { return station.stopped; }, 20000))
        return -1.0;
    QTest::qWait(300);
    const QList<int> silences = HeardAudio::silencesMs(recorder.stop());
    return silences.isEmpty() ? 0.0 : double(*std::max_element(silences.begin(), silences.end()));
}

double hangingStreamCueDeadAirMs(const QString& folder)
{
    useSettings(false);
    // The system completes the connection; nothing ever answers it.
    QTcpServer mute;
    if (!mute.listen(QHostAddress::LocalHost))
        return -1.0;
    const QString first = AudioFixtures::tone(folder + QStringLiteral("/before-stream.wav"), 440, 6.0, 0.5);
    const QString after = AudioFixtures::tone(folder + QStringLiteral("/after-stream.wav"), 440, 3.0, 0.5);
    if (first.isEmpty() || after.isEmpty())
        return -1.0;
    Station station({first, after});
    Track stream;
    stream.title = QStringLiteral("mute stream");
    stream.isStream = true;
    stream.filePath = QStringLiteral("http://127.0.0.1:%1/live").arg(mute.serverPort());
    station.model.insertTrack(1, stream);
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return -1.0;
    station.engine.playRow(0);
    if (!QTest::qWaitFor([&] { return station.stopped; }, 60000))
        return -1.0;
    QTest::qWait(300);
    const QList<int> silences = HeardAudio::silencesMs(recorder.stop());
    return silences.isEmpty() ? 0.0 : double(*std::max_element(silences.begin(), silences.end()));
}

}  // namespace AirFigures
