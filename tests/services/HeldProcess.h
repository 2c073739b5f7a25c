#pragma once

#include "SeenProcess.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// A process the test holds still (SIGSTOP), as a machine starved of
// processor time holds an encoder, and lets go (SIGCONT) from a thread of
// its own after a while it chose, so that the test's own thread may be
// blocked meanwhile in the very wait that is under test. It lets go at the
// latest when it goes, and never signals another process that came to
// have the same id.
class HeldProcess
{
public:
    // Stops `pid` now.
    explicit HeldProcess(qint64 pid);
    // Lets the process go if it is still held, and ends the thread.
    ~HeldProcess();
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;

    // Whether the process was found and stopped.
    bool isHeld() const { return m_held; }
    // Lets the process go `ms` milliseconds from now, from another thread.
    void resumeAfter(int ms);
    // The process has been let go.
    bool resumed() const { return m_resumed; }

private:
    void resume();

    SeenProcess m_process;
    bool m_held = false;
    std::atomic_bool m_resumed = false;
    std::mutex m_mutex;
    std::condition_variable m_ending;
    bool m_endingNow = false;
    std::thread m_timer;
};
