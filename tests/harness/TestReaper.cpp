#include "TestReaper.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TestReaper {

namespace {

constexpr char marksVariable[] = "OV_TEST_PROCESS_MARKS";
// The reaper's name in ps and top, and how reapers know one another.
constexpr char reaperName[] = "ov-test-reaper";
// How long the test's processes have to end when asked, and how long the
// reaper goes on killing what is left (a process that starts another while
// it ends).
constexpr int endGraceMs = 2000;
constexpr int killGraceMs = 2000;
constexpr int pollMs = 50;
// How often the runner is looked at where no process handle can be had.
constexpr int runnerPollMs = 100;
constexpr int maxWatched = 1024;

// A process by its id and its start time (clock ticks since boot): the two
// together never name another process, however soon the id is reused.
struct Identity
{
    pid_t pid = 0;
    unsigned long long started = 0;
};

// What /proc/<pid>/stat tells of a process.
struct ProcessStat
{
    char state = 0;
    unsigned long long started = 0;
    char name[16] = {};
};

// The writing end of the reaper's pipe, which only this process holds.
int ordersToReaper = -1;
pid_t reaperPid = -1;

// Reads /proc/<pid>/stat; false when the process is gone.
bool readStat(pid_t pid, ProcessStat* stat)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[1024];
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (length <= 0)
        return false;
    text[length] = '\0';
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    const char* nameStart = std::strchr(text, '(');
    const char* nameEnd = std::strrchr(text, ')');
    if (!nameStart || !nameEnd || nameEnd < nameStart || nameEnd[1] != ' ')
        return false;
    const size_t nameLength = std::min(size_t(nameEnd - nameStart - 1), sizeof stat->name - 1);
    std::memcpy(stat->name, nameStart + 1, nameLength);
    stat->name[nameLength] = '\0';
    const char* field = nameEnd + 2;  // the state, field 3
    stat->state = *field;
    // The start time is field 22, nineteen fields after the state.
    for (int skipped = 0; skipped < 19 && field; ++skipped) {
        field = std::strchr(field, ' ');
        if (field)
            ++field;
    }
    if (!field)
        return false;
    stat->started = std::strtoull(field, nullptr, 10);
    return true;
}

long long nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

bool fail(QString* error, const QString& reason)
{
    *error = reason;
    return false;
}

