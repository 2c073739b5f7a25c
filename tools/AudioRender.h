#pragma once

#include "LoudnessResult.h"
#include "RenderSegment.h"
#include "SampleBuffer.h"
#include "Track.h"
#include "WholeFileDecoder.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The offline audio engine: decodes files, converts their channel layout
// and rate, mixes clips with an equal-power crossfade, measures loudness,
// stores normalising levels and renders playlists or lists of cuts to WAV or
// MP3 files.
//
// The one rule: the calls are made on the GUI thread and return when the
// work is done, but the work itself (decoding, metering, mixing, writing)
// runs on a worker thread while the GUI thread waits in a local event loop,
// so other events (remote requests, scheduled events, playback, the
// operator) are served meanwhile. Renders and loudness measurements work on
// the audio as it is decoded and hold a few seconds of it, never a whole
// file or a whole mix, so their memory does not grow with their length. The
// signals are emitted on the GUI thread. The object itself carries nothing
// between calls; a caller makes one per task, without a parent, and connects
// what it wants of the two signals. Only one render (playlist or segments)
// runs at a time in the whole program: a second one started from inside the
// first one's event loop is refused with a log line.
class AudioRender : public QObject
{
    Q_OBJECT

public:
    // What every caller of decodeFile passes.
    static constexpr int decodeTimeoutMs = 120000;
    // The MP3 bit rate where a caller has none of its own (the
    // "renderplaylist" command, teasers, voice-track trims).
    static constexpr int defaultBitrateKbps = 192;
    // The normalising target of the playlist action and the track tool, and
    // how far a level may move a track either way.
    static constexpr double normalizeTargetLufs = -18.0;
    static constexpr double normalizeMaxDb = 12.0;

    explicit AudioRender(QObject* parent = nullptr);
    ~AudioRender() override;

    // --- Decoding, conversion and mixing -------------------------------

    // Decodes the whole local file, appending its float samples to `samples`
    // at the file's own rate and channel count, which go to `sampleRate` and
    // `channels`. False, with nothing appended, when the file cannot be
    // decoded ("Could not decode <name>" is logged), when it gives no audio
    // (no message), or when the time limit runs out first ("Could not decode
    // <name> (time limit)"): a decode cut short never passes as the file.
    bool decodeFile(const QString& path, SampleBuffer& samples, int& sampleRate, int& channels, int timeoutMs);

    // Rewrites the buffer in place to the target layout, then the target
    // rate (linear interpolation aligned on the first and last frame).
    // Nothing changes when any number is 0 or less or the list is empty.
    static void convertFormat(SampleBuffer& samples, int fromRate, int fromChannels, int toRate, int toChannels);

    // Adds clip * gain into mix from frame offsetFrames on, growing the mix
    // with silence as needed; over the first fadeFrames frames the mix fades
    // out with a cosine while the clip fades in with a sine (equal power).
    static void mixInto(SampleBuffer& mix, const SampleBuffer& clip, qint64 offsetFrames, qint64 fadeFrames,
                        int channels, double gain);
    // The same on clipFrames frames at `clip`, so a cut needs no copy.
    static void mixFramesInto(SampleBuffer& mix, const float* clip, qint64 clipFrames, qint64 offsetFrames,
                              qint64 fadeFrames, int channels, double gain);

    // Clips every sample to -1.0 .. +1.0 (hard clipping).
    static void clipToFullScale(SampleBuffer& samples);

    // Whether MP3 files can be written: an ffmpeg executable is found.
    static bool encoderAvailable();

    // --- Loudness --------------------------------------------------------

    // Decodes and meters the file; ok is false when it could not be decoded.
    LoudnessResult measureLoudness(const QString& path, int timeoutMs);

    // Measures the file and stores the gain towards targetLufs (at most
    // normalizeMaxDb either way, lowered so the peak stays at 0.999) as its
    // per-track level; logs the result. Returns the gain, or 1.0 with
    // nothing stored when the file could not be measured.
    double normalizeFile(const QString& path, double targetLufs);

    // The files that normalising a playlist goes through: every row's path,
    // in order, that is not a command or a stream and is not empty (a file on
    // several rows comes once per row).
    static QStringList measurableFiles(const QList<Track>& tracks);

    // --- Rendering and file writing --------------------------------------

    // Renders the file rows in order to one file, each scaled by its
    // per-track level and joined to the previous one by a crossfade of
    // crossfadeMs (0 or less: butted together). The format is MP3 when the
    // path ends in ".mp3", else 16-bit WAV. A path that RenderTarget refuses
    // (another suffix, one of the program's own files, an existing file that
    // is not a WAV or MP3 file) is logged and nothing is written; the file
    // is written at the very entry that was checked, and not at all when
    // something else took that place during the render. Any
    // failure (a full disk, ffmpeg, memory) is a log line and false, and
    // leaves an earlier file at the path as it was. True when the file was
    // written.
    bool renderPlaylist(const QList<Track>& tracks, const QString& outPath, int crossfadeMs, int bitrateKbps);

    // The same for cuts of files at unity gain (teasers, voice-track trims).
    bool renderSegments(const QList<RenderSegment>& segments, const QString& outPath, int crossfadeMs,
                        int bitrateKbps);

    // Writes the samples as MP3 (path ending in ".mp3", any letter case) or
    // as 16-bit PCM WAV. The file is staged in the target's folder
    // (StagedFile) and replaces it only when everything was written, so a
    // failure leaves an earlier file at the path untouched. On false,
    // errorText holds the reason.
    static bool writeAudioFile(const SampleBuffer& samples, int sampleRate, int channels, const QString& path,
                               int bitrateKbps, QString* errorText);

    // Whether a render is running now, anywhere in the program.
    static bool isRendering();

    // How long a render that is stopped (the program closes, or its worker
    // hangs) waits for its worker to end before it leaves it to end alone;
    // either way nothing of the render stays in the target's folder.
    static constexpr int stoppedWorkerWaitMs = 5000;
    // Another wait than stoppedWorkerWaitMs, for tests.
    static void setStoppedWorkerWaitMs(int waitMs);

    // The path with "." + extension appended unless it already ends in it
    // (any letter case): what the render dialog writes to.
    static QString withFormatSuffix(const QString& path, const QString& extension);

signals:
    void progress(int percent, QString what);
    void logMessage(QString text);

private:
    // Logs why a decode gave no audio, when there is something to tell.
    bool decodeSucceeded(const WholeFileDecoder::Result& result, const QString& path);
};
