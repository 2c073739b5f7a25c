#pragma once

#include "AudioBufferFunctions.h"
#include "CrossfadeSettings.h"
#include "DeckCue.h"
#include "FadeRamp.h"
#include "Track.h"
#include "TrackParams.h"

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QList>
#include <QMediaPlayer>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QHash>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>

class DeckPlayer;
class InternalMixFeed;
class PlaylistModel;
class QTimer;

// Plays the on-air playlist on two decks: moves from row to row by itself
// (end of track, playback queue, shuffle, stream time limits), obeys STOP and
// PAUSE rows, crossfades between the decks and mixes into the next row at
// the mix point. It also relays a network stream in place of the playlist,
// lays voiceovers over tracks at their marks and ducks the decks under a live
// input. It reports what it does through signals and log lines.
//
// A row that cannot be played (a missing or unreadable file, a stream that
// cannot be opened, a file that fails mid-play) is logged and, with auto-play
// on, treated like the end of its track, so the next row starts: the engine
// never leaves dead air behind a bad row. A row that was heard before it
// failed (a stream that stopped sending) has played: the list goes on after
// it as after an end, and only rows that failed before any of them was
// heard count towards "no row of the playlist can be played". A track that
// was mixing out into the bad row plays on and finishes its fade meanwhile.
// A row is announced (nowPlaying) only once its deck really plays it. A
// stream that stops sending for a few seconds ends like a track. An output
// that stops playing (its sound server restarts) is no fault of the row:
// the row holds where it was until the output is back, and the loss and the
// return are logged once each.
//
// While a row plays, the engine prepares the rows that the rules would play
// next (queue, shuffle, STOP rows, bad rows skipped) as a chain of cues on
// the current deck, and prepares them again whenever the playlist, the
// queue or a setting changes. A deck that takes cues goes on into them by
// itself, at the end of the track or at the automatic mix, where its
// samples are, so a junction never waits for the GUI thread, even one held
// up longer than the next row lasts; the engine then takes each new row as
// playRow would have, with the same signals in the same order.
//
// A stream row's time limit and a voiceover's mark are kept the same way
// where the decks can (in their samples, on the air thread): the row ends
// at its limit, and the voiceover starts at its mark, however long the
// GUI thread is held up; the engine hears of both and tells them as ever.
//
// The air is what counts: every command first catches up with what the
// decks did by themselves, so a command given while the window had not yet
// heard of a junction acts on the row really on air (a seek, whose position
// was the old track's, is dropped instead).
//
// Thread: the GUI thread; the decks' own threads report through queued
// signals.
class AudioEngine : public QObject
{
    Q_OBJECT

public:
    // What a player made by the backend is for.
    enum class PlayerRole { Deck, Relay, Voiceover };

    // What the engine is built on: its players and the list of outputs.
    // Tests put scripted players and a fixed device list here.
    struct Backend
    {
        std::function<DeckPlayer*(PlayerRole role, QObject* parent)> makePlayer;
        std::function<QList<QAudioDevice>()> audioOutputs;
    };

    // While the playlist takes over from a relay that was lost, the engine
    // tries the stream again this often.
    static constexpr int relayRetryMs = 5000;
    // The decks' level while a live input is on air.
    static constexpr double duckFactor = 0.2;

    explicit AudioEngine(QObject* parent = nullptr);
    explicit AudioEngine(const Backend& backend, QObject* parent = nullptr);

    // Attaches a playlist (null detaches); the engine follows its edits so
    // the current row stays on its track.
    void setModel(PlaylistModel* model);
    PlaylistModel* model() const;

    // Reads the engine's settings; resets the master volume to the default.
    void reloadSettings();
    // Reads only the crossfade values (crossfading on or off, the fade-in,
    // the fade-out and the mix defaults); the volume and the output device
    // stay as they are.
    void reloadCrossfadeSettings();

