#pragma once

#include <QtGlobal>

#include <array>
#include <vector>

// The air's mix of the last frames made, and each lane's part in it, kept
// for as long as the output may still replace them: a command (pause,
// stop, a new row, a seek, a fade) then takes its lane's part out of what
// is queued and the lane is mixed again from there, so it is heard at the
// output's latency rather than behind all that the stream holds.
//
// Frames are kept in rings by their output frame; the room is made once
// (prepare()), so nothing here allocates on the air thread. Frames older
// than the room holds are long played: nobody asks for them.
//
// Thread: the air mixer's.
class ReplaceableMix
{
public:
    static constexpr int laneCount = 3;
    // The most that is kept: far more than a stream holds unplayed.
    static constexpr qint64 keptMs = 2000;

    // The longest fade a lane taken back may be given (fadeOutTakenBack()).
    static constexpr qint64 longestFadeMs = 10;
    // The most of the queued frames keepQueued() keeps: more than a take
    // may replace.
    static constexpr qint64 keptQueueMs = 500;

    // Makes room for keptMs at `rate` with `channels`, unless there is as
    // much already.
    void reserve(int rate, int channels);
    // Keeps frames at `rate` with `channels` from now on, in the room there
    // is (made larger only when it is too small: the mixer reserves it for
    // the usual rates), and forgets what was kept.
    void prepare(int rate, int channels);
    qint64 capacityFrames() const { return m_capacityFrames; }

    // Frames [from, from + frames) are mixed for the first time: no lane has
    // a part in them yet.
    void beginFrames(qint64 from, qint64 frames);
    // The lane adds `sample` (its level and fade applied) to channel
    // `channel` of frame `frame`.
    void addToLane(int lane, qint64 frame, int channel, float sample)
    {
        m_lanes[size_t(lane)][index(frame, channel)] += sample;
    }
    // The mix of [from, from + frames), into `into` / from `mix`.
    void copyMix(qint64 from, qint64 frames, float* into) const;
    void storeMix(qint64 from, qint64 frames, const float* mix);
    // The lane's part of [from, to) goes from the mix, faded out over the
    // first `fadeFrames` so that what was sounding is not cut with a click;
    // it goes from `alsoFrom` too, a copy of the mix from frame
    // `alsoFromStart` on (a piece being mixed again). What the part was at
    // the start is kept, for fadeOutTakenBack().
    void removeLane(int lane, qint64 from, qint64 to, qint64 fadeFrames, float* alsoFrom = nullptr,
                    qint64 alsoFromStart = 0);
    // The lane's part from `from` on, as it was before removeLane() last
    // took it from there, fades out over `fadeFrames` after all (a lane
    // taken back at once for a new level, then stopped by the next command
    // of the same batch): whatever of it the removal left is made up to
    // that fade. Nothing happens unless the last removal began at `from`;
    // gives whether it did.
    bool fadeOutTakenBack(int lane, qint64 from, qint64 fadeFrames);
    // The lanes are mixed again: what their removals took is forgotten.
    void forgetRemovals() { m_removedFrom.fill(-1); }

    // Keeps a copy of each lane's part of [from, to) as it is now, before a
    // take changes it: should the output refuse the take's piece, a lane's
    // part is put back from it (restoreLanePart()). False when there are
    // more frames than it keeps (then none are kept).
    bool keepQueued(qint64 from, qint64 to);
    // Nothing is kept: restoreLanePart() puts nothing back until the next
    // keepQueued() (a take that keeps no copy must not restore an earlier
    // take's).
    void forgetKept() { m_keptFrom = m_keptTo = 0; }
    // The lane's part of [from, to), as far as it was kept, is what it was
    // then; the mix follows.
    void restoreLanePart(int lane, qint64 from, qint64 to);
    // The lane's part of [from, to) goes from the mix at once.
    void removePart(int lane, qint64 from, qint64 to);

private:
    std::size_t index(qint64 frame, int channel) const
    {
        return std::size_t(frame % m_capacityFrames) * std::size_t(m_channels) + std::size_t(channel);
    }

    int m_channels = 2;
    qint64 m_capacityFrames = 1;
    std::vector<float> m_mix;
    std::array<std::vector<float>, laneCount> m_lanes;
    // Each lane's part at the start of its last removal, and where that
    // began (-1: none kept).
    std::array<std::vector<float>, laneCount> m_removedHeads;
    std::array<qint64, laneCount> m_removedFrom{-1, -1, -1};
    // Each lane's part of [m_keptFrom, m_keptTo) as keepQueued() found it.
    std::array<std::vector<float>, laneCount> m_keptParts;
    qint64 m_keptFrom = 0;
    qint64 m_keptTo = 0;
};
