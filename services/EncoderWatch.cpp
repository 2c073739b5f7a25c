#include "EncoderWatch.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QStringList>

#include <algorithm>

#include <sys/stat.h>

void EncoderWatch::begin(qint64 pid, int outputDescriptor)
{
    m_pid = pid;
    m_output = outputDescriptor;
    m_inputTaken = 0;
    m_outputSize = outputSize();
    m_ticks = processorTicks();
    m_treeTicks = -1;
    m_sinceSign.start();
    m_sinceWork.start();
}

void EncoderWatch::waitBegins()
{
    m_sinceSign.restart();
    m_sinceWork.restart();
}

bool EncoderWatch::look(qint64 inputTaken)
{
    const qint64 size = outputSize();
    const qint64 ticks = processorTicks();
    const bool worked = inputTaken > m_inputTaken || size > m_outputSize;
    bool sign = worked || ticks > m_ticks;
    m_inputTaken = std::max(m_inputTaken, inputTaken);
    m_outputSize = std::max(m_outputSize, size);
    m_ticks = std::max(m_ticks, ticks);
    // The processes it started are looked at only when it shows no sign
    // itself (reading them all costs a look at every process there is).
    // Their time is known only since the last look that counted it.
    if (sign) {
        m_treeTicks = -1;
    } else {
        const qint64 treeTicks = processTreeTicks();
        sign = m_treeTicks >= 0 && treeTicks > m_treeTicks;
        m_treeTicks = treeTicks;
    }
    if (worked)
        m_sinceWork.restart();
    if (sign)
        m_sinceSign.restart();
    return sign;
}

qint64 EncoderWatch::outputSize() const
{
    struct stat status{};
    if (m_output < 0 || ::fstat(m_output, &status) != 0)
        return 0;
    return qint64(status.st_size);
}

namespace {

// What /proc/<pid>/stat tells of a process: its parent, and the processor
// time it used and that of its children it has waited for, in clock ticks.
struct ProcessTimes
{
    qint64 parent = 0;
    qint64 ticks = 0;
};

// The fields are counted after the command name, which is in parentheses
// and may itself hold blanks: state is field 3, the parent 4, the user and
// system time 14 and 15, the children's 16 and 17.
bool readTimes(const QString& statPath, ProcessTimes& times)
{
    QFile stat(statPath);
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.read(1024);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return false;
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    constexpr int parent = 4 - 3;
    constexpr int userTime = 14 - 3;
    constexpr int childrenSystemTime = 17 - 3;
    if (fields.size() <= childrenSystemTime)
        return false;
    times.parent = fields.at(parent).toLongLong();
    times.ticks = 0;
    for (int field = userTime; field <= childrenSystemTime; ++field)
        times.ticks += fields.at(field).toLongLong();
    return true;
}

}  // namespace

qint64 EncoderWatch::processorTicks() const
{
    ProcessTimes times;
    if (m_pid <= 0 || !readTimes(QStringLiteral("/proc/%1/stat").arg(m_pid), times))
        return 0;
    return times.ticks;
}

// The processor time of the process and of all it started, and they in
// turn: the encoder may be a wrapper (a script that starts ffmpeg and
// waits for it), which itself uses none while ffmpeg works. A process that
// ended moves its time to its parent's once the parent has waited for it,
// so the sum only grows.
qint64 EncoderWatch::processTreeTicks() const
{
    if (m_pid <= 0)
        return 0;
    QHash<qint64, ProcessTimes> processes;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isProcess = false;
        const qint64 pid = entry.toLongLong(&isProcess);
        ProcessTimes times;
        if (isProcess && readTimes(QStringLiteral("/proc/%1/stat").arg(entry), times))
            processes.insert(pid, times);
    }
    QMultiHash<qint64, qint64> children;
    for (auto process = processes.cbegin(); process != processes.cend(); ++process)
        children.insert(process->parent, process.key());
    qint64 ticks = 0;
    QList<qint64> toCount{m_pid};
    while (!toCount.isEmpty()) {
        const qint64 pid = toCount.takeLast();
        ticks += processes.value(pid).ticks;
        toCount += children.values(pid);
    }
    return ticks;
}