    bool isPlaying() const;
    qint64 position() const;
    qint64 duration() const;
    int currentRow() const { return m_currentRow; }
    // The track of the row started last: the one on air while a deck plays
    // or holds it, whatever became of its row since.
    Track currentTrack() const { return m_currentTrack; }
    // currentRow() while it still holds the track on air, else -1 (the row
    // was removed, the playlist cleared or another one made active).
    int onAirRow() const { return m_rowOnAir ? m_currentRow : -1; }
    // The row that follows the current one in playlist order (the queue and
    // shuffle aside): after the current row, or, when the track on air has
    // no row in the attached playlist, the row it takes over from.
    int followingRow() const { return followFromRow() + 1; }
    double volume() const { return m_volume; }
    // The fade-out of crossfades and of fadeOutAndStop, in ms.
    int fadeOutMs() const { return m_fadeOutMs; }

    // "audio/defaultVolume", 80 when absent.
    static int defaultVolume();

    // Whether the relayed stream is on air (isRelaying() is true from the
    // start, while it connects and reconnects as well).
    bool isRelayLive() const { return m_relay.live; }
    // The relayed address for display and logs, its password masked.
    QString relayDisplaySource() const;

    bool isDucked() const { return m_ducked; }
    bool isVoiceoverEnabled() const { return m_voiceover.enabled; }

    // The internal mix for the outputs of the stream audience, written by
    // the players' own audio threads as they play (the current deck's
    // decoded audio, or a live relay's: what audioBufferReady carries), so
    // that it reaches those outputs however busy this thread is.
    std::shared_ptr<InternalMixFeed> internalMixFeed() const { return m_internalMix; }

    // Whether something of the engine is on air: the current deck plays or
    // a relay is live (its decks are then paused).
    bool isOnAir() const;
    // The latest output level of what is on air (after the master volume and
    // ducking): the relay's while it is live, else the decks' while the
    // current deck plays; silence (valid, 0) when nothing is on air. This is
    // what a silence detector listens to.
    PeakLevels outputLevels() const;

public slots:
    void playRow(int row);
    void play();
    void pause();
    void togglePause();
    void stop();
    // Fades what plays out over `ms` and then stops, as stop() would; the
    // rows are left where they are. With nothing playing, or 0 ms or less,
    // it is stop(). The track's end or the automatic mix during the fade
    // starts nothing.
    void fadeOutAndStop(int ms);
    void next();
    void previous();
    void setVolume(int percent);
    void setPosition(qlonglong ms);
    void setFadeOutMs(int ms);
    void setShuffle(bool on);
    bool isShuffle() const { return m_shuffle; }

    // Ducking: both decks at a fifth of their level while a live input is on
    // air. The relay and voiceovers are never ducked.
    void setDucked(bool ducked);

    // The engine's voiceover switch; it takes effect at the next row.
    void setVoiceoverEnabled(bool on);
    bool voiceoverPlaying() const;

    // Puts a network stream on air in place of the playlist. The playlist is
    // paused while the stream plays, takes over when it is lost, and the
    // stream is tried again every relayRetryMs until stopRelay.
    void startRelay(const QString& url);
    // Ends the relay; the playlist then resumes what the relay paused, or
    // moves to its next row when "relay/startNextOnStop" is set.
    void stopRelay();
    // True from startRelay to stopRelay: connecting, live or reconnecting.
    bool isRelaying() const { return m_relay.active; }
    // The relayed address as it was given (trimmed), password included;
    // empty when not relaying. Show it through relayDisplaySource().
    QString relaySource() const { return m_relay.source; }

signals:
    void positionChanged(qlonglong ms);
    void durationChanged(qlonglong ms);
    void playingChanged(bool playing);
    void currentRowChanged(int row);
    void nowPlaying(const Track& track);
    void logMessage(const QString& text);
    // (true, source, false) when a relay starts and when it is lost,
    // (true, source, true) when it goes live, (false, source, false) when it
    // stops. `source` is the address as given: mask it before showing it.
    void relayStateChanged(bool active, const QString& source, bool live);
    // The meters: the louder deck's level after gain and master volume (the
    // relay's while it is live), and (0, 0) once nothing is on air any more.
    void levels(double left, double right);
    // The decoded audio of the current deck (and of a live relay), unchanged.
    void audioBufferReady(const QAudioBuffer& buffer);
    // A new title announced by the stream row being played, or by a live
    // relay.
    void streamMetadata(const QString& title);

private:
    // Latest level of a deck after its gain and the master volume.
    struct DeckLevel
    {
        double left = 0.0;
        double right = 0.0;
        bool measured = false;
    };

