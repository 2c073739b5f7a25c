#pragma once

// What ThreadSanitizer cannot see of Qt, told to it, in the sanitized build
// of scripts/tsan.sh. The system's Qt is built without the sanitizer: the
// locks Qt takes inside its own libraries are invisible to it, so work one
// thread hands another through Qt looks like a data race although Qt orders
// it. Three such hand-offs are made visible, with the sanitizer's own
// acquire and release marks, at the points where Qt makes them:
//
// - A call queued to an object's thread (QMetaObject::invokeMethod with a
//   function): the caller releases on the call as it queues it, and the
//   receiving thread acquires there just before it makes the call (and the
//   caller, for a blocking call, after it). Exactly Qt's order.
// - A signal: the sender releases as it emits, and a thread that delivers
//   a queued call of that sender's acquires first. Qt does not say which
//   emission made the call, so the slot is ordered after all the sender's
//   emissions so far: what the sender wrote between the emission the slot
//   answers and a later one it already made is not checked against the
//   slot (the run with the opposite timing still is).
// - A finished thread: QThread::wait() returns once the thread has ended,
//   its last act after Qt's own clean-up, noted under a lock.
//
// The locks of the sound server's client library are given back to the
// sanitizer by ThreadSanitizerPulse.
//
// And one fault of GCC 12's sanitizer is worked around: it takes every
// clone() for a fork and runs its after-fork bookkeeping in the child. Qt
// starts each QProcess with clone(CLONE_VM | CLONE_VFORK), a child that
// runs in the parent's memory, so the bookkeeping would land on the parent:
// the thread that started the process would take its locks unseen from
// then on, and the next thread started would end the process ("starting
// new threads after multi-threaded fork"). Such a clone goes to the C
// library directly.
//
// Hand-offs through the project's own locks, atomics and std::thread need
// none of this: the sanitizer sees them. Without the sanitizer nothing here
// is compiled in.
namespace ThreadSanitizerQt {

// Hooks into Qt; call first thing in main, before the application object
// (TestEnvironment::prepare does).
void prepare();

}  // namespace ThreadSanitizerQt
