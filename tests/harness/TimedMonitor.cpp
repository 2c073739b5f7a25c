/*
 * Runs parec as a child process, gathers its PCM from a pipe and works out from the arrival times
 * when each frame played. start() ends the previous recording, spawns the recorder and a reader
 * thread, and returns once audio comes in or about five seconds have passed. The reader appends to
 * m_pcm and m_arrivals under m_mutex, and the time and frame conversions are computed from these
 * two on each call, so they can be asked while the recording goes on.
 */
#include "TimedMonitor.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr qint64 frameBytes = 4;
constexpr qint64 monitorWindowFrames = TimedMonitor::rate / 1000;

void raiseToRealTime(pid_t pid)
{
    sched_param param{};
    param.sched_priority = 2;  // below the program's own audio threads: the recorder only listens
    sched_setscheduler(pid, SCHED_RR, &param);
}

}  // namespace

TimedMonitor::TimedMonitor(const QString& sink, int latencyMs) : m_sink(sink), m_latencyMs(latencyMs) {}

TimedMonitor::~TimedMonitor()
{
    stop();
}

qint64 TimedMonitor::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool TimedMonitor::start()
{
    // Close-on-exec: a program another thread starts meanwhile must not hold
    // the writing end, or the reader would never see the recorder end.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    // The old reader must be gone before the buffers are cleared, or it could add its audio to the
    // new recording.
    stop();
    {
        std::lock_guard lock(m_mutex);
        m_pcm.clear();
        m_arrivals.clear();
    }
    const QByteArray device = QStringLiteral("--device=%1.monitor").arg(m_sink).toUtf8();
    const QByteArray latency = QStringLiteral("--latency-msec=%1").arg(m_latencyMs).toUtf8();
    // These pointers reach into device and latency, which must live until the spawn is done.
    std::vector<char*> arguments{const_cast<char*>("parec"), const_cast<char*>(device.constData()),
                                 const_cast<char*>("--format=s16le"), const_cast<char*>("--rate=44100"),
                                 const_cast<char*>("--channels=2"), const_cast<char*>("--raw")};
    if (m_latencyMs > 0)
        arguments.push_back(const_cast<char*>(latency.constData()));
    arguments.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    const int spawned = posix_spawnp(&m_pid, "parec", &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // This process must give up its own writing end: the reader sees the end of the recording only
    // when no writer is left.
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        // A failed spawn may leave anything in m_pid, and stop() signals whatever positive pid it
        // finds there.
        m_pid = -1;
        return false;
    }
    raiseToRealTime(m_pid);
    m_running = true;
    m_reader = std::thread([this, fd = pipeEnds[0]] { readLoop(fd); });
    // The server makes the recorder's stream with a delay; what plays before
    // that is never recorded.
    for (int waited = 0; waited < 5000 && frames() == 0; waited += 10)
        QThread::msleep(10);
    // False here means no audio came in time; the recorder and the reader still run until stop().
    return frames() > 0;
}

void TimedMonitor::readLoop(int fd)
{
    raiseToRealTime(0);
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0)
            break;
        const qint64 now = nowMs();
        std::lock_guard lock(m_mutex);
        m_pcm.append(buffer, qsizetype(got));
        // Byte totals and times both only grow, which the binary search in arrivalMs() relies on.
        m_arrivals.emplace_back(m_pcm.size(), now);
    }
    close(fd);
}

void TimedMonitor::stop()
{
    // The recorder goes first: the reader sits in a blocking read that ends when the pipe's
    // writing end closes, so joining before the kill would wait forever.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_reader.joinable())
        m_reader.join();
    m_running = false;
}

QByteArray TimedMonitor::pcm() const
{
    std::lock_guard lock(m_mutex);
    return m_pcm;
}

qint64 TimedMonitor::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_pcm.size() / frameBytes;
}

