#include "AirDeck.h"

#include "AirMixer.h"
#include "AirStream.h"
#include "FadeRamp.h"

#include <algorithm>
#include <cmath>

AirDeck::AirDeck(AirStream* stream, int lane, QObject* parent)
    : DeckPlayer(parent), m_stream(stream), m_lane(lane)
{
    m_stream->attach(m_lane, this);
}

AirDeck::~AirDeck()
{
    if (m_stream)
        m_stream->detach(m_lane);
}

void AirDeck::handle(const AirReport& report)
{
    using Kind = AirReport::Kind;
    switch (report.kind) {
    case Kind::Opened:
        onOpened(report.result);
        break;
    case Kind::StreamTitle:
        takeStreamTitle(report.serial, report.text);
        break;
    case Kind::Buffer:
        onBuffer(report.serial, report.buffer);
        break;
    case Kind::Position:
        onPosition(report.serial, report.ms, report.sequence);
        break;
    case Kind::Ended:
        onEnded(report.serial);
        break;
    case Kind::Failed:
        onFailed(report.serial, report.error, report.text, report.flag);
        break;
    case Kind::Stalled:
        onStalled(report.serial, report.flag);
        break;
    case Kind::StoppedAtSilence:
        onStoppedAtSilence(report.serial, report.newSerial, report.sequence);
        break;
    case Kind::CueTaken:
        onCueTaken(report.cueId, report.source, report.result, report.serial, report.fadeInMs, report.sequence);
        break;
    case Kind::CueFailed:
        onCueFailed(report.cueId, report.text);
        break;
    case Kind::LimitReached:
        onLimitReached(report.serial);
        break;
    case Kind::StartedAtMark:
        onStartedAtMark(report.serial);
        break;
    case Kind::OutputLost:
        emit outputLost(report.text);
        break;
    case Kind::OutputBack:
        emit outputBack(report.text);
        break;
    }
}

// ------------------------------------------------------------- commands

// Every command to the lane goes with its number (see Effect).
void AirDeck::send(std::function<void(AirMixer*)> command)
{
    m_stream->send([lane = m_lane, sequence = ++m_sequence, command = std::move(command)](AirMixer* mixer) {
        mixer->noteCommand(lane, sequence);
        command(mixer);
    });
}

void AirDeck::record(Effect::Kind kind, quint64 serial, qint64 ms)
{
    m_effects.push_back({m_sequence, kind, serial, ms});
}

void AirDeck::forgetEffectsUpTo(quint64 sequence)
{
    std::erase_if(m_effects, [sequence](const Effect& effect) { return effect.sequence <= sequence; });
}

// The commands the lane handled after it took the cue acted on the cue's
// source: the state they gave is the state now.
void AirDeck::replayEffectsAfter(quint64 sequence)
{
    for (const Effect& effect : m_effects) {
        if (effect.sequence <= sequence)
            continue;
        switch (effect.kind) {
        case Effect::Play:
            m_state = QMediaPlayer::PlayingState;
            m_status = QMediaPlayer::BufferedMedia;
            break;
        case Effect::Pause:
            m_state = QMediaPlayer::PausedState;
            break;
        case Effect::Stop:
            m_state = QMediaPlayer::StoppedState;
            m_status = QMediaPlayer::LoadedMedia;
            m_serial = effect.serial;
            m_position = 0;
            break;
        case Effect::Seek:
            // A seek meant for the source before the cue was dropped.
            if (effect.sourceSerial != 0 && effect.sourceSerial != m_sourceSerial)
                break;
            m_serial = effect.serial;
            m_position = effect.ms;
            break;
        }
    }
    forgetEffectsUpTo(sequence);
}

