#pragma once

#include "DeckCue.h"

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

#include <memory>

class InternalMixFeed;

// The engine's view of one player lane: what it asks of a deck and what a
// deck reports. The engine's real decks are lanes of the one output stream
// (AirDeck); a deck may also play on a sink of its own (PlayerDeck), and
// tests drive the engine with a scripted deck that makes no sound.
//
// A deck may do more by itself, where its samples are: fade (fadesItself)
// and take a cue for what follows its track (setCue). The engine uses both
// when a deck offers them and otherwise steps fades on a timer and starts
// the next row when the track has ended.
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

    // Fades made by the deck itself, timed by its samples: the fade gain goes
    // to `target` over `ms` (FadeRamp's law) on top of setVolume's level, and
    // the deck stops once a fade with `stopWhenSilent` ends at silence.
    virtual bool fadesItself() const { return false; }
    virtual void fadeTo(double target, int ms, bool stopWhenSilent)
    {
        Q_UNUSED(target);
        Q_UNUSED(ms);
        Q_UNUSED(stopWhenSilent);
    }
    // The fade gain of the audio last played.
    virtual double fadeGain() const { return 1.0; }
    virtual bool isFadingIn() const { return false; }
    virtual bool isFadingToStop() const { return false; }

    virtual bool takesCues() const { return false; }
    // Prepares what follows the deck's current source (see DeckCue); the
    // `partner` deck is where a mix starts. A deck that cannot take cues
    // returns false and simply ends its track. A new cue replaces the last.
    virtual bool setCue(const DeckCue& cue, DeckPlayer* partner)
    {
        Q_UNUSED(cue);
        Q_UNUSED(partner);
        return false;
    }
    virtual void clearCue() {}
    // How many rows ahead the deck goes on by itself: a deck that takes a
    // chain of cues (setCues) plays one after another while the engine is
    // held up.
    virtual int cueDepth() const { return takesCues() ? 1 : 0; }
    // The cues of the rows that follow, in order: the first follows the
    // deck's source, each next one the cue before it.
    virtual bool setCues(const QList<DeckCue>& chain, DeckPlayer* partner)
    {
        return !chain.isEmpty() && setCue(chain.first(), partner);
    }
    // Hands over at once what the deck did by itself and has not reported
    // yet, so that a command is decided on the state the deck is really in.
    virtual void catchUp() {}

    // A stream row's time limit kept by the deck itself, in its samples:
    // `ms` after the row's first audio on air (running on while it is
    // paused or stalled), the deck says so (limitReached) and the row ends
    // as at the end of its track: into its cue, or, with `crossfadeMs`, into
    // the cue on the partner deck while this one fades out over that long.
    // The limit belongs to the source the deck plays now: a new source, a
    // stop or a fade to stop ends it; 0 ms clears it. A deck that cannot
    // keep limits (limitsItself() false) is timed by the engine instead.
    virtual bool limitsItself() const { return false; }
    virtual void setTimeLimit(qint64 ms, int crossfadeMs)
    {
        Q_UNUSED(ms);
        Q_UNUSED(crossfadeMs);
    }

    // A voiceover started by the deck itself, where its samples are: once
    // the source it plays now reaches `markMs` (with `endsAtMark`, the mark
    // less the voiceover's length, never before 0), `voiceover` (a deck of
    // the same output, loaded and at rest) plays from its start and says so
    // (startedAtMark). A voiceover stopped or loaded anew meanwhile is not
    // started. False when the deck cannot start that voiceover: the engine
    // then starts it on the deck's positions.
    virtual bool armVoiceover(DeckPlayer* voiceover, qint64 markMs, bool endsAtMark)
    {
        Q_UNUSED(voiceover);
        Q_UNUSED(markMs);
        Q_UNUSED(endsAtMark);
        return false;
    }
    virtual void disarmVoiceover() {}

    // From now on the deck's audio, as it plays, is also the internal mix:
    // the deck writes it into `feed` on its own audio thread (null: no
    // longer). A deck that plays nowhere has nothing to write.
    virtual void feedInternalMix(std::shared_ptr<InternalMixFeed> feed) { Q_UNUSED(feed); }

signals:
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void errorOccurred(QMediaPlayer::Error error, const QString& errorString);
    void metaDataChanged();
    // Every decoded buffer as played, before the volume is applied.
    void audioBufferReady(const QAudioBuffer& buffer);
    // This deck now plays the cue `id` (given to it, or to its partner for a
    // mix): the source, duration and state are already the cue's.
    void cueTaken(quint64 id);
    // The cue's source cannot be played; the deck will end without it.
    void cueFailed(quint64 id, const QString& errorString);
    // The row's time limit was reached (setTimeLimit); how the row ended
    // follows (cueTaken, or the end of media).
    void limitReached();
    // The partner deck started this one at a voiceover mark (armVoiceover).
    void startedAtMark();
    // The output the deck plays on stopped playing (its sound server went
    // away) / plays again. The deck holds where it was meanwhile: its state
    // does not change for it.
    void outputLost(const QString& description);
    void outputBack(const QString& description);
};
