#pragma once

#include <QByteArray>
#include <QString>

// A system that gives the program no real-time scheduling: a user without
// CAP_SYS_NICE and with no real-time limit (`ulimit -r 0`), where the
// threads that feed the sound card fall back to a raised nice value
// (AudioThreadPriority). The tests run as root, which a real-time limit
// does not bind; here the call itself is refused instead, as the system
// refuses it such a user (sched_setscheduler fails with EPERM), while a
// raise of the nice value stays allowed.
namespace RealTimeRefusal {

// Refuses real-time scheduling to the calling thread and to every thread
// and program it starts from now on; threads started before keep what they
// have. False when the system would not install the refusal.
bool refuse();

// Runs one test function ("name" or "name:data tag") of the running test
// program again, in a child process whose test body refuses real time
// where it chooses to (isAsked() is true there). Gives whether the child
// passed; its output lands in `output`. `timeoutMs` guards against a hang.
bool rerunAsked(const QString& testFunction, QByteArray* output, int timeoutMs);
bool isAsked();

}  // namespace RealTimeRefusal
