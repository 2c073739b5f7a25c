#include "EncoderWatch.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>

#include <algorithm>

#include <sys/stat.h>

void EncoderWatch::begin(qint64 pid, int outputDescriptor)
{
    m_pid = pid;
    m_output = outputDescriptor;
    m_inputTaken = 0;
    m_outputSize = outputSize();
    m_outputPiped = 0;
    m_ticks = processTreeTicks();
    m_sinceSign.start();
    m_sinceWork.start();
}

void EncoderWatch::waitBegins()
{
    m_sinceSign.restart();
    m_sinceWork.restart();
}

bool EncoderWatch::look(qint64 inputTaken, qint64 outputPiped)
{
    const qint64 size = outputSize();
    const qint64 ticks = processTreeTicks();
    const bool worked = inputTaken > m_inputTaken || size > m_outputSize || outputPiped > m_outputPiped;
    const bool sign = worked || ticks > m_ticks;
    m_inputTaken = std::max(m_inputTaken, inputTaken);
    m_outputSize = std::max(m_outputSize, size);
    m_outputPiped = std::max(m_outputPiped, outputPiped);
    // Compared with the last look, not the most seen: the sum can fall
    // for good (a descendant that moved to another parent, or was reaped
    // without its parent waiting for it).
    m_ticks = ticks;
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

// How many generations below the process are counted: a wrapper's ffmpeg
// is the first, and no encoder goes anywhere near this deep.
constexpr int deepestGeneration = 8;

// The processor time the process used and that of the children it has
// waited for, in clock ticks: fields 14 to 17 of /proc/<pid>/stat (user
// and system time, the children's user and system time), counted after the
// command name, which is in parentheses and may itself hold blanks; 0 for
// a process that is gone.
qint64 processorTicksOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(1024);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    constexpr int userTime = 14 - 3;  // the state, right after the name, is field 3
    constexpr int childrenSystemTime = 17 - 3;
    if (fields.size() <= childrenSystemTime)
        return 0;
    qint64 ticks = 0;
    for (int field = userTime; field <= childrenSystemTime; ++field)
        ticks += fields.at(field).toLongLong();
    return ticks;
}

// The processes the process started and has not yet waited for: each of
// its threads lists those it started in /proc/<pid>/task/<tid>/children.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        QFile list(tasks + QLatin1Char('/') + thread + QStringLiteral("/children"));
        if (!list.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> ids = list.readAll().split(' ');
        for (const QByteArray& id : ids) {
            bool isId = false;
            const qint64 child = id.trimmed().toLongLong(&isId);
            if (isId)
                children << child;
        }
    }
    return children;
}

}  // namespace

// The processor time of the process and of all it started, and they in
// turn: the encoder may be a wrapper (a script that starts ffmpeg and
// waits for it), which itself uses none while ffmpeg works. A process that
// ended moves its time to its parent's once the parent has waited for it,
// so the sum grows as a rule.
qint64 EncoderWatch::processTreeTicks() const
{
    if (m_pid <= 0)
        return 0;
    qint64 ticks = 0;
    QList<qint64> generation{m_pid};
    for (int depth = 0; depth <= deepestGeneration && !generation.isEmpty(); ++depth) {
        QList<qint64> next;
        for (const qint64 pid : std::as_const(generation)) {
            ticks += processorTicksOf(pid);
            if (depth < deepestGeneration)
                next += childrenOf(pid);
        }
        generation = std::move(next);
    }
    return ticks;
}
