#include "PulseSource.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// An owner that stops taking loses audio older than this, not memory.
constexpr qint64 mostHeldUs = 4'000'000;

}  // namespace

PulseSource::PulseSource(const QByteArray& device, const QAudioFormat& format, std::function<void()> notify,
                         int fragmentMs)
    : m_client(PulseClient::shared()),
      m_device(device),
      m_format(format),
      m_notify(std::move(notify)),
      m_fragmentMs(std::max(fragmentMs, 1)),
      m_frameBytes(std::max(format.bytesPerFrame(), 1))
{
    const qsizetype mostHeld = format.isValid() ? format.bytesForDuration(mostHeldUs) : 0;
    m_captured.resize(size_t(std::max<qsizetype>(mostHeld / m_frameBytes, 1) * m_frameBytes));
    PulseClient::Lock lock(*m_client);
    // Covers the wait for a connection as well as for the stream.
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, pa_usec_t(openTimeoutMs) * PA_USEC_PER_MSEC);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_client->m_loop);
    m_openTimeout = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
            auto* source = static_cast<PulseSource*>(self);
            if (source->m_state.load() == State::Connecting)
                source->fail(Failure::TimedOut);
        },
        this);
    m_client->add(this);
}

PulseSource::~PulseSource()
{
    PulseClient::Lock lock(*m_client);
    m_client->remove(this);
    if (m_openTimeout) {
        pa_threaded_mainloop_get_api(m_client->m_loop)->time_free(m_openTimeout);
        m_openTimeout = nullptr;
    }
    release();
}

// Under the client's lock: the stream is made and connected to the device.
void PulseSource::startOn(pa_context* context)
{
    m_stream = makeStream(context, m_format, "production", "Capture");
    if (!m_stream) {
        fail(Failure::Other);
        return;
    }
    pa_stream_set_state_callback(m_stream, &PulseSource::stateCallback, this);
    pa_stream_set_read_callback(m_stream, &PulseSource::readCallback, this);
    // Handed over in small pieces: the live inputs pass them straight on.
    pa_buffer_attr attributes{};
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(m_fragmentMs) * PA_USEC_PER_MSEC, pa_stream_get_sample_spec(m_stream)));
    const char* device = m_device.isEmpty() ? nullptr : m_device.constData();
    if (pa_stream_connect_record(m_stream, device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
        fail(failureOf(m_stream));
}

// A stream that fails with its connection is an outage, not a missing
// device, even when the server went just before the stream was made.
PulseSource::Failure PulseSource::failureOf(pa_stream* stream)
{
    if (failedForWantOfDevice(stream))
        return Failure::NoDevice;
    if (failedWithItsConnection(stream))
        return Failure::NoServer;
    return Failure::Other;
}

void PulseSource::fail(Failure failure)
{
    if (m_state.load() == State::Failed)
        return;
    m_failure = failure;
    setState(State::Failed);
}

// Under the client's lock or on its loop thread.
void PulseSource::setState(State state)
{
    {
        std::lock_guard lock(m_settleMutex);
        m_state = state;
    }
    m_settled.notify_all();
    m_notified = false;  // a new state is always told
    notifyOwner();
}

void PulseSource::notifyOwner()
{
    if (m_notify && !m_notified.exchange(true))
        m_notify();
}

PulseSource::State PulseSource::waitUntilSettled(int ms)
{
    std::unique_lock lock(m_settleMutex);
    m_settled.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                       [this] { return m_state.load() != State::Connecting; });
    return m_state.load();
}

// Under the client's lock: the stream goes, and reports nothing more.
void PulseSource::release()
{
    dropStream(m_stream);
}

void PulseSource::stateCallback(pa_stream*, void* self)
{
    static_cast<PulseSource*>(self)->onStateChange();
}

void PulseSource::readCallback(pa_stream*, size_t, void* self)
{
    static_cast<PulseSource*>(self)->onReadable();
}

// On the client's loop thread.
void PulseSource::onStateChange()
{
    switch (pa_stream_get_state(m_stream)) {
    case PA_STREAM_READY:
        if (m_state.load() == State::Connecting)
            setState(State::Ready);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
        fail(failureOf(m_stream));
        break;
    }
    default:
        break;
    }
}

// On the client's loop thread: everything the server has sent is kept.
void PulseSource::onReadable()
{
    bool kept = false;
    while (m_stream && pa_stream_readable_size(m_stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(m_stream, &data, &bytes) < 0) {
            fail(Failure::Other);
            return;
        }
        if (bytes == 0)
            break;
        keep(data, bytes);  // no data: a hole, kept as silence
        pa_stream_drop(m_stream);
        kept = true;
    }
    if (kept)
        notifyOwner();
}

// On the client's loop thread: into the ring, over the oldest audio when
// it is full (whole frames of it). Of more than the ring holds, only the
// newest can stay.
void PulseSource::keep(const void* data, size_t bytes)
{
    const auto capacity = qsizetype(m_captured.size());
    qsizetype count = qsizetype(bytes);
    const char* from = static_cast<const char*>(data);
    if (count > capacity) {
        const qsizetype skipped = (count - capacity + m_frameBytes - 1) / m_frameBytes * m_frameBytes;
        count -= skipped;
        if (from)
            from += skipped;
    }
    const qsizetype excess = m_held + count - capacity;
    if (excess > 0) {
        const qsizetype dropped = std::min(m_held, (excess + m_frameBytes - 1) / m_frameBytes * m_frameBytes);
        m_readAt = (m_readAt + dropped) % capacity;
        m_held -= dropped;
    }
    qsizetype writeAt = (m_readAt + m_held) % capacity;
    for (qsizetype left = count; left > 0;) {
        const qsizetype piece = std::min(left, capacity - writeAt);
        if (from) {
            std::memcpy(m_captured.data() + writeAt, from, size_t(piece));
            from += piece;
        } else {
            std::memset(m_captured.data() + writeAt, 0, size_t(piece));
        }
        writeAt = (writeAt + piece) % capacity;
        left -= piece;
    }
    m_held += count;
}

// Under the client's lock: the oldest `bytes` of the ring go to `into`.
void PulseSource::copyOut(char* into, qsizetype bytes)
{
    const auto capacity = qsizetype(m_captured.size());
    for (qsizetype left = bytes; left > 0;) {
        const qsizetype piece = std::min(left, capacity - m_readAt);
        std::memcpy(into, m_captured.data() + m_readAt, size_t(piece));
        into += piece;
        m_readAt = (m_readAt + piece) % capacity;
        left -= piece;
    }
    m_held -= bytes;
}

// The room is made outside the client's lock; what came meanwhile waits
// for the next take.
QByteArray PulseSource::take()
{
    m_notified = false;  // audio that comes from now on is told again
    qsizetype held = 0;
    {
        PulseClient::Lock lock(*m_client);
        held = m_held;
    }
    QByteArray captured(held, Qt::Uninitialized);
    captured.resize(read(captured.data(), held));
    return captured;
}

qsizetype PulseSource::read(char* into, qsizetype most)
{
    m_notified = false;  // audio that comes from now on is told again
    PulseClient::Lock lock(*m_client);
    const qsizetype bytes = std::min(m_held, std::max<qsizetype>(most, 0) / m_frameBytes * m_frameBytes);
    copyOut(into, bytes);
    return bytes;
}
