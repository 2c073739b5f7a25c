/*
 * Runs the decoding loop on a worker thread while the caller's event loop keeps turning, and gives
 * up on it when time runs out. Both decode() calls wrap decodeHere() in a job for
 * runInBackground(), which reports how the wait ended; only a finished job's result is read.
 * Samples either pile up in the result or, when a Sink is given, go to it chunk by chunk. The
 * abort flag and the result are held by shared pointers, because the worker can outlive the call.
 */
#include "WholeFileDecoder.h"

#include "AudioDecoder.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <memory>
#include <utility>

namespace {

// How long a stopped worker gets to notice before it is left to end alone.
constexpr unsigned long decoderStopWaitMs = 5000;

// Bytes short of a whole float at the end are dropped.
void appendFloats(SampleBuffer& samples, const QByteArray& bytes)
{
    const qsizetype count = bytes.size() / qsizetype(sizeof(float));
    if (count <= 0)
        return;
    const qsizetype oldSize = samples.size();
    samples.resize(oldSize + count);
    std::memcpy(samples.data() + oldSize, bytes.constData(), size_t(count) * sizeof(float));
}

}  // namespace

WholeFileDecoder::Result WholeFileDecoder::decodeHere(const QString& path, const std::atomic_bool& abort,
                                                      const Sink* sink)
{
    // The outcome starts as Failed, so the early returns for errors set only the text.
    Result result;
    // Only plain files: opening a named pipe or a device could block
    // beyond any time limit.
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile()) {
        result.error = QStringLiteral("Not a file: ") + path;
        return result;
    }
    AudioDecoder decoder(0, 0);  // the file's own rate and layout
    if (!decoder.open(QUrl::fromLocalFile(file.absoluteFilePath()), &abort)) {
        result.error = decoder.errorString();
        return result;
    }

    // The format is settled by the first decoded audio (some codecs only
    // know their real rate then), so it is read once that has come.
    bool started = false;
    int rate = 0;
    int channels = 0;
    QByteArray chunk;
    qint64 startFrame = 0;
    qint64 framesDecoded = 0;
    for (;;) {
        // The flag is looked at between chunks, so a stop takes effect at the latest once the
        // current decode() returns.
        if (abort.load()) {
            result.outcome = Outcome::Interrupted;
            return result;
        }
        chunk.clear();
        const AudioDecoder::Status status = decoder.decode(chunk, startFrame);
        if (status == AudioDecoder::Status::EndOfStream)
            break;
        if (status == AudioDecoder::Status::Error) {
            result.error = decoder.errorString();
            return result;
        }
        if (!started) {
            started = true;
            rate = decoder.outputRate();
            channels = decoder.outputChannels();
            // Room for the whole file at once when its length is known, so
            // the list does not grow step by step.
            const qint64 expectedFrames =
                decoder.durationMs() > 0 && rate > 0 ? (decoder.durationMs() + 1000) * rate / 1000 : 0;
            if (sink && sink->opened)
                sink->opened(rate, channels, expectedFrames);
            else if (!sink && expectedFrames > 0 && channels > 0)
                result.samples.reserve(expectedFrames * channels);
        }
        if (!sink) {
            appendFloats(result.samples, chunk);
            continue;
        }
        // A frame is one float per channel: 4096 bytes of stereo are 512 frames.
        const qint64 frames = channels > 0 ? chunk.size() / qint64(sizeof(float)) / channels : 0;
        if (frames > 0 && sink->chunk)
            sink->chunk(reinterpret_cast<const float*>(chunk.constData()), frames);
        framesDecoded += frames;
    }
    if (!sink)
        framesDecoded = channels > 0 ? result.samples.size() / channels : 0;
    const bool gotAudio = rate > 0 && channels > 0 && framesDecoded > 0;
    result.outcome = gotAudio ? Outcome::Decoded : Outcome::NoAudio;
    // Returns before sink->finished(), so a sink hears of the end only when audio came.
    if (!gotAudio) {
        result.samples = SampleBuffer();
        return result;
    }
    result.sampleRate = rate;
    result.channels = channels;
    result.framesDecoded = framesDecoded;
    if (sink && sink->finished)
        sink->finished();
    return result;
}

WholeFileDecoder::Wait WholeFileDecoder::runInBackground(std::function<void(const std::atomic_bool&)> job,
                                                         int timeoutMs)
{
    // Shared with the worker, which may outlive this call.
    auto abort = std::make_shared<std::atomic_bool>(false);
    std::unique_ptr<QThread> worker(QThread::create([abort, job = std::move(job)] { job(*abort); }));

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
    // Connected before start(). The signal comes from the worker's thread and is queued for this
    // one, so a job that ends before exec() still ends the loop.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    if (timeoutMs > 0)
        limit.start(timeoutMs);
    worker->start();
    loop.exec();
    limit.stop();

    // Asked before the timeout flag, so a job that finished just as the limit ran out still counts
    // as finished.
    if (worker->isFinished()) {
        worker->wait();
        return Wait::Finished;
    }
    *abort = true;
    // This wait serves no events, so it can hold the caller up for as much as 5000 ms more.
    if (!worker->wait(decoderStopWaitMs)) {
        // The worker ends on its own once its read returns.
        QThread* leftBehind = worker.release();
        // The object was released because destroying a QThread that still runs ends the program.
        // The check after the connection catches a thread that finished just before it was made,
        // whose signal would be missed.
        QObject::connect(leftBehind, &QThread::finished, leftBehind, &QObject::deleteLater);
        if (leftBehind->isFinished())
            leftBehind->deleteLater();
    }
    return timedOut ? Wait::TimedOut : Wait::Interrupted;
}

WholeFileDecoder::Result WholeFileDecoder::decode(const QString& path, int timeoutMs)
{
    auto result = std::make_shared<Result>();
    const Wait wait = runInBackground([result, path](const std::atomic_bool& abort) {
        *result = decodeHere(path, abort);
    }, timeoutMs);
    // A stopped worker may still be writing to the shared result, so a fresh one is returned
    // instead.
    if (wait != Wait::Finished) {
        Result stopped;
        stopped.outcome = wait == Wait::TimedOut ? Outcome::TimedOut : Outcome::Interrupted;
        return stopped;
    }
    return std::move(*result);
}

WholeFileDecoder::Result WholeFileDecoder::decode(const QString& path, int timeoutMs, const Sink& sink)
{
    auto result = std::make_shared<Result>();
    // The job holds its own copy of the sink. The callbacks run on the worker's thread and may
    // still run after a timeout has been returned, so what they refer to must live that long.
    const Wait wait = runInBackground([result, path, sink](const std::atomic_bool& abort) {
        *result = decodeHere(path, abort, &sink);
    }, timeoutMs);
    if (wait != Wait::Finished) {
        Result stopped;
        stopped.outcome = wait == Wait::TimedOut ? Outcome::TimedOut : Outcome::Interrupted;
        return stopped;
    }
    return std::move(*result);
}
