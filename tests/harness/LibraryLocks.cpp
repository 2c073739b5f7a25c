/*
 * Checks SQLite's record locks by asking from a forked child, and reopens the library connection
 * with one read to take them again.
 */
#include "LibraryLocks.h"

#include "MusicLibrary.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool lockedForOthers(const QString& path)
{
    // Encoded before the fork, so the child gets by with plain system calls; in a threaded process
    // an allocation there could hang.
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        const int file = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        struct flock probe{};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        if (file < 0 || ::fcntl(file, F_GETLK, &probe) != 0)
            ::_exit(2);
        ::_exit(probe.l_type == F_UNLCK ? 0 : 1);
    }
    int status = 0;
    // Exit code 1 means locked; 0 (unlocked), 2 (could not ask) and a failed fork count as not
    // held.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

}  // namespace

namespace LibraryLocks {

bool takeAfresh()
{
    QSqlDatabase library = MusicLibrary::database();
    library.close();
    return library.open() && QSqlQuery(QStringLiteral("SELECT count(*) FROM sqlite_master"), library).next();
}

bool heldForOthers()
{
    const QString database = MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
    return lockedForOthers(database) && lockedForOthers(database + QStringLiteral("-shm"));
}

}  // namespace LibraryLocks
