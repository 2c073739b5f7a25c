// Streaming figures, one "name value unit" line each:
//   encode_x_realtime                      target >= 50: PCM through FfmpegEncoder to MP3 at 128 kbit/s,
//                                          fed in blocks of one second (with blocks of 0.1 s each call
//                                          also waits out the encoder's 3 ms output poll)
//   server_50_listeners_cpu_percent        target <= 10: this process's CPU while 50 loopback
//                                          listeners (curl processes) take the built-in server's air
//   server_stalled_listener_rss_growth_mb  target <= 5: RSS growth while one listener never reads
//   icecast_loss_detect_s                  reported: from the Icecast server's death to
//                                          streamingChanged(false)
//   server_fd_flood_next_track_ok          target 1: with 1,500 idle connections held on the built-in
//                                          server (from a child process, each from its own loopback
//                                          address), the station starts its next track on time (playing
//                                          within 3 s of next()) and can still start an ffmpeg encoder.
//                                          The station's descriptor limit is held at 1,024 here, as on a
//                                          system that allows no more, so the figure does not lean on the
//                                          raised limit of the real program.
//   stream_gui_block_5s_listeners_kept     target 11 of 11: the station playing with 10 listeners of the
//                                          built-in server, the Icecast source and the archive; its GUI thread
//                                          is held for 5 s; the listeners and the source still connected after it
//   stream_gui_block_5s_longest_gap_ms     target <= 1000: the longest pause in the MP3 bytes a listener
//                                          receives across that hold (the listeners read on threads of their own)
//   station_cpu_percent                    target <= 10: the playout program run as a station (its own
//                                          process, under the services' X server) with the Icecast source,
//                                          10 listeners of the built-in server and the archive on: its CPU
//                                          (user + system, % of one core; its ffmpeg children not counted)
//                                          over 40 s of air
//   station_exit_ms                        target <= 1000: that station, sent SIGTERM the moment the archive
//                                          opens its next file (split every minute, the file before still
//                                          finishing), until the process has ended
// The two server figures take "--seconds N" of real-time air each (60 by default). Names of figures
// given as arguments run only those.
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "BenchFigures.h"
#include "BenchStation.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "DescriptorBudget.h"
#include "FfmpegEncoder.h"
#include "IcecastServer.h"
#include "IdleConnectionFlood.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "ProductIdentity.h"
#include "SoundServer.h"
#include "StationProgram.h"
#include "TestEnvironment.h"
#include "ThreadedStreamListener.h"

#include <QApplication>
#include <QAudioBuffer>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int sampleRate = 44100;
constexpr int channels = 2;
constexpr int blockFrames = 4410;  // 0.1 s, about what the engine delivers

QByteArray sineBlock(int frames = blockFrames)
{
    QByteArray pcm(frames * channels * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int f = 0; f < frames; ++f) {
        const auto value = qint16(12000 * std::sin(2.0 * M_PI * 440.0 * f / sampleRate));
        samples[f * channels] = value;
        samples[f * channels + 1] = value;
    }
    return pcm;
}

QAudioBuffer sineBuffer()
{
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    return QAudioBuffer(sineBlock(), format);
}

// Runs the event loop for `seconds` (or until `done`) while `push` is given
// 0.1 s blocks at the pace of the clock, as the engine delivers them.
template <typename Push>
void playInRealTime(double seconds, Push push, const std::function<bool()>& done = {})
{
    QElapsedTimer clock;
    clock.start();
    qint64 pushedMs = 0;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        while (pushedMs <= clock.elapsed()) {
            push();
            pushedMs += 100;
        }
        if (clock.elapsed() >= qint64(seconds * 1000) || (done && done()))
            loop.quit();
    });
    tick.start(20);
    loop.exec();
}

void waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

double encodeTimesRealtime()
{
    const QByteArray block = sineBlock(sampleRate);
    const int blocks = 120;  // two minutes of audio
    FfmpegEncoder encoder;
    QElapsedTimer clock;
    clock.start();
    if (!encoder.start(sampleRate, channels, 128, false))
        return 0.0;
    qint64 bytes = 0;
    for (int i = 0; i < blocks; ++i)
        bytes += encoder.encodeBytes(block).size();
    bytes += encoder.finish().size();
    if (bytes == 0)
        return 0.0;
    return blocks / (clock.elapsed() / 1000.0);
}

