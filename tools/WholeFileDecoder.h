#pragma once

#include "SampleBuffer.h"

#include <QString>

#include <atomic>
#include <functional>

// Decodes a whole local audio file into memory at the file's own sample rate
// and channel layout, as float samples. The decoding runs on a worker thread
// while the calling (GUI) thread waits in a local event loop, so timers,
// sockets and the operator's input go on being served; a decode that outlasts
// its time limit is stopped and counts as failed, never as a short result.
class WholeFileDecoder
{
public:
    enum class Outcome {
        Decoded,   // audio came back: samples, sampleRate and channels are set
        NoAudio,   // the file decoded but gave no audio
        Failed,    // the file could not be opened or read; see error
        TimedOut,  // the time limit ran out first
        Interrupted  // the waiting loop was ended from outside (the program is quitting)
    };

    struct Result
    {
        Outcome outcome = Outcome::Failed;
        SampleBuffer samples;
        int sampleRate = 0;
        int channels = 0;
        qint64 framesDecoded = 0;  // whole frames, whether collected or handed to a sink
        QString error;
    };

    // Takes the decoded audio on the worker thread, chunk by chunk, in place
    // of collecting it in Result::samples. Each function may be empty.
    struct Sink
    {
        // Before the first chunk: the rate and channel count of all the
        // chunks, and the file's length in frames when the container tells
        // it (else 0).
        std::function<void(int sampleRate, int channels, qint64 expectedFrames)> opened;
        // Whole interleaved frames in the format given to `opened`.
        std::function<void(const float* samples, qint64 frames)> chunk;
        // After the last chunk of a file that gave audio.
        std::function<void()> finished;
    };

    // A time limit of 0 or less means none.
    static Result decode(const QString& path, int timeoutMs);
    // The same, handing the audio to the sink; Result::samples stays empty.
    // The sink is copied to the worker and may outlive the call when a
    // worker stuck in a read is left behind, so it owns what it touches.
    static Result decode(const QString& path, int timeoutMs, const Sink& sink);

    // The decoding of decode() on the calling thread, for a caller that
    // runs its own worker (see runInBackground); `abort` stops it between
    // reads, as Interrupted.
    static Result decodeHere(const QString& path, const std::atomic_bool& abort, const Sink* sink = nullptr);

    // How runInBackground ended for the thread that waited.
    enum class Wait { Finished, TimedOut, Interrupted };

    // Runs `job` on a worker thread while the calling thread waits in a
    // local event loop, for at most timeoutMs (0 or less: no limit). When
    // the wait ends first, the job's abort flag is raised; a job that does
    // not stop within a few seconds is left to end alone, so it must own
    // everything it touches.
    static Wait runInBackground(std::function<void(const std::atomic_bool& abort)> job, int timeoutMs);
};
