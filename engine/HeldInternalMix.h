#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

class InternalMixFeed;

// The internal mix (the lane on air, before its level and fade) as the air
// mixer makes it, held back until the output can no longer replace the
// frames it belongs to, and only then written to the feed of the stream
// audience. A pause, a seek or a fade takes back what the output had
// queued and mixes the lane again from there: the feed must have none of
// the audio taken back, or the listeners would hear it twice.
//
// The audio waits in rings made once (prepare()): holding, releasing and
// taking back allocate nothing on the air thread.
//
// Thread: the air mixer's.
class HeldInternalMix
{
public:
    // Makes room for `ms` of audio at `rate` with `channels`, unless there
    // is as much already.
    void reserve(int rate, int channels, qint64 ms);
    // Holds audio at `rate` with `channels` from now on, in the room there
    // is (made larger only when it is too small), after releasing what is
    // held.
    void prepare(int rate, int channels, qint64 ms);
    // Writes to the feed all that is held (the lane it came from no longer
    // feeds it: whatever follows in the feed is not to come before it).
    void releaseAll();

    // Holds `frames` frames of the lane at output frame `outputFrame`, for
    // `feed`. Audio for another feed than the one held for releases what is
    // held first. Should the room be full (the output has not played for
    // longer than it holds), the oldest is released early.
    void hold(const std::shared_ptr<InternalMixFeed>& feed, const float* samples, qint64 frames,
              qint64 outputFrame);
    // Writes to the feed what is held for output frames before `frame`.
    void releaseBefore(qint64 frame);
    // What is held for output frames from `frame` on goes unwritten.
    void dropFrom(qint64 frame);

    // Keeps a copy of what is held for output frames from `frame` on, for
    // restoreKept(): a take about to change those frames may yet be
    // refused by the output. False when more is held than it keeps room
    // for (then nothing is kept).
    bool keepFrom(qint64 frame);
    // What is held from `from` on goes, and what was kept for [from, to) is
    // held again. Nothing happens when the feed is another than when it was
    // kept (what was held went out to the old one).
    void restoreKept(qint64 from, qint64 to);

private:
    struct Stretch
    {
        qint64 outputFrame = 0;
        qint64 frames = 0;
        qint64 firstSample = 0;  // in the sample ring, counted from the start
    };

    void release(qint64 frames);
    void writeSamples(qint64 firstSample, qint64 samples);
    Stretch& oldest() { return m_stretches[std::size_t(m_firstStretch)]; }
    Stretch& newest() { return m_stretches[std::size_t((m_firstStretch + m_stretchCount - 1) % qint64(m_stretches.size()))]; }

    std::shared_ptr<InternalMixFeed> m_feed;
    int m_rate = 44100;
    int m_channels = 2;
    std::vector<float> m_samples;
    qint64 m_samplesStart = 0;  // the first sample held, counted from the start
    qint64 m_samplesEnd = 0;
    std::vector<Stretch> m_stretches;
    qint64 m_firstStretch = 0;
    qint64 m_stretchCount = 0;

    // What keepFrom() kept: stretches whose first samples count from the
    // start of m_keptSamples.
    std::vector<float> m_keptSamples;
    std::vector<Stretch> m_keptStretches;
    qint64 m_keptStretchCount = 0;
    const InternalMixFeed* m_keptFeed = nullptr;
};
