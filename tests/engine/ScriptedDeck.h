#pragma once

#include "DeckPlayer.h"

#include <QAudioFormat>
#include <QStringList>

#include <cstring>

// A deck without sound for engine tests: it records what the engine asks of
// it and reports whatever the test scripts (positions, ends, errors, levels).
class ScriptedDeck : public DeckPlayer
{
    Q_OBJECT

public:
    explicit ScriptedDeck(int number, QStringList* journal, QObject* parent = nullptr)
        : DeckPlayer(parent), m_number(number), m_journal(journal)
    {
    }

    void setSource(const QUrl& source) override
    {
        stop();
        m_source = source;
        m_position = 0;
        note(QStringLiteral("source %1").arg(source.fileName()));
        setStatus(source.isEmpty() ? QMediaPlayer::NoMedia : QMediaPlayer::LoadedMedia);
    }
    QUrl source() const override { return m_source; }
    void play() override
    {
        if (m_source.isEmpty())
            return;
        note(QStringLiteral("play"));
        setState(QMediaPlayer::PlayingState);
    }
    void pause() override
    {
        note(QStringLiteral("pause"));
        setState(QMediaPlayer::PausedState);
    }
    void stop() override
    {
        if (m_state != QMediaPlayer::StoppedState)
            note(QStringLiteral("stop"));
        setState(QMediaPlayer::StoppedState);
    }
    void setPosition(qint64 ms) override { m_position = ms; }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    QMediaPlayer::PlaybackState playbackState() const override { return m_state; }
    QMediaPlayer::MediaStatus mediaStatus() const override { return m_status; }
    QMediaMetaData metaData() const override { return {}; }
    void setVolume(float volume) override { m_volume = volume; ++volumeChanges; }
    void setDevice(const QAudioDevice&) override {}

    float volume() const { return m_volume; }
    bool isPlaying() const { return m_state == QMediaPlayer::PlayingState; }

    // Scripted reports.
    void reportDuration(qint64 ms)
    {
        m_duration = ms;
        emit durationChanged(ms);
    }
    void reportPosition(qint64 ms)
    {
        m_position = ms;
        emit positionChanged(ms);
    }
    void finish()
    {
        setState(QMediaPlayer::StoppedState);
        setStatus(QMediaPlayer::EndOfMedia);
    }
    void fail(const QString& text)
    {
        setState(QMediaPlayer::StoppedState);
        emit errorOccurred(QMediaPlayer::ResourceError, text);
        setStatus(QMediaPlayer::InvalidMedia);
    }
    // One stereo float buffer whose peak is `peak` on both channels.
    void deliverLevel(double peak)
    {
        QAudioFormat format;
        format.setSampleFormat(QAudioFormat::Float);
        format.setChannelCount(2);
        format.setSampleRate(44100);
        const float samples[4] = {float(peak), float(-peak), 0.0f, 0.0f};
        QByteArray data(sizeof samples, Qt::Uninitialized);
        std::memcpy(data.data(), samples, sizeof samples);
        emit audioBufferReady(QAudioBuffer(data, format));
    }

    int volumeChanges = 0;

private:
    void note(const QString& what)
    {
        if (m_journal)
            m_journal->append(QStringLiteral("deck%1 %2").arg(m_number).arg(what));
    }
    void setState(QMediaPlayer::PlaybackState state)
    {
        if (state == m_state)
            return;
        m_state = state;
        emit playbackStateChanged(state);
    }
    void setStatus(QMediaPlayer::MediaStatus status)
    {
        if (status == m_status)
            return;
        m_status = status;
        emit mediaStatusChanged(status);
    }

    int m_number;
    QStringList* m_journal;
    QUrl m_source;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    float m_volume = 1.0f;
    QMediaPlayer::PlaybackState m_state = QMediaPlayer::StoppedState;
    QMediaPlayer::MediaStatus m_status = QMediaPlayer::NoMedia;
};
