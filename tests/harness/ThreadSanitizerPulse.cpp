/*
 * Stands in front of libpulse's mutex, condition and semaphore functions and marks each hand-over
 * for ThreadSanitizer, using the object's address as the meeting point. Each wrapper forwards to
 * the library's own function, looked up by name and kept in one shared table. Release marks come
 * before the real call and acquire marks after it.
 */
#include "ThreadSanitizerPulse.h"

#if defined(__SANITIZE_THREAD__)

#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>

struct pa_mutex;
struct pa_cond;
struct pa_semaphore;

namespace {

template <typename Function>
Function library(const char* symbol)
{
    // RTLD_NEXT searches past this program's own definitions; a plain lookup could find the
    // wrapper, which would then call itself without end.
    auto* function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
    if (!function) {
        std::fprintf(stderr, "ThreadSanitizerPulse: %s not found\n", symbol);
        std::abort();
    }
    return function;
}

struct Functions
{
    void (*lock)(pa_mutex*) = library<void (*)(pa_mutex*)>("pa_mutex_lock");
    bool (*tryLock)(pa_mutex*) = library<bool (*)(pa_mutex*)>("pa_mutex_try_lock");
    void (*unlock)(pa_mutex*) = library<void (*)(pa_mutex*)>("pa_mutex_unlock");
    int (*wait)(pa_cond*, pa_mutex*) = library<int (*)(pa_cond*, pa_mutex*)>("pa_cond_wait");
    void (*post)(pa_semaphore*) = library<void (*)(pa_semaphore*)>("pa_semaphore_post");
    void (*semaphoreWait)(pa_semaphore*) = library<void (*)(pa_semaphore*)>("pa_semaphore_wait");
};

// Looked up on first use: a program that never loads the library never
// calls these.
const Functions& functions()
{
    static const Functions found;
    return found;
}

}  // namespace

extern "C" void pa_mutex_lock(pa_mutex* mutex)
{
    functions().lock(mutex);
    __tsan_acquire(mutex);
}

extern "C" bool pa_mutex_try_lock(pa_mutex* mutex)
{
    const bool locked = functions().tryLock(mutex);
    // A failed try took nothing, so marking it would claim an order that does not exist and could
    // hide a race.
    if (locked)
        __tsan_acquire(mutex);
    return locked;
}

extern "C" void pa_mutex_unlock(pa_mutex* mutex)
{
    // Once the real unlock returns, another thread may already hold the mutex and have acquired,
    // so a later mark would come too late for it.
    __tsan_release(mutex);
    functions().unlock(mutex);
}

// Lets the mutex go while it waits and takes it again.
extern "C" int pa_cond_wait(pa_cond* condition, pa_mutex* mutex)
{
    __tsan_release(mutex);
    const int result = functions().wait(condition, mutex);
    __tsan_acquire(mutex);
    return result;
}

extern "C" void pa_semaphore_post(pa_semaphore* semaphore)
{
    __tsan_release(semaphore);
    functions().post(semaphore);
}

extern "C" void pa_semaphore_wait(pa_semaphore* semaphore)
{
    functions().semaphoreWait(semaphore);
    __tsan_acquire(semaphore);
}

void ThreadSanitizerPulse::prepare()
{
    // The lookup aborts on a missing symbol, so it is made early only when libpulse is already
    // loaded.
    if (dlsym(RTLD_DEFAULT, "pa_context_new"))
        functions();
}

#else

void ThreadSanitizerPulse::prepare() {}

#endif
