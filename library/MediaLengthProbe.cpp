#include "MediaLengthProbe.h"

#include "FfmpegQuietScope.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QFile>
#include <QFileInfo>

namespace {

int interrupted(void* opaque)
{
    return static_cast<const std::atomic_bool*>(opaque)->load() ? 1 : 0;
}

qint64 lengthOf(const AVFormatContext* format, const AVStream* audio)
{
    if (format->duration > 0)  // AV_NOPTS_VALUE is negative
        return format->duration / (AV_TIME_BASE / 1000);
    if (audio->duration > 0)
        return qint64(double(audio->duration) * av_q2d(audio->time_base) * 1000.0);
    return 0;
}

}  // namespace

qint64 MediaLengthProbe::lengthMs(const QString& path, const std::atomic_bool& abort)
{
    // Files that are not audio are answered with 0; FFmpeg's own complaints
    // about them would only clutter standard error.
    const FfmpegQuietScope quiet;

    if (path.isEmpty() || !QFileInfo(path).isFile())
        return 0;

    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        return 0;
    format->interrupt_callback.callback = interrupted;
    format->interrupt_callback.opaque = const_cast<std::atomic_bool*>(&abort);
    // With the "file:" prefix a name with a colon in it ("pipe:one.flac")
    // stays a file name instead of naming an FFmpeg protocol.
    const QByteArray location = "file:" + QFile::encodeName(path);
    if (avformat_open_input(&format, location.constData(), nullptr, nullptr) < 0)
        return 0;  // FFmpeg freed the context

    qint64 ms = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0) {
        const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (audio >= 0)
            ms = lengthOf(format, format->streams[audio]);
    }
    avformat_close_input(&format);
    return ms;
}
