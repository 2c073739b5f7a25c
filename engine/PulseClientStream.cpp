/*
 * Turns Qt audio formats into PulseAudio stream descriptions and holds the making, dropping and
 * failure checks that the client's streams share. Both canCarry and makeStream go through
 * sampleSpecOf, so a format refused by the one gets no stream from the other. After a failure, the
 * state of the stream's connection tells a missing device from a lost server, so these checks need
 * the stream before dropStream releases it.
 */
#include "PulseClientStream.h"

#include <QAudioFormat>
#include <QCoreApplication>

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>

namespace {

pa_sample_format_t sampleFormatOf(const QAudioFormat& format)
{
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        return PA_SAMPLE_U8;
    case QAudioFormat::Int16:
        return PA_SAMPLE_S16NE;
    case QAudioFormat::Int32:
        return PA_SAMPLE_S32NE;
    case QAudioFormat::Float:
        return PA_SAMPLE_FLOAT32NE;
    default:
        // Makes the whole sample spec invalid, which is how an unsupported format gets refused.
        return PA_SAMPLE_INVALID;
    }
}

pa_sample_spec sampleSpecOf(const QAudioFormat& format)
{
    pa_sample_spec spec{};
    spec.format = sampleFormatOf(format);
    spec.rate = uint32_t(std::max(format.sampleRate(), 0));
    // Clamped before narrowing, or 258 channels would wrap round to 2; a negative count becomes 0,
    // which the validity check refuses.
    spec.channels = uint8_t(std::clamp(format.channelCount(), 0, int(PA_CHANNELS_MAX)));
    return spec;
}

}  // namespace

bool PulseClientStream::canCarry(const QAudioFormat& format)
{
    const pa_sample_spec spec = sampleSpecOf(format);
    return pa_sample_spec_valid(&spec) != 0;
}

pa_stream* PulseClientStream::makeStream(pa_context* context, const QAudioFormat& format, const char* role,
                                         const char* fallbackName)
{
    const pa_sample_spec spec = sampleSpecOf(format);
    if (!pa_sample_spec_valid(&spec))
        return nullptr;
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, role);
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    pa_stream* stream =
        pa_stream_new_with_proplist(context, name.isEmpty() ? fallbackName : name.constData(), &spec, &map, properties);
    // The stream keeps its own copy of the properties.
    pa_proplist_free(properties);
    return stream;
}

void PulseClientStream::dropStream(pa_stream*& stream)
{
    if (!stream)
        return;
    // Callbacks go first, so that disconnecting cannot call back into an owner being taken down.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(stream, nullptr, nullptr);
    // Only a stream being created or ready has something to disconnect; one that failed or ended
    // just gives up its reference.
    if (pa_stream_get_state(stream) == PA_STREAM_READY || pa_stream_get_state(stream) == PA_STREAM_CREATING)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

bool PulseClientStream::failedForWantOfDevice(pa_stream* stream)
{
    pa_context* context = pa_stream_get_context(stream);
    // The error code belongs to the connection, not the stream, so it has to be read before
    // another operation there replaces it.
    return pa_context_get_state(context) == PA_CONTEXT_READY && pa_context_errno(context) == PA_ERR_NOENTITY;
}

bool PulseClientStream::failedWithItsConnection(pa_stream* stream)
{
    pa_context* context = pa_stream_get_context(stream);
    // The client fails the connection before its streams, so by a stream's
    // own failure the connection's state already says so. (A stream the
    // server killed alone, its device gone, leaves the connection up.)
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}
