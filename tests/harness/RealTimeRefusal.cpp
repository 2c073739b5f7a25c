/*
 * Takes real-time scheduling away from a test by a seccomp filter, which cannot be removed once
 * installed. So a test calls rerunAsked, which starts the same program again with a variable set,
 * and the child, seeing it through isAsked, calls refuse; the parent keeps its own scheduling.
 */
#include "RealTimeRefusal.h"

#include <QCoreApplication>
#include <QProcess>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>

namespace {

constexpr char askedVariable[] = "OV_TEST_REFUSE_REAL_TIME";

}  // namespace

namespace RealTimeRefusal {

// A seccomp filter that answers sched_setscheduler with EPERM and lets
// every other call through (setpriority among them).
bool refuse()
{
    // The two numbers ending each jump are instructions to skip when equal and when not. A call of
    // x86-64 skips the first allow; any other architecture meets it, as call numbers differ there.
    // Then sched_setscheduler skips 0 and meets the error, and every other call skips 1 to the
    // last allow.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sched_setscheduler, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog program{sizeof(filter) / sizeof(filter[0]), filter};
    // The kernel takes a filter from a process without CAP_SYS_ADMIN only after no_new_privs is
    // set, so this order matters.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}

bool rerunAsked(const QString& testFunction, QByteArray* output, int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(askedVariable), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {testFunction});
    const bool finished = child.waitForFinished(timeoutMs);
    // A child past its time counts as failed even if it ends now; it is reaped first so its output
    // can still be read.
    if (!finished) {
        child.kill();
        child.waitForFinished(5000);
    }
    if (output)
        *output = child.readAll();
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

bool isAsked()
{
    return qEnvironmentVariableIsSet(askedVariable);
}

}  // namespace RealTimeRefusal