// The same source again stays loaded, unless the lane has gone on into a
// cue meanwhile: then the source is loaded again in its place.
void AirDeck::setSource(const QUrl& source)
{
    stop();
    if (source == m_source && m_status != QMediaPlayer::InvalidMedia) {
        send([lane = m_lane, source, sourceSerial = m_sourceSerial, serial = m_serial](AirMixer* mixer) {
            mixer->reload(lane, source, sourceSerial, serial);
        });
        m_loadSequence = m_sequence;
        return;
    }

    m_source = source;
    m_sourceSerial = AirMixer::nextSerial();
    m_serial = AirMixer::nextSerial();
    m_rewindBeforePlay = false;
    m_seekable = false;
    clearMetaData();
    setDurationValue(0);
    setPositionValue(0);
    m_loading = !source.isEmpty();
    send([lane = m_lane, source, sourceSerial = m_sourceSerial, serial = m_serial](AirMixer* mixer) {
        mixer->load(lane, source, sourceSerial, serial);
    });
    m_loadSequence = m_sequence;
    setStatus(m_loading ? QMediaPlayer::LoadingMedia : QMediaPlayer::NoMedia);
}

void AirDeck::play()
{
    if (!canPlay())
        return;
    rewindAfterEnd();
    setState(QMediaPlayer::PlayingState);
    send([lane = m_lane](AirMixer* mixer) { mixer->play(lane); });
    record(Effect::Play);
    if (!m_loading)
        setStatus(QMediaPlayer::BufferedMedia);
}

void AirDeck::pause()
{
    if (!canPause())
        return;
    rewindAfterEnd();
    setState(QMediaPlayer::PausedState);
    send([lane = m_lane](AirMixer* mixer) { mixer->pause(lane); });
    record(Effect::Pause);
}

// The lane stops where the output can still replace what it holds (at the
// device's latency, with a fade of a few milliseconds), or after what is
// queued when it can replace nothing; its source goes back to the start. The lane is told even when this side is at rest: it may have gone
// on into a cue that has not been reported yet.
void AirDeck::stop()
{
    const bool atRest = isAtRest();
    m_serial = AirMixer::nextSerial();
    send([lane = m_lane, serial = m_serial](AirMixer* mixer) { mixer->stop(lane, serial); });
    record(Effect::Stop, m_serial);
    if (atRest)
        return;
    setState(QMediaPlayer::StoppedState);
    m_rewindBeforePlay = false;
    if (hasPlayableSource() && !m_loading)
        setStatus(QMediaPlayer::LoadedMedia);
    setPositionValue(0);
}

// Playing or pausing after the end starts the source again from its start.
void AirDeck::rewindAfterEnd()
{
    if (!m_rewindBeforePlay)
        return;
    m_rewindBeforePlay = false;
    m_serial = AirMixer::nextSerial();
    send([lane = m_lane, serial = m_serial](AirMixer* mixer) { mixer->stop(lane, serial); });
    record(Effect::Seek, m_serial, 0);
    setPositionValue(0);
    setStatus(QMediaPlayer::LoadedMedia);
}

void AirDeck::setPosition(qint64 requestedMs)
{
    const std::optional<qint64> target = clampedSeek(requestedMs);
    if (!target)
        return;
    const qint64 ms = *target;
    m_serial = AirMixer::nextSerial();
    m_rewindBeforePlay = false;
    send([lane = m_lane, ms, serial = m_serial, sourceSerial = m_sourceSerial](AirMixer* mixer) {
        mixer->seek(lane, ms, serial, sourceSerial);
    });
    record(Effect::Seek, m_serial, ms);
    m_effects.back().sourceSerial = m_sourceSerial;
    showSeek(ms);
}

// Up to DeckPlayer::maxVolume: the voiceover's lane takes it; a deck's
// lane goes no higher than the file's own level.
void AirDeck::setVolume(float volume)
{
    const float level = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, DeckPlayer::maxVolume);
    send([lane = m_lane, level](AirMixer* mixer) { mixer->setLevel(lane, level); });
}

void AirDeck::setDevice(const QAudioDevice& device)
{
    m_stream->setDevice(device);
}

