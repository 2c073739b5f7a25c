#include "PulseSink.h"

#include "PulseClient.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>

PulseSink::PulseSink(const QByteArray& device, const QAudioFormat& format, qsizetype bufferBytes,
                     qsizetype requestBytes)
    : m_client(PulseClient::shared()),
      m_device(device),
      m_format(format),
      m_requestBytes(requestBytes),
      m_bufferBytes(bufferBytes)
{
    PulseClient::Lock lock(*m_client);
    m_client->add(this);
}

PulseSink::~PulseSink()
{
    PulseClient::Lock lock(*m_client);
    m_client->remove(this);
    release();
}

// Under the client's lock: the stream is made and connected to the device.
void PulseSink::startOn(pa_context* context)
{
    m_stream = makeStream(context, m_format, "music", "Playout");
    if (!m_stream) {
        fail(Failure::Other);
        return;
    }
    pa_stream_set_state_callback(m_stream, &PulseSink::stateCallback, this);
    pa_stream_set_underflow_callback(m_stream, &PulseSink::underflowCallback, this);
    // Without a request size, the latency asked for is the whole way to the
    // speakers, the stream's part and the device's (adjusted by the
    // server): the device runs at it, whatever other clients ask for,
    // unless one asks for less. With one, the server asks for audio as
    // early as it can, a request at a time, and runs the device at the
    // request's length: the stream keeps all of the buffer.
    pa_buffer_attr attributes{};
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(m_bufferBytes.load());
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = m_requestBytes > 0 ? uint32_t(m_requestBytes) : uint32_t(-1);
    attributes.fragsize = uint32_t(-1);
    const auto split = m_requestBytes > 0 ? PA_STREAM_EARLY_REQUESTS : PA_STREAM_ADJUST_LATENCY;
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | split);
    const char* device = m_device.isEmpty() ? nullptr : m_device.constData();
    if (pa_stream_connect_playback(m_stream, device, &attributes, flags, nullptr, nullptr) < 0)
        fail(pa_context_errno(context) == PA_ERR_NOENTITY ? Failure::NoDevice : Failure::Other);
}

void PulseSink::fail(Failure failure)
{
    if (m_state.load() == State::Failed)
        return;
    m_failure = failure;
    m_state = State::Failed;
}

// Under the client's lock: the stream goes, and reports nothing more.
void PulseSink::release()
{
    dropStream(m_stream);
}

// On the client's loop thread: the server reports that it found the
// stream empty.
void PulseSink::underflowCallback(pa_stream*, void* self)
{
    static_cast<PulseSink*>(self)->m_underflows.fetch_add(1, std::memory_order_relaxed);
}

void PulseSink::stateCallback(pa_stream*, void* self)
{
    static_cast<PulseSink*>(self)->onStateChange();
}

// On the client's loop thread.
void PulseSink::onStateChange()
{
    switch (pa_stream_get_state(m_stream)) {
    case PA_STREAM_READY:
        if (const pa_buffer_attr* attributes = pa_stream_get_buffer_attr(m_stream))
            m_bufferBytes = qsizetype(attributes->tlength);
        if (m_paused) {
            if (pa_operation* operation = pa_stream_cork(m_stream, 1, nullptr, nullptr))
                pa_operation_unref(operation);
        }
        if (m_state.load() == State::Connecting)
            m_state = State::Ready;
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED: {
        // A stream that fails with its connection is an outage, not a
        // missing device.
        fail(failedForWantOfDevice(m_stream) ? Failure::NoDevice : Failure::Other);
        break;
    }
    default:
        break;
    }
}

PulseSink::Status PulseSink::status()
{
    Status status;
    status.state = m_state.load();
    if (status.state != State::Ready)
        return status;
    PulseClient::Lock lock(*m_client);
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY) {
        status.state = m_state.load();
        return status;
    }
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1)) {
        fail(Failure::Other);
        status.state = State::Failed;
        return status;
    }
    status.writable = std::min<qsizetype>(qsizetype(writable), m_bufferBytes.load());
    pa_usec_t played = 0;
    if (pa_stream_get_time(m_stream, &played) == 0)
        status.playedUs = qint64(played);
    // What the server took, as of its last timing report (not run on by the
    // client's clock, unlike the time played).
    if (const pa_timing_info* timing = pa_stream_get_timing_info(m_stream); timing && !timing->read_index_corrupt)
        status.readBytes = std::max<qint64>(0, timing->read_index);
    return status;
}

qsizetype PulseSink::write(const char* data, qsizetype bytes)
{
    return writeFrom(data, bytes, 0);
}

// The write index goes back by `backBytes` and the data is written from
// there: the server replaces what it holds from there on, and its count of
// what it asks for follows the write index, as the client's does for a
// relative seek. Should the server have read part of it meanwhile, it
// reads that part again from the new data (where its device can be
// rewound).
qsizetype PulseSink::replace(const char* data, qsizetype bytes, qsizetype backBytes)
{
    if (backBytes <= 0 || bytes < backBytes)
        return 0;
    return writeFrom(data, bytes, backBytes);
}

// Writes as much of `data` as the stream takes, from `backBytes` before its
// write index, in whole frames.
qsizetype PulseSink::writeFrom(const char* data, qsizetype bytes, qsizetype backBytes)
{
    if (bytes <= 0 || m_state.load() != State::Ready)
        return 0;
    PulseClient::Lock lock(*m_client);
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return 0;
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1))
        return 0;
    const size_t frameBytes = std::max<size_t>(pa_frame_size(pa_stream_get_sample_spec(m_stream)), 1);
    if (size_t(backBytes) % frameBytes != 0)
        return 0;
    const size_t length = std::min(size_t(bytes), size_t(backBytes) + writable) / frameBytes * frameBytes;
    if (length == 0)
        return 0;
    // Copied into the client's own memory pool: the caller keeps its buffer.
    if (pa_stream_write(m_stream, data, length, nullptr, -int64_t(backBytes), PA_SEEK_RELATIVE) < 0) {
        fail(Failure::Other);
        return 0;
    }
    return qsizetype(length);
}

void PulseSink::setPaused(bool paused)
{
    PulseClient::Lock lock(*m_client);
    if (paused == m_paused)
        return;
    m_paused = paused;
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return;
    if (pa_operation* operation = pa_stream_cork(m_stream, paused ? 1 : 0, nullptr, nullptr))
        pa_operation_unref(operation);
}
