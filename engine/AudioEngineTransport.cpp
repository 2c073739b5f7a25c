// The operator's commands (play, pause, stop, fade out, next, previous,
// volume, seek) and how a row is started on the decks.
//
// Every command first catches up with what the decks did by themselves,
// so that it acts on the row really on air.

#include "AudioEngine.h"

#include "DeckPlayer.h"
#include "PlaylistModel.h"
#include "TrackParams.h"
#include "UrlMask.h"

#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>
#include <climits>

// What the decks did by themselves and the window has not heard yet is
// taken first, so that a command acts on the state the air is really in,
// whatever the window believed (a junction it was too busy to hear of).
void AudioEngine::catchUpWithTheAir()
{
    m_decks[0].player->catchUp();
    m_decks[1].player->catchUp();
}

void AudioEngine::playRow(int row)
{
    catchUpWithTheAir();
    if (!isRow(row))
        return;
    startRow(row, m_model->tracks().at(row));
}

void AudioEngine::startRow(int row, const Track& track, int adoptedDeck, const Cue* adoptedCue,
                           const QList<Cue>& rest)
{
    const bool adopted = adoptedDeck >= 0;
    const quint64 oldSerial = m_playSerial;
    ++m_playSerial;
    if (adopted && !rest.isEmpty()) {
        // The deck goes on with the rest of its chain.
        m_plan = rest;
    } else {
        // A cue the decks still hold (one given after the mixer took the cue
        // this row comes from, too) is for the row before: nothing may take
        // it once this row starts.
        letGoOfCues();
    }
    m_rowCueId = adoptedCue ? adoptedCue->id : 0;
    m_unplayableRows.clear();
    m_rowHeard = false;
    m_announcePending = false;
    if (!adopted)
        m_fadingOutToStop = false;
    // What the relay paused and may resume is the same deck's row now.
    if (adopted && m_relayHold.held && m_relayHold.playSerial == oldSerial && m_relayHold.deck == adoptedDeck)
        m_relayHold.playSerial = m_playSerial;
    m_currentRow = row;
    m_currentTrack = track;
    m_rowOnAir = row >= 0;
    // A row that went while its cue was being taken leaves the playlist to
    // go on from the row that took its place.
    if (row >= 0)
        m_entryRow = 0;
    else if (adoptedCue && adoptedCue->entryRow >= 0)
        m_entryRow = adoptedCue->entryRow;
    if (m_model)
        m_model->setCurrentRow(row);
    m_streamLimitTimer->stop();
    m_streamLimitReached = false;
    m_mixTriggered = false;
    emit currentRowChanged(row);
    loadTrackParams();
    m_lastStreamTitle.clear();  // a stream started again announces its title again
    armVoiceover();
    // A row is announced (history, now-playing title) only once its deck
    // plays it: a row that cannot be loaded or decoded never goes on air.
    // A command row, a cue that already plays, and a row started without an
    // output device are announced at once; a cue that a Stop or a pause
    // reached as it began, once it plays.
    const bool adoptedPlays = adopted && m_decks[adoptedDeck].player->playbackState() == QMediaPlayer::PlayingState;
    if (m_currentTrack.isCommand || adoptedPlays || !m_hasOutputDevice)
        emit nowPlaying(m_currentTrack);
    else if (adopted || loadProblem(m_currentTrack).isEmpty())
        m_announcePending = true;

    if (m_currentTrack.isCommand) {
        handleCommandRow(m_currentTrack);
        return;
    }

    emit logMessage(loggedText(m_currentTrack));
    m_endHandled = false;
    m_rowFailed = false;
    if (!m_hasOutputDevice) {
        emit logMessage(QStringLiteral("No audio output device available - cannot play"));
        return;
    }

    if (adopted) {
        // The deck already plays it, fading in as the cue said; at a mix the
        // outgoing deck keeps the fade the mix gave it.
        m_current = adoptedDeck;
    } else if (m_crossfadeEnabled && isPlaying()) {
        // At an automatic mix the outgoing deck keeps the fade the mix gave it.
        if (!m_autoMixing)
            fadeDeck(m_current, 0.0, m_fadeOutMs, true);
        m_current = 1 - m_current;
        loadDeck(m_current, m_currentTrack, true);
    } else if (m_crossfadeEnabled && isOutgoingDeckPlaying()) {
        // The row mixed into could not play: the track it was to replace
        // plays on with the fade it has, and this row takes the deck that
        // failed.
        stopDeck(m_current);
        loadDeck(m_current, m_currentTrack, true);
    } else {
        stopDeck(0);
        stopDeck(1);
        loadDeck(m_current, m_currentTrack, m_crossfadeEnabled);
    }
    // A deck that took a cue made its lane the internal mix itself, on the
    // sample where it did, maybe rows ago while this thread was held up:
    // routing now could only undo what the air has done since.
    if (!adopted)
        routeInternalMix();
    announceWhenPlaying();
    handVoiceoverToDeck();
    limitStreamRow(adopted);
    updateCue();
}

