// The counting replacements: the allocator (glibc's own functions under
// their other names, ThreadSanitizer's in its build), the file functions and pthread_create (the next
// definitions in line, found with dlsym). Nothing here allocates, so the
// counting itself changes nothing it counts. The headers of the file
// functions are left out on purpose: their declarations (large-file
// aliases) differ from the plain C symbols replaced here.

#include "AirThreadWatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <dlfcn.h>
#include <pthread.h>
#include <type_traits>
#include <execinfo.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
long write(int descriptor, const void* bytes, size_t count);
#if defined(OV_THREAD_SANITIZER_HEAP)
// ThreadSanitizer keeps the heap itself (it watches every block): its
// allocator, not glibc's, is the next one in line, and it is found by these
// names of its own, since dlsym itself allocates. This file is compiled
// without the sanitizer (see CMakeLists.txt), which says so.
void* __interceptor_malloc(size_t size);
void* __interceptor_calloc(size_t count, size_t size);
void* __interceptor_realloc(void* pointer, size_t size);
void* __interceptor_memalign(size_t alignment, size_t size);
void __interceptor_free(void* pointer);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
long syscall(long number, ...);
#endif
}

namespace {

constexpr int standardError = 2;

constexpr int groupCount = 2;
constexpr int notWatched = -1;

// In the program itself, so reading it never allocates.
thread_local int watchedGroup = notWatched;

std::atomic<bool> counting{false};
struct Counters
{
    std::atomic<long long> allocations{0};
    std::atomic<long long> frees{0};
    std::atomic<long long> fileAccesses{0};
    std::atomic<long long> threadStarts{0};
    std::atomic<long long> logLines{0};
};
Counters counters[groupCount];

// Threads that name themselves so are watched.
constexpr int nameLength = 16;
char watchedName[nameLength] = {};
std::atomic<int> watchedNameGroup{notWatched};
std::atomic<int> namedInto[groupCount];

// Where the first counted calls came from.
constexpr int keptTraces = 8;
constexpr int traceDepth = 16;
struct Trace
{
    void* frames[traceDepth];
    int depth = 0;
    const char* what = "";
};
Trace traces[keptTraces];
std::atomic<int> tracesKept{0};
thread_local bool tracing = false;

void note(std::atomic<long long> Counters::*counter, const char* what)
{
    if (watchedGroup == notWatched || !counting.load(std::memory_order_relaxed) || tracing)
        return;
    (counters[watchedGroup].*counter).fetch_add(1, std::memory_order_relaxed);
    const int slot = tracesKept.fetch_add(1);
    if (slot < keptTraces) {
        tracing = true;
        traces[slot].depth = backtrace(traces[slot].frames, traceDepth);
        traces[slot].what = what;
        tracing = false;
    }
}

// The calling thread gives itself `name`: the watched name puts it in its
// group.
void notice(const char* name)
{
    const int group = watchedNameGroup.load();
    if (group == notWatched || !name)
        return;
    int i = 0;
    while (i < nameLength - 1 && name[i] && name[i] == watchedName[i])
        ++i;
    if (name[i] == watchedName[i] && watchedGroup != group) {
        watchedGroup = group;
        namedInto[group].fetch_add(1);
    }
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace AirThreadWatch {

void watchThisThread(Group group)
{
    // backtrace() loads what it needs on its first call: done here, not in
    // the middle of a counted call.
    void* frame[1];
    backtrace(frame, 1);
    watchedGroup = int(group);
}

void stopWatchingThisThread()
{
    watchedGroup = notWatched;
}

void watchThreadsNamed(const char* name, Group group)
{
    void* frame[1];
    backtrace(frame, 1);
    int i = 0;
    for (; name[i] && i < nameLength - 1; ++i)
        watchedName[i] = name[i];
    watchedName[i] = 0;
    watchedNameGroup = int(group);
}

bool isWatchedThread()
{
    return watchedGroup != notWatched;
}

int threadsNamedInto(Group group)
{
    return namedInto[int(group)].load();
}

void reset()
{
    for (Counters& group : counters) {
        group.allocations = 0;
        group.frees = 0;
        group.fileAccesses = 0;
        group.threadStarts = 0;
        group.logLines = 0;
    }
    tracesKept = 0;
    counting = true;
}

Counts counts(Group group)
{
    const Counters& c = counters[int(group)];
    return {c.allocations.load(), c.frees.load(), c.fileAccesses.load(), c.threadStarts.load(), c.logLines.load()};
}

void countLogLine()
{
    note(&Counters::logLines, "log line");
}

void printWhereCounted()
{
    const int kept = std::min(tracesKept.load(), keptTraces);
    for (int i = 0; i < kept; ++i) {
        const char* what = traces[i].what;
        size_t length = 0;
        while (what[length])
            ++length;
        [[maybe_unused]] auto written = write(standardError, "--- on the air thread: ", 23);
        written = write(standardError, what, length);
        written = write(standardError, "\n", 1);
        backtrace_symbols_fd(traces[i].frames, traces[i].depth, standardError);
    }
}

}  // namespace AirThreadWatch

namespace {

#if defined(OV_THREAD_SANITIZER_HEAP)
// The sanitizer leaves out what a system library allocates and frees for
// itself (the suppressions' called_from_lib), judging by the caller; through
// this file it would take the watch for the caller instead. The thread Qt's
// sound-server client runs on ("threaded-ml", libpulse's) only ever calls
// the allocator for the library, so there the sanitizer is told to ignore
// the allocator's own accesses, as it would for the library.
bool onSoundServerLibraryThread()
{
    // prctl(PR_GET_NAME) by its number: the sanitizer's own prctl may not be
    // called before it has started, and the allocator is called before.
    constexpr long prctlCall = 157;
    constexpr long getName = 16;
    char name[16] = {};
    syscall(prctlCall, getName, name);
    const char library[] = "threaded-ml";
    for (size_t i = 0; i < sizeof library; ++i) {
        if (name[i] != library[i])
            return false;
    }
    return true;
}

template <typename Call>
auto asTheLibraryWould(Call call)
{
    const bool library = onSoundServerLibraryThread();
    if (library)
        __tsan_ignore_thread_begin();
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        if (library)
            __tsan_ignore_thread_end();
    } else {
        auto result = call();
        if (library)
            __tsan_ignore_thread_end();
        return result;
    }
}

void* allocate(size_t size) { return asTheLibraryWould([=] { return __interceptor_malloc(size); }); }
void* allocateZeroed(size_t count, size_t size)
{
    return asTheLibraryWould([=] { return __interceptor_calloc(count, size); });
}
void* reallocate(void* pointer, size_t size)
{
    return asTheLibraryWould([=] { return __interceptor_realloc(pointer, size); });
}
void* allocateAligned(size_t alignment, size_t size)
{
    return asTheLibraryWould([=] { return __interceptor_memalign(alignment, size); });
}
void release(void* pointer) { asTheLibraryWould([=] { __interceptor_free(pointer); }); }
#else
void* allocate(size_t size) { return __libc_malloc(size); }
void* allocateZeroed(size_t count, size_t size) { return __libc_calloc(count, size); }
void* reallocate(void* pointer, size_t size) { return __libc_realloc(pointer, size); }
void* allocateAligned(size_t alignment, size_t size) { return __libc_memalign(alignment, size); }
void release(void* pointer) { __libc_free(pointer); }
#endif

}  // namespace

extern "C" {

void* malloc(size_t size)
{
    note(&Counters::allocations, "malloc");
    return allocate(size);
}

void* calloc(size_t count, size_t size)
{
    note(&Counters::allocations, "calloc");
    return allocateZeroed(count, size);
}

void* realloc(void* pointer, size_t size)
{
    note(&Counters::allocations, "realloc");
    return reallocate(pointer, size);
}

void* memalign(size_t alignment, size_t size)
{
    note(&Counters::allocations, "memalign");
    return allocateAligned(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    note(&Counters::allocations, "aligned_alloc");
    return allocateAligned(alignment, size);
}

int posix_memalign(void** pointer, size_t alignment, size_t size)
{
    note(&Counters::allocations, "posix_memalign");
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* memory = allocateAligned(alignment, size);
    if (!memory)
        return ENOMEM;
    *pointer = memory;
    return 0;
}

void free(void* pointer)
{
    if (pointer)
        note(&Counters::frees, "free");
    release(pointer);
}

int open(const char* path, int flags, ...)
{
    note(&Counters::fileAccesses, "open");
    va_list args;
    va_start(args, flags);
    const unsigned int mode = va_arg(args, unsigned int);
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    note(&Counters::fileAccesses, "open64");
    va_list args;
    va_start(args, flags);
    const unsigned int mode = va_arg(args, unsigned int);
    va_end(args);
    static const auto real = next<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int directory, const char* path, int flags, ...)
{
    note(&Counters::fileAccesses, "openat");
    va_list args;
    va_start(args, flags);
    const unsigned int mode = va_arg(args, unsigned int);
    va_end(args);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(directory, path, flags, mode);
}

int openat64(int directory, const char* path, int flags, ...)
{
    note(&Counters::fileAccesses, "openat64");
    va_list args;
    va_start(args, flags);
    const unsigned int mode = va_arg(args, unsigned int);
    va_end(args);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return real(directory, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    note(&Counters::fileAccesses, "fopen");
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    note(&Counters::fileAccesses, "fopen64");
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    return real(path, mode);
}

void* opendir(const char* path)
{
    note(&Counters::fileAccesses, "opendir");
    static const auto real = next<void* (*)(const char*)>("opendir");
    return real(path);
}

int stat(const char* path, void* buffer)
{
    note(&Counters::fileAccesses, "stat");
    static const auto real = next<int (*)(const char*, void*)>("stat");
    return real(path, buffer);
}

int stat64(const char* path, void* buffer)
{
    note(&Counters::fileAccesses, "stat64");
    static const auto real = next<int (*)(const char*, void*)>("stat64");
    return real(path, buffer);
}

int lstat(const char* path, void* buffer)
{
    note(&Counters::fileAccesses, "lstat");
    static const auto real = next<int (*)(const char*, void*)>("lstat");
    return real(path, buffer);
}

int lstat64(const char* path, void* buffer)
{
    note(&Counters::fileAccesses, "lstat64");
    static const auto real = next<int (*)(const char*, void*)>("lstat64");
    return real(path, buffer);
}

int fstatat(int directory, const char* path, void* buffer, int flags)
{
    note(&Counters::fileAccesses, "fstatat");
    static const auto real = next<int (*)(int, const char*, void*, int)>("fstatat");
    return real(directory, path, buffer, flags);
}

int fstatat64(int directory, const char* path, void* buffer, int flags)
{
    note(&Counters::fileAccesses, "fstatat64");
    static const auto real = next<int (*)(int, const char*, void*, int)>("fstatat64");
    return real(directory, path, buffer, flags);
}

int statx(int directory, const char* path, int flags, unsigned int mask, void* buffer)
{
    note(&Counters::fileAccesses, "statx");
    static const auto real = next<int (*)(int, const char*, int, unsigned int, void*)>("statx");
    return real(directory, path, flags, mask, buffer);
}

int access(const char* path, int mode)
{
    note(&Counters::fileAccesses, "access");
    static const auto real = next<int (*)(const char*, int)>("access");
    return real(path, mode);
}

// A thread names itself (Qt's threads do so as they start): one given the
// watched name is watched from now on.
int prctl(int option, ...)
{
    va_list args;
    va_start(args, option);
    const unsigned long second = va_arg(args, unsigned long);
    const unsigned long third = va_arg(args, unsigned long);
    const unsigned long fourth = va_arg(args, unsigned long);
    const unsigned long fifth = va_arg(args, unsigned long);
    va_end(args);
    constexpr int setName = 15;  // PR_SET_NAME
    if (option == setName)
        notice(reinterpret_cast<const char*>(second));
    static const auto real = next<int (*)(int, ...)>("prctl");
    return real(option, second, third, fourth, fifth);
}

int pthread_setname_np(pthread_t thread, const char* name)
{
    if (pthread_equal(thread, pthread_self()))
        notice(name);
    static const auto real = next<int (*)(pthread_t, const char*)>("pthread_setname_np");
    return real(thread, name);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument)
{
    note(&Counters::threadStarts, "pthread_create");
    static const auto real
        = next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    return real(thread, attributes, start, argument);
}

}  // extern "C"
