#include "AudioDecoder.h"

#include "FfmpegQuietScope.h"
#include "NulInPath.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// A decoder that keeps rejecting packets is reading something that is not
// (or no longer) audio: give up after this many in a row.
constexpr int maxBadPacketsInARow = 64;

// A network stream that delivers nothing for this long has failed.
constexpr const char* networkTimeoutMicroseconds = "15000000";

QString avErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

bool isHttp(const QUrl& source)
{
    const QString scheme = source.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

int interruptCallback(void* opaque)
{
    const auto* abort = static_cast<const std::atomic_bool*>(opaque);
    return abort && abort->load() ? 1 : 0;
}

// Text a stream sends, in its answer head ("icy-name", "icy-genre") or in
// its metadata blocks: meant to be UTF-8, but older servers send Latin-1.
// Bytes that are valid UTF-8 are read as UTF-8, any others as Latin-1 (every
// byte is a Latin-1 character, so nothing is lost).
QString streamText(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

// A tag of a file (FFmpeg gives those as UTF-8) or a header value of a
// stream's answer (as the stream sent it, see streamText).
QString tagValue(AVDictionary* dictionary, const char* key)
{
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    return entry ? streamText(QByteArray(entry->value)).trimmed() : QString();
}

// Reads a tag from the container first and the audio stream second (Ogg and
// Opus keep their comments on the stream).
QString readTag(AVFormatContext* format, AVStream* stream, std::initializer_list<const char*> keys)
{
    for (const char* key : keys) {
        QString value = tagValue(format->metadata, key);
        if (value.isEmpty() && stream)
            value = tagValue(stream->metadata, key);
        if (!value.isEmpty())
            return value;
    }
    return {};
}

}  // namespace

AudioDecoder::AudioDecoder(int outputRate, int outputChannels)
    : m_requestedRate(std::max(outputRate, 0)),
      m_requestedChannels(std::max(outputChannels, 0)),
      m_outputRate(m_requestedRate),
      m_outputChannels(m_requestedChannels)
{
    static std::once_flag networkReady;
    std::call_once(networkReady, [] { avformat_network_init(); });
}

AudioDecoder::~AudioDecoder()
{
    close();
}

bool AudioDecoder::fail(QMediaPlayer::Error kind, const QString& text, int code)
{
    m_error = code ? text + QStringLiteral(": ") + avErrorText(code) : text;
    const bool denied = code == AVERROR(EACCES) || code == AVERROR_HTTP_FORBIDDEN
                        || code == AVERROR_HTTP_UNAUTHORIZED;
    m_errorKind = denied ? QMediaPlayer::AccessDeniedError : kind;
    return false;
}

// Damaged files and dropped streams are reported through errorString():
// FFmpeg's own lines about them are kept off standard error while open,
// decode, seek and close run.
bool AudioDecoder::open(const QUrl& source, const std::atomic_bool* abort, const std::function<void()>& answered)
{
    const FfmpegQuietScope quiet;
    close();
    m_error.clear();
    m_errorKind = QMediaPlayer::NoError;
    m_network = !source.isLocalFile();
    // A local file that is there but cannot be opened as media is not audio.
    const QMediaPlayer::Error ioError = m_network ? QMediaPlayer::NetworkError
                                        : QFileInfo(source.toLocalFile()).isFile() ? QMediaPlayer::FormatError
                                                                                  : QMediaPlayer::ResourceError;

    // A local path always reaches FFmpeg as a file: a name such as
    // "http:..." or "pipe:..." must never open a protocol of that name.
    const QString localPath = source.isLocalFile() ? source.toLocalFile() : QString();
    // FFmpeg would read the name only up to the NUL: another file.
    if (NulInPath::holds(localPath))
        return fail(QMediaPlayer::ResourceError, QStringLiteral("Cannot open %1: %2")
                                                     .arg(NulInPath::shown(localPath), QLatin1String(NulInPath::problem)));
    const QByteArray location = source.isLocalFile()
                                    ? (localPath.isEmpty() ? QByteArray()
                                                           : "file:" + QFile::encodeName(QFileInfo(localPath).absoluteFilePath()))
                                    : source.toEncoded();
    if (location.isEmpty())
        return fail(QMediaPlayer::ResourceError, QStringLiteral("No media source"));

    m_format = avformat_alloc_context();
    m_format->interrupt_callback.callback = interruptCallback;
    m_format->interrupt_callback.opaque = const_cast<std::atomic_bool*>(abort);

    AVDictionary* options = nullptr;
    if (!source.isLocalFile()) {
        av_dict_set(&options, "rw_timeout", networkTimeoutMicroseconds, 0);
        av_dict_set(&options, "icy", "1", 0);
        av_dict_set(&options, "user_agent", "Ondiravox/1.0", 0);
    }
    // An HTTP stream is connected first and its format read afterwards, so
    // that a server that answers and then sends nothing is told apart from
    // one that does not answer at all.
    if (isHttp(source)) {
        const int connected = avio_open2(&m_ownInput, location.constData(), AVIO_FLAG_READ,
                                         &m_format->interrupt_callback, &options);
        if (connected < 0) {
            av_dict_free(&options);
            avformat_free_context(m_format);
            m_format = nullptr;
            return fail(ioError, QStringLiteral("Cannot open %1").arg(source.toDisplayString()), connected);
        }
        m_format->pb = m_ownInput;
        if (answered)
            answered();
    }
    const int opened = avformat_open_input(&m_format, location.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        m_format = nullptr;  // freed by FFmpeg on failure (but for an input of our own)
        avio_closep(&m_ownInput);
        return fail(ioError, QStringLiteral("Cannot open %1").arg(source.toDisplayString()), opened);
    }
    if (!m_ownInput && answered)
        answered();

    const int found = avformat_find_stream_info(m_format, nullptr);
    if (found < 0) {
        const bool result = fail(QMediaPlayer::FormatError, QStringLiteral("Cannot read %1").arg(source.toDisplayString()), found);
        close();
        return result;
    }
    m_streamIndex = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (m_streamIndex < 0) {
        fail(QMediaPlayer::FormatError, QStringLiteral("No audio in %1").arg(source.toDisplayString()));
        close();
        return false;
    }
    if (!openCodec()) {
        close();
        return false;
    }

    // Until the first frame says otherwise, the source's own format is what
    // its header announces.
    m_formatSettled = false;
    m_outputRate = m_requestedRate > 0 ? m_requestedRate : std::max(m_codec->sample_rate, 0);
    m_outputChannels = m_requestedChannels > 0 ? m_requestedChannels : std::max(m_codec->ch_layout.nb_channels, 0);

    AVStream* stream = m_format->streams[m_streamIndex];
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
        m_durationMs = m_format->duration / 1000;
    else if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        m_durationMs = qint64(double(stream->duration) * av_q2d(stream->time_base) * 1000.0);
    m_tags.title = readTag(m_format, stream, {"title", "icy-name"});
    m_tags.artist = readTag(m_format, stream, {"artist", "album_artist"});
    m_tags.album = readTag(m_format, stream, {"album"});
    m_tags.genre = readTag(m_format, stream, {"genre", "icy-genre"});
    m_tags.comment = readTag(m_format, stream, {"comment", "icy-description"});

    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_nextFrame = 0;
    m_skipUntilFrame = -1;
    m_timestampPending = true;
    return true;
}

bool AudioDecoder::openCodec()
{
    const AVCodecParameters* parameters = m_format->streams[m_streamIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return fail(QMediaPlayer::FormatError, QStringLiteral("No decoder for %1").arg(QString::fromUtf8(avcodec_get_name(parameters->codec_id))));
    m_codec = avcodec_alloc_context3(codec);
    int result = avcodec_parameters_to_context(m_codec, parameters);
    if (result >= 0) {
        m_codec->pkt_timebase = m_format->streams[m_streamIndex]->time_base;
        result = avcodec_open2(m_codec, codec, nullptr);
    }
    if (result < 0)
        return fail(QMediaPlayer::FormatError, QStringLiteral("Cannot start the %1 decoder").arg(QString::fromUtf8(codec->name)), result);
    return true;
}

void AudioDecoder::close()
{
    const FfmpegQuietScope quiet;
    swr_free(&m_resampler);
    if (m_resamplerLayout) {
        av_channel_layout_uninit(m_resamplerLayout);
        delete m_resamplerLayout;
        m_resamplerLayout = nullptr;
    }
    m_resamplerRate = 0;
    m_resamplerFormat = -1;
    avcodec_free_context(&m_codec);
    if (m_format)
        avformat_close_input(&m_format);
    avio_closep(&m_ownInput);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    m_streamIndex = -1;
    m_durationMs = 0;
    m_tags = {};
    m_inputEnded = false;
    m_drained = false;
    m_badPackets = 0;
}

bool AudioDecoder::isSeekable() const
{
    return m_format && m_format->pb && (m_format->pb->seekable & AVIO_SEEKABLE_NORMAL) && m_durationMs > 0;
}

// A decoder asked for the source's own format takes it from the first frame
// (some codecs only know their real rate and layout then); later frames in
// another format are converted to it.
void AudioDecoder::settleSourceFormat()
{
    if (m_formatSettled)
        return;
    m_formatSettled = true;
    if (m_requestedRate <= 0 && m_frame->sample_rate > 0)
        m_outputRate = m_frame->sample_rate;
    if (m_requestedChannels <= 0)
        m_outputChannels = std::max(m_frame->ch_layout.nb_channels, 1);
}

bool AudioDecoder::resamplerFitsFrame() const
{
    return m_resampler && m_resamplerRate == m_frame->sample_rate && m_resamplerFormat == m_frame->format
           && m_resamplerLayout && av_channel_layout_compare(m_resamplerLayout, &m_frame->ch_layout) == 0;
}

// The resampler is made from the first decoded frame and remade whenever the
// input's rate, sample format or layout changes.
bool AudioDecoder::openResampler()
{
    swr_free(&m_resampler);
    if (!m_resamplerLayout)
        m_resamplerLayout = new AVChannelLayout{};
    av_channel_layout_uninit(m_resamplerLayout);
    av_channel_layout_copy(m_resamplerLayout, &m_frame->ch_layout);
    m_resamplerRate = m_frame->sample_rate;
    m_resamplerFormat = m_frame->format;

    AVChannelLayout input;
    if (m_frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&m_frame->ch_layout))
        av_channel_layout_default(&input, std::max(m_frame->ch_layout.nb_channels, 1));
    else
        av_channel_layout_copy(&input, &m_frame->ch_layout);
    // Keeping the source's own channels means keeping their order too.
    AVChannelLayout output;
    if (m_requestedChannels <= 0 && input.nb_channels == m_outputChannels)
        av_channel_layout_copy(&output, &input);
    else
        av_channel_layout_default(&output, m_outputChannels);

    int result = swr_alloc_set_opts2(&m_resampler, &output, AV_SAMPLE_FMT_FLT, m_outputRate, &input,
                                     AVSampleFormat(m_frame->format), m_frame->sample_rate, 0, nullptr);
    // A mono source plays at full level on every output channel (the
    // default up-mix would lower it by 3 dB).
    if (result >= 0 && input.nb_channels == 1 && m_outputChannels > 1) {
        std::vector<double> matrix(size_t(m_outputChannels), 1.0);
        result = swr_set_matrix(m_resampler, matrix.data(), 1);
    }
    if (result >= 0)
        result = swr_init(m_resampler);
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&output);
    if (result < 0) {
        swr_free(&m_resampler);
        return fail(QMediaPlayer::FormatError, QStringLiteral("Cannot convert the audio"), result);
    }
    return true;
}

