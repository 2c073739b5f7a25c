#include "ProcessorHoldWatch.h"

#include "TimedMonitor.h"

#include <QByteArray>
#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// How often the watched threads are looked at, and the shortest hold-up
// kept: a thread on a busy machine waits some milliseconds for its turn as
// a rule. What counts is hold-ups of tens of milliseconds.
constexpr auto lookEvery = std::chrono::milliseconds(5);
constexpr qint64 shortestKeptMs = 20;
// How often the watched threads are looked for anew: the server may be
// restarted by a test, and the program's threads come and go with it.
constexpr qint64 findEveryMs = 500;
// Above the program's and the sound server's own real-time threads.
constexpr int watchPriority = 10;
constexpr size_t keptHolds = 256;

// A small file, read whole.
bool readSmallFile(const char* path, char* buffer, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t read = ::read(fd, buffer, size - 1);
    ::close(fd);
    if (read <= 0)
        return false;
    buffer[read] = '\0';
    return true;
}

// Reads a /proc file kept open from its start again.
bool readAgain(int fd, char* buffer, size_t size)
{
    const ssize_t read = ::pread(fd, buffer, size - 1, 0);
    if (read <= 0)
        return false;
    buffer[read] = '\0';
    return true;
}

int openTaskFile(pid_t pid, pid_t tid, const char* name)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/%s", pid, tid, name);
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

// The process that answers on the sound server's socket `server`
// ("unix:<path>", as in PULSE_SERVER), or 0.
pid_t soundServerProcess(const QByteArray& server)
{
    if (!server.startsWith("unix:"))
        return 0;
    const QByteArray path = server.mid(5);
    sockaddr_un address{};
    if (path.isEmpty() || size_t(path.size()) >= sizeof(address.sun_path))
        return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return 0;
    pid_t pid = 0;
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
            pid = credentials.pid;
    }
    ::close(socket);
    return pid;
}

QByteArray threadName(pid_t pid, pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/comm", pid, tid);
    char name[64];
    if (!readSmallFile(path, name, sizeof name))
        return {};
    return QByteArray(name).trimmed();
}

// What the watch calls the threads on the air's way, by their names; empty
// for the others.
QString serverThreadLabel(bool mainThread, const QByteArray& name)
{
    if (mainThread)
        return QStringLiteral("the sound server's main thread");
    if (name == "null-sink")
        return QStringLiteral("the sound server's null output thread");
    return {};
}

QString ownThreadLabel(const QByteArray& name)
{
    if (name == "AudioAir")
        return QStringLiteral("the air thread");
    if (name == "PulseClientLoop")
        return QStringLiteral("the program's sound-server client loop");
    return {};
}

}  // namespace

class ProcessorHoldWatch::Watcher
{
public:
    Watcher() : m_thread([this] { run(); }) {}

    ~Watcher() { stop(); }

    // Ends the watch; the watched files are closed.
    void stop()
    {
        if (m_stop.exchange(true))
            return;
        m_thread.join();
        for (Watched& watched : m_watched)
            closeFiles(watched);
    }

    Hold longestBetween(qint64 fromMs, qint64 toMs) const
    {
        std::vector<Span> spans;
        {
            const std::lock_guard lock(m_mutex);
            const auto clipped = [&](qint64 startMs, qint64 endMs, const QString& thread) {
                startMs = std::max(startMs, fromMs);
                endMs = std::min(endMs, toMs);
                if (endMs > startMs)
                    spans.push_back({startMs, endMs, thread});
            };
            for (const Span& kept : m_kept)
                clipped(kept.startMs, kept.endMs, kept.thread);
            for (const Watched& watched : m_watched) {
                if (watched.heldSinceMs >= 0)
                    clipped(watched.heldSinceMs, watched.lastLookMs, watched.label);
            }
        }
        return longestRun(std::move(spans));
    }

    void lookForThreadsNow() { m_lookForThreads = true; }

    bool isWatching(const QString& thread) const
    {
        const std::lock_guard lock(m_mutex);
        return std::any_of(m_watched.begin(), m_watched.end(),
                           [&](const Watched& watched) { return watched.label == thread; });
    }

private:
    struct Watched
    {
        pid_t pid = 0;
        pid_t tid = 0;
        QString label;
        unsigned long long ranNs = 0;
        qint64 heldSinceMs = -1;  // ready to run with nothing run since then
        unsigned long long waitedNsWhenHeld = 0;
        qint64 lastLookMs = -1;
        // Its schedstat and stat, kept open and read again at each look.
        int runFile = -1;
        int stateFile = -1;
    };

    void run()
    {
        sched_param param{};
        param.sched_priority = watchPriority;
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
        qint64 foundMs = -findEveryMs;
        while (!m_stop) {
            const qint64 now = nowMs();
            if (now - foundMs >= findEveryMs || m_lookForThreads.exchange(false)) {
                findThreads();
                foundMs = now;
            }
            look(now);
            std::this_thread::sleep_for(lookEvery);
        }
    }

