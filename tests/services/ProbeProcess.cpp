/*
 * Starts the helper program as a child process in a given environment, waits for it within a time
 * limit, and turns its standard output into a multimap that the result's lookups read.
 */
#include "ProbeProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

QStringList ProbeResult::all(const QString& name) const
{
    // QMultiMap lists the values of one key from the newest to the oldest.
    QStringList found = values.values(name);
    std::reverse(found.begin(), found.end());  // in the order printed
    return found;
}

ProbeResult runProbe(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs)
{
    ProbeResult result;
    QProcess probe;
    probe.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/services_probe"), arguments);
    result.finished = probe.waitForFinished(timeoutMs);
    result.elapsedMs = clock.elapsed();
    if (!result.finished) {
        // The second wait lets the killed process end before its exit code and output are read;
        // elapsedMs was taken before it.
        probe.kill();
        probe.waitForFinished(2000);
    }
    result.exitCode = probe.exitCode();
    result.errorOutput = QString::fromUtf8(probe.readAllStandardError());
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Only the first '=' splits, so "a=b=c" stores "b=c" under "a"; a line with no name is
        // skipped.
        if (equals > 0)
            result.values.insert(line.left(equals), line.mid(equals + 1));
    }
    return result;
}

QProcessEnvironment withoutSoundServer()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/ondiravox-pulse"));
    return environment;
}