void AudioDecoder::appendConverted(const AVFrame* frame, QByteArray& out, qint64& startFrame, bool& produced)
{
    if (m_timestampPending) {
        m_timestampPending = false;
        const AVStream* stream = m_format->streams[m_streamIndex];
        if (frame->best_effort_timestamp != AV_NOPTS_VALUE) {
            qint64 ts = frame->best_effort_timestamp;
            if (stream->start_time != AV_NOPTS_VALUE)
                ts -= stream->start_time;
            m_nextFrame = std::max<qint64>(0, qint64(double(ts) * av_q2d(stream->time_base) * m_outputRate));
        }
    }

    const int capacity = swr_get_out_samples(m_resampler, frame->nb_samples);
    if (capacity <= 0)
        return;
    const qsizetype frameBytes = qsizetype(m_outputChannels) * qsizetype(sizeof(float));
    const qsizetype oldSize = out.size();
    out.resize(oldSize + capacity * frameBytes);
    auto* target = reinterpret_cast<uint8_t*>(out.data() + oldSize);
    const int converted = swr_convert(m_resampler, &target, capacity,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted <= 0) {
        out.resize(oldSize);
        return;
    }

    // After a seek the container lands on a packet at or before the target:
    // drop what lies before it so the position is exact.
    qint64 drop = 0;
    if (m_skipUntilFrame > m_nextFrame)
        drop = std::min<qint64>(converted, m_skipUntilFrame - m_nextFrame);
    const qint64 kept = converted - drop;
    if (drop > 0 && kept > 0)
        std::memmove(out.data() + oldSize, out.constData() + oldSize + drop * frameBytes, size_t(kept * frameBytes));
    out.resize(oldSize + kept * frameBytes);
    if (kept > 0 && !produced) {
        startFrame = m_nextFrame + drop;
        produced = true;
    }
    m_nextFrame += converted;
}

