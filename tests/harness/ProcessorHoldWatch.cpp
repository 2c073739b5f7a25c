#include "ProcessorHoldWatch.h"

#include "TimedMonitor.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QHash>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
// How often the program's threads are looked for while a watched one is
// held up.
constexpr qint64 findWhileHeldEveryMs = 50;
// Above the program's and the sound server's own real-time threads.
constexpr int watchPriority = 10;
constexpr size_t keptHolds = 256;
// The looks a trace keeps (OV_TEST_DRY_TRACE): 40 s of them, and the
// threads each keeps.
constexpr size_t tracedLooksKept = 8192;
constexpr int tracedThreadsPerLook = 8;

bool tracing()
{
    static const bool on = !qEnvironmentVariableIsEmpty("OV_TEST_DRY_TRACE");
    return on;
}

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

bool readTaskFile(pid_t pid, pid_t tid, const char* name, char* buffer, size_t size)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d/%s", pid, tid, name);
    return readSmallFile(path, buffer, size);
}

QByteArray threadName(pid_t pid, pid_t tid)
{
    char name[64];
    if (!readTaskFile(pid, tid, "comm", name, sizeof name))
        return {};
    return QByteArray(name).trimmed();
}

// The threads of process `pid`.
std::vector<pid_t> threadsOf(pid_t pid)
{
    std::vector<pid_t> threads;
    char folderPath[48];
    std::snprintf(folderPath, sizeof folderPath, "/proc/%d/task", pid);
    DIR* folder = ::opendir(folderPath);
    if (!folder)
        return threads;
    while (const dirent* entry = ::readdir(folder)) {
        const pid_t tid = pid_t(std::atoi(entry->d_name));
        if (tid > 0)
            threads.push_back(tid);
    }
    ::closedir(folder);
    return threads;
}

