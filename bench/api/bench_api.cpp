// Remote-control API figures, one "name value unit" line each:
//   api_requests_per_s  target >= 1000: sequential status requests from one
//                       client, a new connection each (no keep-alive)
//   api_p99_ms          target <= 20: the 99th percentile of a status
//                       request's time with 20 clients asking at once
//   api_slowloris_ok    target 1: while 500 connections send one byte every
//                       10 s (and reconnect when closed), a normal client
//                       asks every 100 ms; 1 when every one of its requests
//                       was answered and RSS grew by at most 10 MB, else 0
//   api_status_p99_ms_while_streaming
//                       target <= 50: the 99th percentile of a status read's
//                       time, 5 reads a second for 10 minutes, while the
//                       station (the main window, offscreen) plays with 10
//                       listeners of its built-in server, the Icecast source
//                       and the archive on, on a machine with one busy
//                       process per core; each read counts from when it was due
// The slow-connection figure takes "--seconds N" of real time (30 by default),
// the streaming one "--status-seconds N" (600 by default).
// The API runs on this process's event loop; the clients are plain sockets
// on threads of their own, so they never wait for that loop.
#include "BenchFigures.h"
#include "BenchStation.h"
#include "BusyMachine.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"
#include "RemoteApi.h"
#include "TestEnvironment.h"
#include "ThreadedStatusReader.h"
#include "ThreadedStreamListener.h"

#include <QApplication>
#include <QEventLoop>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string statusRequest =
    "GET /?pass=bench-pass&action=playbackinfo HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: bench\r\n\r\n";

sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// One request on a connection of its own; true when a 200 answer came
// before the server closed the connection.
bool askOnce(quint16 port, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const sockaddr_in address = loopback(port);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, statusRequest.data(), statusRequest.size(), MSG_NOSIGNAL) == ssize_t(statusRequest.size())) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, size_t(got));
    }
    ::close(fd);
    return answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && answer.find("</Info>") != std::string::npos;
}