AudioDecoder::Status AudioDecoder::receiveFrames(QByteArray& out, qint64& startFrame, bool& produced)
{
    for (;;) {
        const int result = avcodec_receive_frame(m_codec, m_frame);
        if (result == AVERROR(EAGAIN))
            return Status::Ok;
        if (result == AVERROR_EOF) {
            m_drained = true;
            return Status::Ok;
        }
        if (result < 0) {
            if (++m_badPackets > maxBadPacketsInARow) {
                fail(QMediaPlayer::FormatError, QStringLiteral("The audio data cannot be decoded"), result);
                return Status::Error;
            }
            return Status::Ok;
        }
        m_badPackets = 0;
        settleSourceFormat();
        if (!resamplerFitsFrame()) {
            // What the old resampler still holds belongs before this frame.
            drainResampler(out, startFrame, produced);
            if (!openResampler()) {
                av_frame_unref(m_frame);
                return Status::Error;
            }
        }
        appendConverted(m_frame, out, startFrame, produced);
        av_frame_unref(m_frame);
    }
}

void AudioDecoder::drainResampler(QByteArray& out, qint64& startFrame, bool& produced)
{
    if (!m_resampler)
        return;
    const int capacity = swr_get_out_samples(m_resampler, 0);
    if (capacity > 0) {
        const qsizetype frameBytes = qsizetype(m_outputChannels) * qsizetype(sizeof(float));
        const qsizetype oldSize = out.size();
        out.resize(oldSize + capacity * frameBytes);
        auto* target = reinterpret_cast<uint8_t*>(out.data() + oldSize);
        const int converted = swr_convert(m_resampler, &target, capacity, nullptr, 0);
        out.resize(oldSize + std::max(converted, 0) * frameBytes);
        if (converted > 0) {
            if (!produced)
                startFrame = m_nextFrame;
            m_nextFrame += converted;
            produced = true;
        }
    }
    swr_free(&m_resampler);
}

