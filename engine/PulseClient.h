#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "PulseClientStream.h"

struct pa_context;
struct pa_mainloop_api;
struct pa_threaded_mainloop;
struct pa_time_event;
struct timeval;

// The program's own connection to the sound server (PulseAudio, or
// PipeWire's PulseAudio server), for its output streams (PulseSink) and
// its capture streams (PulseSource).
//
// It keeps itself connected: a connection that fails (the server crashed,
// restarted, or is not running yet) is made again with growing pauses for
// as long as the program runs, and at once whenever a stream is asked for.
// Streams are never left waiting on a connection that will not come: a
// stream asked for while there is none fails at once, and one waiting for a
// connection being made fails with it.
//
// Threads: everything that touches the server runs on the client's own
// main loop thread ("PulseClientLoop", raised like the air), or elsewhere
// while holding that loop's lock, a priority-inheriting mutex held only for
// short bookkeeping, never across a wait on the server. The connection
// state is readable from any thread without the lock. Streams keep the
// client alive; the last one to go (or the program's end) takes it down.
class PulseClient
{
public:
    // The one client of the process, made on first use.
    static std::shared_ptr<PulseClient> shared();
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;

    // Connected to the server now.
    bool isConnected() const { return m_connected.load(); }
    // Connected at least once in this run: a server that is not there now
    // has gone away (an outage), rather than never having been there.
    bool hasBeenConnected() const { return m_everConnected.load(); }

private:
    friend class PulseSink;
    friend class PulseSource;
    PulseClient();

    // Holds the loop's lock for a scope; not to be used on the loop thread.
    class Lock
    {
    public:
        explicit Lock(PulseClient& client);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* m_loop;
    };

    // Under the lock (or on the loop thread).
    void add(PulseClientStream* stream);
    void remove(PulseClientStream* stream);
    pa_context* readyContext() const;
    bool isConnecting() const;
    void failWaitingStreams();

    void connectNow();
    void dropContext();
    void scheduleRetry();
    void onContextState();
    static void contextStateCallback(pa_context* context, void* self);
    static void retryCallback(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when, void* self);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_time_event* m_retry = nullptr;
    bool m_retryPending = false;
    int m_retryPauseMs = 0;
    // Every stream of the client, those waiting for a connection first.
    std::vector<PulseClientStream*> m_streams;
    std::atomic_bool m_connected{false};
    std::atomic_bool m_everConnected{false};
};
