// The chain of cues and its junctions: each cue opened ahead on a decoder
// of its own (a stream only shortly before it is due, as soon as that can
// be foreseen), taken at the end of the track, at a stream's time limit or
// at the automatic mix, on the sample where that falls; a cue that cannot
// be played by its junction is passed over as a bad row.

#include "AirMixer.h"

#include "AutoMixRule.h"

#include <algorithm>
#include <utility>

namespace {

// A cue not ready at its junction waits this long for it (a slow disk, a
// stream first connected at its junction), then is passed over. A stream
// connected ahead has as long from its connection to answer: connecting
// early never gives it less time than connecting at the junction would.
constexpr qint64 cueWaitMs = 3000;
// A cued stream is connected when its junction is this near.
constexpr qint64 streamCueLeadMs = 5000;

}  // namespace

// The cues of the old chain that the new one does not keep give their
// decoders back before the new ones take any, so the decoders made with
// the mixer always suffice.
void AirMixer::setCues(int index, quint64 follows, const std::vector<CueEntry>& chain)
{
    if (!isDeckLane(index))
        return;
    if (follows != 0 && m_lanes[index].sourceSerial != follows)
        return;
    m_replacedCues.swap(m_cues);
    m_cues.clear();
    for (const CueEntry& entry : chain) {
        if (!entry.cue.isSet() || int(m_cues.size()) >= maxCues)
            break;
        // The same source again (an edit that changed nothing after the
        // track, new mix values): the audio prepared stays.
        const auto same = std::find_if(m_replacedCues.begin(), m_replacedCues.end(), [&entry](const Cue& cue) {
            return cue.decoder && cue.cue.source == entry.cue.source && !cue.failed;
        });
        Cue cue;
        if (same != m_replacedCues.end()) {
            std::swap(cue, *same);
        } else {
            cue.sourceSerial = entry.sourceSerial;
            cue.serial = entry.serial;
        }
        letGo(std::exchange(cue.cue.source, QUrl()));
        cue.cue = entry.cue;
        m_cues.push_back(std::move(cue));
    }
    for (Cue& cue : m_replacedCues) {
        releaseDecoder(cue.decoder);
        letGo(std::move(cue));
    }
    m_replacedCues.clear();
    m_cueLane = m_cues.empty() ? -1 : index;
    for (Cue& cue : m_cues) {
        if (cue.decoder)
            continue;
        cue.decoder = acquireDecoder();
        if (!cue.decoder)
            failForWantOfDecoder(cue);
        else if (!cue.cue.isStream)
            openCue(cue);  // a file at once; a stream shortly before it is due
    }
}

// The pool has a decoder for every cue of the longest chain; should it
// ever have none all the same, the cue is a source that cannot be opened,
// passed over like one, and the air goes on.
void AirMixer::failForWantOfDecoder(Cue& cue)
{
    cue.failed = true;
    cue.failure = describe(SourceFailure::NoDecoderFree);
    reportCueFailure(cue);
}

void AirMixer::openCue(Cue& cue)
{
    if (!cue.decoder)
        return;
    cue.openRequested = true;
    cue.openRequestedAt = m_outputFrame + m_blockStart;
    cue.decoder->open(cue.cue.source, cue.sourceSerial, cue.serial, 0, m_format.sampleRate(),
                      m_format.channelCount());
}

void AirMixer::clearCue(int index, quint64 follows)
{
    if (m_cueLane == index && (follows == 0 || m_lanes[index].sourceSerial == follows))
        dropCues();
}

void AirMixer::dropCues()
{
    for (Cue& cue : m_cues) {
        releaseDecoder(cue.decoder);
        letGo(std::move(cue));
    }
    m_cues.clear();
    m_cueLane = -1;
}

void AirMixer::reportCueFailure(Cue& cue)
{
    if (cue.failureReported)
        return;
    cue.failureReported = true;
    AirReport failure = laneReport(AirReport::Kind::CueFailed, m_cueLane, cue.serial);
    failure.cueId = cue.cue.id;
    failure.text = cue.failure;
    report(failure);
}

// At the junction: cues that cannot be played (a source that failed to
// open, a stream that has not answered in time) are passed over as bad rows,
// and the first that can goes on air.
void AirMixer::waitForCue(int index, qint64 at)
{
    MixerLane& lane = m_lanes[index];
    for (;;) {
        if (!hasCueFor(index)) {
            m_cueWaitSince[index] = -1;
            endLane(index);
            return;
        }
        Cue& cue = m_cues.front();
        if (cue.cue.isStream && !cue.openRequested)
            openCue(cue);
        noteDeathAhead(cue);
        if (!isOverdue(cue, m_outputFrame + at, m_outputFrame + at - m_cueWaitSince[index]))
            break;
        passOverCue(index);
    }
    if (!cueIsReady())
        return;
    m_cueWaitSince[index] = -1;
    DecoderThread::Failure failure = failureOf(lane);
    if (failure.failed) {
        AirReport failed = laneReport(AirReport::Kind::Failed, index, lane.serial);
        failed.error = failure.error;
        failed.text = std::move(failure.errorString);
        failed.flag = true;
        report(std::move(failed));
    }
    startCue(index, at);
}