// ----------------------------------------------------------------- fades

void AirDeck::fadeTo(double target, int ms, bool stopWhenSilent)
{
    // A fade that takes back a fade to stop keeps the lane playing, even
    // if that fade has already stopped it.
    const bool takesBackStop = m_fadeStops && !stopWhenSilent && m_state == QMediaPlayer::PlayingState;
    m_fadeFrom = fadeGain();
    m_fadeTarget = std::clamp(target, 0.0, 1.0);
    m_fadeMs = ms > 0 ? FadeRamp::stepsFor(ms) * FadeRamp::tickMs : 0;
    m_fadeStops = stopWhenSilent;
    m_fadeClock.start();
    send([lane = m_lane, target, ms, stopWhenSilent](AirMixer* mixer) {
        mixer->fade(lane, target, ms, stopWhenSilent);
    });
    if (takesBackStop) {
        send([lane = m_lane](AirMixer* mixer) { mixer->play(lane); });
        record(Effect::Play);
    }
}

// The fade gain now, as timed on this side; the lane's own follows the
// audio and may be a few milliseconds apart.
double AirDeck::fadeGain() const
{
    if (m_fadeMs <= 0 || !m_fadeClock.isValid() || m_fadeClock.elapsed() >= m_fadeMs)
        return m_fadeTarget;
    return m_fadeFrom + (m_fadeTarget - m_fadeFrom) * double(m_fadeClock.elapsed()) / double(m_fadeMs);
}

bool AirDeck::isFadingIn() const
{
    return m_fadeTarget > m_fadeFrom && m_fadeClock.isValid() && m_fadeClock.elapsed() < m_fadeMs;
}

bool AirDeck::isFadingToStop() const
{
    return m_fadeStops && m_state == QMediaPlayer::PlayingState && m_fadeClock.isValid()
           && m_fadeClock.elapsed() < m_fadeMs;
}

// ------------------------------------------------------------------ cues

bool AirDeck::setCue(const DeckCue& cue, DeckPlayer* partner)
{
    return setCues({cue}, partner);
}

int AirDeck::cueDepth() const
{
    return AirMixer::maxCues;
}

// The chain follows the source this deck plays: one that reaches the lane
// after it has gone on into a cue is too late and is dropped there.
bool AirDeck::setCues(const QList<DeckCue>& chain, DeckPlayer* partner)
{
    // A mix needs the other lane of the same stream.
    const auto* other = qobject_cast<const AirDeck*>(partner);
    const bool mixes = other && other->m_stream == m_stream && other->m_lane != m_lane;
    std::vector<AirMixer::CueEntry> entries;
    for (const DeckCue& cue : chain) {
        if (int(entries.size()) >= AirMixer::maxCues)
            break;
        AirMixer::CueEntry entry{cue, AirMixer::nextSerial(), AirMixer::nextSerial()};
        entry.cue.mix = cue.mix && mixes;
        entries.push_back(entry);
    }
    if (entries.empty())
        return false;
    send([lane = m_lane, follows = m_sourceSerial, entries = std::move(entries)](AirMixer* mixer) {
        mixer->setCues(lane, follows, entries);
    });
    return true;
}

// The lane may hold the rest of a chain given to the partner deck (it
// went on into a cue of it at a mix): the word always goes.
void AirDeck::clearCue()
{
    send([lane = m_lane, follows = m_sourceSerial](AirMixer* mixer) { mixer->clearCue(lane, follows); });
}

// The limit follows the source this deck plays: one that reaches the lane
// after it has gone on into a cue is dropped there.
void AirDeck::setTimeLimit(qint64 ms, int crossfadeMs)
{
    send([lane = m_lane, follows = m_sourceSerial, ms, crossfadeMs](AirMixer* mixer) {
        mixer->setStreamLimit(lane, follows, ms, crossfadeMs);
    });
}

