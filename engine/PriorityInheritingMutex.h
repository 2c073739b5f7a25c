#pragma once

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <mutex>

// A mutex for data that a raised audio thread shares with ordinary threads
// (a decoder, say). Were an ordinary thread preempted by busy programs while
// it holds the lock, the audio thread would wait for it as long, and the
// output would run dry; with priority inheritance the holder runs at the
// audio thread's priority until it lets go. Works with std::lock_guard and
// std::unique_lock. (A thread waiting for work under such a lock is woken
// with a WakeSignal: a condition variable's broadcast takes a lock of its
// own that inherits no priority.)
class PriorityInheritingMutex
{
public:
    PriorityInheritingMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~PriorityInheritingMutex() { pthread_mutex_destroy(&m_mutex); }
    PriorityInheritingMutex(const PriorityInheritingMutex&) = delete;
    PriorityInheritingMutex& operator=(const PriorityInheritingMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }
    pthread_mutex_t* native() { return &m_mutex; }

private:
    pthread_mutex_t m_mutex;
};

// A condition variable over a PriorityInheritingMutex.
class PriorityInheritingCondition
{
public:
    PriorityInheritingCondition()
    {
        // Timed waits count on the steady clock, which no clock change moves.
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&m_condition, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~PriorityInheritingCondition() { pthread_cond_destroy(&m_condition); }
    PriorityInheritingCondition(const PriorityInheritingCondition&) = delete;
    PriorityInheritingCondition& operator=(const PriorityInheritingCondition&) = delete;

    template <typename Predicate>
    void wait(std::unique_lock<PriorityInheritingMutex>& lock, Predicate ready)
    {
        while (!ready())
            pthread_cond_wait(&m_condition, lock.mutex()->native());
    }
    // Waits until `ready` holds or `timeout` has passed; gives ready().
    template <typename Predicate>
    bool waitFor(std::unique_lock<PriorityInheritingMutex>& lock, std::chrono::nanoseconds timeout, Predicate ready)
    {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const long long nanoseconds = until.tv_nsec + timeout.count();
        until.tv_sec += time_t(nanoseconds / 1'000'000'000);
        until.tv_nsec = long(nanoseconds % 1'000'000'000);
        while (!ready()) {
            if (pthread_cond_timedwait(&m_condition, lock.mutex()->native(), &until) != 0)
                return ready();
        }
        return true;
    }
    void notify_all() { pthread_cond_broadcast(&m_condition); }

private:
    pthread_cond_t m_condition;
};