    // The level trigger's view of the file a deck plays: its own level,
    // counted only once the file's fade-in is over.
    struct TrackLevel
    {
        qint64 quietSincePosition = -1;  // position where the level fell to the trigger, -1 above it
    };

    struct Deck
    {
        DeckPlayer* player = nullptr;
        QTimer* fadeTimer = nullptr;
        FadeRamp fade;
        DeckLevel level;
        TrackLevel track;
    };

    // The relay: a player of its own, made by startRelay and kept until
    // stopRelay; the retry timer is made once and kept.
    struct Relay
    {
        DeckPlayer* player = nullptr;
        QTimer* retryTimer = nullptr;
        bool active = false;
        bool live = false;
        bool lossHandled = false;  // the current attempt's loss was acted on
        bool restarting = false;   // a retry is resetting the player
        QString source;
        DeckLevel level;
        QString lastTitle;
    };

    // What the relay paused and may resume: the current deck, as long as
    // the playlist has not moved on since (the same started row).
    struct RelayHold
    {
        bool held = false;
        int deck = 0;
        quint64 playSerial = 0;
    };

    // The voiceover of the current track: armed when the row starts, started
    // at its position on a player of its own (made once, kept): by the
    // current deck at its mark where it can (keptByDeck), else here on the
    // deck's positions.
    struct Voiceover
    {
        DeckPlayer* player = nullptr;
        bool enabled = true;
        bool armed = false;
        bool keptByDeck = false;
        qint64 startMs = 0;
        QString file;
        double level = 1.0;
    };

    // The next row by the rules of next(), from `fromRow`, changing nothing:
    // entries of `queue` that are used or skipped are taken from the copy.
    struct NextChoice
    {
        int row = -1;
        bool fromQueue = false;
        bool shuffled = false;
    };

    // A row prepared for a deck to go on into by itself.
    struct Cue
    {
        quint64 id = 0;
        quint64 playSerial = 0;  // the row it follows
        int deck = -1;
        int row = -1;            // followed through edits
        Track track;
        bool fromQueue = false;
        bool shuffled = false;
        bool mix = false;
        // Rows passed over to get here because they cannot be played.
        struct Skipped
        {
            int row = -1;  // followed through edits
            Track track;
            QString problem;
            bool fromQueue = false;
        };
        QList<Skipped> skipped;
        DeckCue deckCue;
        quint64 after = 0;  // the cue this one follows in its chain; 0: the row it was planned on
        int entryRow = -1;  // the row went: where the playlist goes on from in its place
        QString failure;    // why the deck could not play it
    };

    // The engine's making and settings (AudioEngine.cpp).
    QAudioDevice configuredOutput() const;
    Deck& currentDeck() { return m_decks[m_current]; }
    const Deck& currentDeck() const { return m_decks[m_current]; }

    // Commands and starting a row (AudioEngineTransport.cpp).
    // Starts `row` with `track`: loaded on a deck, or, with `adoptedDeck` 0
    // or 1, already playing there (the cue `adopted` the deck took; `rest`
    // is what the deck holds of its chain after it).
    void startRow(int row, const Track& track, int adoptedDeck = -1, const Cue* adopted = nullptr,
                  const QList<Cue>& rest = {});
    void announceWhenPlaying();
    void catchUpWithTheAir();
    void loadTrackParams();
    void onTrackParamsChanged(const QString& path);
    void restartStoppedDeck();
    void handleCommandRow(const Track& track);
    void limitStreamRow(bool adopted);
    int limitCrossfadeMs() const;