struct Listeners
{
    std::vector<std::unique_ptr<QProcess>> processes;

    void add(const QString& program, const QStringList& arguments)
    {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->setStandardOutputFile(QProcess::nullDevice());
        processes.back()->start(program, arguments);
    }
    ~Listeners()
    {
        for (auto& process : processes) {
            process->kill();
            process->waitForFinished(2000);
        }
    }
};

std::unique_ptr<BroadcastServer> startServer()
{
    QSettings settings;
    settings.setValue("server/enabled", true);
    settings.setValue("server/port", 0);
    settings.setValue("server/maxListeners", 100);
    auto server = std::make_unique<BroadcastServer>();
    return server->start() ? std::move(server) : nullptr;
}

QStringList curlListener(quint16 port)
{
    return {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("http://127.0.0.1:%1/").arg(port)};
}

double serverCpuPercent(double seconds)
{
    auto server = startServer();
    if (!server)
        return -1.0;
    Listeners listeners;
    for (int i = 0; i < 50; ++i)
        listeners.add(QStringLiteral("curl"), curlListener(server->port()));
    waitFor([&] { return server->listenerCount() == 50; }, 20000);
    if (server->listenerCount() != 50)
        return -1.0;

    const QAudioBuffer buffer = sineBuffer();
    playInRealTime(3.0, [&] { server->pushAudio(buffer); });  // the encoder settles
    const double cpuBefore = processCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    playInRealTime(seconds, [&] { server->pushAudio(buffer); });
    const double percent = 100.0 * (processCpuSeconds() - cpuBefore) / (clock.elapsed() / 1000.0);
    return server->listenerCount() == 50 ? percent : -1.0;
}

double stalledListenerRssGrowthMb(double seconds)
{
    auto server = startServer();
    if (!server)
        return -1.0;
    Listeners listeners;
    listeners.add(QStringLiteral("curl"), curlListener(server->port()));
    // Asks for the stream and never reads a byte of it.
    listeners.add(QStringLiteral("bash"),
                  {QStringLiteral("-c"),
                   QStringLiteral("exec 3<>/dev/tcp/127.0.0.1/%1; printf 'GET / HTTP/1.0\\r\\n\\r\\n' >&3; sleep 600")
                       .arg(server->port())});
    waitFor([&] { return server->listenerCount() == 2; }, 20000);
    if (server->listenerCount() != 2)
        return -1.0;

    const QAudioBuffer buffer = sineBuffer();
    playInRealTime(3.0, [&] { server->pushAudio(buffer); });
    const double before = residentMegabytes();
    double highest = before;
    playInRealTime(seconds, [&] {
        server->pushAudio(buffer);
        highest = std::max(highest, residentMegabytes());
    });
    return highest - before;
}

double icecastLossDetectSeconds()
{
    IcecastServer icecast;
    if (!icecast.start())
        return -1.0;
    BroadcastService service;
    service.settings.host = QStringLiteral("127.0.0.1");
    service.settings.port = icecast.port();
    service.settings.mount = QStringLiteral("/bench");
    service.settings.password = icecast.sourcePassword;
    service.settings.internalMix = true;
    service.start();
    waitFor([&] { return service.isStreaming(); }, 10000);
    if (!service.isStreaming())
        return -1.0;

    const QAudioBuffer buffer = sineBuffer();
    playInRealTime(3.0, [&] { service.pushAudio(buffer); });
    QElapsedTimer sinceDeath;
    qint64 detectedMs = -1;
    QObject::connect(&service, &BroadcastService::streamingChanged, [&](bool on) {
        if (!on && detectedMs < 0)
            detectedMs = sinceDeath.elapsed();
    });
    ::kill(pid_t(icecast.pid()), SIGKILL);
    sinceDeath.start();
    playInRealTime(60.0, [&] { service.pushAudio(buffer); }, [&] { return detectedMs >= 0; });
    return detectedMs < 0 ? -1.0 : detectedMs / 1000.0;
}

Track toneTrack(const QString& path)
{
    Track track;
    track.title = QFileInfo(path).fileName();
    track.filePath = path;
    return track;
}

