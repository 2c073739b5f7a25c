#include "ThreadSanitizerQt.h"

#include "ThreadSanitizerPulse.h"

#if defined(__SANITIZE_THREAD__)

#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <dlfcn.h>
#include <sanitizer/tsan_interface.h>
#include <sched.h>
#include <sys/types.h>

// Qt's hook for watching signals (declared in its private qobject_p.h).
struct QSignalSpyCallbackSet
{
    using BeginCallback = void (*)(QObject* caller, int signalOrMethodIndex, void** argv);
    using EndCallback = void (*)(QObject* caller, int signalOrMethodIndex);
    BeginCallback signal_begin_callback;
    BeginCallback slot_begin_callback;
    EndCallback signal_end_callback;
    EndCallback slot_end_callback;
};
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet* callbackSet);

namespace {

// The library's own definition of a function this file puts itself in
// front of.
template <typename Function>
Function next(const char* symbol)
{
    auto* function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
    if (!function) {
        std::fprintf(stderr, "ThreadSanitizerQt: %s not found\n", symbol);
        std::abort();
    }
    return function;
}

void* senderMark(const QObject* sender)
{
    return const_cast<QObject*>(sender);
}

// --------------------------------------------------------- queued signals

// Where a queued call's event (Qt's private QMetaCallEvent) keeps its
// sender, found by making one with a known sender; 0 when not found.
std::size_t g_senderOffset = 0;

std::size_t findSenderOffset()
{
    using Constructor = void (*)(void* self, void* slot, const QObject* sender, int signalId, void** arguments,
                                 void* semaphore);
    auto* construct = reinterpret_cast<Constructor>(
        dlsym(RTLD_DEFAULT, "_ZN14QMetaCallEventC1EPN9QtPrivate15QSlotObjectBaseEPK7QObjectiPPvP10QSemaphore"));
    if (!construct)
        return 0;
    alignas(std::max_align_t) unsigned char event[256] = {};
    const auto* known = reinterpret_cast<const QObject*>(std::uintptr_t(0x5e4de7000));
    construct(event, nullptr, known, 7, nullptr, nullptr);
    for (std::size_t offset = sizeof(QEvent); offset + sizeof known <= 64; offset += alignof(const QObject*)) {
        const QObject* found = nullptr;
        std::memcpy(&found, event + offset, sizeof found);
        if (found == known)
            return offset;
    }
    return 0;
}

// ------------------------------------------------------- finished threads

// A QThread's thread goes on after its finished() signal (Qt deletes the
// objects left to it and wakes whoever waits, under its own locks) and ends
// with the thread's exit. The threads are told apart by their QThread; each
// notes here, under a lock the sanitizer sees, that it has ended, as the
// last thing it does, and QThread::wait() returns only once that is noted.
class ThreadEnds
{
public:
    void started(QThread* thread)
    {
        std::lock_guard lock(m_mutex);
        m_running[thread] = true;
    }
    void ended(QThread* thread)
    {
        {
            std::lock_guard lock(m_mutex);
            m_running[thread] = false;
        }
        m_ended.notify_all();
    }
    // Qt has seen the thread finish; its exit follows at once, but a wait
    // is never made endless by this.
    void waitForEnd(QThread* thread)
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait_for(lock, std::chrono::seconds(10), [&] {
            const auto found = m_running.find(thread);
            return found == m_running.end() || !found->second;
        });
        m_running.erase(thread);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::unordered_map<QThread*, bool> m_running;  // never started: not there
};

ThreadEnds& threadEnds()
{
    static auto* ends = new ThreadEnds;  // used until the last thread's end
    return *ends;
}

// One per QThread's thread, made when the thread first emits a signal of its
// QThread (started()); its destruction is the thread's last act.
struct ThreadEndNote
{
    QThread* thread = nullptr;
    ~ThreadEndNote()
    {
        if (thread)
            threadEnds().ended(thread);
    }
};
thread_local ThreadEndNote t_endNote;

void signalEmitted(QObject* sender, int, void**)
{
    __tsan_release(senderMark(sender));
    if (!t_endNote.thread && sender == QThread::currentThread()) {
        t_endNote.thread = static_cast<QThread*>(sender);
        threadEnds().started(t_endNote.thread);
    }
}

// The event's type and sender were written by Qt on another thread when it
// made the event; reading them here is not one of the hand-offs watched for
// (Qt's own lock orders them), so the reads are not instrumented.
__attribute__((no_sanitize_thread)) const QObject* queuedSender(const QEvent* event)
{
    if (g_senderOffset == 0 || event->type() != QEvent::MetaCall)
        return nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(event);
    const QObject* sender = nullptr;
    for (std::size_t i = 0; i < sizeof sender; ++i)
        reinterpret_cast<unsigned char*>(&sender)[i] = bytes[g_senderOffset + i];
    return sender;
}

// Runs on the receiving thread before Qt delivers any event.
bool eventDelivered(void** data)
{
    if (const QObject* sender = queuedSender(static_cast<const QEvent*>(data[1])))
        __tsan_acquire(senderMark(sender));
    return false;  // Qt goes on to deliver the event
}

QSignalSpyCallbackSet g_signalCallbacks = {signalEmitted, nullptr, nullptr, nullptr};

// ------------------------------------------------------ queued functions

// A function queued to another thread is called there and let go by
// whichever of the two threads drops the last reference to it, counted in
// Qt. It is wrapped: the caller releases on the wrapper as it queues it and
// the call acquires there first, so the call is ordered after what the
// caller did before queueing it, and no later; the call releases again for
// the letting go, and for a caller that waits for the call to be made.
class TrackedSlot : public QtPrivate::QSlotObjectBase
{
public:
    TrackedSlot(QtPrivate::QSlotObjectBase* inner, const void* callMade)
        : QSlotObjectBase(&impl), m_inner(inner), m_callMade(callMade)
    {
    }

private:
    static void impl(int which, QSlotObjectBase* self, QObject* receiver, void** arguments, bool* result)
    {
        auto* tracked = static_cast<TrackedSlot*>(self);
        switch (which) {
        case Destroy:
            __tsan_acquire(tracked);
            tracked->m_inner->destroyIfLastRef();
            delete tracked;
            break;
        case Call: {
            __tsan_acquire(tracked);
            const void* callMade = tracked->m_callMade;
            tracked->m_inner->call(receiver, arguments);
            if (callMade)
                __tsan_release(const_cast<void*>(callMade));
            // The last touch of the wrapper here: the other thread may let
            // it go as soon as Qt has counted this call's reference off.
            __tsan_release(tracked);
            break;
        }
        case Compare:
            *result = tracked->m_inner->compare(arguments);
            break;
        default:
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_inner;
    // Where a caller that waits for the call acquires once it is made; none
    // for a caller that goes on.
    const void* m_callMade;
};

// ----------------------------------------------------------------- clone

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

struct Clones
{
    CloneFunction sanitizer = nullptr;  // the sanitizer's, which handles a fork
    CloneFunction library = nullptr;    // the C library's own
};

const Clones& clones()
{
    static const Clones found = [] {
        Clones clones;
        clones.sanitizer = next<CloneFunction>("clone");
        if (void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD))
            clones.library = reinterpret_cast<CloneFunction>(dlsym(libc, "clone"));
        if (!clones.library) {
            std::fprintf(stderr, "ThreadSanitizerQt: the C library's clone() not found\n");
            std::abort();
        }
        return clones;
    }();
    return found;
}

}  // namespace

// ------------------------------------------------ in front of the libraries

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...)
{
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    const CloneFunction target = (flags & CLONE_VM) ? clones().library : clones().sanitizer;
    return target(function, stack, flags, argument, parentTid, tls, childTid);
}