    // The decks and their reports (AudioEngineDecks.cpp).
    void createDeck(int index);
    void routeInternalMix();
    // Why a row cannot be given to a deck at all (no path, a file that is
    // not there), or empty when it can.
    static QString loadProblem(const Track& track);
    static QUrl sourceOf(const Track& track);
    void loadDeck(int index, const Track& track, bool fadeIn);
    void fadeDeck(int index, double target, int ms, bool stopWhenSilent);
    void fadeTick(int index);
    void applyDeckVolume(int index);
    double deckFactor(int index) const;
    void stopDeck(int index);
    bool isFadingIn(const Deck& deck) const;
    bool isOutgoingDeckPlaying() const;
    void failRowLater(int index);
    void onDeckPosition(int index, qint64 ms);
    void onDeckDuration(int index, qint64 ms);
    void onDeckState(int index);
    void onDeckStatus(int index, QMediaPlayer::MediaStatus status);
    void onDeckError(int index, const QString& text);
    void onDeckBuffer(int index, const QAudioBuffer& buffer);
    void onOutputLost(const QString& description);
    void onOutputBack(const QString& description);
    void updateTrackLevel(int index, double peak);
    void reportLevels(double left, double right);
    void dropLevelsWhenOffAir();

    // How a row ends and what follows (AudioEngineJunctions.cpp).
    NextChoice chooseNextRow(int fromRow, QList<int>& queue, const QSet<int>& failed) const;
    int drawShuffledRow(int fromRow, const QSet<int>& failed) const;
    bool everyRowFailed(const QSet<int>& failed) const;
    CrossfadeSettings junctionValues() const;
    void onEndOfTrack(int index);
    void moveOnAfterEnd();
    void onRowFailed(int index);
    void onDeckLimitReached(int index);
    void onStreamLimit();
    void checkAutoMix(qint64 positionMs);

    // Cues (AudioEngineCue.cpp).
    QList<Cue> planCues() const;
    Cue planAfter(const Cue* previous, QList<int>& queue, QSet<int>& failed, const Cue& planned) const;
    CrossfadeSettings junctionValuesAfter(int row, const Track& track) const;
    Cue* findCue(quint64 id, bool* lettenGo);
    bool followsRowOnAir(const Cue& cue, QList<Cue>& passedOver);
    void passOverRow(const Cue::Skipped& skipped);
    QString rowProblem(int row) const;
    bool walkToPlayable(NextChoice choice, QList<int>& queue, QSet<int>& failed, Cue& cue) const;
    bool samePlan(const Cue& a, const Cue& b) const;
    void updateCue();
    void revokeCues();
    void letGoOfCues();
    void onUnplannedCueTaken(int index);
    void onCueTaken(int index, quint64 id);
    QList<Cue> chainAfter(quint64 id, int deck) const;
    void passOnTo(const Cue& cue, const QList<Cue>& passedOver, bool atEnd);
    void onCueFailed(int index, quint64 id, const QString& text);
    void passOverSkippedRows(const Cue& cue);
    void followRowsInCues(const std::function<int(int)>& newRowOf, const std::function<int(int)>& newEntryOf);

    // Relay and stream titles (AudioEngineRelay.cpp).
    DeckPlayer* makeRelayPlayer();
    void restartRelayPlayer();
    void dropRelayPlayer();
    void onRelayStatus(QMediaPlayer::MediaStatus status);
    void onRelayError(const QString& text);
    void onRelayBuffer(const QAudioBuffer& buffer);
    void onRelayMetaData();
    void onRelayRetry();
    void relayGoesLive();
    void relayLost();
    void pauseDeckForRelay(int index);
    void resumeWhatTheRelayPaused();
    void applyRelayVolume();
    void onDeckMetaData(int index);
    void announceStreamTitle(const QMediaMetaData& data, QString& lastTitle);
    QString loggedText(const Track& track) const;