// Only the voiceover lane of the same stream can be started at the mark.
bool AirDeck::armVoiceover(DeckPlayer* voiceover, qint64 markMs, bool endsAtMark)
{
    const auto* deck = qobject_cast<const AirDeck*>(voiceover);
    if (!deck || deck->m_stream != m_stream || deck->m_lane != AirMixer::voiceoverLane
        || m_lane >= AirMixer::deckLaneCount)
        return false;
    send([lane = m_lane, follows = m_sourceSerial, markMs, endsAtMark, serial = deck->m_serial](AirMixer* mixer) {
        mixer->armVoiceover(lane, follows, markMs, endsAtMark, serial);
    });
    return true;
}

void AirDeck::disarmVoiceover()
{
    send([](AirMixer* mixer) { mixer->disarmVoiceover(); });
}

void AirDeck::catchUp()
{
    if (m_stream)
        m_stream->deliverReports();
}

// Not one of the deck's numbered commands: it changes nothing the deck
// reports, only where the lane's audio also goes.
void AirDeck::feedInternalMix(std::shared_ptr<InternalMixFeed> feed)
{
    if (m_stream)
        m_stream->send(
            [lane = m_lane, feed = std::move(feed)](AirMixer* mixer) { mixer->feedInternalMix(lane, feed); });
}

// --------------------------------------------------------------- reports

void AirDeck::adoptOpenResult(const DecoderThread::OpenResult& result)
{
    m_seekable = result.seekable;
    m_metaData = DecoderThread::metaData(result);
}

void AirDeck::onOpened(const DecoderThread::OpenResult& result)
{
    if (result.sourceSerial != m_sourceSerial)
        return;
    m_loading = false;
    if (!result.ok) {
        setState(QMediaPlayer::StoppedState);
        raiseError(result.error, result.errorString);
        setStatus(QMediaPlayer::InvalidMedia);
        return;
    }
    adoptOpenResult(result);
    emit metaDataChanged();
    setDurationValue(result.durationMs);
    setStatus(QMediaPlayer::LoadedMedia);
    if (m_state == QMediaPlayer::PlayingState)
        setStatus(QMediaPlayer::BufferedMedia);
}

void AirDeck::onBuffer(quint64 serial, const QAudioBuffer& buffer)
{
    if (serial == m_serial)
        emit audioBufferReady(buffer);
}

void AirDeck::onPosition(quint64 serial, qint64 ms, quint64 sequence)
{
    forgetEffectsUpTo(sequence);
    takePosition(serial, ms);
}

// A pause that reached the lane after its source ended does not hold the
// end up.
void AirDeck::onEnded(quint64 serial)
{
    if (serial != m_serial || m_state == QMediaPlayer::StoppedState)
        return;
    reachEnd();
}

// A source that failed while the lane went on into its cue is only told
// (the cue's report follows); otherwise the source is spent, as a media
// player's would be.
void AirDeck::onFailed(quint64 serial, QMediaPlayer::Error error, const QString& text, bool goesOn)
{
    if (serial != m_serial || m_status == QMediaPlayer::InvalidMedia)
        return;
    if (goesOn) {
        emit errorOccurred(error, text);
        return;
    }
    failSource(error, text);
}

void AirDeck::failSource(QMediaPlayer::Error error, const QString& text)
{
    m_serial = AirMixer::nextSerial();
    send([lane = m_lane, serial = m_serial](AirMixer* mixer) { mixer->stop(lane, serial); });
    record(Effect::Stop, m_serial);
    setState(QMediaPlayer::StoppedState);
    raiseError(error, text);
    setStatus(QMediaPlayer::InvalidMedia);
}

void AirDeck::onStalled(quint64 serial, bool stalled)
{
    if (serial != m_serial || m_state != QMediaPlayer::PlayingState || m_loading)
        return;
    setStatus(stalled ? QMediaPlayer::StalledMedia : QMediaPlayer::BufferedMedia);
}

