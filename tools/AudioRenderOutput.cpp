// AudioRender: rendering playlists and lists of cuts to one file.
#include "AudioRender.h"

#include "AudioFileWriter.h"
#include "RenderJob.h"
#include "RenderTarget.h"
#include "TrackParams.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

// Renders run while the program serves events, and one of those events may
// ask for another render; the program writes one render at a time.
bool renderRunning = false;

class RenderTurn
{
public:
    RenderTurn() : m_granted(!renderRunning) { renderRunning = true; }
    ~RenderTurn()
    {
        if (m_granted)
            renderRunning = false;
    }
    RenderTurn(const RenderTurn&) = delete;
    RenderTurn& operator=(const RenderTurn&) = delete;
    bool granted() const { return m_granted; }

private:
    bool m_granted;
};

// The worker runs at a lower scheduling priority than the rest of the
// program (and so do the ffmpeg it starts and the decoder's threads), so a
// long render on a small machine never takes the CPU from the playout.
constexpr int workerNiceness = 10;

void lowerThisThreadsPriority()
{
    ::setpriority(PRIO_PROCESS, id_t(::syscall(SYS_gettid)), workerNiceness);
}

// How often the waiting thread passes the worker's events on.
constexpr int eventPumpMs = 20;
// How long a stopped worker gets to notice before it is left to end alone.
int stoppedWorkerGraceMs = AudioRender::stoppedWorkerWaitMs;

struct JobResult
{
    RenderJob::Outcome outcome = RenderJob::Outcome::Failed;
    QString error;
};

// Runs the job on a worker thread while the calling (GUI) thread waits in a
// local event loop, so timers, sockets, playback and the operator go on
// being served; the job's events are handed to `tell` on the calling
// thread, in order. A worker that makes no progress for stallLimitMs (a
// read that hangs), or that is still at work when the event loop is left
// (the program closes), is asked to stop and, if it does not end soon, left
// to end alone: it owns everything it touches, and its write is called off
// at once (RenderJob::abandon), as the program may end before the worker
// does.
JobResult runOnWorker(const std::shared_ptr<RenderJob>& job, const std::function<void(const RenderJob::Event&)>& tell,
                      int stallLimitMs)
{
    auto control = std::make_shared<RenderControl>();
    std::unique_ptr<QThread> worker(QThread::create([job, control] {
        lowerThisThreadsPriority();
        job->run(*control);
    }));

    QEventLoop loop;
    QTimer pump;
    pump.setInterval(eventPumpMs);
    const auto passOnEvents = [&] {
        for (const RenderJob::Event& event : job->takeEvents())
            tell(event);
    };
    quint64 lastBeat = 0;
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    bool stalled = false;
    QObject::connect(&pump, &QTimer::timeout, &loop, [&] {
        passOnEvents();
        const quint64 beat = control->heartbeat.load();
        if (beat != lastBeat) {
            lastBeat = beat;
            sinceBeat.restart();
        } else if (sinceBeat.elapsed() > stallLimitMs) {
            stalled = true;
            loop.quit();
        }
    });
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    pump.start();
    worker->start();
    loop.exec();
    pump.stop();

    if (worker->isFinished()) {
        worker->wait();
        passOnEvents();
        return {job->outcome(), job->errorText()};
    }
    control->abort = true;
    if (!worker->wait(QDeadlineTimer(stoppedWorkerGraceMs))) {
        job->abandon();
        QThread* leftBehind = worker.release();
        QObject::connect(leftBehind, &QThread::finished, leftBehind, &QObject::deleteLater);
        if (leftBehind->isFinished())
            leftBehind->deleteLater();
    }
    if (stalled)
        return {RenderJob::Outcome::Failed,
                QStringLiteral("stopped: no progress for %1 s (a file could not be read)").arg(stallLimitMs / 1000)};
    return {RenderJob::Outcome::Interrupted, QStringLiteral("stopped before the end (the program is closing)")};
}

int percentOf(qsizetype done, qsizetype total)
{
    return int(double(done) * 100.0 / double(std::max<qsizetype>(total, 1)));
}

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

bool AudioRender::isRendering()
{
    return renderRunning;
}

void AudioRender::setStoppedWorkerWaitMs(int waitMs)
{
    stoppedWorkerGraceMs = waitMs;
}

