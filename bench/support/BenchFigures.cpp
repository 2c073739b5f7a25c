/*
 * Prints benchmark figures and reads this process's own CPU time and memory, the two memory
 * readers sharing one lookup in /proc/self/status.
 */
#include "BenchFigures.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <sys/resource.h>

namespace {

// A "Vm…:  1234 kB" line of /proc/self/status, in MB; -1 when unreadable.
double statusMegabytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1.0;
    // The colon keeps a key from matching a longer field name that begins with it.
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        // For "VmRSS:   204800 kB" the first word after the prefix is 204800, which gives 200 MB.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1.0;
}

}  // namespace

void printFigure(const char* name, double value, const char* unit, int decimals)
{
    std::printf("%s %.*f %s\n", name, decimals, value, unit);
    std::fflush(stdout);
}

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec)
        + double(usage.ru_stime.tv_usec) / 1e6;
}

double residentMegabytes()
{
    return statusMegabytes("VmRSS");
}

double peakResidentMegabytes()
{
    return statusMegabytes("VmHWM");
}
