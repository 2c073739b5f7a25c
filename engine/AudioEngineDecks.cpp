// The two decks: loading a row's file, their fades and gain law, and what
// they report (positions, state, errors, levels, the loss and return of
// their output).
//
// A deck that fades itself (on the air thread) is only told the fade; one
// that does not is faded here, tick by tick.

#include "AudioEngine.h"

#include "AudioBufferFunctions.h"
#include "DeckPlayer.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <utility>

void AudioEngine::createDeck(int index)
{
    Deck& deck = m_decks[index];
    deck.player = m_backend.makePlayer(PlayerRole::Deck, this);
    deck.fadeTimer = new QTimer(this);
    deck.fadeTimer->setInterval(FadeRamp::tickMs);
    DeckPlayer* player = deck.player;
    connect(player, &DeckPlayer::positionChanged, this, [this, index](qint64 ms) { onDeckPosition(index, ms); });
    connect(player, &DeckPlayer::durationChanged, this, [this, index](qint64 ms) { onDeckDuration(index, ms); });
    connect(player, &DeckPlayer::playbackStateChanged, this, [this, index] { onDeckState(index); });
    connect(player, &DeckPlayer::mediaStatusChanged, this,
            [this, index](QMediaPlayer::MediaStatus status) { onDeckStatus(index, status); });
    connect(player, &DeckPlayer::errorOccurred, this,
            [this, index](QMediaPlayer::Error, const QString& text) { onDeckError(index, text); });
    connect(player, &DeckPlayer::audioBufferReady, this,
            [this, index](const QAudioBuffer& buffer) { onDeckBuffer(index, buffer); });
    connect(player, &DeckPlayer::metaDataChanged, this, [this, index] { onDeckMetaData(index); });
    connect(player, &DeckPlayer::cueTaken, this, [this, index](quint64 id) { onCueTaken(index, id); });
    connect(player, &DeckPlayer::cueFailed, this,
            [this, index](quint64 id, const QString& text) { onCueFailed(index, id, text); });
    connect(player, &DeckPlayer::limitReached, this, [this, index] { onDeckLimitReached(index); });
    connect(player, &DeckPlayer::outputLost, this, &AudioEngine::onOutputLost);
    connect(player, &DeckPlayer::outputBack, this, &AudioEngine::onOutputBack);
    connect(deck.fadeTimer, &QTimer::timeout, this, [this, index] { fadeTick(index); });
}

// The internal mix is the current deck, or the relay while it is live
// (the decks are paused then). Each player writes it on its own audio
// thread; a deck that takes a cue on the other lane for a mix hands the
// role over by itself, on the sample where the mix starts.
void AudioEngine::routeInternalMix()
{
    const bool relayOnAir = m_relay.live && m_relay.player;
    for (int index = 0; index < int(m_decks.size()); ++index) {
        if (index != m_current || relayOnAir)
            m_decks[index].player->feedInternalMix(nullptr);
    }
    if (m_relay.player)
        m_relay.player->feedInternalMix(relayOnAir ? m_internalMix : nullptr);
    if (!relayOnAir)
        currentDeck().player->feedInternalMix(m_internalMix);
}

QString AudioEngine::loadProblem(const Track& track)
{
    if (track.isStream && !track.filePath.isEmpty())
        return {};
    if (track.filePath.isEmpty())
        return QStringLiteral("No file to play");
    if (!QFileInfo(track.filePath).isFile())
        return QStringLiteral("File not found: ") + track.filePath;
    return {};
}

QUrl AudioEngine::sourceOf(const Track& track)
{
    return track.isStream ? QUrl::fromUserInput(track.filePath) : QUrl::fromLocalFile(track.filePath);
}