bool AudioRender::renderPlaylist(const QList<Track>& tracks, const QString& outPath, int crossfadeMs,
                                 int bitrateKbps)
{
    if (tracks.isEmpty())
        return false;
    const RenderTurn turn;
    if (!turn.granted()) {
        emit logMessage(QStringLiteral("Render: another render is still running; try again when it has finished"));
        return false;
    }
    // The file checked here is the one written: the job writes at this entry.
    RenderTarget target = RenderTarget::check(outPath);
    if (!target.problem().isEmpty()) {
        emit logMessage(QStringLiteral("Render: refused %1: %2").arg(outPath, target.problem()));
        return false;
    }

    // The levels are read here, on the thread that owns the library.
    QList<RenderJob::Item> items;
    QList<int> percents;
    for (const Track& track : tracks) {
        if (track.isCommand || track.isStream)
            continue;
        percents << percentOf(items.size(), tracks.size());
        items << RenderJob::Item{track.filePath, track.displayText(), TrackParams::load(track.filePath).level, 0, 0};
    }
    if (items.isEmpty()) {
        emit logMessage(QStringLiteral("Render: nothing to write"));
        return false;
    }

    auto job = std::make_shared<RenderJob>(RenderJob::Kind::Rows, items, target.takeEntry(), outPath, crossfadeMs,
                                           bitrateKbps);
    const JobResult result = runOnWorker(job, [&](const RenderJob::Event& event) {
        switch (event.type) {
        case RenderJob::Event::Type::InputBegins:
            emit progress(percents.at(event.index), QStringLiteral("Decoding ") + items.at(event.index).label);
            break;
        case RenderJob::Event::Type::Log:
            emit logMessage(event.text);
            break;
        case RenderJob::Event::Type::Writing:
            emit progress(95, QStringLiteral("Writing ") + fileNameOf(outPath));
            break;
        }
    }, decodeTimeoutMs);

    switch (result.outcome) {
    case RenderJob::Outcome::Written:
        emit progress(100, QStringLiteral("Done"));
        emit logMessage(QStringLiteral("Render: wrote %1 (%2 tracks)").arg(fileNameOf(outPath)).arg(items.size()));
        return true;
    case RenderJob::Outcome::NothingToWrite:
        emit logMessage(QStringLiteral("Render: nothing to write"));
        return false;
    case RenderJob::Outcome::Failed:
    case RenderJob::Outcome::Interrupted:
        emit logMessage(QStringLiteral("Render: ") + result.error);
        return false;
    }
    return false;
}

bool AudioRender::renderSegments(const QList<RenderSegment>& segments, const QString& outPath, int crossfadeMs,
                                 int bitrateKbps)
{
    if (segments.isEmpty())
        return false;
    const RenderTurn turn;
    if (!turn.granted()) {
        emit logMessage(QStringLiteral("Teaser: another render is still running; try again when it has finished"));
        return false;
    }
    RenderTarget target = RenderTarget::check(outPath);
    if (!target.problem().isEmpty()) {
        emit logMessage(QStringLiteral("Teaser: refused %1: %2").arg(outPath, target.problem()));
        return false;
    }

    QList<RenderJob::Item> items;
    for (const RenderSegment& segment : segments)
        items << RenderJob::Item{segment.path, fileNameOf(segment.path), 1.0, segment.startMs, segment.lengthMs};

    auto job = std::make_shared<RenderJob>(RenderJob::Kind::Cuts, items, target.takeEntry(), outPath, crossfadeMs,
                                           bitrateKbps);
    const JobResult result = runOnWorker(job, [&](const RenderJob::Event& event) {
        if (event.type == RenderJob::Event::Type::InputBegins)
            emit progress(percentOf(event.index, segments.size()), QStringLiteral("Decoding ") + items.at(event.index).label);
        else if (event.type == RenderJob::Event::Type::Log)
            emit logMessage(event.text);
    }, decodeTimeoutMs);

    if (result.outcome == RenderJob::Outcome::NothingToWrite) {
        emit logMessage(QStringLiteral("Teaser: nothing to assemble"));
        return false;
    }
    const bool written = result.outcome == RenderJob::Outcome::Written;
    if (written)
        emit logMessage(QStringLiteral("Teaser: wrote %1 (%2 elements)").arg(fileNameOf(outPath)).arg(segments.size()));
    else
        emit logMessage(QStringLiteral("Teaser: ") + result.error);
    emit progress(100, QStringLiteral("Done"));
    return written;
}

bool AudioRender::writeAudioFile(const SampleBuffer& samples, int sampleRate, int channels, const QString& path,
                                 int bitrateKbps, QString* errorText)
{
    return AudioFileWriter::write(samples, sampleRate, channels, path, bitrateKbps, errorText);
}
