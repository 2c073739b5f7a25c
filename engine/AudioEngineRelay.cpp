// The relay of a network stream in place of the playlist, and the titles
// that streams announce.
//
// While a relay is live the decks are paused; when it is lost the playlist
// takes over again with what the relay paused, and the stream is tried again
// every relayRetryMs until the operator stops the relay.

#include "AudioEngine.h"

#include "DeckPlayer.h"
#include "PlaylistModel.h"
#include "UrlMask.h"

#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace {

// A stream's title as announced: "artist - title" when the stream names an
// artist apart and the title does not already hold one; empty when there is
// no title.
QString announcedTitle(const QMediaMetaData& data)
{
    QString title = data.value(QMediaMetaData::Title).toString().trimmed();
    const QString artist = data.value(QMediaMetaData::ContributingArtist).toString().trimmed();
    if (title.isEmpty())
        return {};
    if (!artist.isEmpty() && !title.contains(QLatin1String(" - ")))
        title = artist + QStringLiteral(" - ") + title;
    return title;
}

}  // namespace

QString AudioEngine::relayDisplaySource() const
{
    return UrlMask::masked(m_relay.source);
}

// ------------------------------------------------------------------- relay

void AudioEngine::startRelay(const QString& url)
{
    const QString source = url.trimmed();
    if (source.isEmpty())
        return;
    catchUpWithTheAir();
    if (m_relay.active)
        stopRelay();

    m_relay.active = true;
    m_relay.live = false;
    m_relay.source = source;
    pauseDeckForRelay(m_current);

    m_relay.player = makeRelayPlayer();
    if (!m_relay.retryTimer) {
        m_relay.retryTimer = new QTimer(this);
        m_relay.retryTimer->setInterval(relayRetryMs);
        connect(m_relay.retryTimer, &QTimer::timeout, this, &AudioEngine::onRelayRetry);
    }
    // Announced before the player starts, so that "live" never comes first.
    emit relayStateChanged(true, m_relay.source, false);
    emit logMessage(QStringLiteral("Relay: starting ") + relayDisplaySource());
    m_relay.lossHandled = false;
    m_relay.player->setSource(QUrl::fromUserInput(m_relay.source));
    m_relay.player->play();
}

// A player of the relay's own on "audio/outputDevice" (read now), at the
// master volume; its reports reach the handlers only while it is the
// relay's player.
DeckPlayer* AudioEngine::makeRelayPlayer()
{
    DeckPlayer* player = m_backend.makePlayer(PlayerRole::Relay, this);
    player->setDevice(configuredOutput());
    player->setVolume(float(std::clamp(m_volume, 0.0, 1.0)));
    connect(player, &DeckPlayer::mediaStatusChanged, this, &AudioEngine::onRelayStatus);
    connect(player, &DeckPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& text) { onRelayError(text); });
    connect(player, &DeckPlayer::audioBufferReady, this, &AudioEngine::onRelayBuffer);
    connect(player, &DeckPlayer::metaDataChanged, this, &AudioEngine::onRelayMetaData);
    return player;
}

void AudioEngine::stopRelay()
{
    if (!m_relay.active)
        return;
    catchUpWithTheAir();
    m_relay.active = false;
    m_relay.live = false;
    m_relay.retryTimer->stop();
    dropRelayPlayer();
    routeInternalMix();
    const QString oldSource = std::exchange(m_relay.source, QString());
    m_relay.level = {};
    emit relayStateChanged(false, oldSource, false);
    emit logMessage(QStringLiteral("Relay: stopped"));

    if (QSettings().value(QStringLiteral("relay/startNextOnStop"), false).toBool()) {
        m_relayHold = {};
        next();
    } else {
        resumeWhatTheRelayPaused();
    }
    dropLevelsWhenOffAir();
}

// The old player is silenced and cut off at once: whatever it still reports
// before it is gone reaches nobody.
void AudioEngine::dropRelayPlayer()
{
    if (!m_relay.player)
        return;
    DeckPlayer* player = std::exchange(m_relay.player, nullptr);
    disconnect(player, nullptr, this, nullptr);
    player->feedInternalMix(nullptr);
    player->stop();
    player->deleteLater();
}

void AudioEngine::applyRelayVolume()
{
    if (m_relay.player)
        m_relay.player->setVolume(float(std::clamp(m_volume, 0.0, 1.0)));
}

void AudioEngine::onRelayStatus(QMediaPlayer::MediaStatus status)
{
    if (!m_relay.active || m_relay.restarting)
        return;
    switch (status) {
    case QMediaPlayer::NoMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::EndOfMedia:
    case QMediaPlayer::InvalidMedia:
        relayLost();
        break;
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferedMedia:
        if (!m_relay.live)
            relayGoesLive();
        break;
    default:
        break;
    }
}