// Whether the engine plays `row` and its position has moved on, within
// `timeoutMs`.
bool playsRow(const AudioEngine& engine, int row, int timeoutMs)
{
    const auto playing = [&] { return engine.currentRow() == row && engine.isPlaying() && engine.position() > 300; };
    waitFor(playing, timeoutMs);
    return playing();
}

double floodNextTrackOk()
{
    const QAudioDevice nullOutput = SoundServer::nullOutput();
    if (nullOutput.isNull())
        return -1.0;
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("bench-flood"));
    const QString first = AudioFixtures::tone(folder + QStringLiteral("/first.mp3"), 440, 30, 0.5);
    const QString second = AudioFixtures::tone(folder + QStringLiteral("/second.mp3"), 660, 30, 0.5);
    if (first.isEmpty() || second.isEmpty())
        return -1.0;
    QSettings settings;
    settings.setValue(QStringLiteral("audio/outputDevice"), nullOutput.description());
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), false);

    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
    ::setrlimit(RLIMIT_NOFILE, &limit);

    auto server = startServer();
    if (!server)
        return -1.0;
    PlaylistModel model;
    model.appendTrack(toneTrack(first));
    model.appendTrack(toneTrack(second));
    AudioEngine engine;
    engine.setModel(&model);
    QStringList problems;
    QObject::connect(&engine, &AudioEngine::logMessage, [&](const QString& line) {
        if (line.contains(QLatin1String("error"), Qt::CaseInsensitive) || line.contains(QLatin1String("cannot")))
            problems << line;
    });
    QObject::connect(&engine, &AudioEngine::audioBufferReady, server.get(), &BroadcastServer::pushAudio);
    engine.playRow(0);
    if (!playsRow(engine, 0, 10000))
        return -1.0;

    IdleConnectionFlood flood;
    if (!flood.start(QCoreApplication::applicationFilePath(), server->port(), 1500, 1500))
        return -1.0;
    waitFor([] { return false; }, 1000);  // the server meets the flood

    const int openAtNext = DescriptorBudget::openCount();
    engine.next();
    const bool nextPlays = playsRow(engine, 1, 3000);
    std::fprintf(stderr, "flood: %d connected, %d descriptors open in the station at next()\n", flood.connected(),
                 openAtNext);
    FfmpegEncoder encoder;
    const bool encoderStarts = encoder.start(sampleRate, channels, 128, false);
    encoder.stop();
    flood.stop();
    engine.stop();
    if (!problems.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(problems.join(QLatin1Char('\n'))));
    return nextPlays && encoderStarts && problems.isEmpty() ? 1.0 : 0.0;
}

// Keeps this (the GUI) thread busy, as a window that blocks would.
void holdGuiThread(int ms)
{
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < ms) {
    }
}

struct GuiHoldFigures
{
    double kept = -1.0;       // listeners and the Icecast source connected after the hold
    double longestGapMs = -1.0;
};

// 10 listeners and the Icecast source take the station's air for 10 s, then
// the GUI thread is held 5 s, then 10 s more.
GuiHoldFigures guiHoldFigures()
{
    constexpr int listenerCount = 10;
    BenchStation station;
    if (!station.start(TestEnvironment::makeFolder(QStringLiteral("bench-hold")), 6, 10.0, listenerCount))
        return {};
    std::vector<std::unique_ptr<ThreadedStreamListener>> listeners;
    for (int i = 0; i < listenerCount; ++i)
        listeners.push_back(std::make_unique<ThreadedStreamListener>(station.serverPort()));
    waitFor([&] { return station.serverListeners() == listenerCount; }, 15000);
    if (station.serverListeners() != listenerCount)
        return {};
    waitFor([] { return false; }, 10000);
    holdGuiThread(5000);
    waitFor([] { return false; }, 10000);

    GuiHoldFigures figures;
    figures.kept = double(station.serverListeners() + (station.isStreaming() ? 1 : 0));
    figures.longestGapMs = 0.0;
    for (const auto& listener : listeners) {
        listener->stop();
        if (listener->wasClosed())
            figures.kept -= 1.0;  // counted still, but its connection is gone
        figures.longestGapMs = std::max(figures.longestGapMs, double(listener->longestPauseMs()));
    }
    const QStringList problems = station.serviceLog().filter(QStringLiteral("error"))
                                 + station.serviceLog().filter(QStringLiteral("skip"));
    if (!problems.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(problems.join(QLatin1Char('\n'))));
    return figures;
}

