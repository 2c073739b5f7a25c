#include "FfmpegQuietScope.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace {

thread_local bool quietOnThisThread = false;

void filteredLog(void* context, int level, const char* format, va_list arguments)
{
    if (quietOnThisThread && level > AV_LOG_FATAL)
        return;
    av_log_default_callback(context, level, format, arguments);
}

}  // namespace

FfmpegQuietScope::FfmpegQuietScope() : m_wasQuiet(quietOnThisThread)
{
    // The callback only filters; everything it lets through is written by
    // FFmpeg's own default callback, at FFmpeg's own level.
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(filteredLog); });
    quietOnThisThread = true;
}

FfmpegQuietScope::~FfmpegQuietScope()
{
    quietOnThisThread = m_wasQuiet;
}
