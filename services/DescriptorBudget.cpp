#include "DescriptorBudget.h"

#include <limits>

#include <dirent.h>
#include <sys/resource.h>

qint64 DescriptorBudget::raiseSoftLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    return softLimit();
}

qint64 DescriptorBudget::softLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    return qint64(limit.rlim_cur);
}

int DescriptorBudget::openCount()
{
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(folder);
    // The folder's own descriptor was counted while it was open.
    return count - 1;
}

qint64 DescriptorBudget::freeCount()
{
    const qint64 limit = softLimit();
    const int open = openCount();
    if (limit < 0 || open < 0)
        return std::numeric_limits<qint64>::max();
    return limit - open;
}

bool DescriptorBudget::hasRoom()
{
    return freeCount() > playoutReserve;
}

QString DescriptorBudget::shortageMessage(const QString& server)
{
    return server
           + QStringLiteral(": too few file descriptors are free; new connections wait, so that playout keeps "
                            "what it needs");
}
