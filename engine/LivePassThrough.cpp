#include "LivePassThrough.h"

#include "AudioThreadPriority.h"
#include "PulseSink.h"
#include "PulseSource.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

// How often waiting audio is handed to the output between captured chunks.
constexpr int feedIntervalMs = 10;

// A capture that broke while on is opened again after this pause.
constexpr int captureRetryMs = 1000;

// The most captured audio taken in one read: more waits for the next.
constexpr qint64 chunkUs = 100'000;

void mergePeaks(PeakLevels& into, const PeakLevels& more)
{
    if (!more.valid)
        return;
    into.left = into.valid ? std::max(into.left, more.left) : more.left;
    into.right = into.valid ? std::max(into.right, more.right) : more.right;
    into.valid = true;
}

}  // namespace

LivePassThrough::LivePassThrough(const QByteArray& inputId, const QAudioFormat& format)
    : m_inputId(inputId), m_format(format)
{
    m_clock.start();
    m_queue.reset(m_format, m_clock.elapsed());
    m_chunk.resize(size_t(std::max(m_format.bytesForDuration(chunkUs), m_format.bytesPerFrame())));
}

LivePassThrough::~LivePassThrough()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_quitting = true;
        }
        m_wakeUp.notify_all();
        m_thread.join();
    }
    // The streams go here, on the owner's thread, with no lock held: a
    // stream that goes takes the sound server client's lock, under which
    // that client's thread wakes this object.
    m_capture.reset();
    m_output.reset();
    m_newOutput.reset();
}

std::unique_ptr<PulseSource> LivePassThrough::makeCapture()
{
    return std::make_unique<PulseSource>(m_inputId, m_format, [this] { wake(); });
}

bool LivePassThrough::openCapture(int settleMs)
{
    if (!PulseSource::canCarry(m_format))
        return false;
    m_capture = makeCapture();
    m_captureWasReady = false;
    m_sinceCaptureFailed.invalidate();
    return m_capture->waitUntilSettled(settleMs) != PulseSource::State::Failed;
}

quint64 LivePassThrough::setOutput(std::unique_ptr<PulseSink> output)
{
    const quint64 serial = ++m_lastSerial;
    {
        std::lock_guard lock(m_mutex);
        m_newOutput.swap(output);
        m_newOutputSerial = serial;
        m_newOutputOpened.start();
        m_outputChanged = true;
    }
    m_wakeUp.notify_all();
    return serial;  // an output handed over before and not taken goes here, unlocked
}

void LivePassThrough::start()
{
    m_thread = std::thread([this] { run(); });
}

LivePassThrough::Report LivePassThrough::takeReport()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_report, Report{});
}

// From the sound server's client thread (the capture has audio or a new
// state) and the owner: never waits beyond a moment of bookkeeping.
void LivePassThrough::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_wakeUp.notify_all();
}

void LivePassThrough::run()
{
    pthread_setname_np(pthread_self(), "LiveInput");
    AudioThreadPriority::raiseCurrentThread();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wakeUp.waitFor(lock, std::chrono::milliseconds(feedIntervalMs), [this] { return m_woken || m_quitting; });
        if (m_quitting)
            return;
        m_woken = false;
        std::unique_ptr<PulseSink> replaced = takeNewOutput();
        lock.unlock();
        replaced.reset();  // outside the lock, like every call to a stream
        passOn();
        lock.lock();
        addToReport();
    }
}

// Under the lock: the output the owner handed over becomes the one played
// on; gives the one it replaces. Audio queued for that one is stale.
std::unique_ptr<PulseSink> LivePassThrough::takeNewOutput()
{
    if (!m_outputChanged)
        return {};
    m_outputChanged = false;
    m_output.swap(m_newOutput);
    m_outputSerial = m_newOutputSerial;
    m_outputOpened = m_newOutputOpened;
    m_queue.reset(m_format, m_clock.elapsed());
    return std::move(m_newOutput);
}

void LivePassThrough::addToReport()
{
    mergePeaks(m_report.levels, m_step.levels);
    m_report.captureNeverStarted |= m_step.captureNeverStarted;
    if (m_step.failedOutput != 0)
        m_report.failedOutput = m_step.failedOutput;
    m_step = Report{};
}

void LivePassThrough::passOn()
{
    checkCapture();
    readCapture();
    feedOutput();
}

// A capture that never became ready is a start that failed, for the owner
// to say; one that broke while on (its sound server went away) is opened
// again after a pause, and again while that fails.
void LivePassThrough::checkCapture()
{
    if (!m_capture)
        return;
    const PulseSource::State state = m_capture->state();
    if (state == PulseSource::State::Ready) {
        m_captureWasReady = true;
        return;
    }
    if (state != PulseSource::State::Failed)
        return;
    if (!m_captureWasReady) {
        m_step.captureNeverStarted = true;
        return;
    }
    if (!m_sinceCaptureFailed.isValid()) {
        m_sinceCaptureFailed.start();
        return;
    }
    if (m_sinceCaptureFailed.elapsed() >= captureRetryMs) {
        m_capture.reset();
        m_capture = makeCapture();
        m_sinceCaptureFailed.invalidate();
    }
}

void LivePassThrough::readCapture()
{
    if (!m_capture)
        return;
    for (;;) {
        const qsizetype bytes = m_capture->read(m_chunk.data(), qsizetype(m_chunk.size()));
        if (bytes <= 0)
            return;
        mergePeaks(m_step.levels, audioPeakLevels(m_chunk.data(), bytes, m_format));
        m_queue.append(QByteArrayView(m_chunk.data(), bytes));
        if (bytes < qsizetype(m_chunk.size()))
            return;
    }
}

// Hands the output what it has room for. An output that failed, or did not
// become ready in time, is let go and reported.
void LivePassThrough::feedOutput()
{
    if (!m_output)
        return;
    const PulseSink::Status status = m_output->status();
    if (status.state == PulseSink::State::Failed
        || (status.state == PulseSink::State::Connecting && m_outputOpened.elapsed() >= PulseSource::openTimeoutMs)) {
        m_output.reset();
        m_step.failedOutput = m_outputSerial;
        return;
    }
    if (status.state != PulseSink::State::Ready)
        return;
    const qint64 room = status.writable;
    const qint64 held = std::max<qint64>(m_output->bufferBytes() - room, 0);
    const QByteArrayView audio = m_queue.due(room, held, m_clock.elapsed());
    if (!audio.isEmpty())
        m_queue.consume(m_output->write(audio.data(), audio.size()));
}
