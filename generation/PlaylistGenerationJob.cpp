/*
 * Runs a generation as two worker stages joined by handlers on this object's thread. start() opens
 * the libraries and launches the reading; onPoolsRead() takes the pools, stores the settings and
 * launches the slot filling; onSlotsFilled() hands on the picks. An accepted run emits one outcome
 * signal and then goes through end(). Both stages share the run's cancel flag, and each handler
 * tests it before using a result.
 */
#include "PlaylistGenerationJob.h"

#include "GenerationRun.h"
#include "LibraryPoolReader.h"
#include "MusicLibrary.h"

#include <QtConcurrent>

#include <algorithm>

namespace {

bool everyPoolEmpty(const GeneratorPools& pools)
{
    for (const QList<PoolTrack>& pool : pools) {
        if (!pool.isEmpty())
            return false;
    }
    return true;
}

}  // namespace

QString PlaylistGenerationJob::messageTitle()
{
    return QStringLiteral("Playlist Generator");
}

QString PlaylistGenerationJob::emptyRotationMessage()
{
    return QStringLiteral("Add at least one library to the rotation.");
}

QString PlaylistGenerationJob::noPlayableTracksMessage()
{
    return QStringLiteral("The selected libraries contain no playable tracks.");
}

QString PlaylistGenerationJob::nothingGeneratedMessage()
{
    return QStringLiteral("Nothing was generated.");
}

PlaylistGenerationJob::PlaylistGenerationJob(QObject* parent)
    : QObject(parent),
      m_random(systemGeneratorRandom()),
      m_clock(systemGeneratorClock())
{
    // Connected before any future is set, so no finish is missed.
    connect(&m_poolsWatcher, &QFutureWatcher<QList<QList<PoolTrack>>>::finished, this, &PlaylistGenerationJob::onPoolsRead);
    connect(&m_slotsWatcher, &QFutureWatcher<QList<Track>>::finished, this, &PlaylistGenerationJob::onSlotsFilled);
}

PlaylistGenerationJob::~PlaylistGenerationJob()
{
    // The slot worker calls back through this object, so it must have ended before the members go;
    // the flag is raised first to shorten the wait.
    if (m_cancel)
        m_cancel->store(true);
    // A future whose result was taken counts as not running and is not waited on.
    if (m_poolsWatcher.isRunning())
        m_poolsWatcher.waitForFinished();
    if (m_slotsWatcher.isRunning())
        m_slotsWatcher.waitForFinished();
    // Catches pools that were read but whose finished signal had not been handled yet.
    discardPools();
}

void PlaylistGenerationJob::setRandomSource(GeneratorRandom random)
{
    m_random = random ? std::move(random) : systemGeneratorRandom();
}

void PlaylistGenerationJob::setClock(GeneratorClock clock)
{
    m_clock = clock ? std::move(clock) : systemGeneratorClock();
}

bool PlaylistGenerationJob::start(const GenerationRequest& request)
{
    if (m_running)
        return false;
    m_running = true;
    m_request = request;
    // A new flag for each run. The workers' lambdas hold the shared pointer, which keeps the raw
    // pointer given to the reader and the run valid while they work.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    if (request.rotation.isEmpty()) {
        fail(emptyRotationMessage());
        return true;
    }

    // Opening records a vanished library name again, on the program's own
    // connection; the workers then read over connections of their own, each
    // library at the time taken for it here.
    m_libraries.clear();
    for (const QString& name : request.rotation) {
        // A rotation of A, B, A gives two entries, so A is read once and its pool serves both
        // turns.
        if (std::any_of(m_libraries.cbegin(), m_libraries.cend(),
                        [&name](const LibraryMoment& library) { return library.name == name; }))
            continue;
        MusicLibrary library;
        library.open(name);
        m_libraries << LibraryMoment{name, m_clock()};
    }
    LibraryPoolReader reader(MusicLibrary::database().databaseName());
    reader.setCancelFlag(m_cancel.get());
    emit progress(0);
    // The libraries are read side by side.
    m_poolsUntaken = true;
    // The outer run() puts the blocking wait on a worker. blockingMapped() keeps the input order,
    // which takePools() needs to match pools to names.
    m_poolsWatcher.setFuture(QtConcurrent::run([reader, libraries = m_libraries, cancel = m_cancel] {
        return QtConcurrent::blockingMapped(libraries, [&reader](const LibraryMoment& library) {
            return reader.read(library.name, library.moment);
        });
    }));
    return true;
}

