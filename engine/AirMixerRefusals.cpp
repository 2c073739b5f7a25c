// A piece the output refused, made again. A take that changes frames the
// output has queued (a command taking a lane's part back from the first
// frame the output may replace, a lane started there) keeps what those
// frames were before it, until the output has written its piece. The
// output may find, as it writes the piece, that the server has read too
// far into what it replaces (the air was held up on its way): it then
// writes none of it, what it had queued plays on, and it tells the first
// frame it can replace now (pieceRefused()).
//
// Each lane the take changed then has its old course back up to that frame
// and its change heard from there. A lane that goes on from the same place
// (a pause, a new level, a fade) goes on from where its old course had got
// to, with what the command gave it; a lane that plays something afresh
// (a stop, a seek, a new source, a start) begins its new course there. The
// next take hands the output that piece, which it writes the same way. So
// what is heard, the internal mix and the positions told agree: nothing of
// either course is heard twice or lost, and what the lane sounded fades out
// where it gives way.
//
// A lane that did in the refused mix what cannot be undone (its source
// ended, a junction, a fade's stop at silence: the decks were told) keeps
// its new course as mixed, heard from that frame; up to it the output
// plays the old course it had queued. The internal mix goes the same way:
// the old course up to that frame, the new one as mixed from it.

#include "AirMixer.h"

#include <algorithm>
#include <utility>

// As the output tells what a take may replace: unless it refused the last
// piece, it wrote it, and what that replaced is gone for good.
void AirMixer::forgetKeptQueueUnlessRefused()
{
    if (std::exchange(m_pieceRefused, false) || !m_keptQueue.kept)
        return;
    m_keptQueue.kept = false;
    for (LaneChange& lane : m_keptQueue.lanes)
        lane = {};
}

// A take is about to change lane `index`'s part of the queued frames from
// `from` on: a command takes it back (`change`), or the lane is mixed
// again from there (Change::None: a lane not changed before starts
// afresh). The queued frames and the lane's course are kept first, as
// they are.
void AirMixer::noteChange(int index, Change change, qint64 from)
{
    if (m_replaceableFrom < 0)
        return;
    if (!m_keptQueue.kept)
        keepQueue();
    LaneChange& lane = m_keptQueue.lanes[index];
    if (lane.change == Change::None) {
        m_lanes[index].keepCourse(m_keptQueue.from, m_keptQueue.end);
        lane.cueWaitSince = m_cueWaitSince[index];
        lane.change = change == Change::None ? Change::Restarts : change;
        lane.from = from;
        lane.seenAtMix = false;
        return;
    }
    lane.from = std::min(lane.from, from);
    if (change == Change::Restarts)
        lane.change = Change::Restarts;
}

// The queued frames from the first a take may change to the end of what
// was mixed: each lane's part, and what the internal mix holds of them.
// Kept before the mix only: once it has begun, the frames are no longer as
// they were.
void AirMixer::keepQueue()
{
    KeptQueue& kept = m_keptQueue;
    kept.kept = true;
    kept.end = m_mixing ? m_queueEnd : m_outputFrame;
    kept.from = std::min(std::max({m_replaceableFrom, m_fixedUntil, m_finalFrame}), kept.end);
    kept.whole = !m_mixing && m_replaceable.keepQueued(kept.from, kept.end);
    // Begun in the mix, the take keeps none of the lanes' parts, and none
    // that an earlier take kept is put back for it.
    if (m_mixing)
        m_replaceable.forgetKept();
    kept.internalMixLane = m_internalMixLane;
    kept.internalMixKept = m_internalMixLane >= 0 && m_heldInternalMix.keepFrom(kept.from);
}

// The lanes the commands of this take changed, as they leave them.
void AirMixer::noteCoursesAtMix()
{
    if (!m_keptQueue.kept)
        return;
    for (int index = 0; index < laneCount; ++index) {
        LaneChange& change = m_keptQueue.lanes[index];
        if (change.change == Change::None)
            continue;
        const MixerLane& lane = m_lanes[index];
        change.seenAtMix = true;
        change.serial = lane.serial;
        change.sourceSerial = lane.sourceSerial;
        change.playing = lane.playing;
        change.ended = lane.ended;
    }
}

// Whether the internal mix was kept for lane `index` before the take, and
// the lane still feeds it.
bool AirMixer::internalMixKeptFor(int index) const
{
    return index == m_internalMixLane && index == m_keptQueue.internalMixLane && m_keptQueue.internalMixKept;
}

// Whether lane `index` can go back to its old course: all of it was kept,
// and the mixes since did nothing with it but mix it.
bool AirMixer::canRedo(int index) const
{
    const LaneChange& change = m_keptQueue.lanes[index];
    const MixerLane& lane = m_lanes[index];
    return m_keptQueue.whole && lane.keptWholeCourse() && !change.keptAsMixed && change.seenAtMix
           && lane.serial == change.serial && lane.sourceSerial == change.sourceSerial && lane.playing == change.playing
           && lane.ended == change.ended;
}

