/*
 * Reads an MP3's packets into one list, cuts the list into index ranges and decodes the ranges
 * side by side, the calling thread taking the first. The threads share the packets, the stream
 * description and the abort flag and only read them; what a thread produces goes into a Stretch of
 * its own, so no lock is needed. After the join the stretches are checked against the first one,
 * and the runs are moved into the result only when they agree.
 */
#include "ParallelMonoDecoder.h"

#include "NulInPath.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <thread>

namespace {

// FFmpeg calls this while it waits on input; returning 1 makes the blocking call give up, so a
// stop also reaches an open in progress.
int interruptCallback(void* opaque)
{
    const auto* abort = static_cast<const std::atomic_bool*>(opaque);
    return abort && abort->load() ? 1 : 0;
}

struct FormatDeleter
{
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using FormatPointer = std::unique_ptr<AVFormatContext, FormatDeleter>;

struct CodecDeleter
{
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
using CodecPointer = std::unique_ptr<AVCodecContext, CodecDeleter>;

struct PacketDeleter
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using PacketPointer = std::unique_ptr<AVPacket, PacketDeleter>;

struct FrameDeleter
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePointer = std::unique_ptr<AVFrame, FrameDeleter>;

// What one thread made of its stretch.
struct Stretch
{
    qsizetype begin = 0;  // first packet whose audio counts
    qsizetype end = 0;    // one past the last
    bool last = false;    // holds the file's last packet: the decoder is drained
    // Stays false when decodeStretch() returns early, which decode() turns into Unsuitable unless
    // a stop was asked for.
    bool ok = false;
    int sampleRate = 0;
    int channels = 0;
    int format = -1;
    MonoRun run;
};

// Opens the file's best audio stream as FFmpeg reads it; a local path is
// always handed over as a file, never as a protocol name.
FormatPointer openFile(const QString& path, const std::atomic_bool& abort, int& streamIndex)
{
    if (NulInPath::holds(path))
        return nullptr;  // FFmpeg would open the name up to the NUL
    const QByteArray location = "file:" + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    AVFormatContext* raw = avformat_alloc_context();
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = const_cast<std::atomic_bool*>(&abort);
    if (avformat_open_input(&raw, location.constData(), nullptr, nullptr) < 0)
        return nullptr;  // freed by FFmpeg
    // Owned only from here: a failed open has already freed the context, and a second close must
    // not follow.
    FormatPointer format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return nullptr;
    streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (streamIndex < 0)
        return nullptr;
    return format;
}

// The first kept frame fixes the stretch's rate, channel count and sample format; a later frame
// that differs returns false, which fails the whole stretch.
bool takeFrame(const AVFrame* frame, Stretch& stretch)
{
    const int channels = frame->ch_layout.nb_channels;
    if (stretch.format < 0) {
        stretch.sampleRate = frame->sample_rate;
        stretch.channels = channels;
        stretch.format = frame->format;
    } else if (frame->sample_rate != stretch.sampleRate || channels != stretch.channels
               || frame->format != stretch.format) {
        return false;
    }
    if (channels <= 0 || frame->nb_samples <= 0)
        return true;
    if (frame->format == AV_SAMPLE_FMT_FLTP)
        stretch.run.appendPlanar(reinterpret_cast<const float* const*>(frame->extended_data), frame->nb_samples,
                                 channels);
    else if (frame->format == AV_SAMPLE_FMT_FLT)
        stretch.run.appendInterleaved(reinterpret_cast<const float*>(frame->extended_data[0]), frame->nb_samples,
                                      channels);
    else
        return false;
    return true;
}

// Decodes packets [begin - run-in, end) and keeps the audio of [begin, end).
void decodeStretch(const AVStream* stream, const std::vector<PacketPointer>& packets, Stretch& stretch,
                   const std::atomic_bool& abort)
{
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder)
        return;
    CodecPointer codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0)
        return;
    codec->pkt_timebase = stream->time_base;
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return;
    FramePointer frame(av_frame_alloc());
    // Every packet of an MP3 stream holds the same number of frames.
    if (stream->codecpar->frame_size > 0) {
        // Only a size hint: 512 packets of 1152 frames reserve 589824 values and 9217 blocks, and
        // a low guess costs only reallocations.
        const size_t expected = size_t(stretch.end - stretch.begin) * size_t(stream->codecpar->frame_size);
        stretch.run.values.reserve(expected);
        stretch.run.blocks.reserve(expected / MonoRun::blockFrames + 1);
    }

