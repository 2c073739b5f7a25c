#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <QObject>

#include "AirTickTrace.h"
#include "PcmSource.h"
#include "PendingBytes.h"

#include <atomic>
#include <memory>
#include <vector>

class InternalMixFeed;
class OutputReports;
class PulseSink;
class QTimer;

// Feeds one output stream (PulseSink, the program's own client of the
// sound server) from a PcmSource (a decoder, or the air mixer of the
// engine's decks). It lives on a thread of its own with its own event loop,
// so the sound keeps going while the GUI thread is busy. Every slot is
// called queued from the player in the GUI thread; what the worker played
// (the audio, positions, the end, stalls) goes back through OutputReports,
// each report tagged with the serial it belongs to, and the rarer news of
// the output itself through the signals.
//
// While it plays, the worker allocates, frees and logs nothing: the audio
// is taken into a buffer it keeps and converted into another, both sized
// when the output is set or a stream opens, and the reports allocate
// nothing either. So its thread may run at real-time priority (the air).
//
// It plays on the chosen device while the sound server has it, else on the
// server's default output. Losing the output is not an end: a stream that
// fails while playing (the sound server restarted or crashed, the device
// went) is reported once (outputLost), the source holds where it was, a new
// stream is tried with growing pauses for as long as it takes, and its
// return is reported once (outputBack); the source then plays on from where
// it was. Only an output that was never there is reported as failed
// (outputFailed): no sound server reached in this run, or no output device
// at all; a worker that waits for its output (Timing::waitsForOutput, the
// air) waits even then.
//
// The thread that runs the worker never waits on the sound server: a stream
// opens in the background and is given up on when it is not ready in time,
// and each write is bounded by what the stream takes at that moment.
//
// A stream that has played its source to the end is kept open for a
// moment: the next source played within that time goes on the same stream,
// right behind the end of the last one. Opening a stream afresh makes some
// sound servers hold it back for a second or more, which would be dead air
// between two tracks.
class AudioOutputWorker : public QObject
{
    Q_OBJECT

public:
    // How much audio the sink holds and how often it is topped up. A larger
    // buffer rides out a late tick; commands are heard at the device's
    // latency all the same, where the sink lets queued audio be replaced.
    struct Timing
    {
        int sinkBufferMs = 300;
        int tickMs = 25;
        // An output that was never there is waited for too, never reported
        // as failed.
        bool waitsForOutput = false;
        // A new stream is filled with silence until it plays, and only then
        // fed from the source. A sound server may take a new stream's first
        // block and then hold the stream back for up to seconds (a null
        // output still playing out the long block it made while idle): the
        // source waits for that, rather than having given its first block
        // away and then waiting in the middle of its audio.
        bool primesNewStream = false;
        // The air's own worker: it counts how it fares (AirHealth).
        bool isAir = false;
        // The stream itself holds sinkBufferMs, topped up every tick, and
        // the server asks for requestMs at a time and runs the device that
        // far ahead of it (see PulseSink): a thread on the way that the
        // machine holds up for almost sinkBufferMs finds audio still
        // queued. Otherwise the sound server gives the device its share of
        // sinkBufferMs, which it takes in one go.
        bool streamKeepsTheBuffer = false;
        int requestMs = 0;
        // What the stream holds and has not played may be replaced: before
        // each take the source is told from which frame
        // (PcmSource::replaceableFrom), and a piece that starts before the
        // end of what was written goes in its place. A source that changes
        // course (a command) is then heard at the device's latency and a
        // margin, not behind all that the stream holds. Takes happen every
        // tick, even when the stream takes nothing new. As the piece is
        // written, the sink checks it against where the server reads then:
        // should the server have read too far into it meanwhile (the worker
        // held up on its way), the piece is refused and made again from
        // further on (PcmSource::pieceRefused).
        bool replacesQueuedAudio = false;
    };

    // The longest a stream may take to open before it is given up on.
    static constexpr int openTimeoutMs = 1500;

    // `reports` (null: none, the air's mixer learns what it needs through
    // heard()) gets what the worker played.
    AudioOutputWorker(PcmSource* source, std::shared_ptr<OutputReports> reports, QObject* parent = nullptr);
    AudioOutputWorker(PcmSource* source, const Timing& timing, QObject* parent = nullptr);
    ~AudioOutputWorker() override;

    // Software gain, safe from any thread; applied with a short ramp so a
    // fade step never clicks. Samples beyond full scale are clipped.
    void setGain(float gain) { m_gain.store(gain); }
    // On the worker's thread: the audio played from now on also goes to
    // `feed`, before the gain (null: no longer; the feed is let go of, for
    // whatever feeds it next to come after what this wrote).
    void setInternalMix(std::shared_ptr<InternalMixFeed> feed);

    // The thread the air runs on, for the whole run, at a raised priority
    // (see the source); an object living there, to run jobs on it.
    static QObject* airContext();

    // On the worker's thread: a tick now, besides those of the timer (the
    // source has news that should not wait for the next).
    void tickNow() { tick(); }