qint64 TimedMonitor::arrivalMs(qint64 frame) const
{
    std::lock_guard lock(m_mutex);
    // A frame has come in once its last byte has: frame 99 needs 400 bytes, so a read ending at
    // 398 does not count and the next one does.
    const qint64 byte = (frame + 1) * frameBytes;
    const auto at = std::lower_bound(m_arrivals.begin(), m_arrivals.end(), byte,
                                     [](const std::pair<qint64, qint64>& arrival, qint64 wanted) {
                                         return arrival.first < wanted;
                                     });
    return at == m_arrivals.end() ? -1 : at->second;
}

qint64 TimedMonitor::frameArrivedAt(qint64 ms) const
{
    std::lock_guard lock(m_mutex);
    const auto at = std::find_if(m_arrivals.begin(), m_arrivals.end(),
                                 [ms](const std::pair<qint64, qint64>& arrival) { return arrival.second >= ms; });
    // With nothing that late yet, the answer is the next frame to come. For reads ending at byte
    // 400 at 10 ms and byte 800 at 20 ms, asking for 15 ms picks the second, which begins at frame
    // 100.
    if (at == m_arrivals.end())
        return m_pcm.size() / frameBytes;
    // The read before this one ended where this one's audio begins.
    return at == m_arrivals.begin() ? 0 : (at - 1)->first / frameBytes;
}

// Call with m_mutex held; it takes no lock itself. 441 frames in by 1010 ms put the start at 1000,
// and 882 in by 1025 put it at 1005: a late delivery only raises the figure, so the smallest is
// kept. An empty range gives the largest double, so callers rule that out first.
double TimedMonitor::earliestStartMs(size_t from, size_t to) const
{
    double earliest = std::numeric_limits<double>::max();
    for (size_t i = from; i < std::min(to, m_arrivals.size()); ++i) {
        const auto& [bytes, ms] = m_arrivals[i];
        earliest = std::min(earliest, double(ms) - double(bytes / frameBytes) * 1000.0 / rate);
    }
    return earliest;
}

qint64 TimedMonitor::frameAt(qint64 ms) const
{
    std::lock_guard lock(m_mutex);
    if (m_arrivals.empty())
        return -1;
    // A time before the start gives frame 0, and a recent one may give a frame not yet recorded.
    // With a start at 1000 ms, 1500 ms is frame 22050.
    return std::max<qint64>(0, std::llround((double(ms) - earliestStartMs(0, m_arrivals.size())) * rate / 1000.0));
}

qint64 TimedMonitor::msAt(qint64 frame) const
{
    std::lock_guard lock(m_mutex);
    if (m_arrivals.empty())
        return -1;
    return std::llround(earliestStartMs(0, m_arrivals.size()) + double(frame) * 1000.0 / rate);
}

qint64 TimedMonitor::frameHeardAt(qint64 ms) const
{
    return timesByArrival() ? frameArrivedAt(ms) : frameAt(ms);
}

qint64 TimedMonitor::heardMs(qint64 frame) const
{
    return timesByArrival() ? arrivalMs(frame) : msAt(frame);
}

qint64 TimedMonitor::lostMs() const
{
    std::lock_guard lock(m_mutex);
    const size_t half = m_arrivals.size() / 2;
    if (half == 0)
        return 0;
    // Lost audio leaves later byte totals short: 200 ms dropped midway makes the second half's
    // start come out 200 ms later than the first's.
    return std::llround(earliestStartMs(half, m_arrivals.size()) - earliestStartMs(0, half));
}

qint64 TimedMonitor::firstWindow(qint64 fromFrame, double threshold, bool silent) const
{
    const QByteArray recorded = pcm();
    const auto* samples = reinterpret_cast<const qint16*>(recorded.constData());
    const qint64 total = recorded.size() / frameBytes;
    // A window is 44 whole frames, counted from fromFrame without overlap; an incomplete one at
    // the end is not judged.
    for (qint64 at = std::max<qint64>(fromFrame, 0); at + monitorWindowFrames <= total; at += monitorWindowFrames) {
        int peak = 0;
        for (qint64 i = at * 2; i < (at + monitorWindowFrames) * 2; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        // Full scale is 32768, so a threshold of 0.01 makes a peak of 328 loud and 327 silent.
        const bool loud = peak > threshold * 32768.0;
        if (loud != silent)
            return at;
    }
    return -1;
}
