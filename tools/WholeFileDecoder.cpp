#include "WholeFileDecoder.h"

#include "AudioDecoder.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Shared by the waiting thread and the worker, so a worker stuck in a read
// that ignores the abort request can be left behind safely.
struct DecodeState
{
    std::atomic_bool abort = false;
    WholeFileDecoder::Result result;
};

// How long a stopped worker gets to notice before it is left to end alone.
constexpr unsigned long stopWaitMs = 5000;

void appendFloats(SampleBuffer& samples, const QByteArray& bytes)
{
    const qsizetype count = bytes.size() / qsizetype(sizeof(float));
    if (count <= 0)
        return;
    const qsizetype oldSize = samples.size();
    samples.resize(oldSize + count);
    std::memcpy(samples.data() + oldSize, bytes.constData(), size_t(count) * sizeof(float));
}

// Runs on the worker thread; touches nothing but its own result until the
// thread has ended.
void decodeInto(const QString& path, const std::atomic_bool& abort, WholeFileDecoder::Result& result)
{
    using Outcome = WholeFileDecoder::Outcome;
    // Only plain files: opening a named pipe or a device could block
    // beyond any time limit.
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile()) {
        result.outcome = Outcome::Failed;
        result.error = QStringLiteral("Not a file: ") + path;
        return;
    }
    AudioDecoder decoder(0, 0);  // the file's own rate and layout
    if (!decoder.open(QUrl::fromLocalFile(file.absoluteFilePath()), &abort)) {
        result.outcome = Outcome::Failed;
        result.error = decoder.errorString();
        return;
    }
    // Room for the whole file at once when its length is known, so the list
    // does not grow step by step.
    if (decoder.durationMs() > 0 && decoder.outputRate() > 0 && decoder.outputChannels() > 0)
        result.samples.reserve((decoder.durationMs() + 1000) * decoder.outputRate() / 1000 * decoder.outputChannels());
    QByteArray chunk;
    qint64 startFrame = 0;
    for (;;) {
        if (abort.load()) {
            result.outcome = Outcome::Interrupted;
            return;
        }
        chunk.clear();
        const AudioDecoder::Status status = decoder.decode(chunk, startFrame);
        if (status == AudioDecoder::Status::EndOfStream)
            break;
        if (status == AudioDecoder::Status::Error) {
            result.outcome = Outcome::Failed;
            result.error = decoder.errorString();
            return;
        }
        appendFloats(result.samples, chunk);
    }
    result.sampleRate = decoder.outputRate();
    result.channels = decoder.outputChannels();
    const bool gotAudio = result.sampleRate > 0 && result.channels > 0 && !result.samples.isEmpty();
    result.outcome = gotAudio ? Outcome::Decoded : Outcome::NoAudio;
}

}  // namespace

WholeFileDecoder::Result WholeFileDecoder::decode(const QString& path, int timeoutMs)
{
    auto state = std::make_shared<DecodeState>();
    std::unique_ptr<QThread> worker(QThread::create([state, path] { decodeInto(path, state->abort, state->result); }));

    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    bool timedOut = false;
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

    if (!worker->isFinished()) {
        state->abort = true;
        if (!worker->wait(stopWaitMs)) {
            // The worker ends on its own once its read returns.
            QThread* leftBehind = worker.release();
            QObject::connect(leftBehind, &QThread::finished, leftBehind, &QObject::deleteLater);
            if (leftBehind->isFinished())
                leftBehind->deleteLater();
        }
        Result stopped;
        stopped.outcome = timedOut ? Outcome::TimedOut : Outcome::Interrupted;
        return stopped;
    }
    worker->wait();
    Result result = std::move(state->result);
    if (result.outcome != Outcome::Decoded) {
        result.samples = SampleBuffer();
        result.sampleRate = 0;
        result.channels = 0;
    }
    return result;
}
