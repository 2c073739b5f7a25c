// The mix itself: each block the output takes is mixed lane by lane from
// the decoders' audio, at each lane's level and fade, with the lane's end,
// a stall and a fade's stop to silence decided on their sample; what was
// heard is told as the lanes' positions.

#include "AirMixer.h"

#include "AirHealth.h"
#include "AudioBufferFunctions.h"

#include <algorithm>
#include <cmath>

namespace {

// The most one call of take() mixes (the sink asks for its whole buffer
// when it starts).
constexpr qint64 maxTakeMs = 1000;
// A playing lane without audio for this long is reported as stalled.
constexpr qint64 stallMs = 500;
// A source without audio for this long has failed, and the air goes on with
// what follows: a stream whose server stopped sending, a stream that never
// answered or never sent audio, a disk that hangs. (A file still to give
// its first audio is waited for: it is a disk that is slow, not a server
// that is gone.) Both count from the later of the lane's first take that
// found nothing and the decoder's last progress: a source that still
// comes in, however slowly, has not stalled.
constexpr qint64 silentSourceFailsMs = 5000;
// Position reports while playing, at most this far apart in heard audio.
constexpr qint64 positionReportMs = 100;

}  // namespace

// The output's piece starts where the first lane is mixed again (a command
// took its part of the queued mix back, or it starts there), else at the
// end of what was mixed before: the frames before that end keep what the
// other lanes had in them.
PcmSource::Piece AirMixer::take(quint64, std::span<float> into, qint64 maxFrames, qint64)
{
    // The output takes blocks: a command posted wakes it for one at once.
    if (m_outputKind == Output::Sink)
        m_idle = false;
    settleFinalFrames();
    runCommands();
    decidePrimeWaits();
    restartLanesWithAudio();
    noteCoursesAtMix();

    const int channels = m_format.channelCount();
    const qint64 room = qint64(into.size()) / channels;
    // An output replaces no more than it can take at once; should it have
    // said otherwise, what lies before its room stays as it was queued.
    const qint64 start = std::max(m_remixFrom >= 0 ? m_remixFrom : m_outputFrame, m_outputFrame - room);
    for (MixerLane& lane : m_lanes) {
        if (lane.remixFrom >= 0)
            lane.remixFrom = std::max(lane.remixFrom, start);
    }
    const qint64 again = m_outputFrame - start;
    const qint64 fresh = std::clamp<qint64>(std::min(maxFrames, room - again), 0, msToFrames(maxTakeMs));
    const qint64 frames = again + fresh;
    m_mix = into.first(size_t(frames * channels));
    m_replaceable.copyMix(start, again, m_mix.data());
    std::fill(m_mix.begin() + again * channels, m_mix.end(), 0.0f);
    m_replaceable.beginFrames(m_outputFrame, fresh);
    m_queueEnd = m_outputFrame;
    m_outputFrame = start;
    noteCueDeathsAhead();
    mixBlocks(frames);
    m_replaceable.storeMix(start, frames, m_mix.data());
    m_replaceable.forgetRemovals();
    m_mix = {};
    for (MixerLane& lane : m_lanes)
        lane.remixFrom = -1;
    m_remixFrom = -1;

    Piece piece;
    piece.frames = frames;
    piece.startFrame = start;
    m_outputFrame = start + frames;
    m_queueEnd = m_outputFrame;
    settleFinalFrames();
    m_replaceableFrom = -1;
    return piece;
}

// Mixes the piece's `frames` block by block. Frames mixed before (those
// before m_queueEnd) are mixed again only for the lanes that are to be.
void AirMixer::mixBlocks(qint64 frames)
{
    const qint64 block = std::max<qint64>(msToFrames(blockMs), 1);
    const qint64 firstNew = m_queueEnd - m_outputFrame;
    m_mixing = true;
    for (qint64 at = 0; at < frames; at += block) {
        const qint64 end = std::min(at + block, frames);
        m_blockStart = at;
        m_blockEnd = end;
        if (end > firstNew)
            reachLimitsAtRest(std::max(at, firstNew), end);
        for (int index = 0; index < laneCount; ++index)
            mixLane(index, at, end);
        for (int index = 0; index < laneCount; ++index) {
            if (std::exchange(m_remix[index], false))
                mixLane(index, at, end);
        }
    }
    m_mixing = false;
    m_blockStart = 0;
    m_blockEnd = 0;
}

