#pragma once

#include <atomic>
#include <climits>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Wakes a thread that waits for something to do, without a lock on the
// waking side: a condition variable's broadcast takes a lock of its own,
// which an ordinary thread may hold when busy programs preempt it, and the
// air thread, at real-time priority, would then wait for that thread.
//
// The waiter notes value() before it looks (under its own lock) whether
// there is anything to do; when there is not, it waits while the value is
// still what it noted. A signal given after the note, however quick, ends
// the wait at once.
//
// Threads: any thread signals; one thread waits.
class WakeSignal
{
public:
    unsigned int value() const { return m_count.load(std::memory_order_acquire); }

    // The system is asked to wake the thread only while it waits: a thread
    // busy at its work (a decoder reading a stream) costs its signallers no
    // system call. Either the signaller sees the waiter waiting, or the
    // waiter sees the new value and does not wait (both orders are total).
    void signal()
    {
        m_count.fetch_add(1, std::memory_order_seq_cst);
        if (m_waiting.load(std::memory_order_seq_cst))
            syscall(SYS_futex, reinterpret_cast<unsigned int*>(&m_count), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
                    nullptr, 0);
    }

    // Waits until a signal is given after `seen` was noted (returns at once
    // when one was already).
    void waitAfter(unsigned int seen)
    {
        m_waiting.store(true, std::memory_order_seq_cst);
        syscall(SYS_futex, reinterpret_cast<unsigned int*>(&m_count), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        m_waiting.store(false, std::memory_order_relaxed);
    }

private:
    static_assert(sizeof(std::atomic<unsigned int>) == sizeof(unsigned int));
    std::atomic<unsigned int> m_count{0};
    std::atomic_bool m_waiting{false};
};