// A stream row's time limit is kept by its deck where it can (in its
// samples: a cue it took brought the limit along), else timed here.
void AudioEngine::limitStreamRow(bool adopted)
{
    if (!m_currentTrack.isStream || m_currentTrack.streamLimitMs <= 0)
        return;
    DeckPlayer* player = currentDeck().player;
    if (!player->limitsItself())
        m_streamLimitTimer->start(int(std::min<qint64>(m_currentTrack.streamLimitMs, INT_MAX)));
    else if (!adopted)
        player->setTimeLimit(m_currentTrack.streamLimitMs, limitCrossfadeMs());
}

// At a stream row's limit the next row comes as next() would bring it:
// crossfading when crossfades are on.
int AudioEngine::limitCrossfadeMs() const
{
    return m_crossfadeEnabled ? m_fadeOutMs : 0;
}

// The started row is announced as soon as its deck plays it.
void AudioEngine::announceWhenPlaying()
{
    if (!m_announcePending)
        return;
    const DeckPlayer* player = currentDeck().player;
    const QMediaPlayer::MediaStatus status = player->mediaStatus();
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia;
    if (player->playbackState() != QMediaPlayer::PlayingState || !loaded)
        return;
    m_announcePending = false;
    emit nowPlaying(m_currentTrack);
}

// Reads the current track's parameters once; a command row has none.
void AudioEngine::loadTrackParams()
{
    m_currentParams = m_currentTrack.isCommand ? TrackParams() : TrackParams::load(m_currentTrack.filePath);
}

// Parameters saved while their track plays take effect at once.
void AudioEngine::onTrackParamsChanged(const QString& path)
{
    if (!m_currentTrack.isCommand && !path.isEmpty() && path == m_currentTrack.filePath) {
        loadTrackParams();
        updateCue();
    }
}

void AudioEngine::handleCommandRow(const Track& track)
{
    const QString command = track.command.toLower();
    if (command == QLatin1String("stop")) {
        stopDeck(0);
        stopDeck(1);
        emit playingChanged(false);
        emit logMessage(QStringLiteral("STOP command - playback halted (press Play or Next to continue)"));
    } else if (command == QLatin1String("pause")) {
        currentDeck().player->pause();
        emit logMessage(QStringLiteral("PAUSE command"));
    } else {
        // A row such as "relaystart http://dj:secret@host/live" carries a
        // password that has no place in the log.
        emit logMessage(QStringLiteral("Command: ") + UrlMask::maskedWords(command));
    }
}

void AudioEngine::play()
{
    catchUpWithTheAir();
    if (isRow(m_currentRow) && m_model->tracks().at(m_currentRow).isCommand) {
        next();
        return;
    }
    if (!m_hasOutputDevice)
        emit logMessage(QStringLiteral("No audio output device available - cannot play"));
    if (currentDeck().player->source().isEmpty() && m_model && m_model->rowCount() > 0) {
        playRow(m_currentRow >= 0 ? m_currentRow : std::max(followingRow(), 0));
        return;
    }
    // A stopped track whose row has gone (removed, the playlist cleared or
    // another made active) is not brought back: the playlist goes on from
    // where that row was.
    const bool stopped = currentDeck().player->playbackState() == QMediaPlayer::StoppedState;
    if (stopped && !m_rowOnAir && m_model && m_model->rowCount() > 0) {
        playRow(isRow(followingRow()) ? followingRow() : 0);
        return;
    }
    const Deck& deck = currentDeck();
    const bool fadingToStop = deck.player->fadesItself() ? deck.player->isFadingToStop() : deck.fade.stopWhenSilent;
    if (deck.player->playbackState() == QMediaPlayer::StoppedState || fadingToStop)
        restartStoppedDeck();
    currentDeck().player->play();
    updateCue();
}

