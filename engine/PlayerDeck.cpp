/*
 * Forwards each deck call to one AudioPlayer and passes that player's signals on as the deck's
 * own, so code that holds a DeckPlayer can drive it and listen to it without reaching the player.
 * Nothing is cached here: position, duration, state and metadata are read from the player on each
 * call.
 */
#include "PlayerDeck.h"

#include "AudioPlayer.h"

// The player is a child of the deck, so Qt deletes it together with the deck.
PlayerDeck::PlayerDeck(QObject* parent) : DeckPlayer(parent), m_player(new AudioPlayer(this))
{
    // Signals are joined to signals, so listeners connect to the deck alone; a signal left out
    // here would never reach them.
    connect(m_player, &AudioPlayer::positionChanged, this, &DeckPlayer::positionChanged);
    connect(m_player, &AudioPlayer::durationChanged, this, &DeckPlayer::durationChanged);
    connect(m_player, &AudioPlayer::playbackStateChanged, this, &DeckPlayer::playbackStateChanged);
    connect(m_player, &AudioPlayer::mediaStatusChanged, this, &DeckPlayer::mediaStatusChanged);
    connect(m_player, &AudioPlayer::errorOccurred, this, &DeckPlayer::errorOccurred);
    connect(m_player, &AudioPlayer::metaDataChanged, this, &DeckPlayer::metaDataChanged);
    connect(m_player, &AudioPlayer::audioBufferReady, this, &DeckPlayer::audioBufferReady);
}

void PlayerDeck::setSource(const QUrl& source) { m_player->setSource(source); }
QUrl PlayerDeck::source() const { return m_player->source(); }
void PlayerDeck::play() { m_player->play(); }
void PlayerDeck::pause() { m_player->pause(); }
void PlayerDeck::stop() { m_player->stop(); }
void PlayerDeck::stopOnceHeard() { m_player->stopOnceHeard(); }
void PlayerDeck::setPosition(qint64 ms) { m_player->setPosition(ms); }
qint64 PlayerDeck::position() const { return m_player->position(); }
qint64 PlayerDeck::duration() const { return m_player->duration(); }
QMediaPlayer::PlaybackState PlayerDeck::playbackState() const { return m_player->playbackState(); }
QMediaPlayer::MediaStatus PlayerDeck::mediaStatus() const { return m_player->mediaStatus(); }
QMediaMetaData PlayerDeck::metaData() const { return m_player->metaData(); }
void PlayerDeck::setVolume(float volume) { m_player->setVolume(volume); }
void PlayerDeck::setDevice(const QAudioDevice& device) { m_player->setDevice(device); }

void PlayerDeck::feedInternalMix(std::shared_ptr<InternalMixFeed> feed)
{
    // The deck keeps no share of the feed once this returns.
    m_player->feedInternalMix(std::move(feed));
}