void sleepMs(int ms)
{
    const timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// A handle on the process itself (pidfd), or -1 where it has gone (errno
// ESRCH) or the call is refused (an old kernel, or a container's
// system-call filter that answers EPERM).
int openHandle(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

void send(int handle, pid_t pid, int signal)
{
    if (handle >= 0)
        ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
    else
        ::kill(pid, signal);
}

// Whether the process is still there and has not ended (a zombie only waits
// for its parent to collect it).
bool isRunning(const Identity& process)
{
    ProcessStat stat;
    return readStat(process.pid, &stat) && stat.started == process.started && stat.state != 'Z'
           && stat.state != 'X';
}

// The reaper's side: a copy of the test program made by fork() before the
// program started any thread. It lives on system calls and fixed buffers,
// in a process of its own that only this object runs.
class Reaper
{
public:
    Reaper(const char* mark, const Identity& test, const Identity& runner)
        : m_test(test), m_runner(runner)
    {
        std::snprintf(m_mark, sizeof m_mark, "%s", mark);
    }

    [[noreturn]] void run(int orders)
    {
        watchTheRunner();
        takeOrders(orders);
        endTheTestsProcesses();
        ::_exit(0);
    }

private:
    // The runner is watched as a process: a handle on it tells when its
    // last thread has ended, not the one that started the test. Where no
    // handle can be had, it is looked at every runnerPollMs. A runner this
    // process cannot see (one outside its process namespace, whose id
    // reads 0) is not watched.
    void watchTheRunner()
    {
        if (m_runner.pid <= 0)
            return;
        m_watchingRunner = true;
        m_runnerHandle = openHandle(m_runner.pid);
        const bool gone = m_runnerHandle < 0 && errno == ESRCH;
        // Looked at after the handle is taken: a handle on a process that
        // took the runner's id since would never tell its end.
        if (gone || !isRunning(m_runner))
            endTheTest();
    }

    // The runner has gone, and nobody is left to hear the test: it ends at
    // once (on SIGTERM, Qt Test would first have a debugger write a stack
    // trace to the closed output, for seconds). Its end closes the pipe, and
    // the reaper goes on as after any end of the test.
    void endTheTest()
    {
        m_watchingRunner = false;
        if (m_runnerHandle >= 0)
            ::close(m_runnerHandle);
        m_runnerHandle = -1;
        const int handle = openHandle(m_test.pid);
        if (handle < 0 && errno == ESRCH)
            return;
        if (isRunning(m_test))
            send(handle, m_test.pid, SIGKILL);
        if (handle >= 0)
            ::close(handle);
    }

    // Returns once the pipe has something to read or has closed, ending the
    // test meanwhile should its runner go.
    void awaitOrders(int orders)
    {
        for (;;) {
            pollfd watched[2] = {{orders, POLLIN, 0}, {m_runnerHandle, POLLIN, 0}};
            const bool byHandle = m_runnerHandle >= 0;
            const int timeout = m_watchingRunner && !byHandle ? runnerPollMs : -1;
            const int ready = ::poll(watched, byHandle ? 2 : 1, timeout);
            if (ready < 0 && errno != EINTR)
                return;  // the read tells what is wrong
            if (watched[0].revents != 0)
                return;
            if (m_watchingRunner && (byHandle ? watched[1].revents != 0 : !isRunning(m_runner)))
                endTheTest();
        }
    }

    // Reads the processes the test tells of until the pipe closes: the
    // test has ended then.
    void takeOrders(int orders)
    {
        char buffer[64 * sizeof(Identity)];
        size_t kept = 0;
        for (;;) {
            awaitOrders(orders);
            const ssize_t got = ::read(orders, buffer + kept, sizeof buffer - kept);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            kept += size_t(got);
            size_t used = 0;
            for (; kept - used >= sizeof(Identity); used += sizeof(Identity)) {
                Identity identity;
                std::memcpy(&identity, buffer + used, sizeof identity);
                remember(identity);
            }
            std::memmove(buffer, buffer + used, kept - used);
            kept -= used;
        }
    }

    void remember(const Identity& identity)
    {
        if (m_watchedCount == maxWatched)
            forgetTheGone();
        if (m_watchedCount < maxWatched)
            m_watched[m_watchedCount++] = identity;
    }

    void forgetTheGone()
    {
        int kept = 0;
        for (int i = 0; i < m_watchedCount; ++i) {
            ProcessStat stat;
            if (readStat(m_watched[i].pid, &stat) && stat.started == m_watched[i].started)
                m_watched[kept++] = m_watched[i];
        }
        m_watchedCount = kept;
    }

    // Asks every process of the test to end, gives them time, then kills
    // whatever is still there.
    void endTheTestsProcesses()
    {
        if (signalTheTestsProcesses(SIGTERM) == 0)
            return;
        const long long askedAt = nowMs();
        while (nowMs() - askedAt < endGraceMs) {
            sleepMs(pollMs);
            if (signalTheTestsProcesses(0) == 0)
                return;
        }
        const long long killedAt = nowMs();
        while (signalTheTestsProcesses(SIGKILL) > 0 && nowMs() - killedAt < killGraceMs)
            sleepMs(pollMs);
    }

    // Sends `signal` to every process of the test still running (0 sends
    // none) and gives their number. A process held up with SIGSTOP is let go
    // on, or it would not end before the SIGKILL.
    int signalTheTestsProcesses(int signal)
    {
        DIR* processes = ::opendir("/proc");
        if (!processes)
            return 0;
        int count = 0;
        while (const dirent* entry = ::readdir(processes)) {
            const pid_t pid = pid_t(std::atoi(entry->d_name));
            if (pid <= 0 || pid == ::getpid())
                continue;
            // A handle on the process itself, taken before looking at it: a
            // signal through it never reaches another that took its id since.
            // Where the call is refused, the id alone must do; only a process
            // that has gone (ESRCH) is passed over.
            const int handle = openHandle(pid);
            ProcessStat stat;
            if ((handle >= 0 || errno != ESRCH) && readStat(pid, &stat) && isTheTests(pid, stat)) {
                ++count;
                if (signal == SIGTERM)
                    send(handle, pid, SIGCONT);
                if (signal != 0)
                    send(handle, pid, signal);
            }
            if (handle >= 0)
                ::close(handle);
        }
        ::closedir(processes);
        return count;
    }

    // An ended process (a zombie) is its parent's to collect, and one that
    // started before the test cannot be the test's. Another reaper (of a
    // test this one started) ends by itself once its test has gone.
    bool isTheTests(pid_t pid, const ProcessStat& stat) const
    {
        if (stat.state == 'Z' || stat.state == 'X' || stat.started < m_test.started
            || std::strcmp(stat.name, reaperName) == 0)
            return false;
        return isWatched(pid, stat.started) || carriesMark(pid);
    }

    bool isWatched(pid_t pid, unsigned long long started) const
    {
        for (int i = 0; i < m_watchedCount; ++i) {
            if (m_watched[i].pid == pid && m_watched[i].started == started)
                return true;
        }
        return false;
    }

    // Whether the environment the process started with lists the mark.
    // Another user's process, or one that changed its user, cannot be read
    // without the right to trace it, and is not taken for the test's.
    bool carriesMark(pid_t pid) const
    {
        static char environment[1 << 20];
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/environ", int(pid));
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        size_t length = 0;
        ssize_t got = 0;
        while (length < sizeof environment && (got = ::read(fd, environment + length, sizeof environment - length)) > 0)
            length += size_t(got);
        ::close(fd);
        const size_t nameLength = sizeof marksVariable - 1;
        for (size_t at = 0; at < length;) {
            const char* entry = environment + at;
            const size_t entryLength = ::strnlen(entry, length - at);
            if (entryLength > nameLength && std::memcmp(entry, marksVariable, nameLength) == 0
                && entry[nameLength] == '=')
                return listsMark(entry + nameLength + 1, entryLength - nameLength - 1);
            at += entryLength + 1;
        }
        return false;
    }

    // Whether the space separated `marks` hold this test's mark.
    bool listsMark(const char* marks, size_t length) const
    {
        const size_t markLength = std::strlen(m_mark);
        for (size_t at = 0; at < length;) {
            const char* next = static_cast<const char*>(std::memchr(marks + at, ' ', length - at));
            const size_t wordLength = next ? size_t(next - (marks + at)) : length - at;
            if (wordLength == markLength && std::memcmp(marks + at, m_mark, markLength) == 0)
                return true;
            at += wordLength + 1;
        }
        return false;
    }

    char m_mark[64] = {};
    Identity m_test;
    Identity m_runner;
    int m_runnerHandle = -1;
    bool m_watchingRunner = false;
    Identity m_watched[maxWatched];
    int m_watchedCount = 0;
};

// Runs in the second child of start(): takes its name, tells start() its
// process id (`told`: the test goes on only once the reaper is known by its
// name and deaf to signals), closes everything of the test's (CTest waits
// until nobody holds a test's output any more), reads its orders from its
// standard input, and is ended by nothing but the end of its work (or
// SIGKILL).
[[noreturn]] void becomeReaper(int orders, int told, const char* mark, const Identity& test, const Identity& runner)
{
    ::prctl(PR_SET_NAME, reaperName);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE})
        std::signal(signal, SIG_IGN);
    const pid_t self = ::getpid();
    [[maybe_unused]] const ssize_t written = ::write(told, &self, sizeof self);
    ::close(told);
    ::dup2(orders, STDIN_FILENO);
    const int nothing = ::open("/dev/null", O_RDWR);
    ::dup2(nothing, STDOUT_FILENO);
    ::dup2(nothing, STDERR_FILENO);
    ::close_range(3, ~0U, 0);
    // Holds none of the test's folders, which may be removed meanwhile.
    [[maybe_unused]] const int moved = ::chdir("/");
    static Reaper reaper(mark, test, runner);
    reaper.run(STDIN_FILENO);
}

}  // namespace

