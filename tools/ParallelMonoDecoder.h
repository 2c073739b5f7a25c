#pragma once

#include "MonoRun.h"

#include <QString>

#include <atomic>
#include <vector>

// Decodes an MP3 file to mono on several threads at once. The file's packets
// are read first, in one pass, then split into consecutive stretches; each
// thread decodes its stretch with a decoder of its own, starting a few
// packets early so that the decoder's carried-over state (the bit reservoir,
// the overlap of the transforms, the synthesis filter) is the one a decoder
// reading the whole file would have, and drops what those extra packets
// give. The runs, laid end to end, hold exactly the frames of a decoding of
// the whole file in one go.
//
// The one rule: anything out of the ordinary (another codec, a short file, a
// packet the decoder refuses, a change of format) makes it step aside with
// Unsuitable, and the caller decodes the file the ordinary way.
class ParallelMonoDecoder
{
public:
    enum class Outcome { Decoded, Unsuitable, Interrupted };

    struct Result
    {
        Outcome outcome = Outcome::Unsuitable;
        int sampleRate = 0;
        int channels = 0;
        qint64 frames = 0;
        std::vector<MonoRun> runs;  // in file order
    };

    // Packets decoded before a stretch and dropped.
    static constexpr int runInPackets = 16;
    // Files of fewer packets (about 26 s of MP3) are decoded in one go.
    static constexpr int minimumPackets = 1024;

    // Runs on the calling thread plus up to threads - 1 more; `abort`
    // is polled between packets.
    static Result decode(const QString& path, int threads, const std::atomic_bool& abort);
};
