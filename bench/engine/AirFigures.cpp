#include "AirFigures.h"

#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "HeardAudio.h"
#include "LiveStreamServer.h"
#include "PlaylistModel.h"
#include "SoundServer.h"
#include "TimedMonitor.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace AirFigures {

namespace {

constexpr int rate = 44100;

Track fileTrack(const QString& path)
{
    Track track;
    track.title = QFileInfo(path).fileName();
    track.filePath = path;
    return track;
}

void blockGuiThread(int ms)
{
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < ms) {
    }
}

void useSettings(bool crossfade, int fadeInMs = 1500)
{
    QSettings settings;
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 100);
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), crossfade);
    settings.setValue(QStringLiteral("playback/fadeInMs"), fadeInMs);
}

// A playlist on the real engine, with its log.
struct Station
{
    explicit Station(const QStringList& paths)
    {
        for (const QString& path : paths)
            model.appendTrack(fileTrack(path));
        engine.setModel(&model);
        QObject::connect(&engine, &AudioEngine::logMessage, [this](const QString& line) {
            stopped = stopped || line == QLatin1String("Stop");
        });
    }
    PlaylistModel model;
    AudioEngine engine;
    bool stopped = false;
};

// Three busy processes per core, at normal priority, until they go.
class BusyMachine
{
public:
    BusyMachine()
    {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < 3 * cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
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

// Plays `path` alone to its end while the null output's monitor records;
// `meanwhile` runs once playing has begun. Empty when a step fails.
QByteArray heardToTheEnd(const QString& path, const std::function<void()>& meanwhile = {})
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
    return recorder.stop();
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

double dropoutsUnderLoad(const QString& folder)
{
    useSettings(false);
    const QString path = AudioFixtures::tone(folder + QStringLiteral("/minute.wav"), 440, 62.0, 0.5);
    if (path.isEmpty())
        return -1.0;
    const QByteArray heard = heardToTheEnd(path, [] {
        QTest::qWait(1000);
        BusyMachine busy;
        QTest::qWait(60000);
    });
    if (heard.isEmpty())
        return -1.0;
    const QList<int> silences = HeardAudio::silencesMs(heard);
    return double(std::count_if(silences.begin(), silences.end(), [](int ms) { return ms >= 10; }));
}

double pauseToSilenceMs(const QString& folder, int monitorLatencyMs)
{
    useSettings(false);
    const QString path = AudioFixtures::tone(folder + QStringLiteral("/pause.wav"), 500, 8.0, 0.5);
    return worstOf([&] {
        return commandLatencyMs(
            {path}, [](AudioEngine&) {}, [](AudioEngine& engine) { engine.pause(); },
            [](const TimedMonitor& monitor, qint64 from) { return monitor.firstWindow(from, 0.001, true); },
            monitorLatencyMs);
    });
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
