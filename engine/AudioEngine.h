#pragma once

#include "CrossfadeSettings.h"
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

#include <array>
#include <functional>

class DeckPlayer;
class PlaylistModel;
class QTimer;

// Plays the on-air playlist on two decks: moves from row to row by itself
// (end of track, playback queue, shuffle, stream time limits), obeys STOP and
// PAUSE rows, crossfades between the decks and mixes into the next row at
// the mix point. It reports what it does through signals and log lines.
//
// A row that cannot be played (a missing or unreadable file, a stream that
// cannot be opened, a file that fails mid-play) is logged and, with auto-play
// on, treated like the end of its track, so the next row starts: the engine
// never leaves dead air behind a bad row. A track that was mixing out into
// the bad row plays on and finishes its fade meanwhile.
class AudioEngine : public QObject
{
    Q_OBJECT

public:
    // What the engine is built on: its players and the list of outputs.
    // Tests put scripted decks and a fixed device list here.
    struct Backend
    {
        std::function<DeckPlayer*(QObject* parent)> makeDeck;
        std::function<QList<QAudioDevice>()> audioOutputs;
    };

    explicit AudioEngine(QObject* parent = nullptr);
    explicit AudioEngine(const Backend& backend, QObject* parent = nullptr);

    // Attaches a playlist (null detaches); the engine follows its edits so
    // the current row stays on its track.
    void setModel(PlaylistModel* model);
    PlaylistModel* model() const { return m_model; }

    // Reads the engine's settings; resets the master volume to the default.
    void reloadSettings();

    bool isPlaying() const;
    qint64 position() const;
    qint64 duration() const;
    int currentRow() const { return m_currentRow; }
    Track currentTrack() const { return m_currentTrack; }
    double volume() const { return m_volume; }

    // "audio/defaultVolume", 80 when absent.
    static int defaultVolume();

public slots:
    void playRow(int row);
    void play();
    void pause();
    void togglePause();
    void stop();
    void next();
    void previous();
    void setVolume(int percent);
    void setPosition(qlonglong ms);
    void setFadeOutMs(int ms);
    void setShuffle(bool on);
    bool isShuffle() const { return m_shuffle; }

signals:
    void positionChanged(qlonglong ms);
    void durationChanged(qlonglong ms);
    void playingChanged(bool playing);
    void currentRowChanged(int row);
    void nowPlaying(const Track& track);
    void logMessage(const QString& text);
    void levels(double left, double right);
    // The decoded audio of the current deck, unchanged.
    void audioBufferReady(const QAudioBuffer& buffer);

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

    void createDeck(int index);
    void loadTrackParams();
    void onTrackParamsChanged(const QString& path);
    Deck& currentDeck() { return m_decks[m_current]; }
    const Deck& currentDeck() const { return m_decks[m_current]; }
    bool isRow(int row) const;
    bool isFadingIn(const Deck& deck) const;
    bool isOutgoingDeckPlaying() const;

    void loadDeck(int index, const Track& track, bool fadeIn);
    void fadeDeck(int index, double target, int ms, bool stopWhenSilent);
    void fadeTick(int index);
    void applyDeckVolume(int index);
    double deckFactor(int index) const;
    void stopDeck(int index);
    void handleCommandRow(const Track& track);
    void failRowLater(int index);
    bool everyRowFailed() const;
    int drawShuffledRow() const;

    void onDeckPosition(int index, qint64 ms);
    void onDeckDuration(int index, qint64 ms);
    void onDeckState(int index);
    void onDeckStatus(int index, QMediaPlayer::MediaStatus status);
    void onDeckError(int index, const QString& text);
    void onDeckBuffer(int index, const QAudioBuffer& buffer);
    void onEndOfTrack(int index);
    void onRowFailed(int index);
    void onStreamLimit();
    void checkAutoMix(qint64 positionMs);
    void updateTrackLevel(int index, double peak);

    void onRowsInserted(int first, int last);
    void onRowsAboutToBeRemoved(int first, int last);
    void onRowsReordered(const QList<int>& newRowOf);
    void onModelReset();

    Backend m_backend;
    QPointer<PlaylistModel> m_model;
    std::array<Deck, 2> m_decks;
    int m_current = 0;
    int m_currentRow = -1;
    Track m_currentTrack;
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
    QSet<int> m_failedRows;         // rows that failed to play since one played
    quint64 m_playSerial = 0;       // counts started rows; stale reports are ignored
    bool m_shuffle = false;
    CrossfadeSettings m_mixDefaults;
    QTimer* m_streamLimitTimer = nullptr;
};