// The processes that thread `tid` of `pid` started.
std::vector<pid_t> childrenOf(pid_t pid, pid_t tid)
{
    std::vector<pid_t> children;
    char text[4096];
    if (!readTaskFile(pid, tid, "children", text, sizeof text))
        return children;
    for (char* at = text; *at;) {
        char* end = nullptr;
        const long child = std::strtol(at, &end, 10);
        if (end == at)
            break;
        if (child > 0)
            children.push_back(pid_t(child));
        at = end;
    }
    return children;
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
    // The probes first: the watch tells its own threads from the program's.
    Watcher()
    {
        startProbes();
        m_thread = std::thread([this] { run(); });
    }

    ~Watcher() { stop(); }

    // Ends the watch; the watched files are closed.
    void stop()
    {
        if (m_stop.exchange(true))
            return;
        m_thread.join();
        for (std::thread& probe : m_probes)
            probe.join();
        for (Watched& watched : m_watched)
            closeFiles(watched);
    }

    std::vector<Span> spansBetween(qint64 fromMs, qint64 toMs) const
    {
        std::vector<Span> spans;
        const std::lock_guard lock(m_mutex);
        const auto clipped = [&](Span span) {
            span.startMs = std::max(span.startMs, fromMs);
            span.endMs = std::min(span.endMs, toMs);
            span.programRanMs = std::min(span.programRanMs, span.endMs - span.startMs);
            if (span.endMs > span.startMs)
                spans.push_back(span);
        };
        for (const Span& kept : m_kept)
            clipped(kept);
        for (const Watched& watched : m_watched) {
            if (watched.heldSinceMs >= 0)
                clipped({watched.heldSinceMs, watched.lastLookMs, watched.label, msOf(watched.programRanNs)});
        }
        return spans;
    }

    void lookForThreadsNow() { m_lookForThreads = true; }

    bool isWatching(qint64 threadId) const
    {
        const std::lock_guard lock(m_mutex);
        return std::any_of(m_watched.begin(), m_watched.end(),
                           [&](const Watched& watched) { return watched.tid == threadId; });
    }

    QStringList tracedLooks(qint64 fromMs, qint64 toMs) const
    {
        QStringList lines;
        const std::lock_guard lock(m_mutex);
        qint64 lastUs = -1;
        for (size_t i = 0; i < m_trace.size(); ++i) {
            const TracedLook& look = m_trace[(m_traceNext + i) % m_trace.size()];
            if (look.atUs == 0 || look.atUs / 1000 < fromMs || look.atUs / 1000 > toMs) {
                lastUs = look.atUs;
                continue;
            }
            QString line = QStringLiteral("%1 look +%2")
                               .arg(double(look.atUs) / 1000.0, 0, 'f', 1)
                               .arg(lastUs > 0 ? double(look.atUs - lastUs) / 1000.0 : 0.0, 0, 'f', 1);
            for (int t = 0; t < look.count; ++t) {
                const TracedThread& thread = look.threads[t];
                line += QStringLiteral(" | %1 %2 cpu%3 ran+%4")
                            .arg(m_traceLabels.value(thread.tid, QStringLiteral("?")))
                            .arg(QLatin1Char(thread.state))
                            .arg(thread.processor)
                            .arg(thread.ranSinceUs);
            }
            lines << line;
            lastUs = look.atUs;
        }
        for (const TracedStall& stall : m_traceStalls) {
            if (stall.toMs >= fromMs && stall.fromMs <= toMs)
                lines << QStringLiteral("%1 processor %2 held up for %3 ms (its probe woke that late, %4 ms of it "
                                        "waiting on the run queue)")
                             .arg(double(stall.fromMs), 0, 'f', 1)
                             .arg(stall.processor)
                             .arg(stall.toMs - stall.fromMs)
                             .arg(stall.queuedMs);
        }
        return lines;
    }

private:
    // What a task's stat says of its scheduling: its state, the processor
    // it runs or waits on, and its real-time priority (0 for none).
    struct TaskState
    {
        char state = '?';
        int processor = -1;
        int realTimePriority = 0;
    };

    // The fields after the name (which may hold anything but ends at the
    // last ')'): the state is the 3rd field of stat, the processor the 39th
    // and the real-time priority the 40th.
    static bool parseStat(const char* text, TaskState* parsed)
    {
        const char* at = std::strrchr(text, ')');
        if (!at || at[1] != ' ')
            return false;
        at += 2;
        parsed->state = *at;
        for (int field = 3; field < 39; ++field) {
            at = std::strchr(at, ' ');
            if (!at)
                return false;
            ++at;
        }
        char* rest = nullptr;
        parsed->processor = int(std::strtol(at, &rest, 10));
        parsed->realTimePriority = int(std::strtol(rest, nullptr, 10));
        return rest != at;
    }

    // A watched thread as one look of the trace saw it.
    struct TracedThread
    {
        pid_t tid = 0;
        char state = '?';
        int processor = -1;
        qint64 ranSinceUs = 0;
    };
    struct TracedLook
    {
        qint64 atUs = 0;
        int count = 0;
        TracedThread threads[tracedThreadsPerLook];
    };

    struct Watched
    {
        pid_t pid = 0;
        pid_t tid = 0;
        QString label;
        unsigned long long ranNs = 0;
        qint64 heldSinceMs = -1;  // ready to run with nothing run since then
        unsigned long long waitedNsWhenHeld = 0;
        qint64 lastLookMs = -1;
        // Where it waits, as the last look saw it.
        TaskState state;
        // What the program's own threads ran while it was held (see the
        // header), so far.
        unsigned long long programRanNs = 0;
        // Its schedstat and stat, kept open and read again at each look.
        int runFile = -1;
        int stateFile = -1;
        // The latest looks at it. A stall is told to the watch once it is
        // over, at most a few looks later.
        static constexpr int seenKept = 64;
        ThreadLook seen[seenKept];
        int seenNext = 0;

        void noteSeen(qint64 atMs, const TaskState& state, bool ran)
        {
            seen[seenNext] = {atMs, state.processor, state.state == 'S' || state.state == 'D', ran};
            seenNext = (seenNext + 1) % seenKept;
        }
    };

    // A thread of the program, whose run time is looked at while a watched
    // thread is held. Its files are opened at each look: there may be many,
    // and a test may have lowered the number of files a process may open.
    struct ProgramThread
    {
        pid_t pid = 0;
        pid_t tid = 0;
        unsigned long long ranNs = 0;
        bool lookedAt = false;  // ranNs is what it had run then
    };

    static qint64 msOf(unsigned long long ns) { return qint64(ns / 1000000); }

    void run()
    {
        m_ownTid = pid_t(::gettid());
        sched_param param{};
        param.sched_priority = watchPriority;
        m_looksAtRealTime = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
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
        std::vector<ProgramThread> program = programThreads();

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
        takeProgramThreads(std::move(program));
    }

    std::vector<ProgramThread> programThreads() const
    {
        std::vector<ProgramThread> program;
        addProgramThreads(::getpid(), &program, 0);
        return program;
    }

    // The program's threads as found now, with what was known of those
    // already looked at.
    void takeProgramThreads(std::vector<ProgramThread> program)
    {
        for (ProgramThread& fresh : program) {
            const auto known = std::find_if(m_program.begin(), m_program.end(), [&](const ProgramThread& thread) {
                return thread.tid == fresh.tid && thread.pid == fresh.pid;
            });
            if (known != m_program.end())
                fresh = *known;
        }
        m_program = std::move(program);
    }

    template<typename Label>
    static void addThreads(pid_t pid, std::vector<Watched>* into, Label label)
    {
        for (const pid_t tid : threadsOf(pid)) {
            const QString text = label(tid, threadName(pid, tid));
            if (!text.isEmpty())
                into->push_back({pid, tid, text});
        }
    }

    // The threads of process `pid` and of the processes it started, and
    // theirs, but for the watch's own thread and the sound server's
    // process.
    void addProgramThreads(pid_t pid, std::vector<ProgramThread>* into, int depth) const
    {
        constexpr int deepest = 8;
        for (const pid_t tid : threadsOf(pid)) {
            if (!isOwnThread(tid))
                into->push_back({pid, tid});
            if (depth >= deepest)
                continue;
            for (const pid_t child : childrenOf(pid, tid)) {
                if (child != m_server)
                    addProgramThreads(child, into, depth + 1);
            }
        }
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
        bool anyHeld = false;
        TracedLook* traced = startTracedLook();
        for (Watched& watched : m_watched) {
            char text[512];
            if (watched.runFile < 0 || !readAgain(watched.runFile, text, sizeof text))
                continue;
            char* rest = nullptr;
            const unsigned long long ranNs = std::strtoull(text, &rest, 10);
            const unsigned long long waitedNs = std::strtoull(rest, nullptr, 10);
            bool ready = false;
            if (watched.stateFile >= 0 && readAgain(watched.stateFile, text, sizeof text)
                && parseStat(text, &watched.state)) {
                ready = ranNs == watched.ranNs && watched.state.state == 'R';
            }
            watched.noteSeen(now, watched.state, ranNs != watched.ranNs);
            if (traced)
                trace(traced, watched, ranNs);
            // Counted from the first look that found it held to the last
            // one: it may have woken just before the one and run just
            // after the other, so a hold-up is never made longer than it was.
            if (ready && watched.lastLookMs >= 0) {
                if (watched.heldSinceMs < 0) {
                    watched.heldSinceMs = now;
                    watched.waitedNsWhenHeld = waitedNs;
                    watched.programRanNs = 0;
                }
                anyHeld = true;
            } else if (watched.heldSinceMs >= 0) {
                const qint64 waitedMs = msOf(waitedNs - watched.waitedNsWhenHeld);
                const qint64 lengthMs = std::min(watched.lastLookMs - watched.heldSinceMs, waitedMs);
                keep({watched.lastLookMs - lengthMs, watched.lastLookMs, watched.label,
                      std::min(msOf(watched.programRanNs), lengthMs)});
                watched.heldSinceMs = -1;
            }
            watched.ranNs = ranNs;
            watched.lastLookMs = now;
        }
        takeStalls();
        if (anyHeld) {
            lookForProgramThreadsWhileHeld(now);
            countWhatTheProgramRan(now);
        } else {
            m_programLookedAtMs = -1;
        }
    }

    // One probe per processor this program may run on: a thread bound to
    // it that sleeps lookEvery at a time, above every thread of the
    // programs and the sound servers, and notes each time it woke late on
    // that processor by shortestKeptMs or more: the processor ran nothing
    // else of theirs meanwhile either. Each wake-up costs it a read of its
    // own schedstat, for the trace: how much of the lateness it waited on
    // the run queue (its timer fired, but the processor did not switch to
    // it), the rest its timer fired late.
    void startProbes()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
            return;
        m_probeCount = CPU_COUNT(&allowed);
        m_probeTids = std::make_unique<std::atomic<pid_t>[]>(size_t(m_probeCount));
        int index = 0;
        for (int processor = 0; processor < CPU_SETSIZE && index < m_probeCount; ++processor) {
            if (CPU_ISSET(processor, &allowed)) {
                m_probes.emplace_back([this, processor, index] { probe(processor, index); });
                ++index;
            }
        }
    }

    // The watch's own threads: its looks and its probes.
    bool isOwnThread(pid_t tid) const
    {
        if (tid == m_ownTid)
            return true;
        for (int index = 0; index < m_probeCount; ++index) {
            if (m_probeTids[size_t(index)].load(std::memory_order_relaxed) == tid)
                return true;
        }
        return false;
    }

    static unsigned long long queuedNs(int schedstat)
    {
        char text[128];
        if (schedstat < 0 || !readAgain(schedstat, text, sizeof text))
            return 0;
        char* rest = nullptr;
        std::strtoull(text, &rest, 10);
        return std::strtoull(rest, nullptr, 10);
    }

    void probe(int processor, int index)
    {
        m_probeTids[size_t(index)] = pid_t(::gettid());
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(processor, &only);
        if (::pthread_setaffinity_np(::pthread_self(), sizeof only, &only) != 0)
            return;
        sched_param param{};
        param.sched_priority = watchPriority;
        ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
        const int schedstat = openTaskFile(::getpid(), pid_t(::gettid()), "schedstat");
        using namespace std::chrono;
        auto due = steady_clock::now();
        // What it had waited on the run queue as it last went to sleep.
        unsigned long long queuedBefore = queuedNs(schedstat);
        while (!m_stop) {
            due += lookEvery;
            std::this_thread::sleep_until(due);
            const auto woke = steady_clock::now();
            const unsigned long long queued = queuedNs(schedstat);
            const qint64 lateMs = duration_cast<milliseconds>(woke - due).count();
            const qint64 queuedMs = qint64((queued - queuedBefore) / 1000000);
            queuedBefore = queued;
            if (lateMs >= shortestKeptMs) {
                const qint64 dueMs = duration_cast<milliseconds>(due.time_since_epoch()).count();
                const std::lock_guard lock(m_mutex);
                m_stalls.push_back({processor, dueMs, dueMs + lateMs});
                if (tracing())
                    m_traceStalls.push_back({processor, dueMs, dueMs + lateMs, queuedMs});
            }
            if (woke - due > lookEvery)
                due = woke;
        }
        if (schedstat >= 0)
            ::close(schedstat);
    }

    // A processor stall ends the waits of the watched threads that slept on
    // that processor through all of it (their timers are kept there): each
    // was held as long, as surely as one ready to run and given no
    // processor. So may the sound server's threads asleep elsewhere, when
    // the watch itself was kept from looking through the stall
    // (heldUnseenBy); a watch that did not get its real-time priority may
    // stop looking for reasons of its own, and counts none of those.
    // Under the lock.
    void takeStalls()
    {
        for (const Stall& stall : m_stalls) {
            for (Watched& watched : m_watched) {
                if (heldBy(stall, watched.seen))
                    keep({stall.fromMs, stall.toMs, watched.label + QStringLiteral(" (asleep on a processor held up)"),
                          0});
                else if (m_looksAtRealTime && isSoundServerThread(watched) && heldUnseenBy(stall, watched.seen))
                    keep({stall.fromMs, stall.toMs,
                          watched.label + QStringLiteral(" (asleep, perhaps woken unseen onto a processor held up)"),
                          0});
            }
        }
        m_stalls.clear();
        if (m_traceStalls.size() > keptHolds)
            m_traceStalls.erase(m_traceStalls.begin());
    }

    bool isSoundServerThread(const Watched& watched) const { return watched.pid == m_server; }

    // The next look of the trace, or none when the watch does not trace.
    TracedLook* startTracedLook()
    {
        if (!tracing())
            return nullptr;
        if (m_trace.empty())
            m_trace.resize(tracedLooksKept);
        TracedLook& look = m_trace[m_traceNext];
        m_traceNext = (m_traceNext + 1) % m_trace.size();
        look = {};
        using namespace std::chrono;
        look.atUs = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
        return &look;
    }

    void trace(TracedLook* look, Watched& watched, unsigned long long ranNs)
    {
        if (look->count >= tracedThreadsPerLook)
            return;
        TracedThread& thread = look->threads[look->count++];
        thread.tid = watched.tid;
        thread.state = watched.state.state;
        thread.processor = watched.state.processor;
        thread.ranSinceUs = watched.lastLookMs >= 0 ? qint64((ranNs - watched.ranNs) / 1000) : 0;
        if (!m_traceLabels.contains(watched.tid))
            m_traceLabels.insert(watched.tid, watched.label);
    }

    // The program's threads are looked for anew while a hold-up lasts, at
    // most every findWhileHeldEveryMs: a process it has just started may be
    // what holds the watched thread up, and the thread that started it may
    // itself be kept waiting (behind that very process) before it can say
    // so.
    void lookForProgramThreadsWhileHeld(qint64 now)
    {
        if (now - m_programFoundMs < findWhileHeldEveryMs)
            return;
        takeProgramThreads(programThreads());
        m_programFoundMs = now;
    }

    // The run time of the program's threads since the last look, counted
    // for each watched thread held since then where they could have kept
    // it waiting: on its processor, or at a real-time priority at or above
    // its own.
    void countWhatTheProgramRan(qint64 now)
    {
        const bool countFromLastLook = m_programLookedAtMs >= 0;
        for (ProgramThread& thread : m_program) {
            char text[512];
            if (!readTaskFile(thread.pid, thread.tid, "schedstat", text, sizeof text))
                continue;
            const unsigned long long ranNs = std::strtoull(text, nullptr, 10);
            const bool counted = countFromLastLook && thread.lookedAt;
            const unsigned long long ranSinceNs = ranNs > thread.ranNs ? ranNs - thread.ranNs : 0;
            thread.ranNs = ranNs;
            thread.lookedAt = true;
            TaskState state;
            if (!counted || ranSinceNs == 0 || !readTaskFile(thread.pid, thread.tid, "stat", text, sizeof text)
                || !parseStat(text, &state))
                continue;
            for (Watched& watched : m_watched) {
                if (watched.heldSinceMs < 0 || watched.heldSinceMs >= now)
                    continue;
                const bool sameProcessor = state.processor == watched.state.processor;
                const bool atOrAbove = watched.state.realTimePriority > 0
                                       && state.realTimePriority >= watched.state.realTimePriority;
                if (sameProcessor || atOrAbove)
                    watched.programRanNs += ranSinceNs;
            }
        }
        m_programLookedAtMs = now;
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
    std::vector<Stall> m_stalls;       // told by the probes, not yet taken
    // A stall as the trace keeps it.
    struct TracedStall
    {
        int processor = -1;
        qint64 fromMs = 0;
        qint64 toMs = 0;
        qint64 queuedMs = 0;
    };
    std::vector<TracedStall> m_traceStalls;  // the latest, when tracing
    std::vector<std::thread> m_probes;
    int m_probeCount = 0;
    std::unique_ptr<std::atomic<pid_t>[]> m_probeTids;  // each probe's, once it runs
    std::vector<TracedLook> m_trace;  // a ring, when tracing
    size_t m_traceNext = 0;
    QHash<pid_t, QString> m_traceLabels;
    std::vector<Span> m_kept;
    // The watch thread's own.
    std::vector<ProgramThread> m_program;
    qint64 m_programLookedAtMs = -1;  // -1: not at the last look
    qint64 m_programFoundMs = 0;
    pid_t m_ownTid = 0;
    bool m_looksAtRealTime = false;  // the watch thread got its real-time priority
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

std::vector<ProcessorHoldWatch::Hold> ProcessorHoldWatch::runsOf(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.startMs < b.startMs; });
    std::vector<Hold> runs;
    for (const Span& span : spans) {
        if (runs.empty() || span.startMs > runs.back().endMs + maxGapMs)
            runs.push_back({0, {}, span.startMs, span.startMs, 0});
        Hold& run = runs.back();
        run.lengthMs += std::max<qint64>(0, span.endMs - std::max(span.startMs, run.endMs));
        run.endMs = std::max(run.endMs, span.endMs);
        run.programRanMs += span.programRanMs;
        if (!run.threads.contains(span.thread))
            run.threads << span.thread;
    }
    return runs;
}