// A stopped track played again, or one played while it fades out to stop,
// goes on afresh: at full level, the fade called off, with its end and mix
// point still to come.
void AudioEngine::restartStoppedDeck()
{
    m_fadingOutToStop = false;
    Deck& deck = currentDeck();
    deck.fadeTimer->stop();
    deck.fade.stopWhenSilent = false;
    deck.fade.gain = 1.0;
    if (deck.player->fadesItself())
        deck.player->fadeTo(1.0, 0, false);
    applyDeckVolume(m_current);
    m_endHandled = false;
    m_rowFailed = false;
    m_rowHeard = false;
    m_mixTriggered = false;
}

void AudioEngine::pause()
{
    catchUpWithTheAir();
    currentDeck().player->pause();
}

void AudioEngine::togglePause()
{
    catchUpWithTheAir();
    if (isPlaying())
        currentDeck().player->pause();
    else
        currentDeck().player->play();
}

void AudioEngine::stop()
{
    catchUpWithTheAir();
    m_fadingOutToStop = false;
    stopVoiceover();
    m_streamLimitTimer->stop();
    m_streamLimitReached = false;
    m_announcePending = false;
    stopDeck(0);
    stopDeck(1);
    m_failedRows.clear();
    revokeCues();
    emit logMessage(QStringLiteral("Stop"));
}

void AudioEngine::fadeOutAndStop(int ms)
{
    catchUpWithTheAir();
    if (ms <= 0 || !isPlaying()) {
        stop();
        return;
    }
    m_fadingOutToStop = true;
    m_fadeOutToStopMs = ms;
    m_streamLimitTimer->stop();
    m_streamLimitReached = false;
    m_failedRows.clear();
    // The fading track is over as far as the playlist goes: its end, or the
    // mix point passed during the fade, must not start the next row.
    m_endHandled = true;
    m_mixTriggered = true;
    disarmVoiceover();
    revokeCues();
    fadeDeck(m_current, 0.0, ms, true);
    // The outgoing deck of a crossfade goes with it, from where its own fade
    // has got to.
    if (isOutgoingDeckPlaying())
        fadeDeck(1 - m_current, 0.0, ms, true);
    // A voiceover already on air ends with the music.
    QTimer::singleShot(ms, this, [this, serial = m_playSerial] {
        if (serial == m_playSerial)
            stopVoiceover();
    });
    emit logMessage(QStringLiteral("Fading out over %1 ms, then stop").arg(ms));
}

void AudioEngine::next()
{
    catchUpWithTheAir();
    if (!m_model)
        return;
    QList<int> queue = m_model->playbackQueue();
    const NextChoice choice = chooseNextRow(followFromRow(), queue, m_failedRows);
    if (choice.fromQueue) {
        const int queued = m_model->takeNextQueued();
        emit logMessage(QStringLiteral("Playback queue: playing ") + loggedText(m_model->tracks().at(queued)));
        playRow(queued);
        return;
    }
    if (choice.row < 0)
        stop();
    else
        playRow(choice.row);
}

void AudioEngine::previous()
{
    catchUpWithTheAir();
    if (m_model && m_currentRow - 1 >= 0)
        playRow(m_currentRow - 1);
}

void AudioEngine::setVolume(int percent)
{
    m_volume = std::clamp(percent, 0, 100) / 100.0;
    applyDeckVolume(0);
    applyDeckVolume(1);
    applyRelayVolume();
}

// A position belongs to the track the window showed: when the air has
// gone on to another row meanwhile, the seek meant for the old one is
// dropped rather than thrown into the new one.
void AudioEngine::setPosition(qlonglong ms)
{
    const quint64 serial = m_playSerial;
    catchUpWithTheAir();
    if (serial != m_playSerial)
        return;
    QScopedValueRollback seeking(m_seeking, true);
    currentDeck().player->setPosition(ms);
}

void AudioEngine::setFadeOutMs(int ms)
{
    m_fadeOutMs = std::max(ms, 0);
    m_mixDefaults.fadeOutMs = m_fadeOutMs;
    updateCue();
}

void AudioEngine::setShuffle(bool on)
{
    m_shuffle = on;
    updateCue();
}
