#include "AudioThreadPriority.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace AudioThreadPriority {

namespace {

// Low in the real-time range: above every ordinary thread, below the sound
// server's own real-time threads.
constexpr int realTimePriority = 4;
// The ordinary fallback of the threads that feed the sound card: just below
// the sound server's main thread (PulseAudio's nice -11).
constexpr int raisedNice = -10;
// The stream encoders: ordinary, above ordinary programs, below the sound
// server's main thread and the air's fallback (see the header).
constexpr int encoderNice = -5;

// `tid` 0 is the calling thread.
Level raiseThread(pid_t tid)
{
    sched_param param{};
    param.sched_priority = realTimePriority;
    if (sched_setscheduler(tid, SCHED_RR, &param) == 0)
        return Level::RealTime;
    if (setpriority(PRIO_PROCESS, id_t(tid), raisedNice) == 0)
        return Level::Raised;
    return Level::Normal;
}

Level levelOf(pid_t tid)
{
    const int policy = sched_getscheduler(tid);
    if (policy == SCHED_RR || policy == SCHED_FIFO)
        return Level::RealTime;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(tid));
    return errno == 0 && nice < 0 ? Level::Raised : Level::Normal;
}

QByteArray threadName(const QString& tid)
{
    QFile file(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64).trimmed();
}

}  // namespace

Level raiseCurrentThread()
{
    return raiseThread(pid_t(syscall(SYS_gettid)));
}

void lowerCurrentThread()
{
    const pid_t tid = pid_t(syscall(SYS_gettid));
    sched_param param{};
    if (sched_getscheduler(tid) != SCHED_OTHER)
        sched_setscheduler(tid, SCHED_OTHER, &param);
    errno = 0;
    if (getpriority(PRIO_PROCESS, id_t(tid)) < 0 && errno == 0)
        setpriority(PRIO_PROCESS, id_t(tid), 0);
}

int raiseSoundServerThreads()
{
    int raised = 0;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        if (!threadName(task).startsWith("threaded-ml"))
            continue;
        const pid_t tid = pid_t(task.toInt());
        if (tid > 0 && levelOf(tid) == Level::Normal && raiseThread(tid) != Level::Normal)
            ++raised;
    }
    return raised;
}

// Only system calls: this runs between fork and exec.
Level raiseStartingProgram()
{
    // A child of a real-time thread would be real-time too.
    const sched_param ordinary{};
    sched_setscheduler(0, SCHED_OTHER, &ordinary);
    return setpriority(PRIO_PROCESS, 0, encoderNice) == 0 ? Level::Raised : Level::Normal;
}

Level levelOfProcess(qint64 pid)
{
    return levelOf(pid_t(pid));
}

namespace {

// "<who> run(s) at ... priority", and what a normal priority risks.
QString describeLevel(Level level, const QString& who, const QString& atRisk)
{
    switch (level) {
    case Level::RealTime:
        return QStringLiteral("%1 at real-time priority").arg(who);
    case Level::Raised:
        return QStringLiteral("%1 at raised priority (no real-time scheduling allowed)").arg(who);
    case Level::Normal:
        break;
    }
    return QStringLiteral("%1 at normal priority (the system allows no higher): a busy machine may interrupt %2")
        .arg(who, atRisk);
}

}  // namespace

QString describeEncoder(Level level)
{
    // Raised is as high as they go, by choice (see the header).
    if (level == Level::Raised)
        return QStringLiteral("Stream encoders run at raised priority");
    return describeLevel(level, QStringLiteral("Stream encoders run"), QStringLiteral("the streams"));
}

QString describe(Level level)
{
    return describeLevel(level, QStringLiteral("Audio output runs"), QStringLiteral("the sound"));
}

}  // namespace AudioThreadPriority