ProcessorHoldWatch::Hold ProcessorHoldWatch::longestRun(std::vector<Span> spans)
{
    Hold longest;
    for (const Hold& run : runsOf(std::move(spans))) {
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
    return longestRun(spansBetween(fromMs, toMs));
}

std::vector<ProcessorHoldWatch::Span> ProcessorHoldWatch::spansBetween(qint64 fromMs, qint64 toMs) const
{
    return m_watcher->spansBetween(fromMs, toMs);
}

namespace {

// The latest of `looks` at or before `atMs`, or none.
const ProcessorHoldWatch::ThreadLook* lastLookBefore(qint64 atMs, std::span<const ProcessorHoldWatch::ThreadLook> looks)
{
    const ProcessorHoldWatch::ThreadLook* before = nullptr;
    for (const ProcessorHoldWatch::ThreadLook& look : looks) {
        if (look.atMs >= 0 && look.atMs <= atMs && (!before || look.atMs > before->atMs))
            before = &look;
    }
    return before;
}

}  // namespace

bool ProcessorHoldWatch::heldBy(const Stall& stall, std::span<const ThreadLook> looks)
{
    const ThreadLook* before = lastLookBefore(stall.fromMs, looks);
    if (!before || !before->asleep || before->processor != stall.processor)
        return false;
    const qint64 withinFromMs = stall.fromMs + lookEvery.count();
    const qint64 withinToMs = stall.toMs - lookEvery.count();
    return std::none_of(looks.begin(), looks.end(), [&](const ThreadLook& look) {
        return look.ran && look.atMs >= withinFromMs && look.atMs <= withinToMs;
    });
}

bool ProcessorHoldWatch::heldUnseenBy(const Stall& stall, std::span<const ThreadLook> looks)
{
    const ThreadLook* before = lastLookBefore(stall.fromMs, looks);
    // The watch's last look came just before the stall: it stopped looking
    // as the processor stopped, not long before for a reason of its own.
    const qint64 stoppedWithinMs = 2 * lookEvery.count();
    if (!before || !before->asleep || before->processor == stall.processor
        || before->atMs < stall.fromMs - stoppedWithinMs)
        return false;
    const qint64 blindToMs = stall.toMs - lookEvery.count();
    return std::none_of(looks.begin(), looks.end(), [&](const ThreadLook& look) {
        return look.atMs > before->atMs && look.atMs < blindToMs;
    });
}

bool ProcessorHoldWatch::isTracing()
{
    return tracing();
}

QStringList ProcessorHoldWatch::tracedLooks(qint64 fromMs, qint64 toMs) const
{
    return m_watcher->tracedLooks(fromMs, toMs);
}

void ProcessorHoldWatch::lookForThreadsNow()
{
    m_watcher->lookForThreadsNow();
}

bool ProcessorHoldWatch::isWatching(qint64 threadId) const
{
    return m_watcher->isWatching(threadId);
}
