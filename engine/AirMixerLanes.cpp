// The commands a deck gives its lane (load, play, pause, stop, seek, level,
// fade, the internal mix), run on the air thread between two blocks of the
// mix. Each that changes what the lane sounds like takes the lane's part of
// what the output can still replace back first (takeBack), so that it is
// heard from there.

#include "AirMixer.h"

#include "DeckPlayer.h"
#include "FadeRamp.h"

#include <algorithm>
#include <utility>

void AirMixer::noteCommand(int index, quint64 sequence)
{
    if (isLane(index))
        m_lanes[index].commandSequence = sequence;
}

void AirMixer::load(int index, const QUrl& source, quint64 sourceSerial, quint64 serial)
{
    if (!isLane(index))
        return;
    MixerLane& lane = m_lanes[index];
    if (lane.playing)
        takeBack(index, false, true);
    if (m_cueLane == index)
        dropCues();
    lane.playing = false;
    lane.ended = false;
    m_cueWaitSince[index] = -1;
    letGo(std::exchange(lane.source, source));
    lane.sourceSerial = sourceSerial;
    lane.durationMs = 0;
    lane.disconnected = false;
    lane.limit = {};
    lane.restart(serial, 0);
    lane.clearMarks();
    lane.hasSource = !source.isEmpty();
    if (lane.hasSource)
        lane.decoder->open(source, sourceSerial, serial, 0, m_format.sampleRate(), m_format.channelCount());
    else
        lane.decoder->close(serial);
}

void AirMixer::reload(int index, const QUrl& source, quint64 sourceSerial, quint64 serial)
{
    if (!isLane(index))
        return;
    const MixerLane& lane = m_lanes[index];
    if (lane.hasSource && lane.source == source && lane.sourceSerial == sourceSerial)
        return;
    load(index, source, sourceSerial, serial);
}

void AirMixer::play(int index)
{
    if (!isLane(index) || !m_lanes[index].hasSource)
        return;
    MixerLane& lane = m_lanes[index];
    lane.ended = false;
    if (lane.disconnected)
        reconnect(index, 0);
    if (!lane.playing) {
        lane.playing = true;
        lane.primed = false;
        lane.starvedSinceFrame = -1;
        lane.waitForAudioAfresh();
        // Played again from the middle of its source (a resume, or a seek
        // while paused, which armed the ramp already), the lane rises from
        // silence; from its start it starts as the source does.
        if (lane.positionFrame > 0 && !lane.ramp.isArmed())
            lane.ramp.arm(msToFrames(takeBackFadeMs), false);
        lane.startsAtFrame = startFrameFor(index);
        if (lane.startsAtFrame < m_outputFrame)
            remixLaneFrom(index, lane.startsAtFrame);
    }
    startOutput();
}

// The lane goes back to where the output is to stop playing it, and plays
// on from there when it plays again.
void AirMixer::pause(int index)
{
    if (!isLane(index))
        return;
    if (m_lanes[index].playing)
        takeBack(index, true, true);
    m_lanes[index].playing = false;
}

void AirMixer::stop(int index, quint64 serial)
{
    if (!isLane(index))
        return;
    MixerLane& lane = m_lanes[index];
    if (lane.playing)
        takeBack(index, false, true);
    lane.playing = false;
    lane.ended = false;
    m_cueWaitSince[index] = -1;
    lane.limit = {};
    lane.restart(serial, 0);
    lane.clearMarks();
    lane.fade.setGain(lane.fade.gain());
    rewindOrLetGo(index, serial);
}

// A stopped lane goes back to the start of its file; a network stream has
// no start to go back to, and what it would send meanwhile would be stale
// when the lane plays again: its connection goes, and is made afresh then.
void AirMixer::rewindOrLetGo(int index, quint64 serial)
{
    MixerLane& lane = m_lanes[index];
    if (!lane.hasSource || lane.disconnected)
        return;
    if (lane.source.isLocalFile()) {
        lane.decoder->seek(0, serial);
        return;
    }
    lane.decoder->close(serial);
    lane.disconnected = true;
}

