#pragma once

// The locks of the sound server's client library (libpulse), told to
// ThreadSanitizer in the sanitized build of scripts/tsan.sh. The library is
// built without the sanitizer and passes its packets and memory blocks
// between its threads on lock-free lists of its own, which the sanitizer
// would take for races: scripts/tsan-suppressions.txt has it leave out
// every access the library makes itself (called_from_lib), its locks
// included. The locks are what orders the project's own code in the
// library's callbacks (PulseClient, PulseSource, PulseSink, on the client's
// loop thread) against the threads that take the loop's lock, so they are
// given back here: the library's own mutex, condition and semaphore
// functions, which it calls through its link table, are put in front of,
// and each taking of a mutex acquires what its last release released.
//
// Without the sanitizer nothing here is compiled in.
namespace ThreadSanitizerPulse {

// Finds the library's own functions (ThreadSanitizerQt::prepare calls it).
void prepare();

}  // namespace ThreadSanitizerPulse