struct StationFigures
{
    double cpuPercent = -1.0;
    double exitMs = -1.0;
};

// The whole program on air for a minute, then ended as a service manager
// ends it, at the archive's split.
StationFigures stationFigures()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("bench-station-process"));
    QStringList tracks;
    for (int i = 0; i < 3; ++i)
        tracks << AudioFixtures::tone(folder + QStringLiteral("/tone%1.mp3").arg(i), 440 + 110 * i, 40, 0.5);
    IcecastServer icecast;
    if (tracks.contains(QString()) || !icecast.start())
        return {};
    StationProgram::OnAir onAir;
    onAir.icecast = &icecast;
    onAir.archiveFolder = folder + QStringLiteral("/archive");
    onAir.splitMinutes = 1;
    StationProgram program(QStringLiteral(OV_PLAYOUT_EXECUTABLE));
    const auto forget = qScopeGuard([] { StationProgram::forgetSecrets(); });
    if (!program.startOnAir(onAir, tracks)) {
        std::fprintf(stderr, "station: %s\n", qPrintable(program.errorText()));
        return {};
    }
    StationFigures figures;
    QThread::sleep(5);
    const double cpuBefore = program.cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(40);
    figures.cpuPercent = 100.0 * (program.cpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
    double load[3] = {};
    if (::getloadavg(load, 3) > 0)
        std::fprintf(stderr, "station: load average %.2f while its CPU was measured\n", load[0]);

    QElapsedTimer waited;
    waited.start();
    while (program.archiveFiles().size() < 2 && waited.elapsed() < 60000)
        QThread::msleep(2);
    if (program.archiveFiles().size() < 2)
        return figures;
    QElapsedTimer exiting;
    exiting.start();
    if (program.sendSignal(SIGTERM) && program.waitForExit(20000) && program.exitCode() == 0)
        figures.exitMs = double(exiting.nsecsElapsed()) / 1e6;
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && IdleConnectionFlood::holderCommand == QLatin1String(argv[1])) {
        QStringList arguments;
        for (int i = 2; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return IdleConnectionFlood::runHolder(arguments);
    }
    TestEnvironment::prepare();
    QApplication app(argc, argv);
    ProductIdentity::apply();
    MusicLibrary::initialize();  // the engine reads track parameters from it
    QStringList only = app.arguments().mid(1);
    const qsizetype at = only.indexOf(QStringLiteral("--seconds"));
    const double seconds = at >= 0 ? only.value(at + 1).toDouble() : 60.0;
    if (at >= 0)
        only.remove(at, std::min<qsizetype>(2, only.size() - at));
    const auto wanted = [&only](const char* name) { return only.isEmpty() || only.contains(QLatin1String(name)); };

    if (wanted("encode_x_realtime"))
        printFigure("encode_x_realtime", encodeTimesRealtime(), "x", 2);
    if (wanted("server_50_listeners_cpu_percent"))
        printFigure("server_50_listeners_cpu_percent", serverCpuPercent(seconds), "%", 2);
    if (wanted("server_stalled_listener_rss_growth_mb"))
        printFigure("server_stalled_listener_rss_growth_mb", stalledListenerRssGrowthMb(seconds), "MB", 2);
    if (wanted("icecast_loss_detect_s"))
        printFigure("icecast_loss_detect_s", icecastLossDetectSeconds(), "s", 2);
    if (wanted("server_fd_flood_next_track_ok"))
        printFigure("server_fd_flood_next_track_ok", floodNextTrackOk(), "bool", 0);
    if (wanted("stream_gui_block_5s_listeners_kept") || wanted("stream_gui_block_5s_longest_gap_ms")) {
        const GuiHoldFigures hold = guiHoldFigures();
        printFigure("stream_gui_block_5s_listeners_kept", hold.kept, "of11", 0);
        printFigure("stream_gui_block_5s_longest_gap_ms", hold.longestGapMs, "ms", 0);
    }
    if (wanted("station_cpu_percent") || wanted("station_exit_ms")) {
        const StationFigures station = stationFigures();
        printFigure("station_cpu_percent", station.cpuPercent, "%", 1);
        printFigure("station_exit_ms", station.exitMs, "ms", 0);
    }
    return 0;
}