bool start(QString* error)
{
    if (ordersToReaper >= 0)
        return true;
    ProcessStat self;
    if (!readStat(::getpid(), &self))
        return fail(error, QStringLiteral("/proc/self/stat cannot be read"));
    const Identity test{::getpid(), self.started};
    // The runner as it is now: should it end before the reaper has a handle
    // on it, its start time tells the reaper so.
    Identity runner{::getppid(), 0};
    ProcessStat runnerStat;
    if (runner.pid > 0 && readStat(runner.pid, &runnerStat))
        runner.started = runnerStat.started;
    char mark[64];
    std::snprintf(mark, sizeof mark, "%d.%llu", int(test.pid), test.started);
    QByteArray marks = qgetenv(marksVariable);
    marks += (marks.isEmpty() ? "" : " ") + QByteArray(mark);
    qputenv(marksVariable, marks);

    int orders[2];
    int told[2];
    if (::pipe2(orders, O_CLOEXEC) != 0)
        return fail(error, QStringLiteral("no pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    if (::pipe2(told, O_CLOEXEC) != 0) {
        ::close(orders[0]);
        ::close(orders[1]);
        return fail(error, QStringLiteral("no pipe: ") + QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Two forks: the reaper is no child of this process, so nothing that
    // ends this process's children (CTest's timeout kills the whole tree)
    // ends it before it has done its work.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();  // no terminal's Ctrl-C or hangup reaches it
        ::close(orders[1]);
        ::close(told[0]);
        if (::fork() == 0)
            becomeReaper(orders[0], told[1], mark, test, runner);
        ::_exit(0);  // without a reaper, `told` closes unwritten
    }
    ::close(orders[0]);
    ::close(told[1]);
    pid_t reaper = -1;
    if (middle > 0) {
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
        }
        ssize_t got = 0;
        while ((got = ::read(told[0], &reaper, sizeof reaper)) < 0 && errno == EINTR) {
        }
        if (got != ssize_t(sizeof reaper))
            reaper = -1;
    }
    ::close(told[0]);
    if (reaper <= 0) {
        ::close(orders[1]);
        return fail(error, QStringLiteral("the reaper process could not be started"));
    }
    reaperPid = reaper;
    ordersToReaper = orders[1];
    return true;
}

void watch(qint64 pid)
{
    ProcessStat stat;
    if (ordersToReaper < 0 || pid <= 0 || !readStat(pid_t(pid), &stat))
        return;
    const Identity identity{pid_t(pid), stat.started};
    // A write this small to a pipe arrives whole, whichever threads write.
    while (::write(ordersToReaper, &identity, sizeof identity) < 0 && errno == EINTR) {
    }
}

qint64 pid()
{
    return reaperPid;
}

}  // namespace TestReaper
