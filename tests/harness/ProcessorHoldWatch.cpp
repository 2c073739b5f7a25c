#include "ProcessorHoldWatch.h"

#include "TimedMonitor.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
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

bool readSmallFile(const char* path, char* buffer, size_t size)
{
    FILE* file = std::fopen(path, "re");
    if (!file)
        return false;
    const size_t read = std::fread(buffer, 1, size - 1, file);
    std::fclose(file);
    buffer[read] = '\0';
    return read > 0;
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

// The process that answers on the sound server's socket (PULSE_SERVER,
// "unix:<path>"), or 0.
pid_t soundServerProcess()
{
    const QByteArray server = qgetenv("PULSE_SERVER");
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

}  // namespace

class ProcessorHoldWatch::Watcher
{
public:
    Watcher() : m_thread([this] { run(); }) {}

    ~Watcher()
    {
        m_stop = true;
        m_thread.join();
        for (Watched& watched : m_watched)
            closeFiles(watched);
    }

    Hold longestSince(qint64 fromMs) const
    {
        std::vector<Span> spans;
        const std::lock_guard lock(m_mutex);
        for (const Kept& kept : m_kept) {
            if (kept.endMs >= fromMs)
                spans.push_back({kept.endMs - kept.lengthMs, kept.endMs, kept.thread});
        }
        for (const Watched& watched : m_watched) {
            if (watched.heldSinceMs >= 0 && watched.lastLookMs >= fromMs)
                spans.push_back({watched.heldSinceMs, watched.lastLookMs, watched.label});
        }
        return longestRun(std::move(spans));
    }

private:
    struct Watched
    {
        pid_t pid = 0;
        pid_t tid = 0;
        QString label;
        unsigned long long ranNs = 0;
        qint64 heldSinceMs = -1;  // ready to run with nothing run since then
        qint64 lastLookMs = -1;
        // Its schedstat and stat, kept open and read again at each look.
        int runFile = -1;
        int stateFile = -1;
    };
    struct Kept
    {
        qint64 endMs = 0;
        qint64 lengthMs = 0;
        QString thread;
    };

    void run()
    {
        sched_param param{};
        param.sched_priority = watchPriority;
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
        qint64 foundMs = -findEveryMs;
        while (!m_stop) {
            const qint64 now = nowMs();
            if (now - foundMs >= findEveryMs) {
                findThreads();
                foundMs = now;
            }
            look(now);
            std::this_thread::sleep_for(lookEvery);
        }
    }

    // The server is asked for its process once, and again only once that
    // process has gone: each question is a connection the server answers.
    void findThreads()
    {
        if (m_server <= 0 || ::kill(m_server, 0) != 0)
            m_server = soundServerProcess();
        std::vector<Watched> found;
        const pid_t server = m_server;
        if (server > 0)
            addThreads(server, &found, [server](pid_t tid, const QByteArray& name) {
                return tid == server ? QStringLiteral("the sound server's main thread")
                                     : QStringLiteral("the sound server's thread ") + QString::fromUtf8(name);
            });
        const pid_t self = ::getpid();
        addThreads(self, &found, [](pid_t, const QByteArray& name) -> QString {
            if (name == "AudioAir")
                return QStringLiteral("the air thread");
            if (name == "PulseClientLoop")
                return QStringLiteral("the program's sound-server client loop");
            return {};
        });
        const std::lock_guard lock(m_mutex);
        for (Watched& fresh : found) {
            for (Watched& known : m_watched) {
                if (known.tid == fresh.tid && known.pid == fresh.pid) {
                    fresh = known;
                    known.runFile = known.stateFile = -1;
                    break;
                }
            }
            if (fresh.runFile < 0) {
                fresh.runFile = openTaskFile(fresh.pid, fresh.tid, "schedstat");
                fresh.stateFile = openTaskFile(fresh.pid, fresh.tid, "stat");
            }
        }
        for (Watched& gone : m_watched)
            closeFiles(gone);
        m_watched = std::move(found);
    }

    static void closeFiles(Watched& watched)
    {
        for (int* fd : {&watched.runFile, &watched.stateFile}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    template<typename Label>
    static void addThreads(pid_t pid, std::vector<Watched>* into, Label label)
    {
        const QString folder = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& entry : QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const pid_t tid = pid_t(entry.toInt());
            const QString text = label(tid, threadName(pid, tid));
            if (tid > 0 && !text.isEmpty())
                into->push_back({pid, tid, text});
        }
    }

    // A thread that is ready to run (state R) and has run nothing since the
    // last look has been held up since then.
    void look(qint64 now)
    {
        const std::lock_guard lock(m_mutex);
        for (Watched& watched : m_watched) {
            char text[512];
            if (watched.runFile < 0 || !readAgain(watched.runFile, text, sizeof text))
                continue;
            const unsigned long long ranNs = std::strtoull(text, nullptr, 10);
            bool ready = false;
            if (ranNs == watched.ranNs) {
                if (watched.stateFile >= 0 && readAgain(watched.stateFile, text, sizeof text)) {
                    const char* afterName = std::strrchr(text, ')');
                    ready = afterName && afterName[1] == ' ' && afterName[2] == 'R';
                }
            }
            // Counted from the first look that found it held to the last
            // one: it may have woken just before the one and run just
            // after the other, so a hold-up is never made longer than it was.
            if (ready && watched.lastLookMs >= 0) {
                if (watched.heldSinceMs < 0)
                    watched.heldSinceMs = now;
            } else if (watched.heldSinceMs >= 0) {
                keep(watched.lastLookMs, watched.lastLookMs - watched.heldSinceMs, watched.label);
                watched.heldSinceMs = -1;
            }
            watched.ranNs = ranNs;
            watched.lastLookMs = now;
        }
    }

    void keep(qint64 endMs, qint64 lengthMs, const QString& thread)
    {
        if (lengthMs < shortestKeptMs)
            return;
        if (m_kept.size() >= keptHolds)
            m_kept.erase(m_kept.begin());
        m_kept.push_back({endMs, lengthMs, thread});
    }

    mutable std::mutex m_mutex;
    std::vector<Watched> m_watched;
    std::vector<Kept> m_kept;
    pid_t m_server = 0;  // the watch thread's own
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

ProcessorHoldWatch& ProcessorHoldWatch::shared()
{
    static ProcessorHoldWatch watch;
    return watch;
}

qint64 ProcessorHoldWatch::nowMs()
{
    return TimedMonitor::nowMs();
}

ProcessorHoldWatch::Hold ProcessorHoldWatch::longestRun(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.startMs < b.startMs; });
    Hold longest;
    Hold run;
    qint64 runEndMs = 0;
    bool inRun = false;
    for (const Span& span : spans) {
        if (!inRun || span.startMs > runEndMs + maxGapMs) {
            run = {};
            runEndMs = span.startMs;
            inRun = true;
        }
        run.lengthMs += std::max<qint64>(0, span.endMs - std::max(span.startMs, runEndMs));
        runEndMs = std::max(runEndMs, span.endMs);
        if (!run.thread.contains(span.thread))
            run.thread += (run.thread.isEmpty() ? QString() : QStringLiteral(" and ")) + span.thread;
        if (run.lengthMs >= longest.lengthMs)
            longest = run;
    }
    return longest;
}

ProcessorHoldWatch::ProcessorHoldWatch() : m_watcher(new Watcher) {}

ProcessorHoldWatch::~ProcessorHoldWatch()
{
    delete m_watcher;
}

ProcessorHoldWatch::Hold ProcessorHoldWatch::longestSince(qint64 fromMs) const
{
    return m_watcher->longestSince(fromMs);
}