    // Voiceovers and ducking (AudioEngineVoiceover.cpp).
    void armVoiceover();
    void handVoiceoverToDeck();
    void disarmVoiceover();
    DeckPlayer* voiceoverPlayer();
    void onVoiceoverDuration(qint64 ms);
    void onVoiceoverStartedAtMark();
    void checkVoiceoverTrigger(qint64 positionMs);
    void startVoiceoverHere();
    void stopVoiceover();

    // Following the playlist's edits (AudioEnginePlaylist.cpp).
    bool isRow(int row) const;
    int followFromRow() const;
    void onRowsInserted(int first, int last);
    void onRowsRemoved();
    void onRowsAboutToBeRemoved(int first, int last);
    void onRowsReordered(const QList<int>& newRowOf);
    static std::function<int(int)> removedRows(int first, int last);
    static std::function<int(int)> removedEntries(int first, int last);
    void onModelReset();

    Backend m_backend;
    QPointer<PlaylistModel> m_model;
    std::array<Deck, 2> m_decks;
    int m_current = 0;
    int m_currentRow = -1;
    Track m_currentTrack;
    bool m_rowOnAir = false;  // m_currentRow holds m_currentTrack
    // With no current row, the row from which the playlist goes on: the
    // attached playlist's own current row, or its first.
    int m_entryRow = 0;
    // The current track's parameters, read when the row starts and again
    // whenever they are saved: position updates never wait on the database.
    TrackParams m_currentParams;
    bool m_hasOutputDevice = false;
    double m_volume = 0.8;
    bool m_crossfadeEnabled = false;
    int m_fadeInMs = 1500;
    int m_fadeOutMs = 2500;
    bool m_autoPlayNext = true;
    bool m_mixTriggered = false;
    bool m_autoMixing = false;      // playRow runs for the automatic mix
    bool m_endHandled = false;      // the current row's end (or failure) was acted on
    bool m_rowFailed = false;       // the current deck reported a failure of the row on air
    // The row on air has been heard since it started: its deck reported a
    // position past the row's start while playing it (a seek's own report
    // of where it goes aside, see m_seeking). A row heard and then failed
    // has played: it never counts among the rows that could not be played.
    bool m_rowHeard = false;
    bool m_seeking = false;         // setPosition is asking the current deck for a seek
    QSet<int> m_failedRows;         // rows that failed to play since one played
    quint64 m_playSerial = 0;       // counts started rows; stale reports are ignored
    bool m_shuffle = false;
    QString m_lastStreamTitle;  // the last title the current stream row announced
    bool m_ducked = false;
    CrossfadeSettings m_mixDefaults;
    QAudioDevice m_outputDevice;  // the decks' device; null = system default
    Voiceover m_voiceover;
    QTimer* m_streamLimitTimer = nullptr;  // for a deck that keeps no limits itself
    bool m_streamLimitReached = false;     // the current deck reached the row's limit
    Relay m_relay;
    RelayHold m_relayHold;
    std::shared_ptr<InternalMixFeed> m_internalMix;
    bool m_metersLit = false;  // the last levels reported were not silence
    bool m_outputLost = false;  // the decks' output stopped playing and is not back yet

    // The row started last waits to be announced until its deck plays.
    bool m_announcePending = false;
    // The cues given lately; the deck may take any of them that follows the
    // row on air (a newer chain may not have reached it yet).
    QList<Cue> m_cues;
    // The chain in force: what the deck holds after the row on air.
    QList<Cue> m_plan;
    // The cue the current row came from; 0 when it was started otherwise.
    quint64 m_rowCueId = 0;
    // fadeOutAndStop is fading the row out, over this length.
    bool m_fadingOutToStop = false;
    int m_fadeOutToStopMs = 0;
    // Cues let go of (Stop, another playlist, a new row) that a deck may
    // have taken before it heard so.
    QList<Cue> m_lettenGoCues;
    quint64 m_lastCueId = 0;
    // Rows whose cue could not be opened, with why, until a row is started.
    QHash<int, QString> m_unplayableRows;
    bool m_updatingCue = false;
    // The playlist's reset is its reordering (onRowsReordered came first).
    bool m_reorderedInReset = false;
};