// Mixes lane `index` into the piece's frames [from, end). A piece taken
// ends where a time of the row falls (its limit, its voiceover mark), so
// that each happens on its sample.
void AirMixer::mixLane(int index, qint64 from, qint64 end)
{
    MixerLane& lane = m_lanes[index];
    const qint64 mixedUntil = lane.remixFrom >= 0 ? lane.remixFrom : m_queueEnd;
    from = std::max({from, lane.startsAtFrame - m_outputFrame, mixedUntil - m_outputFrame});
    if (from < end && lane.playing)
        lane.noteState(m_outputFrame + from);
    const int channels = m_format.channelCount();
    while (from < end && lane.playing) {
        if (m_cueWaitSince[index] >= 0) {
            waitForCue(index, from);
            if (m_cueWaitSince[index] >= 0)
                return;
            continue;
        }
        if (reachLimit(index, from))
            continue;
        const qint64 minFrames = lane.primed ? 0 : primeFramesOf(lane);
        const qint64 wanted = std::min(end - from, framesBeforeMarks(index, from));
        const Piece piece = lane.decoder->take(lane.serial, m_laneAudio, wanted, minFrames);
        if (piece.isEmpty()) {
            if (!piece.endOfStream && !starve(index, from))
                return;
            sourceEnded(index, from);
            continue;
        }
        // A lane that ran dry comes back rising, on air; the internal mix
        // goes on from the frame after the last it had.
        if (lane.fed && lane.starvedSinceFrame >= 0 && !lane.ramp.isArmed())
            lane.ramp.arm(msToFrames(takeBackFadeMs), false);
        feed(index);
        startMarkedPieces(index, piece.startFrame, from);
        const quint64 serial = lane.serial;
        const float* samples = m_laneAudio.data();
        const qint64 used = mixPiece(index, samples, piece.frames, from);
        lane.positionFrame = piece.startFrame + used;
        lane.addMark({m_outputFrame + from, used, serial, piece.startFrame});
        tapLane(index, serial, samples, used, piece.startFrame);
        updateQuiet(lane, samples, piece.frames, piece.startFrame);
        if (index == m_internalMixLane)
            holdInternalMix(lane, used, m_outputFrame + from);
        from += used;
        if (lane.fade.endedInSilenceToStop()) {
            stopAtSilence(index);
            return;
        }
        checkMix(index, from);
        openCueWhenDue(index);
    }
}

// The decks' audio as mixed goes to their deck (meters, and the engine's
// decoded audio), through the lane's tap; the voiceover's goes nowhere.
void AirMixer::tapLane(int index, quint64 serial, const float* samples, qint64 frames, qint64 startFrame)
{
    if (!m_taps[size_t(index)])
        return;
    AirReport played = laneReport(AirReport::Kind::Buffer, index, serial);
    const qint64 count = frames * m_format.channelCount();
    played.audio = {m_taps[size_t(index)]->write(samples, count), count, m_format.sampleRate(),
                    m_format.channelCount(), startFrame};
    report(std::move(played));
}

