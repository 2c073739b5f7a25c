#pragma once

#include "GenerationPlan.h"
#include "Track.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

// One playlist generation for the generator window. It checks the request,
// reads the pools and fills the slots on worker threads, and reports the
// outcome by signal: the tracks to hand on, or the message for the window's
// information box. The GUI thread only starts the stages and stores the
// settings, so scheduled events, remote requests, the DTMF and silence feeds
// and the encoders go on while a run lasts.
//
// The rule a reader must know: the generator settings are stored once a
// pool holds a playable track, before any slot is filled, and nothing else
// is written (opening a library name that has vanished records it again, as
// every opening does).
class PlaylistGenerationJob : public QObject
{
    Q_OBJECT

public:
    // The window's information box: its title and the three messages.
    static QString messageTitle();
    static QString emptyRotationMessage();
    static QString noPlayableTracksMessage();
    static QString nothingGeneratedMessage();

    explicit PlaylistGenerationJob(QObject* parent = nullptr);
    // Cancels a run and waits for its worker, which stops at its next row or slot.
    ~PlaylistGenerationJob() override;

    // Seams for tests. The random source is called on the worker that fills
    // the slots; the clock on this object's thread, once per library, when
    // a run starts.
    void setRandomSource(GeneratorRandom random);
    void setClock(GeneratorClock clock);

    bool isRunning() const { return m_running; }

    // Starts a run; false (and nothing else) while one is running. An empty
    // rotation fails before start() returns.
    bool start(const GenerationRequest& request);

    // Ends the running stage early; the run then reports cancelled().
    void cancel();

signals:
    // The picks in playing order; never empty.
    void generated(const QList<Track>& tracks);
    // One of the three messages; the settings are stored for the third.
    void failed(const QString& message);
    void cancelled();
    // 0..100: how much of the target the picks so far fill.
    void progress(int percent);
    // After generated, failed or cancelled.
    void finished();

private:
    void onPoolsRead();
    GeneratorPools takePools();
    void discardPools();
    static void disposeOnWorker(GeneratorPools pools);
    void onSlotsFilled();
    void fail(const QString& message);
    void end();

    // A distinct library of the rotation and the time its pool is judged at.
    struct LibraryMoment
    {
        QString name;
        QDateTime moment;
    };

    GeneratorRandom m_random;
    GeneratorClock m_clock;
    GenerationRequest m_request;
    QList<LibraryMoment> m_libraries;
    bool m_running = false;
    std::shared_ptr<std::atomic_bool> m_cancel;
    QFutureWatcher<QList<QList<PoolTrack>>> m_poolsWatcher;  // one pool per distinct library
    bool m_poolsUntaken = false;  // the pools future holds a result not taken yet
    QFutureWatcher<QList<Track>> m_slotsWatcher;
};