// Runs `work` on a thread of its own while this thread serves the event
// loop; `sample` (when given) runs on the loop every 200 ms meanwhile.
void runBesideTheLoop(const std::function<void()>& work, const std::function<void()>& sample = {})
{
    QEventLoop loop;
    QTimer sampler;
    if (sample) {
        QObject::connect(&sampler, &QTimer::timeout, &loop, sample);
        sampler.start(200);
    }
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

double requestsPerSecond(quint16 port)
{
    const int warmUp = 50;
    const int count = 3000;
    int failures = 0;
    double seconds = 0;
    runBesideTheLoop([&] {
        for (int i = 0; i < warmUp; ++i)
            askOnce(port, 10000);
        const auto start = Clock::now();
        for (int i = 0; i < count; ++i)
            failures += askOnce(port, 10000) ? 0 : 1;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    });
    if (failures > 0)
        qWarning("bench_api: %d of %d sequential requests failed", failures, count);
    return seconds > 0 ? (count - failures) / seconds : 0.0;
}

double p99Milliseconds(quint16 port)
{
    const int clients = 20;
    const int perClient = 150;
    std::vector<std::vector<double>> times(clients);
    std::atomic_int failures{0};
    runBesideTheLoop([&] {
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            threads.emplace_back([&, c] {
                for (int i = 0; i < perClient; ++i) {
                    const auto start = Clock::now();
                    if (!askOnce(port, 10000))
                        ++failures;
                    times[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    });
    std::vector<double> all;
    for (const auto& list : times)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    if (failures > 0)
        qWarning("bench_api: %d of %zu concurrent requests failed", failures.load(), all.size());
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(double(all.size()) * 0.99))];
}

// Connections that dribble a request one byte at a time, every 10 s, and
// come back whenever the server closes them.
class SlowClients
{
public:
    SlowClients(quint16 port, int count)
        : m_port(port)
        , m_slots(size_t(count))
    {
    }

    ~SlowClients()
    {
        for (Slot& slot : m_slots)
            if (slot.fd >= 0)
                ::close(slot.fd);
    }

    void run(const std::atomic_bool& stop)
    {
        while (!stop) {
            openMissing();
            pollOnce();
            dribble();
        }
    }

    int reconnects() const { return m_reconnects; }

private:
    struct Slot
    {
        int fd = -1;
        bool connecting = false;
        Clock::time_point lastByte;
        size_t sent = 0;
    };

    void openMissing()
    {
        for (Slot& slot : m_slots) {
            if (slot.fd >= 0)
                continue;
            slot.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (slot.fd < 0)
                continue;
            const sockaddr_in address = loopback(m_port);
            const int result = ::connect(slot.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            slot.connecting = result != 0 && errno == EINPROGRESS;
            slot.sent = 0;
            if (result != 0 && !slot.connecting)
                drop(slot);
            else if (!slot.connecting)
                sendByte(slot);
            ++m_reconnects;
        }
    }

    void pollOnce()
    {
        std::vector<pollfd> fds;
        std::vector<Slot*> owners;
        for (Slot& slot : m_slots) {
            if (slot.fd < 0)
                continue;
            fds.push_back({slot.fd, short(POLLIN | (slot.connecting ? POLLOUT : 0)), 0});
            owners.push_back(&slot);
        }
        if (::poll(fds.data(), nfds_t(fds.size()), 100) <= 0)
            return;
        for (size_t i = 0; i < fds.size(); ++i) {
            Slot& slot = *owners[i];
            const short events = fds[i].revents;
            if (events & (POLLERR | POLLHUP | POLLIN)) {
                char byte;
                if (!(events & POLLIN) || ::recv(slot.fd, &byte, 1, MSG_DONTWAIT) <= 0) {
                    drop(slot);
                    continue;
                }
            }
            if (slot.connecting && (events & POLLOUT)) {
                slot.connecting = false;
                sendByte(slot);
            }
        }
    }

    void dribble()
    {
        const auto now = Clock::now();
        for (Slot& slot : m_slots)
            if (slot.fd >= 0 && !slot.connecting && now - slot.lastByte >= std::chrono::seconds(10))
                sendByte(slot);
    }

    void sendByte(Slot& slot)
    {
        const char byte = statusRequest[slot.sent % statusRequest.size()];
        if (::send(slot.fd, &byte, 1, MSG_NOSIGNAL) != 1) {
            drop(slot);
            return;
        }
        ++slot.sent;
        slot.lastByte = Clock::now();
    }

    static void drop(Slot& slot)
    {
        ::close(slot.fd);
        slot.fd = -1;
        slot.connecting = false;
    }

    quint16 m_port;
    std::vector<Slot> m_slots;
    int m_reconnects = 0;
};

int slowlorisOk(quint16 port, double seconds)
{
    const double baseline = residentMegabytes();
    double highest = baseline;
    int asked = 0;
    int answered = 0;
    int reconnects = 0;
    runBesideTheLoop(
        [&] {
            std::atomic_bool stop{false};
            SlowClients slow(port, 500);
            std::thread attack([&] { slow.run(stop); });
            std::this_thread::sleep_for(std::chrono::seconds(2));  // let them pile up
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            while (Clock::now() < end) {
                ++asked;
                answered += askOnce(port, 10000) ? 1 : 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            stop = true;
            attack.join();
            reconnects = slow.reconnects();
        },
        [&] { highest = std::max(highest, residentMegabytes()); });
    const double growth = highest - baseline;
    qInfo("bench_api: slow connections: %d of %d normal requests answered, %d slow connects, RSS +%.1f MB",
          answered, asked, reconnects, growth);
    return answered == asked && asked > 0 && growth <= 10.0 ? 1 : 0;
}

// Status reads five times a second from a remote control, while the whole
// station streams on a busy machine.
double statusP99WhileStreaming(double seconds)
{
    constexpr int listenerCount = 10;
    BenchStation station;
    const int tracks = int(seconds / 30.0) + 3;
    if (!station.start(TestEnvironment::makeFolder(QStringLiteral("bench-status")), tracks, 30.0, listenerCount))
        return -1.0;
    std::vector<std::unique_ptr<ThreadedStreamListener>> listeners;
    for (int i = 0; i < listenerCount; ++i)
        listeners.push_back(std::make_unique<ThreadedStreamListener>(station.serverPort()));
    QEventLoop settle;
    QTimer::singleShot(3000, &settle, &QEventLoop::quit);
    settle.exec();
    if (station.serverListeners() != listenerCount)
        return -1.0;

    BusyMachine busy;
    ThreadedStatusReader remote(station.apiPort(), QString::fromLatin1(BenchStation::apiPassword), 5);
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    remote.stop();

    const QList<ThreadedStatusReader::Reading> readings = remote.readings();
    std::vector<double> times;
    int unanswered = 0;
    for (const ThreadedStatusReader::Reading& reading : readings) {
        times.push_back(double(reading.tookMs));
        unanswered += reading.answered ? 0 : 1;
    }
    std::sort(times.begin(), times.end());
    int dropped = listenerCount - station.serverListeners() + (station.isStreaming() ? 0 : 1);
    for (const auto& listener : listeners)
        dropped += listener->wasClosed() ? 1 : 0;
    qInfo("bench_api: %zu status reads with %d busy processes, %d unanswered, slowest %.0f ms; %d of the stream "
          "audience dropped",
          times.size(), busy.processes(), unanswered, times.empty() ? 0.0 : times.back(), dropped);
    if (times.empty() || unanswered > 0)
        return -1.0;
    return times[std::min(times.size() - 1, size_t(double(times.size()) * 0.99))];
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QApplication app(argc, argv);
    ProductIdentity::apply();
    MusicLibrary::initialize();
    const int at = app.arguments().indexOf(QStringLiteral("--seconds"));
    const double seconds = at > 0 ? app.arguments().value(at + 1).toDouble() : 30.0;
    const int statusAt = app.arguments().indexOf(QStringLiteral("--status-seconds"));
    const double statusSeconds = statusAt > 0 ? app.arguments().value(statusAt + 1).toDouble() : 600.0;

    QSettings settings;
    settings.setValue("api/enabled", true);
    settings.setValue("api/port", 0);
    settings.setValue("api/localhostOnly", true);
    settings.setValue("api/https", false);
    settings.setValue(RemoteApi::passwordKey, "bench-pass");
    settings.sync();

    RemoteApi api;
    // Filled as the main window fills it.
    QObject::connect(&api, &RemoteApi::playbackInfoRequested, &api, [](PlaybackInfo* info) {
        info->state = QStringLiteral("playing");
        info->title = QStringLiteral("Bench Title");
        info->artist = QStringLiteral("Bench Artist");
        info->positionMs = 12345;
        info->durationMs = 215000;
        info->playlistCount = 40;
        info->currentIndex = 7;
    });
    if (!api.start()) {
        qCritical("bench_api: the API did not start");
        return 1;
    }

    printFigure("api_requests_per_s", requestsPerSecond(api.port()), "req/s", 0);
    printFigure("api_p99_ms", p99Milliseconds(api.port()), "ms", 2);
    printFigure("api_slowloris_ok", slowlorisOk(api.port(), seconds), "bool", 0);
    api.stop();
    printFigure("api_status_p99_ms_while_streaming", statusP99WhileStreaming(statusSeconds), "ms", 1);
    return 0;
}
