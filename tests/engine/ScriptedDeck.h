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
        : ScriptedDeck(QStringLiteral("deck%1").arg(number), journal, parent)
    {
    }
    // A player named in the journal ("relay", "voiceover").
    ScriptedDeck(const QString& name, QStringList* journal, QObject* parent = nullptr)
        : DeckPlayer(parent), m_name(name), m_journal(journal)
    {
    }

    void setSource(const QUrl& source) override
    {
        stop();
        m_source = source;
        m_position = 0;
        note(QStringLiteral("source %1").arg(source.fileName()));
        if (source.isEmpty())
            setStatus(QMediaPlayer::NoMedia);
        else
            setStatus(loadsByItself ? QMediaPlayer::LoadedMedia : QMediaPlayer::LoadingMedia);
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
    void setPosition(qint64 ms) override
    {
        m_position = ms;
        if (echoesSeeks)
            emit positionChanged(ms);
    }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    QMediaPlayer::PlaybackState playbackState() const override { return m_state; }
    QMediaPlayer::MediaStatus mediaStatus() const override { return m_status; }
    QMediaMetaData metaData() const override { return m_metaData; }
    void setVolume(float volume) override { m_volume = volume; ++volumeChanges; }
    void setDevice(const QAudioDevice& device) override { m_device = device; }

    // Cues, for a deck the test lets take them (acceptsCues): the deck notes
    // them ("cue b.mp3 c.mp3 mix", a chain of `chainDepth` at most), and the
    // test says when the deck goes on into one.
    bool takesCues() const override { return acceptsCues; }
    int cueDepth() const override { return acceptsCues ? chainDepth : 0; }
    bool setCue(const DeckCue& cue, DeckPlayer* partner) override { return setCues({cue}, partner); }
    bool setCues(const QList<DeckCue>& chain, DeckPlayer* partner) override
    {
        if (!acceptsCues || chain.isEmpty())
            return false;
        m_chain = chain.mid(0, chainDepth);
        m_cue = m_chain.first();
        m_cuePartner = qobject_cast<ScriptedDeck*>(partner);
        QStringList names;
        for (const DeckCue& cue : std::as_const(m_chain))
            names << cue.source.fileName() + (cue.mix ? QStringLiteral(" mix") : QString());
        note(QStringLiteral("cue ") + names.join(QLatin1Char(' ')));
        return true;
    }
    void clearCue() override
    {
        if (!m_cue.isSet())
            return;
        m_cue = {};
        m_chain.clear();
        note(QStringLiteral("uncue"));
    }
    const DeckCue& cue() const { return m_cue; }
    // Goes on into the cue by itself: at the end of the track on this deck,
    // or, for a mix, on the partner deck, which then holds the rest of the
    // chain.
    void takeCue(bool atMix = false)
    {
        ScriptedDeck* target = atMix ? m_cuePartner : this;
        const DeckCue taken = std::exchange(m_cue, DeckCue());
        QList<DeckCue> rest = std::exchange(m_chain, {}).mid(1);
        target->m_chain = rest;
        target->m_cue = rest.isEmpty() ? DeckCue() : rest.first();
        target->m_cuePartner = target == this ? m_cuePartner : this;
        target->m_source = taken.source;
        target->m_position = 0;
        target->m_status = QMediaPlayer::LoadedMedia;
        target->m_state = QMediaPlayer::PlayingState;
        emit target->cueTaken(taken.id);
        emit target->playbackStateChanged(target->m_state);
    }
    void failCue(const QString& text) { emit cueFailed(m_cue.id, text); }
    // The deck plays `source`, as after taking a cue it no longer holds.
    void setPlayingSource(const QUrl& source)
    {
        m_source = source;
        m_position = 0;
        m_status = QMediaPlayer::LoadedMedia;
        m_state = QMediaPlayer::PlayingState;
    }

    float volume() const { return m_volume; }
    QAudioDevice device() const { return m_device; }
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
    void reportStatus(QMediaPlayer::MediaStatus status) { setStatus(status); }
    void reportMetaData(const QString& title, const QString& artist = {})
    {
        m_metaData.clear();
        if (!title.isNull())
            m_metaData.insert(QMediaMetaData::Title, title);
        if (!artist.isNull())
            m_metaData.insert(QMediaMetaData::ContributingArtist, artist);
        emit metaDataChanged();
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
    bool acceptsCues = false;
    // A media player shows a seek at once, as a position, before any audio
    // from there is heard.
    bool echoesSeeks = false;
    int chainDepth = 1;
    // A real stream only loads once the server answers: a relay test says
    // when by reporting the status itself.
    bool loadsByItself = true;

private:
    void note(const QString& what)
    {
        if (m_journal)
            m_journal->append(m_name + QLatin1Char(' ') + what);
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

    QString m_name;
    QStringList* m_journal;
    QUrl m_source;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    float m_volume = 1.0f;
    QAudioDevice m_device;
    QMediaMetaData m_metaData;
    QMediaPlayer::PlaybackState m_state = QMediaPlayer::StoppedState;
    QMediaPlayer::MediaStatus m_status = QMediaPlayer::NoMedia;
    DeckCue m_cue;
    QList<DeckCue> m_chain;
    ScriptedDeck* m_cuePartner = nullptr;
};
