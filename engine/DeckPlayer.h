#pragma once

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

// The engine's view of one player lane: what it asks of a deck and what a
// deck reports. The real deck plays through the sound card (PlayerDeck);
// tests drive the engine with a scripted deck that makes no sound.
class DeckPlayer : public QObject
{
    Q_OBJECT

public:
    // The highest output gain: twice the file's own level (voiceovers).
    static constexpr float maxVolume = 2.0f;

    using QObject::QObject;

    virtual void setSource(const QUrl& source) = 0;
    virtual QUrl source() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    // Stops, but lets the audio already on its way to the output be heard,
    // so the end of a fade to silence is not cut off. A deck without output
    // latency simply stops.
    virtual void stopOnceHeard() { stop(); }
    virtual void setPosition(qint64 ms) = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual QMediaPlayer::PlaybackState playbackState() const = 0;
    virtual QMediaPlayer::MediaStatus mediaStatus() const = 0;
    virtual QMediaMetaData metaData() const = 0;
    // The output gain: 1.0 is the file's own level; voiceovers use up to
    // maxVolume.
    virtual void setVolume(float volume) = 0;
    // A null device means the system default output.
    virtual void setDevice(const QAudioDevice& device) = 0;

signals:
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void errorOccurred(QMediaPlayer::Error error, const QString& errorString);
    void metaDataChanged();
    // Every decoded buffer as played, before the volume is applied.
    void audioBufferReady(const QAudioBuffer& buffer);
};
