#pragma once

#include "SampleBuffer.h"

#include <QString>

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
        QString error;
    };

    // A time limit of 0 or less means none.
    static Result decode(const QString& path, int timeoutMs);
};