void AudioEngine::onRelayError(const QString& text)
{
    if (!m_relay.active || m_relay.restarting)
        return;
    if (!text.isEmpty())
        emit logMessage(QStringLiteral("Relay error: ") + UrlMask::maskedIn(text, m_relay.source));
    relayLost();
}

void AudioEngine::relayGoesLive()
{
    m_relay.live = true;
    m_relay.lossHandled = false;
    m_relay.retryTimer->stop();
    // Both decks, so that a crossfade under way stops too.
    pauseDeckForRelay(m_current);
    pauseDeckForRelay(1 - m_current);
    routeInternalMix();
    emit relayStateChanged(true, m_relay.source, true);
    emit logMessage(QStringLiteral("Relay: live"));
    m_relay.lastTitle.clear();  // after a reconnect the title is announced again
    announceStreamTitle(m_relay.player->metaData(), m_relay.lastTitle);
}

// One loss per connection attempt or per live spell: a player reports a
// failure as an error and as a status, and each failed retry fails again.
void AudioEngine::relayLost()
{
    if (m_relay.lossHandled)
        return;
    m_relay.lossHandled = true;
    const bool wasLive = std::exchange(m_relay.live, false);
    m_relay.level = {};
    routeInternalMix();
    resumeWhatTheRelayPaused();
    if (!m_relay.retryTimer->isActive())
        m_relay.retryTimer->start();
    if (wasLive)
        emit logMessage(QStringLiteral("Relay: stream lost - back to playlist"));
    emit relayStateChanged(true, m_relay.source, false);
    dropLevelsWhenOffAir();
}

void AudioEngine::onRelayRetry()
{
    if (!m_relay.active || m_relay.live || !m_relay.player)
        return;
    emit logMessage(QStringLiteral("Relay: reconnecting..."));
    restartRelayPlayer();
}

// A new attempt opens the stream afresh, even when the player still holds
// the address (a player given its own source again would only rewind).
void AudioEngine::restartRelayPlayer()
{
    m_relay.restarting = true;
    m_relay.player->setSource(QUrl());
    m_relay.restarting = false;
    m_relay.lossHandled = false;
    m_relay.player->setSource(QUrl::fromUserInput(m_relay.source));
    m_relay.player->play();
}

// Pauses a playing deck for the relay. The current deck is remembered, so
// that it alone resumes later, and only while its row is still the one the
// playlist is on.
void AudioEngine::pauseDeckForRelay(int index)
{
    DeckPlayer* player = m_decks[index].player;
    if (player->playbackState() != QMediaPlayer::PlayingState)
        return;
    player->pause();
    if (index == m_current)
        m_relayHold = {true, index, m_playSerial};
}

// The playlist takes over from the relay: the current deck plays on from
// where the relay paused it. A deck the relay did not pause stays as it is
// (a track halted by a STOP row does not start again), and the outgoing
// deck of an interrupted crossfade is let go.
void AudioEngine::resumeWhatTheRelayPaused()
{
    const int outgoing = 1 - m_current;
    if (m_decks[outgoing].player->playbackState() == QMediaPlayer::PausedState)
        stopDeck(outgoing);

    const RelayHold hold = std::exchange(m_relayHold, {});
    if (!hold.held || hold.deck != m_current || hold.playSerial != m_playSerial)
        return;
    if (!m_hasOutputDevice || m_currentRow < 0)
        return;
    if (currentDeck().player->playbackState() == QMediaPlayer::PausedState)
        currentDeck().player->play();
}

void AudioEngine::onRelayBuffer(const QAudioBuffer& buffer)
{
    const PeakLevels peaks = audioPeakLevels(buffer);
    if (!peaks.valid)
        return;
    m_relay.level = {peaks.left * m_volume, peaks.right * m_volume, true};
    reportLevels(m_relay.level.left, m_relay.level.right);
    if (m_relay.live)
        emit audioBufferReady(buffer);
}

void AudioEngine::onRelayMetaData()
{
    if (m_relay.live)
        announceStreamTitle(m_relay.player->metaData(), m_relay.lastTitle);
}

// ----------------------------------------------------------- stream titles

void AudioEngine::onDeckMetaData(int index)
{
    if (!m_currentTrack.isStream || index != m_current)
        return;
    announceStreamTitle(m_decks[index].player->metaData(), m_lastStreamTitle);
}

// Announces a title once: the same title twice in a row is not repeated.
void AudioEngine::announceStreamTitle(const QMediaMetaData& data, QString& lastTitle)
{
    const QString title = announcedTitle(data);
    if (title.isEmpty() || title == lastTitle)
        return;
    lastTitle = title;
    emit logMessage(QStringLiteral("Stream metadata: ") + title);
    emit streamMetadata(title);
}