    // Tests: `hold` runs on a worker's thread between its choice of the
    // first frame a piece may replace and the write of a piece that
    // replaces queued audio, as a thread a busy machine holds up there
    // (null: nothing runs). Safe from any thread.
    using Hold = void (*)();
    static void holdBeforeReplacing(Hold hold) { s_beforeReplacing.store(hold); }

public slots:
    void setOutput(const QAudioDevice& device, const QAudioFormat& sinkFormat, const QAudioFormat& decodeFormat);
    void play(quint64 serial, qint64 positionMs);
    void pause();
    void halt(quint64 serial, qint64 positionMs);
    // Like halt, but what the sink already holds is played out first: a
    // fade that ended at silence is heard to its end, not cut by the
    // ~300 ms of audio still queued. Any later command drops what is left.
    void drain(quint64 serial);
    void flush(quint64 serial, qint64 positionMs);
    void shutdown();

signals:
    void outputFailed(const QString& text);
    // The output named `description` stopped playing / plays again (a worker
    // that waits for its output).
    void outputLost(const QString& description);
    void outputBack(const QString& description);

private:
    void tick();
    void playTick();
    void traceTick();
    QByteArray deviceToOpen() const;
    QString descriptionOf(const QByteArray& device) const;
    void ensureSink();
    void openSink();
    void dropSink();
    bool readStatus();
    bool sinkHasFailed();
    bool sinkIsReady() const;
    void onSinkReady();
    void loseSink();
    bool waitsForLostSink() const;
    QString failureText() const;
    bool retryWhileLost();
    void resetTo(quint64 serial, qint64 positionMs);
    void continueOnFinishedSink();
    void dropIdleSink();
    void makeRoom(qsizetype sinkBufferBytes);
    qint64 queuedFrames() const;
    void writeAudio(const float* samples, qint64 frames, qint64 startFrame);
    qint64 appendConverted(const float* samples, qint64 frames, PendingBytes& into);
    qint64 serverEndFrame() const;
    qint64 replaceableFrame() const;
    qint64 replaceableFrameFor(qsizetype heldBytes, qint64 marginFrames) const;
    qint64 requestFrames() const;
    qint64 replaceMarginFrames() const;
    qint64 writeMarginFrames() const;
    qint64 replaceAudio(const float* samples, qint64 frames, qint64 startFrame);
    void placeReplacement(PcmSource::Piece piece);
    bool takeFromSource(qint64 freeFrames);
    void writePending();
    void writeSilence(qint64 frames);
    bool primeUntilPlaying();
    qint64 heardFrame();
    void reportPosition(bool force);
    void handleEndOfStream();
    bool padUntilHeard();
    void finishDrain();
    void cancelDrain();
    bool outputIsDead();
    void noteHealth();

    PcmSource* m_source;
    std::shared_ptr<OutputReports> m_reports;
    Timing m_timing;
    QTimer* m_timer;
    std::unique_ptr<PulseSink> m_sink;
    QElapsedTimer m_sinkOpened;    // since the stream was asked for
    bool m_sinkWasReady = false;   // the stream became ready (it played)
    QAudioDevice m_device;
    QString m_defaultDescription;  // of the system's default output, as last known
    QString m_sinkDescription;
    // The chosen device was not there: the default output is opened until
    // a stream that played is lost or another device is chosen.
    bool m_useDefault = false;
    // Waiting for the output: since the last attempt to open one failed,
    // and the pause before the next; whether the loss was reported.
    QElapsedTimer m_sinceAttempt;
    int m_retryPauseMs = 0;
    bool m_lossReported = false;
    qsizetype m_writable = 0;  // what the stream took when last asked, less what was written since
    qint64 m_playedUs = 0;     // what the stream had played when last asked
    qint64 m_readBytes = 0;    // what the server had taken from the stream when last asked
    bool m_hadSink = false;
    QElapsedTimer m_sinkAlive;  // since the stream last asked for or played audio
    qint64 m_lastPlayedUs = 0;
    QAudioFormat m_sinkFormat;
    QAudioFormat m_decodeFormat;
    std::atomic<float> m_gain{1.0f};
    std::shared_ptr<InternalMixFeed> m_internalMix;
    float m_appliedGain = 1.0f;

    quint64 m_serial = 0;
    bool m_playing = false;
    bool m_paused = false;
    std::vector<float> m_taken;    // what the source gave, kept for every take
    PendingBytes m_pending;        // converted output the sink has not taken yet
    // A piece that replaces queued audio, converted; it becomes what is
    // pending once the sink has taken it, and leaves what was pending as it
    // was should the sink refuse it.
    PendingBytes m_replacement;
    qint64 m_writtenEndFrame = 0;  // source frame after the last one handed over
    qint64 m_sinkStartFrame = 0;   // source frame the current sink started with
    qint64 m_clockFrame = 0;       // the position as the wall clock runs
    QElapsedTimer m_clock;
    qint64 m_paddingFrames = 0;    // silence written after the end of the source
    bool m_endPadded = false;
    // The sink played its source to the end and holds nothing but the
    // silence written after it: the next source may go on it.
    bool m_sinkFinished = false;
    QTimer* m_idleSinkTimer;
    bool m_draining = false;  // playing out the sink after a stop, taking nothing new
    bool m_primed = false;  // the sink got a full buffer since it (re)started
    bool m_sinkPlays = false;  // the stream's clock has moved since it was opened
    QElapsedTimer m_endWait;
    qint64 m_endWaitMs = 0;
    QElapsedTimer m_starvedFor;
    bool m_stalledReported = false;
    qint64 m_lastReportedMs = -1;
    QElapsedTimer m_sinceReport;
    QElapsedTimer m_sinceTick;  // the air's: since the last tick while playing
    qint64 m_underflowsSeen = 0;  // the air's: of the stream's underflows, those counted
    AirTickTrace::Tick m_tickTrace;  // the air's: this tick so far, for its trace

    static std::atomic<Hold> s_beforeReplacing;
};
