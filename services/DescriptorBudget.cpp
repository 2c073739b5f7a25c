#include "DescriptorBudget.h"

#include "ServicesLog.h"

#include <algorithm>
#include <atomic>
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

namespace {

// Said once while the count fails: the servers ask again every time a
// client knocks, which would otherwise fill the log. A count that works again
// ends the spell.
std::atomic_bool uncountedLogged = false;

void logUncounted()
{
    if (!uncountedLogged.exchange(true))
        qCWarning(lcServices) << "The open file descriptors could not be counted; the servers take no new "
                                 "connections until they can be";
}

}  // namespace

qint64 DescriptorBudget::freeCount()
{
    const qint64 limit = softLimit();
    const int open = openCount();
    if (limit < 0 || open < 0) {
        // Counting opens a descriptor itself, so it fails first when none
        // is left: an unknown count is no room.
        logUncounted();
        return 0;
    }
    uncountedLogged = false;
    return std::max<qint64>(limit - open, 0);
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
