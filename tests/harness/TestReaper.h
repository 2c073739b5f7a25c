#pragma once

#include <QString>

// Ends every process a test program started once the program has ended,
// however it ended: at its own end, by a crash, by SIGKILL, by CTest's
// timeout, or with its runner. Servers, recorders, the program under test,
// tools and probes, the test program run again as a child, and whatever
// these start in turn.
//
// It also ends the test program itself, with SIGKILL, once its runner (the
// process that started it, such as CTest) has ended: a test whose runner
// has gone has nobody left to report to. The runner counts as a process,
// whichever of its threads started the test: an editor or a script in
// another language may start it from a thread that ends long before the
// test does.
//
// start() gives this process a mark of its own and adds it to
// OV_TEST_PROCESS_MARKS, which every process started from here on inherits
// in its environment (beside the marks of the test programs above this one,
// if any). It then starts the reaper: a small process of its own, in a
// session of its own and outside this process's tree, that holds the
// reading end of a pipe whose writing end only this process holds. The
// kernel closes that end when this process ends, whatever ends it; the
// reaper then asks every process with the mark to end (SIGCONT first, for
// one a test held up, then SIGTERM), kills what is left two seconds later,
// and ends itself. A process that changes its user (Icecast run as root
// becomes "nobody") hides its environment from a reaper without the right
// to trace it (CAP_SYS_PTRACE, which containers often lack): such a process
// is told to the reaper by its id with watch().
//
// start() runs on the main thread before any other thread or child process
// exists; watch() may be called from any thread. The reaper itself uses
// nothing but system calls: it is a copy of this process made by fork(),
// and never becomes a Qt program.
namespace TestReaper {

// Starts the reaper for this process (once; later calls do nothing) and
// returns once it runs under its name, "ov-test-reaper". False, with the
// reason in `error`, when it cannot be started.
bool start(QString* error);

// Tells the reaper of `pid`, a process this one started, to end it with the
// others even if it hides its environment. Nothing happens for a process
// that has already gone.
void watch(qint64 pid);

// The reaper's own process id, or -1 before start().
qint64 pid();

}  // namespace TestReaper