void AirMixer::reconnect(int index, qint64 ms)
{
    MixerLane& lane = m_lanes[index];
    lane.disconnected = false;
    lane.decoder->open(lane.source, lane.sourceSerial, lane.serial, ms, m_format.sampleRate(), m_format.channelCount());
}

// A seek that reaches a lane whose source has just ended comes too late for
// it: the lane stays ended, and says so again under the seek's serial, since
// the deck that sent it no longer listens to the older one.
void AirMixer::seek(int index, qint64 ms, quint64 serial, quint64 sourceSerial)
{
    if (!isLane(index) || !m_lanes[index].hasSource)
        return;
    if (sourceSerial != 0 && m_lanes[index].sourceSerial != sourceSerial)
        return;
    MixerLane& lane = m_lanes[index];
    if (lane.playing)
        takeBack(index, false, true);
    const bool ended = lane.ended && !lane.playing;
    DecoderThread::Failure failure = ended ? failureOf(lane) : DecoderThread::Failure();
    m_cueWaitSince[index] = -1;
    lane.restart(serial, msToFrames(ms));
    // The new place comes in rising from silence, on air and in the
    // internal mix alike, neither of which goes on from the frame before;
    // a lane at rest rewound to its start (a voiceover before it plays) is
    // at its own start.
    if (lane.playing || ms > 0)
        lane.ramp.arm(msToFrames(takeBackFadeMs), true);
    lane.clearMarks();
    if (lane.disconnected)
        reconnect(index, ms);
    else
        lane.decoder->seek(ms, serial);
    if (ended)
        reportEnd(index, std::move(failure));
}

// A lane at rest takes its new level at once (there is nothing to click):
// a voiceover starts at its own level from its first sample.
void AirMixer::setLevel(int index, float level)
{
    if (!isLane(index))
        return;
    MixerLane& lane = m_lanes[index];
    const float clamped = std::clamp(level, 0.0f, index == voiceoverLane ? DeckPlayer::maxVolume : 1.0f);
    if (lane.playing && clamped != lane.level)
        takeBack(index, true, false);
    lane.level = clamped;
    if (!lane.playing)
        lane.appliedLevel = lane.level;
}

void AirMixer::fade(int index, double target, int ms, bool stopWhenSilent)
{
    if (!isLane(index))
        return;
    MixerLane& lane = m_lanes[index];
    // A fade that silences the lane at once stops it: what it sounded fades
    // out as at a stop. Any other goes on from the same place.
    const bool stopsAtOnce = stopWhenSilent && ms <= 0 && target <= FadeRamp::silence;
    if (lane.playing)
        takeBack(index, true, stopsAtOnce);
    lane.fade.start(target, ms, stopWhenSilent);
    // A row fading out to stop is over: it has no limit left to reach.
    if (stopWhenSilent)
        lane.limit = {};
    // A fade of no length to silence stops the lane at once.
    if (lane.fade.endedInSilenceToStop() && lane.playing)
        stopAtSilence(index);
}

void AirMixer::feedInternalMix(int index, std::shared_ptr<InternalMixFeed> feed)
{
    if (!isLane(index))
        return;
    // What the lane that fed the internal mix until now is held for it goes
    // out at once: whatever feeds it next (another lane, a live relay's
    // output) comes after it, which the feed sees to once the air lets go
    // of it (InternalMixFeed::letGo).
    if (feed) {
        if (index != m_internalMixLane || feed != m_internalMix)
            m_heldInternalMix.releaseAll();
        if (feed != m_internalMix) {
            if (m_internalMix)
                m_internalMix->letGo();
            m_internalMix = std::move(feed);
        }
        m_internalMixLane = index;
    } else if (m_internalMixLane == index) {
        m_heldInternalMix.releaseAll();
        m_internalMixLane = -1;
        m_internalMix->letGo();
    }
}