// Adds `frames` frames at frame `at` of the mix with the lane's level and
// fade, noting the lane's part; gives the number of frames used (fewer when
// a fade to stop ends inside).
qint64 AirMixer::mixPiece(int index, const float* in, qint64 frames, qint64 at)
{
    MixerLane& lane = m_lanes[index];
    const int channels = m_format.channelCount();
    float* out = m_mix.data() + at * channels;
    const qint64 firstFrame = m_outputFrame + at;
    lane.ramp.startAt(firstFrame);
    // A change of level is spread over 10 ms, so a volume step never clicks.
    const float levelStep = 100.0f / float(m_format.sampleRate());
    qint64 used = frames;
    for (qint64 f = 0; f < frames; ++f) {
        if (lane.appliedLevel != lane.level) {
            const float delta = lane.level - lane.appliedLevel;
            lane.appliedLevel = std::abs(delta) <= levelStep ? lane.level
                                                              : lane.appliedLevel + std::copysign(levelStep, delta);
        }
        const float gain = lane.appliedLevel * float(lane.fade.next()) * lane.ramp.gainAt(firstFrame + f);
        for (int c = 0; c < channels; ++c) {
            const float sample = in[f * channels + c] * gain;
            out[f * channels + c] += sample;
            m_replaceable.addToLane(index, firstFrame + f, c, sample);
        }
        if (lane.fade.endedInSilenceToStop()) {
            used = f + 1;
            break;
        }
    }
    lane.soundsUntil = firstFrame + used;
    return used;
}

// The lane's source has nothing more: on into the cue when there is one for
// this lane, else the lane ends (reporting a failure if that is why).
void AirMixer::sourceEnded(int index, qint64 at)
{
    if (hasCueFor(index)) {
        m_cueWaitSince[index] = m_outputFrame + at;
        waitForCue(index, at);
        return;
    }
    endLane(index);
}

// The lane's fade reached silence and was to stop it: it stops and rewinds
// its source here and now, as the deck's stop would, so that nothing of the
// GUI thread's has to follow up (by then the lane may play something else).
void AirMixer::stopAtSilence(int index)
{
    MixerLane& lane = m_lanes[index];
    const quint64 oldSerial = lane.serial;
    const quint64 newSerial = nextSerial();
    lane.playing = false;
    lane.fade.setGain(0.0);
    lane.restart(newSerial, 0);
    lane.clearMarks();
    rewindOrLetGo(index, newSerial);
    AirReport stopped = laneReport(AirReport::Kind::StoppedAtSilence, index, oldSerial);
    stopped.newSerial = newSerial;
    report(stopped);
}

void AirMixer::endLane(int index)
{
    MixerLane& lane = m_lanes[index];
    lane.playing = false;
    lane.ended = true;
    reportEnd(index, failureOf(lane));
}

// Why the lane's source stopped before its end, if it did: the air gave up
// on it, or its decoder failed.
DecoderThread::Failure AirMixer::failureOf(const MixerLane& lane) const
{
    if (lane.gaveUp != SourceFailure::None)
        return {true, errorKindOf(lane.gaveUp), describe(lane.gaveUp)};
    return lane.decoder->failureOf(lane.serial);
}

void AirMixer::reportEnd(int index, DecoderThread::Failure failure)
{
    const MixerLane& lane = m_lanes[index];
    if (failure.failed) {
        AirReport failed = laneReport(AirReport::Kind::Failed, index, lane.serial);
        failed.error = failure.error;
        failed.text = std::move(failure.errorString);
        report(std::move(failed));
    } else {
        report(laneReport(AirReport::Kind::Ended, index, lane.serial));
    }
}

// What the lane waits for before it plays (see filePrimeMs): a file's
// second, until it has waited filePrimeWaitMs for it since its first take
// that found less; a stream's tenth of a second.
qint64 AirMixer::primeFramesOf(const MixerLane& lane) const
{
    if (!lane.source.isLocalFile())
        return msToFrames(primeMs);
    return msToFrames(lane.primeWaitOver ? primeMs : filePrimeMs);
}

// Whether each lane has waited long enough for its file's second is
// decided here, once for each take, by the output's own clock (the end of
// what it holds, which moves on as it plays): the lane's restart among the
// frames the output can still replace and its mix then agree, so a lane
// that waits leaves the queued frames alone until it plays.
void AirMixer::decidePrimeWaits()
{
    for (MixerLane& lane : m_lanes) {
        lane.primeWaitOver
            = lane.primeWaitSince >= 0 && m_outputFrame - lane.primeWaitSince >= msToFrames(filePrimeWaitMs);
    }
}