AudioDecoder::Status AudioDecoder::decode(QByteArray& out, qint64& startFrame)
{
    const FfmpegQuietScope quiet;
    if (!m_format)
        return Status::EndOfStream;
    bool produced = false;
    for (;;) {
        if (receiveFrames(out, startFrame, produced) == Status::Error)
            return Status::Error;
        if (produced)
            return Status::Ok;
        if (m_drained) {
            drainResampler(out, startFrame, produced);
            return produced ? Status::Ok : Status::EndOfStream;
        }
        if (m_inputEnded)
            continue;  // the decoder still holds frames

        const int read = av_read_frame(m_format, m_packet);
        if (read == AVERROR_EOF || (read < 0 && m_format->pb && avio_feof(m_format->pb) && !m_format->pb->error)
            || serverClosedEndlessStream(read)) {
            m_inputEnded = true;
            avcodec_send_packet(m_codec, nullptr);
            continue;
        }
        if (read == AVERROR(EAGAIN))
            continue;
        if (read < 0) {
            fail(m_network ? QMediaPlayer::NetworkError : QMediaPlayer::ResourceError,
                 QStringLiteral("Reading the audio failed"), read);
            return Status::Error;
        }
        if (m_packet->stream_index == m_streamIndex) {
            const int sent = avcodec_send_packet(m_codec, m_packet);
            if (sent < 0 && sent != AVERROR(EAGAIN) && ++m_badPackets > maxBadPacketsInARow) {
                av_packet_unref(m_packet);
                fail(QMediaPlayer::FormatError, QStringLiteral("The audio data cannot be decoded"), sent);
                return Status::Error;
            }
        }
        av_packet_unref(m_packet);
    }
}

// FFmpeg takes a connection closed before the announced length for a
// transfer cut short (an input/output error); a stream that announced no
// length (a live stream) has simply ended when its server closes it.
bool AudioDecoder::serverClosedEndlessStream(int readResult) const
{
    return m_network && readResult == AVERROR(EIO) && m_format->pb && avio_size(m_format->pb) < 0;
}

bool AudioDecoder::seek(qint64 ms)
{
    const FfmpegQuietScope quiet;
    if (!m_format)
        return false;
    ms = std::max<qint64>(ms, 0);
    const qint64 target = ms * (AV_TIME_BASE / 1000);
    if (av_seek_frame(m_format, -1, target, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    avcodec_flush_buffers(m_codec);
    swr_free(&m_resampler);
    m_inputEnded = false;
    m_drained = false;
    m_badPackets = 0;
    m_nextFrame = ms * m_outputRate / 1000;
    m_skipUntilFrame = m_nextFrame;
    m_timestampPending = true;
    return true;
}

QString AudioDecoder::streamTitle() const
{
    if (!m_format || !m_format->pb)
        return {};
    uint8_t* packet = nullptr;
    if (av_opt_get(m_format->pb, "icy_metadata_packet", AV_OPT_SEARCH_CHILDREN, &packet) < 0 || !packet)
        return {};
    const QByteArray text(reinterpret_cast<const char*>(packet));
    av_free(packet);
    static const QByteArray key = "StreamTitle='";
    const qsizetype start = text.indexOf(key);
    if (start < 0)
        return {};
    const qsizetype from = start + key.size();
    qsizetype end = text.indexOf("';", from);
    if (end < 0)
        end = text.lastIndexOf('\'');
    if (end < from)
        return {};
    return streamText(text.mid(from, end - from)).trimmed();
}
