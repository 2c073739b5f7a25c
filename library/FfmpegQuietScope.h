#pragma once

// Keeps FFmpeg's own complaints off standard error while the program's own
// FFmpeg users (the length probe, the decoder) work: they report problems in
// their own words, and FFmpeg's lines about a damaged file or a dropped
// stream would only clutter the output.
//
// The rule: only the lines FFmpeg writes on the calling thread, while the
// scope lives, are dropped (fatal ones still go out). FFmpeg's process-wide
// level is never changed, so every other user of FFmpeg in the process keeps
// its lines as FFmpeg would write them. Scopes nest.
class FfmpegQuietScope
{
public:
    FfmpegQuietScope();
    ~FfmpegQuietScope();

    FfmpegQuietScope(const FfmpegQuietScope&) = delete;
    FfmpegQuietScope& operator=(const FfmpegQuietScope&) = delete;

private:
    bool m_wasQuiet = false;
};
