#include "PulseClient.h"

#include "AudioThreadPriority.h"

#include <QCoreApplication>

#include <pulse/context.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <mutex>

namespace {

// A lost connection is made again after these pauses, doubling from the
// first to the last; a try costs next to nothing while no server listens.
constexpr int firstRetryMs = 100;
constexpr int longestRetryMs = 1000;

std::mutex sharedMutex;
std::weak_ptr<PulseClient> sharedClient;

}  // namespace

std::shared_ptr<PulseClient> PulseClient::shared()
{
    // Held by the program to its end as well, so that the client is not
    // made anew for every stream.
    static std::shared_ptr<PulseClient> forTheRun;
    std::lock_guard lock(sharedMutex);
    std::shared_ptr<PulseClient> client = sharedClient.lock();
    if (!client) {
        client.reset(new PulseClient);
        sharedClient = client;
        forTheRun = client;
    }
    return client;
}

PulseClient::PulseClient()
{
    m_loop = pa_threaded_mainloop_new();
    // Told apart from the multimedia layer's own client threads
    // ("threaded-ml").
    pa_threaded_mainloop_set_name(m_loop, "PulseClientLoop");
    pa_threaded_mainloop_start(m_loop);
    // The lock first: the running loop may take up the job below (and free
    // it) before its hand-over is done, which ends the program.
    Lock lock(*this);
    // The loop thread hands the air's audio to the server: it runs when its
    // time comes, like the air itself.
    pa_threaded_mainloop_once_unlocked(
        m_loop, [](pa_threaded_mainloop*, void*) { AudioThreadPriority::raiseCurrentThread(); }, nullptr);
    connectNow();
}

PulseClient::~PulseClient()
{
    {
        Lock lock(*this);
        if (m_retry) {
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_retry);
            m_retry = nullptr;
        }
        dropContext();
    }
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

PulseClient::Lock::Lock(PulseClient& client) : m_loop(client.m_loop)
{
    pa_threaded_mainloop_lock(m_loop);
}

PulseClient::Lock::~Lock()
{
    pa_threaded_mainloop_unlock(m_loop);
}

pa_context* PulseClient::readyContext() const
{
    return m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY ? m_context : nullptr;
}

// A new stream: made at once on a ready connection, else it waits for the
// connection being made, which is tried at once when there is none (so a
// stream asked for just after the server is back finds it).
void PulseClient::add(PulseClientStream* stream)
{
    m_streams.push_back(stream);
    if (pa_context* context = readyContext()) {
        stream->startOn(context);
        return;
    }
    if (!isConnecting())
        connectNow();
}

bool PulseClient::isConnecting() const
{
    if (!m_context)
        return false;
    const pa_context_state_t state = pa_context_get_state(m_context);
    return state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED && state != PA_CONTEXT_READY;
}

void PulseClient::remove(PulseClientStream* stream)
{
    m_streams.erase(std::remove(m_streams.begin(), m_streams.end(), stream), m_streams.end());
}

void PulseClient::connectNow()
{
    dropContext();
    m_retryPending = false;
    pa_proplist* properties = pa_proplist_new();
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, name.isEmpty() ? "Ondiravox" : name.constData());
    m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), nullptr, properties);
    pa_proplist_free(properties);
    if (!m_context) {
        failWaitingStreams();
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(m_context, &PulseClient::contextStateCallback, this);
    // A sound server is never started on our behalf: the station's own
    // server comes back by itself, and a private one would play nowhere.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        dropContext();
        failWaitingStreams();
        scheduleRetry();
    }
}

void PulseClient::failWaitingStreams()
{
    for (PulseClientStream* stream : std::vector<PulseClientStream*>(m_streams)) {
        if (stream->waitsForConnection())
            stream->failForNoServer();
    }
}

void PulseClient::dropContext()
{
    m_connected = false;
    if (!m_context)
        return;
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

void PulseClient::scheduleRetry()
{
    m_retryPauseMs = std::clamp(m_retryPauseMs * 2, firstRetryMs, longestRetryMs);
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(m_retryPauseMs) * PA_USEC_PER_MSEC);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
    if (m_retry)
        api->time_restart(m_retry, &when);
    else
        m_retry = api->time_new(api, &when, &PulseClient::retryCallback, this);
    m_retryPending = true;
}

void PulseClient::retryCallback(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self)
{
    auto* client = static_cast<PulseClient*>(self);
    if (client->m_retryPending)
        client->connectNow();
}

void PulseClient::contextStateCallback(pa_context*, void* self)
{
    static_cast<PulseClient*>(self)->onContextState();
}

// On the loop thread. The streams of a connection that fails fail with it
// by themselves (their own state changes); those still waiting for it are
// failed here.
void PulseClient::onContextState()
{
    switch (pa_context_get_state(m_context)) {
    case PA_CONTEXT_READY:
        m_connected = true;
        m_everConnected = true;
        m_retryPauseMs = 0;
        for (PulseClientStream* stream : std::vector<PulseClientStream*>(m_streams)) {
            if (stream->waitsForConnection())
                stream->startOn(m_context);
        }
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        m_connected = false;
        failWaitingStreams();
        // The context goes at the next try, outside its own callback.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        scheduleRetry();
        break;
    default:
        break;
    }
}