// The lane has no audio now; true once its source has given none for so
// long that it counts as failed (see silentSourceFailsMs).
bool AirMixer::starve(int index, qint64 at)
{
    MixerLane& lane = m_lanes[index];
    lane.primed = false;
    if (lane.primeWaitSince < 0)
        lane.primeWaitSince = m_queueEnd;
    const qint64 now = m_outputFrame + at;
    noteDecoderProgress(lane, now);
    if (lane.starvedSinceFrame < 0) {
        lane.starvedSinceFrame = now;
        if (lane.fed)
            AirHealth::noteStarvedLane();
    }
    const qint64 silentFrames = now - std::max(lane.starvedSinceFrame, lane.progressSeenFrame);
    if (!lane.stallReported && silentFrames >= msToFrames(stallMs)) {
        lane.stallReported = true;
        AirReport stall = laneReport(AirReport::Kind::Stalled, index, lane.serial);
        stall.flag = true;
        report(stall);
    }
    if (silentFrames < msToFrames(silentSourceFailsMs))
        return false;
    const bool stream = !lane.source.isLocalFile();
    if (lane.fed)
        lane.gaveUp = stream ? SourceFailure::StreamStoppedSending : SourceFailure::FileStalled;
    else if (stream)
        lane.gaveUp = silentStreamFailure(lane.decoder->hasAnswered(lane.sourceSerial));
    return lane.gaveUp != SourceFailure::None;
}

// The decoder has queued audio since the air last looked: it makes
// progress, and the lane's silence counts from here. Lock-free: the air
// reads the decoder's count, nothing more.
void AirMixer::noteDecoderProgress(MixerLane& lane, qint64 now)
{
    const qint64 delivered = lane.decoder->framesDelivered();
    if (delivered == lane.deliveredSeen)
        return;
    lane.deliveredSeen = delivered;
    lane.progressSeenFrame = now;
}

void AirMixer::feed(int index)
{
    MixerLane& lane = m_lanes[index];
    lane.primed = true;
    lane.fed = true;
    lane.starvedSinceFrame = -1;
    lane.waitForAudioAfresh();
    if (lane.stallReported) {
        lane.stallReported = false;
        report(laneReport(AirReport::Kind::Stalled, index, lane.serial));
    }
}

// The level trigger's view of the lane: its own level (before level and
// fade), counted once a fade-in is over.
void AirMixer::updateQuiet(MixerLane& lane, const float* samples, qint64 frames, qint64 startFrame)
{
    if (m_cues.empty() || !m_cues.front().cue.mix || !m_cues.front().cue.junction.triggerMixEnabled)
        return;
    const PeakLevels peaks = samplePeakLevels(samples, frames, m_format.channelCount());
    const bool quiet
        = peaks.valid && linearToDb(std::max(peaks.left, peaks.right)) <= m_cues.front().cue.junction.triggerMixDb;
    if (!quiet || lane.fade.isRising())
        lane.quietSinceFrame = -1;
    else if (lane.quietSinceFrame < 0)
        lane.quietSinceFrame = startFrame;
}

void AirMixer::heard(qint64 frame)
{
    for (int index = 0; index < laneCount; ++index)
        reportPosition(index, frame);
    reportVoiceoverHeard(frame);
}

// `force`: told now even if the last report was only just made.
void AirMixer::reportPosition(int index, qint64 frame, bool force)
{
    MixerLane& lane = m_lanes[index];
    lane.dropMarksBefore(frame);
    quint64 serial = 0;
    const qint64 sourceFrame = lane.sourceFrameAt(frame, &serial);
    if (sourceFrame < 0)
        return;
    const bool due = force || serial != lane.lastReportedSerial
                     || frame - lane.lastReportFrame >= msToFrames(positionReportMs);
    if (!due)
        return;
    const qint64 ms = framesToMs(sourceFrame);
    lane.lastReportFrame = frame;
    if (ms == lane.lastReportedMs && serial == lane.lastReportedSerial)
        return;
    lane.lastReportedMs = ms;
    lane.lastReportedSerial = serial;
    AirReport position = laneReport(AirReport::Kind::Position, index, serial);
    position.ms = ms;
    report(position);
}
