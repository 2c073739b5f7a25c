#pragma once

#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <optional>

// What a player shows of its source, as a media player does: the playback
// state, the media status, the position, the duration and the metadata;
// and the setters that change each and tell the change through the
// player's own signals (playbackStateChanged, mediaStatusChanged,
// positionChanged, durationChanged, metaDataChanged), only when it changes.
//
// It also holds what both players keep of their source (the serials that
// tell a report of the source in hand from an older one, whether it is
// still opening, whether it takes seeks, whether the next play starts it
// again from its start) and the rules of a media player that follow from
// them: when play() and pause() have anything to do, where a seek lands,
// what the end of the source does.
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

    void clearMetaData()
    {
        if (m_metaData.isEmpty())
            return;
        m_metaData.clear();
        emit player().metaDataChanged();
    }

    // The title a stream announced replaces the one it had; one announced
    // by an earlier source is ignored.
    void takeStreamTitle(quint64 sourceSerial, const QString& title)
    {
        if (sourceSerial != m_sourceSerial)
            return;
        m_metaData.insert(QMediaMetaData::Title, title);
        emit player().metaDataChanged();
    }

    // Stopped at the start, not at the end: stop() has nothing to undo.
    bool isAtRest() const
    {
        return m_state == QMediaPlayer::StoppedState && m_position == 0 && !m_rewindBeforePlay;
    }

    // A position the source reached while it plays or is paused; one of
    // audio a later command made obsolete is ignored.
    void takePosition(quint64 serial, qint64 ms)
    {
        if (serial == m_serial && m_state != QMediaPlayer::StoppedState)
            setPositionValue(ms);
    }

    // Whether there is a source not known to be unplayable.
    bool hasPlayableSource() const { return !m_source.isEmpty() && m_status != QMediaPlayer::InvalidMedia; }

    // Whether play() or pause() has anything to do: there is a source, not
    // known to be unplayable, and the player is not in that state already.
    bool canPlay() const { return canEnter(QMediaPlayer::PlayingState); }
    bool canPause() const { return canEnter(QMediaPlayer::PausedState); }

    // Where a seek to `ms` lands, within the source; none when the source
    // takes no seek (no source, an unplayable one, or one opened that is not
    // seekable: one still opening takes it and starts there).
    std::optional<qint64> clampedSeek(qint64 ms) const
    {
        if (!hasPlayableSource())
            return std::nullopt;
        if (!m_loading && !m_seekable)
            return std::nullopt;
        ms = std::max<qint64>(ms, 0);
        if (m_duration > 0)
            ms = std::min(ms, m_duration);
        return ms;
    }

    // A seek to `ms` has been sent: the player shows it, and no longer
    // stands at the end of the source.
    void showSeek(qint64 ms)
    {
        if (m_status == QMediaPlayer::EndOfMedia)
            setStatus(QMediaPlayer::LoadedMedia);
        setPositionValue(ms);
    }

    // The source played to its end: the player stops there, and the next
    // play() or pause() starts it again from its start.
    void reachEnd()
    {
        if (m_duration > 0)
            setPositionValue(m_duration);
        m_rewindBeforePlay = true;
        setState(QMediaPlayer::StoppedState);
        setStatus(QMediaPlayer::EndOfMedia);
    }

    QMediaPlayer::PlaybackState m_state = QMediaPlayer::StoppedState;
    QMediaPlayer::MediaStatus m_status = QMediaPlayer::NoMedia;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    QMediaMetaData m_metaData;

    QUrl m_source;
    // A new source takes a new source serial; anything that makes audio on
    // its way obsolete (a new source, a seek, stop) takes a new serial.
    // Reports that carry an older serial are ignored.
    quint64 m_sourceSerial = 0;
    quint64 m_serial = 0;
    bool m_loading = false;
    bool m_rewindBeforePlay = false;
    bool m_seekable = false;

private:
    bool canEnter(QMediaPlayer::PlaybackState state) const
    {
        return hasPlayableSource() && m_state != state;
    }

    Player& player() { return static_cast<Player&>(*this); }
};
