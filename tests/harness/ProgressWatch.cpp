/*
 * Judges whether a process still works by two figures that only grow while it does: the processor
 * ticks SeenProcess reads and the size of its output file. The constructor takes the first look
 * and starts a timer, and each later look that finds more of either restarts it. waitForFinished
 * drives these looks itself; a caller with a loop of its own calls hasStalled repeatedly and adds
 * what it saw through noteProgress.
 */
#include "ProgressWatch.h"

#include "SeenProcess.h"

#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <utility>

namespace {

// How often a wait looks for progress.
constexpr int lookMs = 200;

}  // namespace

// The process id is read once here, so the process has to be started already; with id 0 only the
// file's growth counts.
ProgressWatch::ProgressWatch(const QProcess& process, QString outputPath, int stallMs)
    : m_pid(process.processId()), m_outputPath(std::move(outputPath)), m_stallMs(stallMs)
{
    m_ticks = processorTicks();
    m_outputSize = outputSize();
    m_sinceProgress.start();
}

void ProgressWatch::noteProgress()
{
    m_sinceProgress.restart();
}

bool ProgressWatch::hasStalled()
{
    const qint64 ticks = processorTicks();
    const qint64 size = outputSize();
    if (ticks > m_ticks || size > m_outputSize)
        m_sinceProgress.restart();
    // The highest figures seen are kept: a process that is gone reads as 0 ticks, and its old
    // figure must not pass for progress later.
    m_ticks = std::max(m_ticks, ticks);
    m_outputSize = std::max(m_outputSize, size);
    return m_sinceProgress.hasExpired(m_stallMs);
}

QString ProgressWatch::stallText() const
{
    return QStringLiteral("it showed no progress for %1 s (no processor time used, no output written)")
        .arg(m_stallMs / 1000);
}

bool ProgressWatch::waitForFinished(QProcess& process, const QString& outputPath, QString* failure, int stallMs)
{
    ProgressWatch watch(process, outputPath, stallMs);
    while (process.state() != QProcess::NotRunning) {
        // Each wait is one 200 ms slice, so a stall is noticed at most about a slice late. False
        // may also mean that the process has ended, hence the second look at its state before it
        // is judged.
        if (process.waitForFinished(lookMs))
            return true;
        if (process.state() != QProcess::NotRunning && watch.hasStalled()) {
            process.kill();
            process.waitForFinished(lookMs * 25);
            if (failure)
                *failure = watch.stallText();
            return false;
        }
    }
    // Never started, or ended between two looks.
    if (process.error() != QProcess::FailedToStart)
        return true;
    if (failure)
        *failure = process.errorString();
    return false;
}

// The user and system time the process and the children it has waited for
// have used, in clock ticks.
qint64 ProgressWatch::processorTicks() const
{
    return m_pid > 0 ? SeenProcess::look(m_pid).processorTicks : 0;
}

qint64 ProgressWatch::outputSize() const
{
    return m_outputPath.isEmpty() ? 0 : QFileInfo(m_outputPath).size();
}