// A cue not ready at its junction has as long as a slow disk needs; so has
// a stream, counted from its connection until it answers: one connected
// ahead has had part of that time already, one connected at the junction
// has all of it, and a stream that answered waits for its audio as a file
// does.
bool AirMixer::isOverdue(const Cue& cue, qint64 nowFrame, qint64 waitedFrames) const
{
    if (cue.failed)
        return true;
    if (cueIsReady())
        return false;
    if (waitedFrames >= msToFrames(cueWaitMs))
        return true;
    const qint64 sinceConnected = nowFrame - cue.openRequestedAt;
    return cue.cue.isStream && !hasAnswered(cue) && sinceConnected >= msToFrames(cueWaitMs);
}

bool AirMixer::hasAnswered(const Cue& cue) const
{
    return cue.opened || (cue.openRequested && cue.decoder->hasAnswered(cue.sourceSerial));
}

// The first cue is a bad row: the decks hear why, and the next cue is due.
void AirMixer::passOverCue(int index)
{
    Cue& cue = m_cues.front();
    if (!cue.failed && cue.failure.isEmpty())
        cue.failure = describe(whyNotReady(cue));
    reportCueFailure(cue);
    releaseDecoder(cue.decoder);
    letGo(std::move(cue));
    m_cues.erase(m_cues.begin());
    if (m_cues.empty())
        m_cueLane = -1;
    m_cueWaitSince[index] = m_outputFrame + m_blockStart;
}

SourceFailure AirMixer::whyNotReady(const Cue& cue) const
{
    if (cue.cue.isStream && !cue.opened)
        return silentStreamFailure(hasAnswered(cue));
    return SourceFailure::NotReadyInTime;
}

// A cue whose source is gone before its junction cannot be played there:
// a stream that failed, or whose server closed a stream without a length
// (a live stream ended before it went on air), or any source that ended
// without giving audio. It fails at once, so the rows after it are cued in
// its place; at its junction it is passed over as a bad row. A file that
// failed midway still plays what it gave.
//
// This is looked for at every take of the mix (and at the junction) rather
// than when the decoder reports a failure: a server that closes the
// connection is no failure of the decoder's, and tells only in the
// decoder's state.
void AirMixer::noteDeathAhead(Cue& cue)
{
    if (!cue.opened || cue.failed)
        return;
    const qint64 framesLeft = cue.decoder->framesLeftAtEnd(cue.serial);
    if (framesLeft < 0 || (framesLeft > 0 && !cue.cue.isStream))
        return;  // still to be read, or a file read to its end with audio to give
    DecoderThread::Failure failure = cue.decoder->failureOf(cue.serial);
    const bool endlessStream = cue.cue.isStream && cue.result.durationMs <= 0;
    if (framesLeft > 0 && !(cue.cue.isStream && (failure.failed || endlessStream)))
        return;
    cue.failed = true;
    if (failure.failed)
        cue.failure = std::move(failure.errorString);
    else
        cue.failure = describe(cue.cue.isStream ? SourceFailure::StreamEndedBeforeDue : SourceFailure::NoAudio);
    reportCueFailure(cue);
}

void AirMixer::noteCueDeathsAhead()
{
    for (Cue& cue : m_cues)
        noteDeathAhead(cue);
}

// The automatic mix: when it is due for the lane's track, the cue starts on
// the partner lane at this frame, and this lane fades out as the junction
// says.
void AirMixer::checkMix(int index, qint64 at)
{
    if (!hasCueFor(index) || !m_cues.front().cue.mix || !cueIsReady())
        return;
    const MixerLane& lane = m_lanes[index];
    AutoMixRule::Inputs inputs;
    inputs.junction = m_cues.front().cue.junction;
    inputs.durationMs = lane.durationMs;
    inputs.positionMs = framesToMs(lane.positionFrame);
    inputs.quietForMs = lane.quietSinceFrame >= 0 ? framesToMs(lane.positionFrame - lane.quietSinceFrame) : -1;
    if (!AutoMixRule::isDue(inputs))
        return;
    const CrossfadeSettings junction = m_cues.front().cue.junction;
    const int partner = 1 - index;
    startCue(partner, at);
    if (junction.fadeOutOnMix && junction.fadeOutMs > 0)
        m_lanes[index].fade.start(0.0, junction.fadeOutMs, true);
    if (partner < index)
        m_remix[partner] = true;
}

// A cued stream is connected shortly before its junction, wherever it is in
// the chain, as soon as that can be foreseen: the row on air tells when it
// ends (msUntilRowEnds), and the files and limited streams cued before the
// stream add their lengths (a stream after a short jingle has as long to
// answer as one after a song). Past a cue whose length is not known (a file
// still opening, a stream without a limit) nothing more is connected.
void AirMixer::openCueWhenDue(int index)
{
    if (!hasCueFor(index))
        return;
    const bool streamToOpen = std::any_of(m_cues.begin(), m_cues.end(), [](const Cue& cue) {
        return cue.cue.isStream && !cue.openRequested;
    });
    if (!streamToOpen)
        return;
    qint64 untilJunctionMs = msUntilRowEnds(index);
    if (untilJunctionMs < 0)
        return;
    for (Cue& cue : m_cues) {
        if (untilJunctionMs > streamCueLeadMs)
            return;
        if (cue.cue.isStream && !cue.openRequested)
            openCue(cue);
        if (cue.failed)
            continue;  // passed over at its junction
        const qint64 length = lengthMs(cue);
        if (length <= 0)
            return;
        untilJunctionMs += length;
    }
}