    // Empties the decoder after a packet until it asks for more input or is drained. Run-in frames
    // (keep is false) are decoded for their effect on the decoder and dropped, so their format is
    // not checked.
    auto receive = [&](bool keep) {
        for (;;) {
            const int result = avcodec_receive_frame(codec.get(), frame.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0)
                return false;
            const bool taken = !keep || takeFrame(frame.get(), stretch);
            av_frame_unref(frame.get());
            if (!taken)
                return false;
        }
    };

    // A stretch beginning at packet 512 decodes from 496; the first one has nothing before it and
    // starts at 0.
    const qsizetype from = std::max<qsizetype>(0, stretch.begin - ParallelMonoDecoder::runInPackets);
    for (qsizetype p = from; p < stretch.end; ++p) {
        if (abort.load())
            return;
        if (avcodec_send_packet(codec.get(), packets[size_t(p)].get()) < 0)
            return;
        if (!receive(p >= stretch.begin))
            return;
    }
    // The null packet announces the end of input and releases frames the decoder still holds.
    // Other stretches skip this, as what follows them belongs to the next stretch.
    if (stretch.last) {
        avcodec_send_packet(codec.get(), nullptr);
        if (!receive(true))
            return;
    }
    stretch.ok = true;
}

}  // namespace

ParallelMonoDecoder::Result ParallelMonoDecoder::decode(const QString& path, int threads,
                                                        const std::atomic_bool& abort)
{
    Result result;
    if (threads < 2 || !QFileInfo(path).isFile())
        return result;
    int streamIndex = -1;
    FormatPointer format = openFile(path, abort, streamIndex);
    // Asked before the null check, since an interrupted open also yields null and would pass for
    // Unsuitable.
    if (abort.load()) {
        result.outcome = Outcome::Interrupted;
        return result;
    }
    if (!format || format->streams[streamIndex]->codecpar->codec_id != AV_CODEC_ID_MP3)
        return result;
    const AVStream* stream = format->streams[streamIndex];

    // One pass over the file for its packets, in the order a decoder of the
    // whole file would be given them.
    std::vector<PacketPointer> packets;
    for (;;) {
        if (abort.load()) {
            result.outcome = Outcome::Interrupted;
            return result;
        }
        PacketPointer packet(av_packet_alloc());
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        if (read == AVERROR(EAGAIN))
            continue;
        if (read < 0)
            return result;
        if (packet->stream_index == streamIndex)
            packets.push_back(std::move(packet));
    }
    const qsizetype count = qsizetype(packets.size());
    if (count < minimumPackets)
        return result;

    // Keeps a stretch at 512 packets or more: 1024 packets use 2 threads, 3000 use at most 5
    // however many are offered.
    const int used = int(std::min<qsizetype>(threads, count / (minimumPackets / 2)));
    std::vector<Stretch> stretches(static_cast<size_t>(used));
    for (int t = 0; t < used; ++t) {
        // Multiplying before dividing spreads the remainder and makes one end the next begin: 1025
        // packets over 2 threads give 0 to 512 and 512 to 1025.
        stretches[size_t(t)].begin = count * t / used;
        stretches[size_t(t)].end = count * (t + 1) / used;
        stretches[size_t(t)].last = t == used - 1;
    }
    std::vector<std::thread> helpers;
    for (int t = 1; t < used; ++t)
        helpers.emplace_back(decodeStretch, stream, std::cref(packets), std::ref(stretches[size_t(t)]), std::cref(abort));
    decodeStretch(stream, packets, stretches[0], abort);
    // Joined before the returns below, because the threads use the packets, the stretches and the
    // stream owned by format, which are local here.
    for (std::thread& helper : helpers)
        helper.join();

    // A stop leaves stretches with ok false, so it is looked at first, or it would be reported as
    // Unsuitable.
    if (abort.load()) {
        result.outcome = Outcome::Interrupted;
        return result;
    }
    // takeFrame() sees a format change only within a stretch; this finds one between stretches.
    for (const Stretch& stretch : stretches) {
        const Stretch& first = stretches.front();
        if (!stretch.ok || stretch.sampleRate != first.sampleRate || stretch.channels != first.channels
            || stretch.format != first.format)
            return result;
    }
    result.sampleRate = stretches.front().sampleRate;
    result.channels = stretches.front().channels;
    // If no stretch kept a frame, their formats agree at zero; that case ends here.
    if (result.sampleRate <= 0 || result.channels <= 0)
        return result;
    for (Stretch& stretch : stretches) {
        result.frames += stretch.run.size();
        result.runs.push_back(std::move(stretch.run));
    }
    result.outcome = Outcome::Decoded;
    return result;
}
