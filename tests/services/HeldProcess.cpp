#include "HeldProcess.h"

#include <chrono>

#include <csignal>

HeldProcess::HeldProcess(qint64 pid) : m_process(SeenProcess::look(pid))
{
    m_held = m_process.pid > 0 && ::kill(pid_t(pid), SIGSTOP) == 0;
}

HeldProcess::~HeldProcess()
{
    {
        const std::lock_guard lock(m_mutex);
        m_endingNow = true;
    }
    m_ending.notify_all();
    if (m_timer.joinable())
        m_timer.join();
    resume();
}

void HeldProcess::resumeAfter(int ms)
{
    m_timer = std::thread([this, ms] {
        std::unique_lock lock(m_mutex);
        m_ending.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_endingNow; });
        lock.unlock();
        resume();
    });
}

// Only the process that was stopped: an id that was freed may be reused.
void HeldProcess::resume()
{
    if (!m_held || m_resumed.exchange(true))
        return;
    if (m_process.isRunning())
        ::kill(pid_t(m_process.pid), SIGCONT);
}
