#include "EncoderWatch.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>

#include <sys/stat.h>

void EncoderWatch::begin(qint64 pid, int outputDescriptor)
{
    m_pid = pid;
    m_output = outputDescriptor;
    m_inputTaken = 0;
    m_outputSize = outputSize();
    m_ticks = processorTicks();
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
    const bool sign = worked || ticks > m_ticks;
    m_inputTaken = std::max(m_inputTaken, inputTaken);
    m_outputSize = std::max(m_outputSize, size);
    m_ticks = std::max(m_ticks, ticks);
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

// The user and system time the process has used, in clock ticks: fields 14
// and 15 of /proc/<pid>/stat, counted after the command name, which is in
// parentheses and may itself hold blanks.
qint64 EncoderWatch::processorTicks() const
{
    if (m_pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.read(1024);
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(nameEnd + 2).split(' ');
    // After the name: state is field 3, utime field 14, stime field 15.
    constexpr int userTime = 14 - 3;
    constexpr int systemTime = 15 - 3;
    if (fields.size() <= systemTime)
        return 0;
    return fields.at(userTime).toLongLong() + fields.at(systemTime).toLongLong();
}
