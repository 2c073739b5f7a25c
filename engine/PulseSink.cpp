#include "PulseSink.h"

#include "PulseClient.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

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
    if (bytes <= 0 || m_state.load() != State::Ready)
        return 0;
    PulseClient::Lock lock(*m_client);
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return 0;
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1))
        return 0;
    return writeFrom(data, bytes, 0, writable);
}

// The write index goes back by `backBytes` and the data is written from
// there: the server replaces what it holds from there on, and its count of
// what it asks for follows the write index, as the client's does for a
// relative seek. Nothing is written when the server may have read into the
// replaced bytes before they reach it: it would drop the part behind where
// it reads and play the rest from there.
PulseSink::Replacement PulseSink::replace(const char* data, qsizetype bytes, qsizetype backBytes,
                                          qsizetype marginBytes)
{
    Replacement replacement;
    if (backBytes <= 0 || bytes < backBytes || m_state.load() != State::Ready)
        return replacement;
    PulseClient::Lock lock(*m_client);
    if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
        return replacement;
    const size_t writable = pa_stream_writable_size(m_stream);
    if (writable == size_t(-1))
        return replacement;
    replacement.heldBytes = heldAtServer(writable);
    if (backBytes > replacement.heldBytes - marginBytes) {
        replacement.refused = true;
        return replacement;
    }
    replacement.written = writeFrom(data, bytes, backBytes, writable);
    return replacement;
}

// Under the client's lock: of what was written, the bytes the server has
// not read yet, as near as can be told now, from two sides.
//
// What the server asks for says where it had read when it last asked: it
// asks for each request's worth as it reads it, so what it holds is the
// buffer less what it asked for and was not given yet. The client's loop
// takes those requests in; one held up lags behind, and the server has
// read further than they say.
//
// The server's last timing report says where it had played then; it plays
// on at the stream's rate (unless the stream is paused, or was not playing
// when it reported), and reads no further ahead of what it plays than the
// device's latency. That holds whatever the client's loop does, however
// old the report (the client asks for one now and then by itself, and at
// once after a pause): a report is not asked for here, as it would come
// too late for this write all the same.
//
// The less of the two is taken. With a request size set, a request's worth
// more is allowed on the timing's side: the owner's margin counts what the
// server reads in one go after it last asked, which the device's latency
// already holds.
qsizetype PulseSink::heldAtServer(size_t writable) const
{
    const qsizetype bufferBytes = m_bufferBytes.load();
    qsizetype held = bufferBytes - std::min<qsizetype>(qsizetype(writable), bufferBytes);
    const pa_timing_info* timing = pa_stream_get_timing_info(m_stream);
    if (!m_paused && timing && timing->playing && !timing->read_index_corrupt && !timing->write_index_corrupt
        && timing->configured_sink_usec > 0) {
        const pa_sample_spec* spec = pa_stream_get_sample_spec(m_stream);
        const auto bytesOf = [spec](pa_usec_t usec) { return qint64(pa_usec_to_bytes(usec, spec)); };
        const qint64 played = timing->read_index - bytesOf(timing->sink_usec) + bytesOf(pa_timeval_age(&timing->timestamp));
        const qint64 readAtMost = played + bytesOf(timing->configured_sink_usec);
        const qint64 heldByClock = timing->write_index - readAtMost + m_requestBytes;
        held = std::min<qint64>(held, std::max<qint64>(heldByClock, 0));
    }
    const qsizetype frameBytes = qsizetype(std::max<size_t>(pa_frame_size(pa_stream_get_sample_spec(m_stream)), 1));
    return held / frameBytes * frameBytes;
}

// Writes as much of `data` as the stream takes, from `backBytes` before its
// write index, in whole frames.
qsizetype PulseSink::writeFrom(const char* data, qsizetype bytes, qsizetype backBytes, size_t writable)
{
    if (bytes <= 0)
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