void AudioEngine::loadDeck(int index, const Track& track, bool fadeIn)
{
    Deck& deck = m_decks[index];
    deck.fadeTimer->stop();
    deck.fade.stopWhenSilent = false;
    deck.track = {};  // levels of the deck's previous file do not count

    const QString problem = loadProblem(track);
    QUrl source;
    if (problem.isEmpty())
        source = sourceOf(track);
    deck.player->setSource(source);
    // A deck given the file it already holds keeps its duration and reports
    // no change of it: announce it here, or the previous row's length stays.
    if (index == m_current && deck.player->duration() > 0)
        emit durationChanged(deck.player->duration());
    if (!problem.isEmpty()) {
        emit logMessage(QStringLiteral("Playback error: ") + problem);
        failRowLater(index);
        return;
    }

    // A deck that fades itself counts the fade-in from its first sample: the
    // fade is under way before play, since the output may mix a whole buffer
    // of the track the moment it starts, before a later command reaches it.
    if (fadeIn && deck.player->fadesItself()) {
        deck.fade.gain = 0.0;
        deck.player->fadeTo(0.0, 0, false);
        fadeDeck(index, 1.0, m_fadeInMs, false);
        applyDeckVolume(index);
        deck.player->play();
    } else if (fadeIn) {
        deck.fade.gain = 0.0;
        applyDeckVolume(index);
        deck.player->play();
        fadeDeck(index, 1.0, m_fadeInMs, false);
    } else {
        deck.fade.gain = 1.0;
        if (deck.player->fadesItself())
            deck.player->fadeTo(1.0, 0, false);
        applyDeckVolume(index);
        deck.player->play();
    }
}

void AudioEngine::fadeDeck(int index, double target, int ms, bool stopWhenSilent)
{
    Deck& deck = m_decks[index];
    if (deck.player->fadesItself()) {
        deck.fadeTimer->stop();
        deck.player->fadeTo(target, ms, stopWhenSilent);
        return;
    }
    if (deck.fade.start(target, ms, stopWhenSilent)) {
        deck.fadeTimer->start();
        return;
    }
    deck.fadeTimer->stop();
    applyDeckVolume(index);
    if (deck.fade.stopWhenSilent && deck.fade.isSilent())
        deck.player->stop();
}

void AudioEngine::fadeTick(int index)
{
    Deck& deck = m_decks[index];
    const bool reached = deck.fade.tick();
    applyDeckVolume(index);
    if (!reached)
        return;
    deck.fadeTimer->stop();
    if (deck.fade.stopWhenSilent && deck.fade.isSilent()) {
        // The gain applies as the audio is written, a few hundred ms before
        // it is heard: stopping outright would cut the fade's last part.
        deck.fade.stopWhenSilent = false;
        deck.player->stopOnceHeard();
    }
}

// The gain law: the deck's fade gain times the master volume, and a fifth
// of that while ducked.
double AudioEngine::deckFactor(int index) const
{
    const Deck& deck = m_decks[index];
    const double gain = deck.player->fadesItself() ? deck.player->fadeGain() : deck.fade.gain;
    return gain * m_volume * (m_ducked ? duckFactor : 1.0);
}

// A deck's output volume follows the gain law, never above full level. A
// deck that fades itself takes the level under its fade.
void AudioEngine::applyDeckVolume(int index)
{
    DeckPlayer* player = m_decks[index].player;
    const double level = player->fadesItself() ? m_volume * (m_ducked ? duckFactor : 1.0) : deckFactor(index);
    player->setVolume(float(std::clamp(level, 0.0, 1.0)));
}

void AudioEngine::stopDeck(int index)
{
    m_decks[index].fadeTimer->stop();
    m_decks[index].player->stop();
}

bool AudioEngine::isOutgoingDeckPlaying() const
{
    return m_decks[1 - m_current].player->playbackState() == QMediaPlayer::PlayingState;
}

bool AudioEngine::isFadingIn(const Deck& deck) const
{
    if (deck.player->fadesItself())
        return deck.player->isFadingIn();
    return deck.fadeTimer->isActive() && deck.fade.gainStep > 0;
}

void AudioEngine::onDeckPosition(int index, qint64 ms)
{
    if (index != m_current)
        return;
    emit positionChanged(ms);
    // A seek's report of where it goes is no audio heard.
    if (ms > 0 && !m_seeking) {
        m_rowHeard = true;
        m_failedRows.clear();  // something plays
    }
    checkVoiceoverTrigger(ms);
    checkAutoMix(ms);
}

