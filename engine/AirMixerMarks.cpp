// The times a row sets, kept by the air mixer in samples: a stream row's
// time limit and the voiceover mark. A GUI thread held up neither
// lengthens the row nor delays the voiceover: both happen where the
// samples are, and the decks hear of them afterwards.

#include "AirMixer.h"

#include "VoiceoverParams.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 noMark = std::numeric_limits<qint64>::max();

}  // namespace

void AirMixer::setStreamLimit(int index, quint64 follows, qint64 ms, int crossfadeMs)
{
    if (!isDeckLane(index))
        return;
    MixerLane& lane = m_lanes[index];
    if (follows != 0 && lane.sourceSerial != follows)
        return;
    lane.limit = {};
    if (ms <= 0)
        return;
    lane.limit.frames = msToFrames(ms);
    lane.limit.crossfadeMs = std::max(crossfadeMs, 0);
}

void AirMixer::armVoiceover(int index, quint64 follows, qint64 markMs, bool endsAtMark, quint64 voiceoverSerial)
{
    if (!isDeckLane(index) || (follows != 0 && m_lanes[index].sourceSerial != follows)) {
        m_voiceoverMark = {};
        return;
    }
    m_voiceoverMark = {index, m_lanes[index].sourceSerial, markMs, endsAtMark, voiceoverSerial};
}

// The source frame at which the armed voiceover starts: its length is
// known once its file is open (until then it counts as none).
qint64 AirMixer::voiceoverStartFrame() const
{
    VoiceoverParams params;
    params.ins = m_voiceoverMark.markMs;
    params.position = m_voiceoverMark.endsAtMark ? VoiceoverParams::EndAtMark : VoiceoverParams::StartAtMark;
    return msToFrames(VoiceoverParams::startOffset(params, m_lanes[voiceoverLane].durationMs));
}

// How many frames lane `index` may mix from frame `at` of the piece before
// one of its row's times falls: the end of its limit (counted from now
// when its first audio is still to come), or its voiceover's start.
qint64 AirMixer::framesBeforeMarks(int index, qint64 at) const
{
    const MixerLane& lane = m_lanes[index];
    qint64 frames = noMark;
    if (lane.limit.isRunning())
        frames = std::max<qint64>(lane.limit.endFrame() - (m_outputFrame + at), 1);
    else if (lane.limit.isSet())
        frames = lane.limit.frames;
    if (m_voiceoverMark.lane == index && m_voiceoverMark.sourceSerial == lane.sourceSerial) {
        const qint64 before = voiceoverStartFrame() - lane.positionFrame;
        if (before > 0)
            frames = std::min(frames, before);
    }
    return frames;
}

// The lane is about to mix a piece of its source that starts at
// `sourceFrame`, at frame `at`: the row's limit starts counting with its
// first audio, and a voiceover whose start it has reached starts with it.
void AirMixer::startMarkedPieces(int index, qint64 sourceFrame, qint64 at)
{
    MixerLane& lane = m_lanes[index];
    if (lane.limit.isSet() && lane.limit.startFrame < 0)
        lane.limit.startFrame = m_outputFrame + at;
    if (m_voiceoverMark.lane == index && m_voiceoverMark.sourceSerial == lane.sourceSerial
        && sourceFrame >= voiceoverStartFrame())
        startVoiceover(at);
}

// The voiceover lane plays from frame `at` of the piece (it is mixed after
// the decks' lanes, so from this very frame), unless it was stopped or
// given another file since it was armed.
void AirMixer::startVoiceover(qint64 at)
{
    const VoiceoverMark mark = std::exchange(m_voiceoverMark, {});
    MixerLane& voiceover = m_lanes[voiceoverLane];
    if (!voiceover.hasSource || voiceover.serial != mark.voiceoverSerial || voiceover.playing)
        return;
    noteFixed();
    clearLaneFrom(voiceoverLane, m_outputFrame + at);
    voiceover.ended = false;
    voiceover.fade.setGain(1.0);  // a voiceover ended at a junction was faded to nothing
    voiceover.ramp.clear();       // it starts as it is, at its mark
    voiceover.playing = true;
    voiceover.primed = false;
    voiceover.starvedSinceFrame = -1;
    voiceover.startsAtFrame = m_outputFrame + at;
    m_voiceoverRowLane = mark.lane;
    m_voiceoverHeardAt = voiceover.startsAtFrame;
    m_voiceoverHeardSerial = voiceover.serial;
}

