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
// the audio taken back, or the listeners would hear it twice. Where the
// lane does not go on from there (a seek, a stop), the feed keeps the few
// milliseconds over which the air fades it out, faded out the same way, so
// the stream hears the lane go without a step. And since the output may
// yet refuse the piece a take made (AirMixerRefusals.cpp), what was held
// before the take is kept, to be held again as the air plays it on (up to
// where the air takes up the new course as mixed: what is held from there
// is set aside meanwhile). All are copies of what the ring holds, made in
// room made with it.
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
    // What is held for output frames from `frame` on goes unwritten; the
    // first of it (up to headMs) stays copied aside for fadeOutDropped().
    void dropFrom(qint64 frame);
    // What the last dropFrom() let go of from `frame` on is held again
    // over its first `fadeFrames`, fading out over them as a take-back's
    // fade does (ReplaceableMix::removeLane). Nothing happens unless the
    // last drop was at `frame` and nothing was held or released since.
    void fadeOutDropped(qint64 frame, qint64 fadeFrames);
    // The most a fade of fadeOutDropped() keeps: the longest fade a
    // take-back gives.
    static constexpr qint64 headMs = 10;

    // Keeps a copy of what is held for output frames from `frame` on, for
    // restoreKept(): a take about to change those frames may yet be
    // refused by the output. False when more is held than it keeps room
    // for (then nothing is kept).
    bool keepFrom(qint64 frame);
    // What is held from `from` on goes, and what was kept for [from, to) is
    // held again; over `fadeFrames` from `to` too, fading out as at a
    // take-back, where the lane does not go on from there (0: it does).
    // Nothing happens when the feed is another than when it was kept (what
    // was held went out to the old one).
    void restoreKept(qint64 from, qint64 to, qint64 fadeFrames);
    // What was kept for [from, to) is held again in place of what is held
    // there, and what is held from `to` on stays: the air plays the lane's
    // old course up to `to` and its new one, as mixed, from there. What is
    // held from `to` on is set aside meanwhile, in room made with the
    // ring's; false, and nothing changes, when it does not fit there or the
    // feed is another than when it was kept.
    bool restoreKeptBefore(qint64 from, qint64 to);

private:
    struct Stretch
    {
        qint64 outputFrame = 0;
        qint64 frames = 0;
        qint64 firstSample = 0;  // in the sample ring, counted from the start
    };

    void release(qint64 frames);
    void writeSamples(qint64 firstSample, qint64 samples);
    void cutFrom(qint64 frame);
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

    // Held audio copied out of the ring, for `feed`, from output frame
    // `from` on (-1: nothing copied): stretches whose first samples count
    // from the start of `samples`. Its room is made with the ring's.
    struct Copy
    {
        std::vector<float> samples;
        std::vector<Stretch> stretches;
        qint64 count = 0;
        qint64 from = -1;
        const InternalMixFeed* feed = nullptr;
    };
    bool copyFrom(qint64 frame, Copy& copy) const;
    void holdCopied(const Copy& copy, qint64 from, qint64 to);
    void fadeOutHeld(qint64 frame, qint64 fadeFrames);

    Copy m_dropped;   // the first of what the last dropFrom() let go of
    Copy m_kept;      // what keepFrom() kept
    Copy m_setAside;  // what restoreKeptBefore() holds again after it
};
