#pragma once

#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QString>

// What a player shows of its source, as a media player does: the playback
// state, the media status, the position, the duration and the metadata;
// and the setters that change each and tell the change through the
// player's own signals (playbackStateChanged, mediaStatusChanged,
// positionChanged, durationChanged, metaDataChanged), only when it changes.
//
// AudioPlayer and AirDeck derive from it, each with itself as `Player`, so
// that both tell their state the same way. Thread: the player's own (the
// GUI thread for both).
template <typename Player>
class MediaPlayerState
{
protected:
    void setState(QMediaPlayer::PlaybackState state)
    {
        if (state == m_state)
            return;
        m_state = state;
        emit player().playbackStateChanged(state);
    }

    void setStatus(QMediaPlayer::MediaStatus status)
    {
        if (status == m_status)
            return;
        m_status = status;
        emit player().mediaStatusChanged(status);
    }

    void setPositionValue(qint64 ms)
    {
        if (ms == m_position)
            return;
        m_position = ms;
        emit player().positionChanged(ms);
    }

    void setDurationValue(qint64 ms)
    {
        if (ms == m_duration)
            return;
        m_duration = ms;
        emit player().durationChanged(ms);
    }

    // The title a stream announced replaces the one it had.
    void setStreamTitle(const QString& title)
    {
        m_metaData.insert(QMediaMetaData::Title, title);
        emit player().metaDataChanged();
    }

    QMediaPlayer::PlaybackState m_state = QMediaPlayer::StoppedState;
    QMediaPlayer::MediaStatus m_status = QMediaPlayer::NoMedia;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    QMediaMetaData m_metaData;

private:
    Player& player() { return static_cast<Player&>(*this); }
};