// The output has played up to `frame`: a voiceover started at its mark is
// told once its start is heard, after the position of its track there.
void AirMixer::reportVoiceoverHeard(qint64 frame)
{
    if (m_voiceoverHeardAt < 0 || frame < m_voiceoverHeardAt)
        return;
    m_voiceoverHeardAt = -1;
    if (isDeckLane(m_voiceoverRowLane))
        reportPosition(m_voiceoverRowLane, frame, true);
    report(laneReport(AirReport::Kind::StartedAtMark, voiceoverLane, m_voiceoverHeardSerial));
}

// The row on `index` leaves the air (the lane goes on into a cue, or the
// other lane takes one for a mix): its limit ends, a voiceover armed on it
// will not start, and one of it still playing ends here, as the next row's
// start ends it.
void AirMixer::endRowMarks(int index)
{
    if (!isDeckLane(index))
        return;
    m_lanes[index].limit = {};
    if (m_voiceoverMark.lane == index)
        m_voiceoverMark = {};
    if (m_voiceoverRowLane == index) {
        m_voiceoverRowLane = -1;
        // Started but not heard yet (the output runs behind, more so on a
        // busy machine): it is told now, before the row that follows, or
        // the engine would take the report for a voiceover gone by.
        if (m_voiceoverHeardAt >= 0) {
            m_voiceoverHeardAt = -1;
            report(laneReport(AirReport::Kind::StartedAtMark, voiceoverLane, m_voiceoverHeardSerial));
        }
        if (m_lanes[voiceoverLane].playing)
            stopAtSilence(voiceoverLane);
    }
}

// Whether lane `index`, about to mix from frame `at`, has reached the end
// of its row's limit; it then ends there (see endAtLimit).
bool AirMixer::reachLimit(int index, qint64 at)
{
    const MixerLane& lane = m_lanes[index];
    if (!lane.limit.isRunning() || m_outputFrame + at < lane.limit.endFrame())
        return false;
    endAtLimit(index, at);
    return true;
}

// A paused row's limit runs on: what is cued after it is connected ahead
// of it as while the row plays, and the row ends where its limit falls in
// [from, end).
void AirMixer::reachLimitsAtRest(qint64 from, qint64 end)
{
    for (int index = 0; index < deckLaneCount; ++index) {
        const MixerLane& lane = m_lanes[index];
        if (lane.playing || !lane.hasSource || !lane.limit.isRunning())
            continue;
        openCueWhenDue(index);
        const qint64 at = lane.limit.endFrame() - m_outputFrame;
        if (at < end)
            endAtLimit(index, std::max(at, from));
    }
}

// The row's limit is reached at frame `at`: the decks hear of it first,
// then the row ends as at the end of its track (into the cue, or the lane
// ends), or, with a crossfade, the cue comes in on the partner lane while
// this one fades out. A paused row goes on into what follows as well.
void AirMixer::endAtLimit(int index, qint64 at)
{
    MixerLane& lane = m_lanes[index];
    const StreamLimit limit = std::exchange(lane.limit, {});
    report(laneReport(AirReport::Kind::LimitReached, index, lane.serial));
    if (limit.crossfadeMs > 0 && lane.playing && hasCueFor(index) && cueIsReady()) {
        const int partner = 1 - index;
        startCue(partner, at);
        lane.fade.start(0.0, limit.crossfadeMs, true);
        if (partner < index)
            m_remix[partner] = true;
        return;
    }
    lane.playing = true;
    lane.startsAtFrame = m_outputFrame + at;
    sourceEnded(index, at);
}