void PlaylistGenerationJob::cancel()
{
    // Only raises the flag; the signal follows when the running stage has ended and its handler
    // sees it.
    if (m_running && m_cancel)
        m_cancel->store(true);
}

void PlaylistGenerationJob::onPoolsRead()
{
    // Tested before anything else because a cancelled read leaves partial pools that look like
    // complete ones.
    if (m_cancel->load()) {
        discardPools();
        emit cancelled();
        end();
        return;
    }
    GeneratorPools pools = takePools();
    if (everyPoolEmpty(pools)) {
        fail(noPlayableTracksMessage());
        return;
    }
    m_request.settings.save();
    // Zero hours and zero minutes arrive as 0 ms and end here, after the settings were stored.
    if (m_request.targetMs < 1) {
        disposeOnWorker(std::move(pools));
        fail(nothingGeneratedMessage());
        return;
    }

    GenerationPlan plan{m_request.rotation, std::move(pools), m_request.targetMs, m_request.repeatCount,
                        m_request.settings};
    m_slotsWatcher.setFuture(
        QtConcurrent::run([this, plan = std::move(plan), random = m_random, cancel = m_cancel]() mutable {
            // The lambda is mutable so that the plan can be moved out of it instead of copied.
            GenerationRun run(std::move(plan), random);
            run.setCancelFlag(cancel.get());
            // Queued to the job's thread; dropped if the job is gone by then.
            run.setProgress([this](int percent) {
                QMetaObject::invokeMethod(this, [this, percent] { emit progress(percent); }, Qt::QueuedConnection);
            });
            return run.run();
        }));
}

GeneratorPools PlaylistGenerationJob::takePools()
{
    // Taken out of the future, so the pools live on only in the returned
    // value and are freed wherever that ends.
    m_poolsUntaken = false;
    const QList<QList<PoolTrack>> read = m_poolsWatcher.future().takeResult();
    GeneratorPools pools;
    // Pairs by position, so m_libraries must stay as start() left it; m_running keeps a second
    // start() from changing it. Inserting shares a list's data and copies no tracks.
    for (qsizetype i = 0; i < read.size() && i < m_libraries.size(); ++i)
        pools.insert(m_libraries.at(i).name, read.at(i));
    return pools;
}

void PlaylistGenerationJob::discardPools()
{
    // Does nothing once the pools are taken, since a result can be taken from a future only once.
    if (m_poolsUntaken && m_poolsWatcher.isFinished())
        disposeOnWorker(takePools());
}

void PlaylistGenerationJob::disposeOnWorker(GeneratorPools pools)
{
    // Freeing a station's worth of tracks takes long enough to be felt.
    QThreadPool::globalInstance()->start([doomed = std::move(pools)] {});
}

void PlaylistGenerationJob::onSlotsFilled()
{
    // A cancelled fill still returns the picks it made; they are dropped here.
    if (m_cancel->load()) {
        emit cancelled();
        end();
        return;
    }
    const QList<Track> tracks = m_slotsWatcher.result();
    if (tracks.isEmpty()) {
        fail(nothingGeneratedMessage());
        return;
    }
    // The job still counts as running during this signal, so a directly connected slot that calls
    // start() gets false.
    emit generated(tracks);
    end();
}

void PlaylistGenerationJob::fail(const QString& message)
{
    emit failed(message);
    end();
}

void PlaylistGenerationJob::end()
{
    // Cleared before the signal, so a slot on finished() can start the next run.
    m_running = false;
    emit finished();
}
