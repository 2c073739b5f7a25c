/*
 * Declares a DeckPlayer whose overrides all lead to one AudioPlayer held by pointer.
 */
#pragma once

#include "DeckPlayer.h"

// The pointer below needs no full type; code that calls the player through player() must include
// AudioPlayer.h itself.
class AudioPlayer;

// A deck that plays through the sound card with an AudioPlayer.
class PlayerDeck : public DeckPlayer
{
    Q_OBJECT

public:
    explicit PlayerDeck(QObject* parent = nullptr);

    void setSource(const QUrl& source) override;
    QUrl source() const override;
    void play() override;
    void pause() override;
    void stop() override;
    void stopOnceHeard() override;
    void setPosition(qint64 ms) override;
    qint64 position() const override;
    qint64 duration() const override;
    QMediaPlayer::PlaybackState playbackState() const override;
    QMediaPlayer::MediaStatus mediaStatus() const override;
    QMediaMetaData metaData() const override;
    void setVolume(float volume) override;
    void setDevice(const QAudioDevice& device) override;
    void feedInternalMix(std::shared_ptr<InternalMixFeed> feed) override;

    // Lent, not handed over: the deck still owns the player, so callers must not delete it.
    AudioPlayer* player() const { return m_player; }

private:
    // Set once in the constructor and never null after it.
    AudioPlayer* m_player;
};
