#pragma once

#include "DeckPlayer.h"
#include "AirReport.h"
#include "DecoderThread.h"
#include "MediaPlayerState.h"

#include <QElapsedTimer>
#include <QPointer>

#include <functional>
#include <vector>

class AirMixer;
class AirStream;

// One of the engine's decks: a lane of the air mixer (AirMixer), seen from
// the GUI thread.
//
// Commands go to the lane at once and the deck's state changes as a media
// player's would (playing after play(), stopped after stop()); what the
// lane then does by itself (opening the source, positions, the end, a fade
// that stops it, taking a cue) comes back as the mixer's reports, tagged
// with serials so that a report from before a later command is ignored.
// The deck fades itself (fadesItself), takes cues (setCue), keeps a stream
// row's time limit (setTimeLimit) and starts a voiceover at its mark
// (armVoiceover; the voiceover is the deck of the mixer's voiceover lane):
// all of it happens on the air thread, on time whatever the GUI thread is
// doing.
class AirDeck : public DeckPlayer, public MediaPlayerState<AirDeck>
{
    Q_OBJECT

public:
    AirDeck(AirStream* stream, int lane, QObject* parent = nullptr);
    ~AirDeck() override;

    void setSource(const QUrl& source) override;
    QUrl source() const override { return m_source; }
    void play() override;
    void pause() override;
    void stop() override;
    void setPosition(qint64 ms) override;
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    QMediaPlayer::PlaybackState playbackState() const override { return m_state; }
    QMediaPlayer::MediaStatus mediaStatus() const override { return m_status; }
    QMediaMetaData metaData() const override { return m_metaData; }
    void setVolume(float volume) override;
    void setDevice(const QAudioDevice& device) override;

    bool fadesItself() const override { return true; }
    void fadeTo(double target, int ms, bool stopWhenSilent) override;
    double fadeGain() const override;
    bool isFadingIn() const override;
    bool isFadingToStop() const override;

    bool takesCues() const override { return true; }
    bool setCue(const DeckCue& cue, DeckPlayer* partner) override;
    int cueDepth() const override;
    bool setCues(const QList<DeckCue>& chain, DeckPlayer* partner) override;
    void clearCue() override;
    void catchUp() override;

    bool limitsItself() const override { return true; }
    void setTimeLimit(qint64 ms, int crossfadeMs) override;
    bool armVoiceover(DeckPlayer* voiceover, qint64 markMs, bool endsAtMark) override;
    void disarmVoiceover() override;

    void feedInternalMix(std::shared_ptr<InternalMixFeed> feed) override;

    int lane() const { return m_lane; }

    // What the lane did, as its stream hands it over.
    void handle(const AirReport& report);

private:
    // What a command did to this deck's state, kept until the lane has
    // shown that it handled the command: a cue the lane took before it got
    // the command changes the source under it, and the command's effect is
    // then laid over the cue's state again.
    struct Effect
    {
        enum Kind { Play, Pause, Stop, Seek };
        quint64 sequence = 0;
        Kind kind = Play;
        quint64 serial = 0;
        qint64 ms = 0;
        quint64 sourceSerial = 0;  // Seek: the source it was meant for (0: any)
    };

    void send(std::function<void(AirMixer*)> command);
    void record(Effect::Kind kind, quint64 serial = 0, qint64 ms = 0);
    void forgetEffectsUpTo(quint64 sequence);
    void replayEffectsAfter(quint64 sequence);
    void raiseError(QMediaPlayer::Error error, const QString& text);
    void failSource(QMediaPlayer::Error error, const QString& text);
    void rewindAfterEnd();
    void adoptOpenResult(const DecoderThread::OpenResult& result);

    void onOpened(const DecoderThread::OpenResult& result);
    void onBuffer(quint64 serial, const QAudioBuffer& buffer);
    void onPosition(quint64 serial, qint64 ms, quint64 sequence);
    void onEnded(quint64 serial);
    void onFailed(quint64 serial, QMediaPlayer::Error error, const QString& text, bool goesOn);
    void onStalled(quint64 serial, bool stalled);
    void onStoppedAtSilence(quint64 serial, quint64 newSerial, quint64 sequence);
    void onCueTaken(quint64 cueId, const QUrl& source, const DecoderThread::OpenResult& result, quint64 serial,
                    int fadeInMs, quint64 sequence);
    void onCueFailed(quint64 cueId, const QString& text);
    void onLimitReached(quint64 serial);
    void onStartedAtMark(quint64 serial);

    QPointer<AirStream> m_stream;
    const int m_lane;

    // The fade as the GUI thread knows it: the last one asked for, timed
    // here (the lane's own runs on its samples and ends on time).
    double m_fadeFrom = 1.0;
    double m_fadeTarget = 1.0;
    int m_fadeMs = 0;
    bool m_fadeStops = false;
    QElapsedTimer m_fadeClock;

    quint64 m_sequence = 0;  // of the last command sent
    std::vector<Effect> m_effects;
    // The command that gave the lane this deck's source: a cue the lane
    // took before it is the past.
    quint64 m_loadSequence = 0;
};
