#pragma once

#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

// A service a test starts (a server, a bus, a keyring) ends when the test's
// process ends, however it ends (a crash, a kill on ctest's timeout): the
// kernel sends it SIGTERM then. Call before start(), from the thread that
// lives as long as the process (the main thread).
inline void endWithThisProcess(QProcess& process)
{
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
    });
}
