#pragma once

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <vector>

class PcmSource;
class QAudioSink;
class QIODevice;
class QTimer;

// Feeds one QAudioSink from a PcmSource (a decoder, or the air mixer of the
// engine's decks). It lives on a thread of its own
// with its own event loop, so the sound keeps going while the GUI thread is
// busy. Every slot is called queued from the player in the GUI thread; the
// signals go back to it queued, each tagged with the serial it belongs to.
// It plays on the chosen device while the system has it, else on the
// default output; a sink that fails while playing is replaced, and only an
// output that cannot be opened again is reported (outputFailed). A worker
// that waits for its output (Timing::waitsForOutput) never gives up: it
// reports the loss (outputLost), holds its source where it was, tries to
// open a sink again with growing pauses for as long as it takes (a sound
// server that restarts is back only after the multimedia layer's own
// reconnect delay), and reports when it plays again (outputBack).
//
// The thread that runs the worker never waits for good on the sound
// system: a sink is opened on a helper thread, waited for a bounded time
// and given up on when it does not open by then (a stream that fails while
// it opens is never ready in Qt 6.4), and nothing is written to a sink whose
// stream has failed (Qt 6.4 keeps the sound server's lock after a failed
// write, which stops its client for good).
//
// A sink that has played its source to the end is kept open for a moment:
// the next source played within that time goes on the same sink, right
// behind the end of the last one. Opening a sink afresh makes some sound
// servers hold the new stream back for a second or more, which would be dead
// air between two tracks.
class AudioOutputWorker : public QObject
{
    Q_OBJECT

public:
    // How much audio the sink holds and how often it is topped up. A larger
    // buffer rides out a late tick; a smaller one makes pause, stop and a
    // fade's start heard sooner.
    struct Timing
    {
        int sinkBufferMs = 300;
        int tickMs = 25;
        // A lost output is waited for, never reported as failed.
        bool waitsForOutput = false;
    };

    // The longest a sink may take to open before it is given up on.
    static constexpr int openTimeoutMs = 1500;

    AudioOutputWorker(PcmSource* source, QObject* parent = nullptr);
    AudioOutputWorker(PcmSource* source, const Timing& timing, QObject* parent = nullptr);
    ~AudioOutputWorker() override;

    // Software gain, safe from any thread; applied with a short ramp so a
    // fade step never clicks. Samples beyond full scale are clipped.
    void setGain(float gain) { m_gain.store(gain); }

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
    void bufferPlayed(quint64 serial, const QAudioBuffer& buffer);
    void positionReached(quint64 serial, qint64 ms);
    void ended(quint64 serial);
    void stalled(quint64 serial, bool stalled);
    void outputFailed(const QString& text);
    // The output named `description` stopped playing / plays again (a worker
    // that waits for its output).
    void outputLost(const QString& description);
    void outputBack(const QString& description);

private:
    void tick();
    QAudioDevice deviceToOpen() const;
    bool ensureSink();
    bool openSink();
    QAudioSink* detachSink();
    void dropSink();
    static void setAside(QAudioSink* sink);
    void loseSink();
    bool reopenAfterLoss();
    bool retryWhileLost();
    bool sinkHasFailed();
    static void claimSoundSystem();
public:
    // The thread that holds the sound system's client for output streams for
    // the whole run (see the source); the air runs on it, at a raised
    // priority. An object living there, to run jobs on it.
    static QObject* soundSystem();
private:
    void resetTo(quint64 serial, qint64 positionMs);
    void continueOnFinishedSink();
    void dropIdleSink();
    qint64 queuedFrames() const;
    void writeAudio(const QByteArray& samples, qint64 startFrame);
    void writePending();
    void writeSilence(qint64 frames);
    qint64 heardFrame();
    void reportPosition(bool force);
    void handleEndOfStream();
    bool padUntilHeard();
    void finishDrain();
    void cancelDrain();
    bool outputIsDead();

    PcmSource* m_source;
    Timing m_timing;
    QTimer* m_timer;
    QAudioSink* m_sink = nullptr;
    QAudioDevice m_sinkDevice;  // what m_sink was opened on
    // The last sink, stopped, for the next source (see setAside).
    QAudioSink* m_spareSink = nullptr;
    QAudioDevice m_spareDevice;
    QIODevice* m_io = nullptr;
    QAudioDevice m_device;
    QString m_sinkDescription;
    bool m_sinkLost = false;       // the sink reported that its device failed
    QElapsedTimer m_lostFor;       // since the sink failed, while a new one is sought
    QElapsedTimer m_lastReopen;    // since a sink was last opened again after a failure
    QString m_lostDescription;
    // Waiting for the output: since the last attempt to open one, and the
    // pause before the next; whether the loss was reported.
    QElapsedTimer m_sinceAttempt;
    int m_retryPauseMs = 0;
    bool m_lossReported = false;
    qsizetype m_writable = 0;  // what the sink took when last asked, less what was written since
    bool m_hadSink = false;
    QElapsedTimer m_sinkAlive;  // since the sink last asked for or played audio
    qint64 m_lastProcessedUs = 0;
    QAudioFormat m_sinkFormat;
    QAudioFormat m_decodeFormat;
    std::atomic<float> m_gain{1.0f};
    float m_appliedGain = 1.0f;

    quint64 m_serial = 0;
    bool m_playing = false;
    QByteArray m_pending;          // converted output the sink has not taken yet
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
    QElapsedTimer m_endWait;
    qint64 m_endWaitMs = 0;
    QElapsedTimer m_starvedFor;
    bool m_stalledReported = false;
    qint64 m_lastReportedMs = -1;
    QElapsedTimer m_sinceReport;
};