void AudioEngine::onDeckDuration(int index, qint64 ms)
{
    if (index != m_current)
        return;
    emit durationChanged(ms);
    updateCue();  // whether the track is long enough to mix
}

void AudioEngine::onDeckState(int index)
{
    // A deck that stopped or paused is heard no more (a fading deck's last
    // audio still reports its level as it is played out).
    if (m_decks[index].player->playbackState() != QMediaPlayer::PlayingState)
        m_decks[index].level = {};
    if (index == m_current)
        announceWhenPlaying();
    emit playingChanged(isPlaying());
    dropLevelsWhenOffAir();
}

// Levels come only with audio: when the last deck stops (Stop, a STOP row,
// the end of the list, a pause) or a relay ends with nothing behind it, the
// meters are told silence once, or they would hold the last report.
void AudioEngine::dropLevelsWhenOffAir()
{
    if (isOnAir() || !m_metersLit)
        return;
    for (Deck& deck : m_decks)
        deck.level = {};
    m_metersLit = false;
    emit levels(0.0, 0.0);
}

void AudioEngine::reportLevels(double left, double right)
{
    m_metersLit = left > 0.0 || right > 0.0;
    emit levels(left, right);
}

void AudioEngine::onDeckStatus(int index, QMediaPlayer::MediaStatus status)
{
    if (index == m_current)
        announceWhenPlaying();
    if (status == QMediaPlayer::EndOfMedia)
        onEndOfTrack(index);
    else if (status == QMediaPlayer::InvalidMedia)
        failRowLater(index);
}

void AudioEngine::onDeckError(int index, const QString& text)
{
    if (!text.isEmpty())
        emit logMessage(QStringLiteral("Playback error: ") + text);
    if (index == m_current)
        m_rowFailed = true;
    failRowLater(index);
}

// A failure is acted on from the event loop, once per started row: a player
// may report one failure twice (an error and an invalid-media status), and a
// run of bad rows must never nest playRow calls.
void AudioEngine::failRowLater(int index)
{
    QTimer::singleShot(0, this, [this, index, serial = m_playSerial] {
        if (serial == m_playSerial)
            onRowFailed(index);
    });
}

// The decks share one output: its loss and return are told once each. The
// row on air holds where it was meanwhile; nothing is skipped for it.
void AudioEngine::onOutputLost(const QString& description)
{
    if (std::exchange(m_outputLost, true))
        return;
    emit logMessage(QStringLiteral("Audio output lost (%1) - waiting for it to come back").arg(description));
}

void AudioEngine::onOutputBack(const QString& description)
{
    if (!std::exchange(m_outputLost, false))
        return;
    emit logMessage(QStringLiteral("Audio output back (%1) - playing on").arg(description));
}

void AudioEngine::onDeckBuffer(int index, const QAudioBuffer& buffer)
{
    const PeakLevels peaks = audioPeakLevels(buffer);
    if (!peaks.valid)
        return;
    Deck& deck = m_decks[index];
    const double factor = deckFactor(index);
    deck.level = {factor * peaks.left, factor * peaks.right, true};
    reportLevels(std::max(m_decks[0].level.left, m_decks[1].level.left),
                         std::max(m_decks[0].level.right, m_decks[1].level.right));
    updateTrackLevel(index, std::max(peaks.left, peaks.right));
    if (index == m_current)
        emit audioBufferReady(buffer);
}

void AudioEngine::updateTrackLevel(int index, double peak)
{
    Deck& deck = m_decks[index];
    const bool quiet = linearToDb(peak) <= m_mixDefaults.triggerMixDb;
    if (!quiet || isFadingIn(deck)) {
        deck.track.quietSincePosition = -1;
        return;
    }
    if (deck.track.quietSincePosition < 0)
        deck.track.quietSincePosition = deck.player->position();
}
