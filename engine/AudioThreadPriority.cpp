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
constexpr int raisedNice = -10;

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

bool isRaised(pid_t tid)
{
    const int policy = sched_getscheduler(tid);
    if (policy == SCHED_RR || policy == SCHED_FIFO)
        return true;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, id_t(tid));
    return errno == 0 && nice < 0;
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
        if (tid > 0 && !isRaised(tid) && raiseThread(tid) != Level::Normal)
            ++raised;
    }
    return raised;
}

QString describe(Level level)
{
    switch (level) {
    case Level::RealTime:
        return QStringLiteral("Audio output runs at real-time priority");
    case Level::Raised:
        return QStringLiteral("Audio output runs at raised priority (no real-time scheduling allowed)");
    case Level::Normal:
        break;
    }
    return QStringLiteral("Audio output runs at normal priority (the system allows no higher): "
                          "a busy machine may interrupt the sound");
}

}  // namespace AudioThreadPriority