// The lane stopped and rewound by itself where its fade reached silence;
// a command it handled afterwards (Play) still holds.
void AirDeck::onStoppedAtSilence(quint64 serial, quint64 newSerial, quint64 sequence)
{
    if (serial != m_serial)
        return;
    const QMediaPlayer::PlaybackState oldState = m_state;
    const QMediaPlayer::MediaStatus oldStatus = m_status;
    m_serial = newSerial;
    m_rewindBeforePlay = false;
    m_position = 0;
    m_state = QMediaPlayer::StoppedState;
    if (hasPlayableSource() && !m_loading)
        m_status = QMediaPlayer::LoadedMedia;
    const bool replayed = std::any_of(m_effects.begin(), m_effects.end(),
                                      [sequence](const Effect& effect) { return effect.sequence > sequence; });
    if (!replayed) {
        m_fadeTarget = 0.0;
        m_fadeMs = 0;
    }
    replayEffectsAfter(sequence);
    if (m_status != oldStatus)
        emit mediaStatusChanged(m_status);
    if (m_state != oldState)
        emit playbackStateChanged(m_state);
    emit positionChanged(m_position);
}

// The lane plays a cue now. A cue taken before the lane had the command
// that gave this deck its source is the mixer's past: that source replaced
// it on the lane. (The cue's own serials tell nothing of that: a cue kept
// through a new chain keeps the serials it was given first.)
void AirDeck::onCueTaken(quint64 cueId, const QUrl& source, const DecoderThread::OpenResult& result,
                         quint64 serial, int fadeInMs, quint64 sequence)
{
    if (sequence < m_loadSequence)
        return;
    const QMediaPlayer::PlaybackState oldState = m_state;
    const QMediaPlayer::MediaStatus oldStatus = m_status;
    const qint64 oldDuration = m_duration;
    const qint64 oldPosition = m_position;

    m_source = source;
    m_sourceSerial = result.sourceSerial;
    m_serial = serial;
    m_loading = false;
    m_rewindBeforePlay = false;
    adoptOpenResult(result);
    m_duration = result.durationMs;
    m_position = 0;
    m_state = QMediaPlayer::PlayingState;
    m_status = QMediaPlayer::BufferedMedia;
    m_fadeFrom = fadeInMs > 0 ? 0.0 : 1.0;
    m_fadeTarget = 1.0;
    m_fadeMs = fadeInMs > 0 ? FadeRamp::stepsFor(fadeInMs) * FadeRamp::tickMs : 0;
    m_fadeStops = false;
    m_fadeClock.start();
    replayEffectsAfter(sequence);

    // The engine takes the new row first; the changes follow as usual.
    emit cueTaken(cueId);
    emit metaDataChanged();
    if (m_duration != oldDuration)
        emit durationChanged(m_duration);
    if (m_position != oldPosition)
        emit positionChanged(m_position);
    if (m_status != oldStatus)
        emit mediaStatusChanged(m_status);
    if (m_state != oldState)
        emit playbackStateChanged(m_state);
}

void AirDeck::onCueFailed(quint64 cueId, const QString& text)
{
    emit cueFailed(cueId, text);
}

void AirDeck::onLimitReached(quint64 serial)
{
    if (serial == m_serial)
        emit limitReached();
}

// The partner deck's lane started this one (the voiceover) at its mark,
// from its start.
void AirDeck::onStartedAtMark(quint64 serial)
{
    if (serial != m_serial || m_status == QMediaPlayer::InvalidMedia)
        return;
    m_rewindBeforePlay = false;
    setPositionValue(0);
    setState(QMediaPlayer::PlayingState);
    if (!m_loading)
        setStatus(QMediaPlayer::BufferedMedia);
    emit startedAtMark();
}

// --------------------------------------------------------------- errors

void AirDeck::raiseError(QMediaPlayer::Error error, const QString& text)
{
    emit errorOccurred(error, text);
}
