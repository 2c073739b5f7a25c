#pragma once

#include <pthread.h>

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
