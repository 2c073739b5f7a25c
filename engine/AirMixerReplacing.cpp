// Replacing what the output has queued: a command takes its lane's part of
// the frames the output can still replace back, and the lane is mixed
// again from there in the next take, which the output plays in place of
// what it had queued. So a pause, a stop, a new row, a seek or a fade is
// heard at the output's latency, not behind all that the stream holds.

#include "AirMixer.h"

#include <algorithm>

// The first frame a command may change now: what the output can still
// replace, but nothing before a frame where the air did what cannot be
// undone; -1 when nothing can be replaced (outside a take, the output
// priming or lost, or all it holds is fixed).
qint64 AirMixer::replaceStart() const
{
    if (m_replaceableFrom < 0)
        return -1;
    const qint64 from = std::max({m_replaceableFrom, m_fixedUntil, m_finalFrame});
    return from < m_outputFrame ? from : -1;
}

// Takes the lane's part of the queued mix back from the first frame a
// command may change. A lane that keeps its place (a pause, a new level or
// fade) goes back to where it was at the start of a block from there on,
// its source's audio put back too; a lane that starts afresh (a stop, a new
// source, a seek) needs nothing of its past. What the lane was sounding
// fades out where it stops sounding so (`fadesOut`); a lane mixed again
// from the same place at another level gives way at once, as its own level
// moves on smoothly from there. A lane taken back already by a command
// before this one in the batch stands where that left it. False when
// nothing could be taken back: the command then takes effect after what is
// queued.
//
// What fades out still sounds: the lane's audio starts again after it
// (soundsUntil), whether the lane goes on at once (a seek) or is played
// again, never on top of it.
bool AirMixer::takeBack(int index, bool keepsPlace, bool fadesOut)
{
    MixerLane& lane = m_lanes[index];
    const qint64 fadeFrames = fadesOut ? msToFrames(takeBackFadeMs) : 0;
    if (lane.remixFrom >= 0) {
        noteChange(index, keepsPlace ? Change::Continues : Change::Restarts, lane.remixFrom);
        // Nothing of it is mixed since; what it sounded fades out after all
        // when it stops sounding now (a new level, then a seek or a stop).
        if (m_replaceable.fadeOutTakenBack(index, lane.remixFrom, fadeFrames))
            lane.soundsUntil = lane.remixFrom + fadeFrames;
        else
            lane.soundsUntil = std::min(lane.soundsUntil, lane.remixFrom + fadeFrames);
        if (index == m_internalMixLane && !keepsPlace)
            m_heldInternalMix.fadeOutDropped(lane.remixFrom, fadeFrames);
        lane.startsAtFrame = std::max(lane.startsAtFrame, lane.soundsUntil);
        return true;
    }
    qint64 from = replaceStart();
    if (from < 0)
        return false;
    // A lane that waits at the end of its track for its cue has no more of
    // the track to give: the end stays where it is.
    if (m_cueWaitSince[index] >= 0)
        from = std::max(from, m_cueWaitSince[index]);
    if (from >= m_outputFrame)
        return false;
    if (keepsPlace) {
        const MixerLane::State* state = lane.stateFrom(from);
        if (!state || state->outputFrame >= m_outputFrame || !lane.decoder
            || !lane.decoder->untake(lane.serial, state->positionFrame))
            return false;
        from = state->outputFrame;
        noteChange(index, Change::Continues, from);
        lane.restore(*state);
    } else {
        noteChange(index, Change::Restarts, from);
    }
    m_replaceable.removeLane(index, from, m_outputFrame, fadeFrames);
    // The internal mix goes on from the frame after the last it had where
    // the lane keeps its place; where it does not, it hears the lane go as
    // the air does.
    if (index == m_internalMixLane) {
        m_heldInternalMix.dropFrom(from);
        if (!keepsPlace)
            m_heldInternalMix.fadeOutDropped(from, fadeFrames);
    }
    lane.soundsUntil = std::min(lane.soundsUntil, from + fadeFrames);
    lane.startsAtFrame = std::max(lane.startsAtFrame, lane.soundsUntil);
    remixLaneFrom(index, from);
    return true;
}