bool QMetaObject::invokeMethodImpl(QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type,
                                   void* ret)
{
    using Function = bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*);
    static const auto qt =
        next<Function>("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv");
    if (!object || !slot)
        return qt(object, slot, type, ret);
    const char callMade = 0;
    const bool waits = type == Qt::BlockingQueuedConnection;
    auto* tracked = new TrackedSlot(slot, waits ? &callMade : nullptr);
    __tsan_release(tracked);
    const bool invoked = qt(object, tracked, type, ret);
    if (waits)
        __tsan_acquire(const_cast<char*>(&callMade));
    return invoked;
}

bool QThread::wait(QDeadlineTimer deadline)
{
    using Function = bool (*)(QThread*, QDeadlineTimer);
    static const auto qt = next<Function>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool finished = qt(this, deadline);
    if (finished)
        threadEnds().waitForEnd(this);
    return finished;
}

void ThreadSanitizerQt::prepare()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    ThreadSanitizerPulse::prepare();
    clones();
    threadEnds();
    g_senderOffset = findSenderOffset();
    if (g_senderOffset == 0)
        std::fprintf(stderr, "ThreadSanitizerQt: the sender of a queued call was not found; "
                             "queued signals will be reported as races\n");
    qt_register_signal_spy_callbacks(&g_signalCallbacks);
    QInternal::registerCallback(QInternal::EventNotifyCallback, eventDelivered);
}

#else

void ThreadSanitizerQt::prepare() {}

#endif