    // The server is asked for its process again only when it may have
    // changed - its process has gone, or the test points to another one -
    // as each question is a connection the server answers.
    void findThreads()
    {
        const QByteArray server = qgetenv("PULSE_SERVER");
        if (server != m_serverAddress || m_server <= 0 || ::kill(m_server, 0) != 0) {
            m_serverAddress = server;
            m_server = soundServerProcess(server);
        }
        std::vector<Watched> found;
        if (m_server > 0) {
            const pid_t main = m_server;
            addThreads(main, &found, [main](pid_t tid, const QByteArray& name) {
                return serverThreadLabel(tid == main, name);
            });
        }
        addThreads(::getpid(), &found, [](pid_t, const QByteArray& name) { return ownThreadLabel(name); });

        const std::lock_guard lock(m_mutex);
        for (Watched& fresh : found) {
            for (Watched& known : m_watched) {
                if (known.tid == fresh.tid && known.pid == fresh.pid) {
                    fresh = known;
                    known.runFile = known.stateFile = -1;
                    break;
                }
            }
            if (fresh.runFile < 0)
                fresh.runFile = openTaskFile(fresh.pid, fresh.tid, "schedstat");
            if (fresh.stateFile < 0)
                fresh.stateFile = openTaskFile(fresh.pid, fresh.tid, "stat");
        }
        for (Watched& gone : m_watched)
            closeFiles(gone);
        m_watched = std::move(found);
    }

    template<typename Label>
    static void addThreads(pid_t pid, std::vector<Watched>* into, Label label)
    {
        char folderPath[48];
        std::snprintf(folderPath, sizeof folderPath, "/proc/%d/task", pid);
        DIR* folder = ::opendir(folderPath);
        if (!folder)
            return;
        while (const dirent* entry = ::readdir(folder)) {
            const pid_t tid = pid_t(std::atoi(entry->d_name));
            if (tid <= 0)
                continue;
            const QString text = label(tid, threadName(pid, tid));
            if (!text.isEmpty())
                into->push_back({pid, tid, text});
        }
        ::closedir(folder);
    }

    static void closeFiles(Watched& watched)
    {
        for (int* fd : {&watched.runFile, &watched.stateFile}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    // A thread that is ready to run (state R) and has run nothing since the
    // last look is held up. What it ran is brought up to date at ticks and
    // switches only, so a thread running all along may look held for a
    // moment: a hold-up counts for no more than the kernel says the thread
    // waited meanwhile (schedstat's second figure, counted once it runs).
    void look(qint64 now)
    {
        const std::lock_guard lock(m_mutex);
        for (Watched& watched : m_watched) {
            char text[512];
            if (watched.runFile < 0 || !readAgain(watched.runFile, text, sizeof text))
                continue;
            char* rest = nullptr;
            const unsigned long long ranNs = std::strtoull(text, &rest, 10);
            const unsigned long long waitedNs = std::strtoull(rest, nullptr, 10);
            bool ready = false;
            if (ranNs == watched.ranNs && watched.stateFile >= 0 && readAgain(watched.stateFile, text, sizeof text)) {
                const char* afterName = std::strrchr(text, ')');
                ready = afterName && afterName[1] == ' ' && afterName[2] == 'R';
            }
            // Counted from the first look that found it held to the last
            // one: it may have woken just before the one and run just
            // after the other, so a hold-up is never made longer than it was.
            if (ready && watched.lastLookMs >= 0) {
                if (watched.heldSinceMs < 0) {
                    watched.heldSinceMs = now;
                    watched.waitedNsWhenHeld = waitedNs;
                }
            } else if (watched.heldSinceMs >= 0) {
                const qint64 waitedMs = qint64((waitedNs - watched.waitedNsWhenHeld) / 1000000);
                const qint64 lengthMs = std::min(watched.lastLookMs - watched.heldSinceMs, waitedMs);
                keep({watched.lastLookMs - lengthMs, watched.lastLookMs, watched.label});
                watched.heldSinceMs = -1;
            }
            watched.ranNs = ranNs;
            watched.lastLookMs = now;
        }
    }

    void keep(const Span& hold)
    {
        if (hold.endMs - hold.startMs < shortestKeptMs)
            return;
        if (m_kept.size() >= keptHolds)
            m_kept.erase(m_kept.begin());
        m_kept.push_back(hold);
    }

    mutable std::mutex m_mutex;
    std::vector<Watched> m_watched;
    std::vector<Span> m_kept;
    // The watch thread's own.
    QByteArray m_serverAddress;
    pid_t m_server = 0;
    std::atomic_bool m_lookForThreads{false};
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

ProcessorHoldWatch& ProcessorHoldWatch::shared()
{
    static ProcessorHoldWatch watch;
    return watch;
}

ProcessorHoldWatch::Hold ProcessorHoldWatch::longestRun(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.startMs < b.startMs; });
    Hold longest;
    Hold run;
    qint64 runEndMs = 0;
    for (const Span& span : spans) {
        if (run.threads.isEmpty() || span.startMs > runEndMs + maxGapMs) {
            run = {};
            runEndMs = span.startMs;
        }
        run.lengthMs += std::max<qint64>(0, span.endMs - std::max(span.startMs, runEndMs));
        runEndMs = std::max(runEndMs, span.endMs);
        if (!run.threads.contains(span.thread))
            run.threads << span.thread;
        if (run.lengthMs >= longest.lengthMs)
            longest = run;
    }
    return longest;
}

qint64 ProcessorHoldWatch::nowMs()
{
    return TimedMonitor::nowMs();
}

// The watch ends with the application object where there is one, before
// anything its thread uses goes at exit.
ProcessorHoldWatch::ProcessorHoldWatch() : m_watcher(new Watcher)
{
    qAddPostRoutine([] { shared().m_watcher->stop(); });
}

ProcessorHoldWatch::~ProcessorHoldWatch()
{
    delete m_watcher;
}

ProcessorHoldWatch::Hold ProcessorHoldWatch::longestBetween(qint64 fromMs, qint64 toMs) const
{
    return m_watcher->longestBetween(fromMs, toMs);
}

void ProcessorHoldWatch::lookForThreadsNow()
{
    m_watcher->lookForThreadsNow();
}

bool ProcessorHoldWatch::isWatching(const QString& thread) const
{
    return m_watcher->isWatching(thread);
}