// The lane is mixed again from `frame` in this take: what it noted of the
// frames after goes, and is noted again as they are mixed.
void AirMixer::remixLaneFrom(int index, qint64 frame)
{
    noteChange(index, Change::None, frame);
    MixerLane& lane = m_lanes[index];
    lane.dropMarksFrom(frame);
    lane.dropStatesFrom(frame);
    lane.remixFrom = lane.remixFrom < 0 ? frame : std::min(lane.remixFrom, frame);
    m_remixFrom = m_remixFrom < 0 ? frame : std::min(m_remixFrom, frame);
}

// A lane that starts at `frame`, among frames mixed before (a junction or a
// voiceover's mark in frames mixed again), has nothing there but its new
// audio.
void AirMixer::clearLaneFrom(int index, qint64 frame)
{
    if (frame >= m_queueEnd)
        return;
    noteChange(index, Change::None, frame);
    m_replaceable.removeLane(index, frame, m_queueEnd, 0, m_mix.data(), m_outputFrame);
    if (index == m_internalMixLane)
        m_heldInternalMix.dropFrom(frame);
    m_lanes[index].soundsUntil = std::min(m_lanes[index].soundsUntil, frame);
    remixLaneFrom(index, frame);
}

// Where a lane that starts now starts: as early as the output can still
// replace, but after anything it sounded before.
qint64 AirMixer::startFrameFor(int index) const
{
    const qint64 from = replaceStart();
    if (from < 0)
        return m_outputFrame;
    return std::clamp(m_lanes[index].soundsUntil, from, m_outputFrame);
}

// A playing lane that found no audio when it last tried (it is starting,
// or ran dry) and has audio now starts with it as early as the output can
// still replace, not after all that is queued.
void AirMixer::restartLanesWithAudio()
{
    const qint64 from = replaceStart();
    if (from < 0)
        return;
    for (int index = 0; index < laneCount; ++index) {
        MixerLane& lane = m_lanes[index];
        if (!lane.playing || lane.starvedSinceFrame < 0 || lane.remixFrom >= 0 || !lane.decoder
            || m_cueWaitSince[index] >= 0)
            continue;
        const qint64 minFrames = lane.primed ? 1 : primeFramesOf(lane);
        if (!lane.decoder->hasAudio(lane.serial, minFrames))
            continue;
        const qint64 start = std::max({from, lane.starvedSinceFrame, lane.soundsUntil});
        if (start < m_outputFrame)
            remixLaneFrom(index, start);
    }
}

// Something happened in the block being mixed that cannot be undone: the
// decks are told of it, or the lanes changed hands (a junction, a
// voiceover's start). Nothing before the block's end is taken back.
void AirMixer::noteFixed()
{
    if (m_mixing)
        m_fixedUntil = std::max(m_fixedUntil, m_outputFrame + m_blockEnd);
}

// Frames the output can no longer replace are final: the internal mix
// gets them. Without word from the output (it is priming, lost, or the
// test itself takes the mix), all that is mixed is final.
void AirMixer::settleFinalFrames()
{
    qint64 final = m_replaceableFrom >= 0 ? std::min(m_replaceableFrom, m_outputFrame) : m_outputFrame;
    final = std::max(final, m_outputFrame - m_replaceable.capacityFrames());
    m_finalFrame = std::max(m_finalFrame, final);
    m_fixedUntil = std::max(m_fixedUntil, m_finalFrame);
    m_heldInternalMix.releaseBefore(m_finalFrame);
}

// The lane's audio just mixed (in m_laneAudio, which nothing reads after
// this) goes to the internal mix, with the lane's return ramp where that
// reaches it.
void AirMixer::holdInternalMix(const MixerLane& lane, qint64 frames, qint64 outputFrame)
{
    if (lane.ramp.reachesInternalMix())
        lane.ramp.apply(m_laneAudio.data(), frames, m_format.channelCount(), outputFrame);
    m_heldInternalMix.hold(m_internalMix, m_laneAudio.data(), frames, outputFrame);
}