// How long until the row on lane `index` ends, as far as the air can tell
// now: at the end of its file, at its time limit (which runs on while the
// row is paused), or, for a source without a length, once the audio its
// decoder has read up to the end of the source has played (a stream whose
// server closed the connection: the decoder reads seconds ahead of the
// air). -1 when nothing tells (a stream that goes on).
qint64 AirMixer::msUntilRowEnds(int index) const
{
    if (m_cueWaitSince[index] >= 0)
        return 0;
    const MixerLane& lane = m_lanes[index];
    qint64 frames = -1;
    const auto sooner = [&frames](qint64 candidate) {
        candidate = std::max<qint64>(candidate, 0);
        frames = frames < 0 ? candidate : std::min(frames, candidate);
    };
    if (lane.limit.isRunning())
        sooner(lane.limit.endFrame() - (m_outputFrame + m_blockStart));
    else if (lane.limit.isSet())
        sooner(lane.limit.frames);
    if (lane.playing && lane.durationMs > 0) {
        sooner(msToFrames(lane.durationMs) - lane.positionFrame);
    } else if (lane.playing) {
        const qint64 left = lane.decoder->framesLeftAtEnd(lane.serial);
        if (left >= 0)
            sooner(left);
    }
    return frames < 0 ? -1 : framesToMs(frames);
}

// How long a cue plays, as far as it is known before it plays; 0 when not.
qint64 AirMixer::lengthMs(const Cue& cue)
{
    if (cue.cue.isStream)
        return cue.cue.limitMs;
    return cue.opened ? cue.result.durationMs : 0;
}

// Ready: it has audio to start with (a source that ended without any has
// none, and is passed over).
bool AirMixer::cueIsReady() const
{
    if (m_cueLane < 0 || m_cues.empty())
        return false;
    const Cue& cue = m_cues.front();
    return cue.opened && !cue.failed && cue.decoder->hasAudio(cue.serial, msToFrames(primeMs))
           && cue.decoder->framesLeftAtEnd(cue.serial) != 0;
}

// Lane `target` plays the cue from frame `at` of the piece: from the end of
// its own track, or cutting in for the other lane's mix. The row that
// ends takes its voiceover and its time limit with it; the cue brings its
// own limit, counted from here.
void AirMixer::startCue(int target, qint64 at)
{
    MixerLane& lane = m_lanes[target];
    const int ending = m_cueLane;
    noteFixed();
    clearLaneFrom(target, m_outputFrame + at);
    Cue taken = std::move(m_cues.front());
    m_cues.erase(m_cues.begin());
    // The rest of the chain follows the lane that plays now.
    m_cueLane = m_cues.empty() ? -1 : target;
    endRowMarks(ending);
    if (lane.decoder != taken.decoder)
        releaseDecoder(lane.decoder);
    lane.decoder = taken.decoder;
    letGo(std::exchange(lane.source, taken.cue.source));
    lane.sourceSerial = taken.sourceSerial;
    lane.limit = {};
    if (taken.cue.limitMs > 0) {
        lane.limit.frames = msToFrames(taken.cue.limitMs);
        lane.limit.crossfadeMs = taken.cue.limitCrossfadeMs;
        lane.limit.startFrame = m_outputFrame + at;
    }
    lane.durationMs = taken.result.durationMs;
    lane.hasSource = true;
    lane.ended = false;
    lane.disconnected = false;
    lane.restart(taken.serial, 0);
    lane.primed = true;
    lane.playing = true;
    lane.startsAtFrame = m_outputFrame + at;
    m_cueWaitSince[target] = -1;
    if (taken.cue.fadeInMs > 0) {
        lane.fade.setGain(0.0);
        lane.fade.start(1.0, taken.cue.fadeInMs, false);
    } else {
        lane.fade.setGain(1.0);
    }
    // The lane that takes the cue is what goes on air.
    if (m_internalMixLane >= 0)
        m_internalMixLane = target;
    AirReport started = laneReport(AirReport::Kind::CueTaken, target, taken.serial);
    started.cueId = taken.cue.id;
    started.source = taken.cue.source;
    started.result = taken.result;
    started.fadeInMs = taken.cue.fadeInMs;
    report(std::move(started));
    letGo(std::move(taken));
    // A stream announces its title when it changes: one it announced while
    // it was the cue is told again, now that it is the lane's.
    QString title = lane.decoder->streamTitle();
    if (!title.isEmpty()) {
        AirReport titled = laneReport(AirReport::Kind::StreamTitle, target, lane.sourceSerial);
        titled.text = std::move(title);
        report(std::move(titled));
    }
}
