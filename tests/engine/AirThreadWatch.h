#pragma once

// What threads of the test program do that the air thread (and a player's
// output thread) must never do while they play: allocate or free memory,
// open or look up a file, start a thread, write a log line. The program's
// allocator, file and thread functions are replaced (in the test program
// only) by ones that count the calls made on the watched threads, each
// watched thread in its group, and then do what the real ones do.
namespace AirThreadWatch {

enum class Group { Air, PlayerOutput };

struct Counts
{
    long long allocations = 0;
    long long frees = 0;
    long long fileAccesses = 0;
    long long threadStarts = 0;
    long long logLines = 0;
};

// Calls made on the calling thread count in `group` from now on (and
// until the thread ends).
void watchThisThread(Group group = Group::Air);
// Calls made on the calling thread no longer count (a test that plays the
// air's part itself watches only those calls).
void stopWatchingThisThread();
// Threads that give themselves this name from now on (as a QThread does
// when it starts) are watched in `group`.
void watchThreadsNamed(const char* name, Group group);
// Whether the calling thread is watched.
bool isWatchedThread();
// How many threads joined `group` by their name so far.
int threadsNamedInto(Group group);

// Starts counting afresh; the counts so far.
void reset();
Counts counts(Group group = Group::Air);
// A log line (the test's message handler calls it).
void countLogLine();

// Writes to stderr where in the program the first allocations and frees
// counted were made (a backtrace each), to find what allocated.
void printWhereCounted();

}  // namespace AirThreadWatch