void AirMixer::pieceRefused(qint64 frame)
{
    m_pieceRefused = true;
    if (!m_keptQueue.kept)
        return;
    const qint64 at = std::clamp(frame, m_keptQueue.from, m_keptQueue.end);
    for (int index = 0; index < laneCount; ++index) {
        if (m_keptQueue.lanes[index].change == Change::None)
            continue;
        qint64 from = at;
        if (canRedo(index))
            from = redoLane(index, at);
        else
            keepNewCourseFrom(index, at);
        m_remixFrom = m_remixFrom < 0 ? from : std::min(m_remixFrom, from);
    }
}

// Lane `index` has its old course back up to `at` and gives way there to
// its new course (one that goes on from the same place goes on from where
// its old course had got to): gives the frame from which its part is new.
qint64 AirMixer::redoLane(int index, qint64 at)
{
    MixerLane& lane = m_lanes[index];
    LaneChange& change = m_keptQueue.lanes[index];
    const qint64 end = m_keptQueue.end;
    // Its new course as the refused take began it. A lane given a new
    // serial (stopped at silence) does not go on from the same place.
    const MixerLane::State* begun = lane.stateFrom(change.from);
    MixerLane::State state = begun ? *begun : lane.currentState(change.from);
    const MixerLane::State takenBackTo = lane.keptStateAt(change.from);
    const bool continues = change.change == Change::Continues && lane.serial == takenBackTo.serial;
    // What goes on sounding gives way at once; what stops sounding fades.
    const bool sounds = continues && lane.playing;
    const qint64 fadeFrames = sounds ? 0 : msToFrames(takeBackFadeMs);
    qint64 from = at;
    if (continues) {
        // Where the old course had got to, with the fade and limit the
        // commands gave it since the take-back had put it back.
        MixerLane::State rebased = lane.keptStateAt(at);
        from = rebased.outputFrame;
        if (!(state.fade == takenBackTo.fade))
            rebased.fade = state.fade;
        if (!(state.limit == takenBackTo.limit))
            rebased.limit = state.limit;
        moveDecoderTo(lane, rebased.positionFrame);
        state = rebased;
    } else if (lane.playing && begun) {
        // The new course begins as far after `from` as it began after the
        // take-back, and never on top of what the old one fades out from
        // there (its source may have had audio at once this time, as it
        // was taken for the refused piece); its output frames move with it.
        const qint64 fadedUntil = std::min(lane.keptSoundsUntil(), from + fadeFrames);
        const qint64 shift = std::max(from - change.from, fadedUntil - begun->outputFrame);
        if (state.starvedSinceFrame >= 0)
            state.starvedSinceFrame += shift;
        if (state.limit.startFrame >= change.from)
            state.limit.startFrame += shift;
        lane.startsAtFrame = begun->outputFrame + shift;
        if (lane.decoder)
            lane.decoder->untake(lane.serial, state.positionFrame);
    }
    m_replaceable.restoreLanePart(index, m_keptQueue.from, end);
    m_replaceable.removePart(index, end, m_outputFrame);
    m_replaceable.removeLane(index, from, end, fadeFrames);
    lane.restoreKeptCourse(from);
    // The internal mix has had what is final by now (a piece refused again
    // after one made again was taken); it hears the old course go where the
    // lane does not go on from it, as at a take-back.
    if (internalMixKeptFor(index))
        m_heldInternalMix.restoreKept(std::max(m_keptQueue.from, m_finalFrame), from, continues ? 0 : fadeFrames);
    lane.restore(state);
    m_cueWaitSince[index] = continues ? change.cueWaitSince : -1;
    lane.soundsUntil = sounds ? from : std::min(lane.keptSoundsUntil(), from + fadeFrames);
    // A lane that plays afresh (a seek, a resume) starts after the old
    // course's fade, as at a take-back, also where it had not begun yet.
    if (!continues)
        lane.startsAtFrame = std::max(lane.startsAtFrame, lane.soundsUntil);
    change.from = from;
    if (lane.playing)
        remixLaneFrom(index, from);
    return from;
}

// Lane `index` keeps its new course as mixed from `at` on: before it, its
// part is the old course again, as the output plays it from its queue. The
// internal mix has had what is final by now (a piece refused again); it
// holds the old course again up to `at` and what it holds of the new one
// from there stays. Should that not fit where it is set aside (more held
// than an output ever holds unplayed), it keeps the new course as it is:
// the stream then hears the new course's head the air does not.
void AirMixer::keepNewCourseFrom(int index, qint64 at)
{
    m_keptQueue.lanes[index].keptAsMixed = true;
    m_replaceable.restoreLanePart(index, m_keptQueue.from, at);
    if (internalMixKeptFor(index))
        m_heldInternalMix.restoreKeptBefore(std::max(m_keptQueue.from, m_finalFrame), at);
}

// Puts the lane's decoder at `sourceFrame` of its source, from where the
// lane stands: back over what it gave since, or on over what lies between.
void AirMixer::moveDecoderTo(MixerLane& lane, qint64 sourceFrame)
{
    if (!lane.decoder || lane.decoder->untake(lane.serial, sourceFrame))
        return;
    const qint64 block = qint64(m_laneAudio.size()) / std::max(m_format.channelCount(), 1);
    for (qint64 left = sourceFrame - lane.positionFrame; left > 0;) {
        const Piece piece = lane.decoder->take(lane.serial, m_laneAudio, std::min(left, block), 0);
        if (piece.isEmpty())
            return;
        left -= piece.frames;
    }
}
