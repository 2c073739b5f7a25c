#include "AudioOutputWorker.h"

#include "PcmSource.h"

#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Position reports while playing, at most this far apart.
constexpr int positionReportMs = 100;
// A stream that delivers nothing for this long is reported as stalled.
constexpr int stallMs = 500;
// A sink that neither asks for audio nor plays any for this long has lost
// its device (some sound servers only warn when a stream is killed).
constexpr int deadOutputMs = 5000;
// After losing its sink the output looks this long for a device to open
// again (the system's device list follows a removal with a short delay).
constexpr int lostOutputGraceMs = 1500;
// A device that loses one sink after another is given up on: one reopening
// at most in this time.
constexpr int reopenIntervalMs = 10000;
// A sink that finished its source waits this long for the next one (the
// next track of a playlist comes within milliseconds; a stopped playlist
// should not hold an output stream open).
constexpr int finishedSinkKeptMs = 3000;
// A worker that waits for its output tries to open one again after these
// pauses, doubling from the first to the last. A try costs next to
// nothing while the sound system has no connection (it is refused before
// any stream is made), so the output is back within half a second of the
// sound system.
constexpr int firstRetryMs = 200;
constexpr int longestRetryMs = 500;

inline float clipped(float sample)
{
    return std::clamp(sample, -1.0f, 1.0f);
}

inline qint16 toInt16(float sample)
{
    return qint16(std::lround(clipped(sample) * 32767.0f));
}

qint64 framesToMs(qint64 frames, int rate)
{
    return rate > 0 ? frames * 1000 / rate : 0;
}

}  // namespace

// Qt 6.4 makes the sound system's client for output streams on the thread
// that starts the first one. That client lets go of a failed connection
// and makes a new one (a sound server that restarted) only through that
// thread's event loop, and nothing guards its connection while it is used
// meanwhile from another thread. So one thread holds it for the whole run:
// the client is made there, and the air's output runs there too, so that
// what the air does with its sinks never meets the client letting go.
QObject* AudioOutputWorker::soundSystem()
{
    static QObject* const context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("AudioAir"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start(QThread::TimeCriticalPriority);
        return object;
    }();
    return context;
}

namespace {

// One job of the sound system's thread, waited for a bounded time.
struct SoundSystemJob
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    QIODevice* io = nullptr;

    // From the waiting thread: true when the job finished in time; else it
    // is abandoned.
    bool waitFor(int ms)
    {
        std::unique_lock lock(mutex);
        if (done.wait_for(lock, std::chrono::milliseconds(ms), [this] { return finished; }))
            return true;
        abandoned = true;
        done.notify_all();
        return false;
    }
    void finish(QIODevice* started = nullptr)
    {
        std::lock_guard lock(mutex);
        io = started;
        finished = true;
        done.notify_all();
    }
};

// Starts `sink` (made with a holder object of its own as parent, which the
// platform's sink shares) on a helper thread and waits for it at most
// AudioOutputWorker::openTimeoutMs. The sink comes back to the calling
// thread with its device, or null. A sink that does not start in time is
// left to the helper for good, and with it the helper when it never ends:
// the caller goes on without it. The sound system's thread, waiting here,
// cannot let go of its client's connection meanwhile.
QIODevice* startBounded(QAudioSink* sink)
{
    QObject* holder = sink->parent();
    QThread* caller = QThread::currentThread();
    auto job = std::make_shared<SoundSystemJob>();
    QThread* helper = QThread::create([job, sink, holder, caller] {
        QIODevice* io = sink->start();
        {
            std::lock_guard lock(job->mutex);
            if (!job->abandoned)
                holder->moveToThread(caller);
            else if (io)
                sink->stop();  // opened after all, too late: its stream goes
        }
        job->finish(io);
    });
    helper->setObjectName(QStringLiteral("AudioSinkStart"));
    QObject::connect(helper, &QThread::finished, helper, &QObject::deleteLater);
    holder->moveToThread(helper);
    helper->start();
    if (!job->waitFor(AudioOutputWorker::openTimeoutMs)) {
        qWarning("AudioOutputWorker: an audio output did not open in time; it is given up on");
        return nullptr;
    }
    // The sink's timers follow it to this thread by a queued call: made now,
    // so that stopping it soon after finds them here.
    for (QObject* object : holder->children())
        QCoreApplication::sendPostedEvents(object, QEvent::MetaCall);
    return job->io;
}

}  // namespace

void AudioOutputWorker::claimSoundSystem()
{
    static std::atomic_bool claimed{false};
    if (claimed.load())
        return;
    // Without an output nothing is made; a later call claims it.
    if (QMediaDevices::audioOutputs().isEmpty())
        return;
    if (claimed.exchange(true))
        return;
    // Starting a sink makes the client; one of no format is refused before
    // any stream is made.
    const auto probe = [] {
        QAudioSink sink{QAudioDevice(), QAudioFormat()};
        sink.start();
        sink.stop();
    };
    if (soundSystem()->thread() == QThread::currentThread()) {
        probe();
        return;
    }
    auto job = std::make_shared<SoundSystemJob>();
    QMetaObject::invokeMethod(
        soundSystem(),
        [job, probe] {
            probe();
            job->finish();
        },
        Qt::QueuedConnection);
    job->waitFor(openTimeoutMs);
}

AudioOutputWorker::AudioOutputWorker(PcmSource* source, QObject* parent)
    : AudioOutputWorker(source, Timing(), parent)
{
}

AudioOutputWorker::AudioOutputWorker(PcmSource* source, const Timing& timing, QObject* parent)
    : QObject(parent),
      m_source(source),
      m_timing(timing),
      m_timer(new QTimer(this)),
      m_idleSinkTimer(new QTimer(this))
{
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(m_timing.tickMs);
    connect(m_timer, &QTimer::timeout, this, &AudioOutputWorker::tick);
    m_idleSinkTimer->setSingleShot(true);
    m_idleSinkTimer->setInterval(finishedSinkKeptMs);
    connect(m_idleSinkTimer, &QTimer::timeout, this, &AudioOutputWorker::dropIdleSink);
}

AudioOutputWorker::~AudioOutputWorker()
{
    setAside(detachSink());
    setAside(std::exchange(m_spareSink, nullptr));
}

// Qt 6.4's PulseAudio sink answers a buffer that runs dry (the end of a
// track, a stall) by asking the server to drain the stream, with the sink as
// the reply's receiver, and stopping the sink does not cancel that request:
// a sink deleted before the reply comes is written to from the sound
// server's thread, and deleting one at any moment races with that. So no
// sink is ever deleted: a worker starts its own again for the next source,
// and one it cannot use any more (another device or format, a device that
// failed, the worker gone) is stopped and kept aside for the rest of the
// run. That happens rarely and costs a few kilobytes each time.
void AudioOutputWorker::setAside(QAudioSink* sink)
{
    if (!sink)
        return;
    sink->disconnect();
    sink->stop();
    static std::mutex keptMutex;
    static std::vector<QAudioSink*> kept;
    std::lock_guard lock(keptMutex);
    kept.push_back(sink);
}

void AudioOutputWorker::setOutput(const QAudioDevice& device, const QAudioFormat& sinkFormat,
                                  const QAudioFormat& decodeFormat)
{
    cancelDrain();
    const bool changed = device != m_device || sinkFormat != m_sinkFormat;
    m_device = device;
    m_sinkFormat = sinkFormat;
    m_decodeFormat = decodeFormat;
    if (changed && m_sink) {
        setAside(detachSink());
        if (m_playing)
            ensureSink();
    }
}

// The chosen device while the system has it, else the system default
// output (the chosen card was unplugged, its sound server dropped it).
QAudioDevice AudioOutputWorker::deviceToOpen() const
{
    if (!m_device.isNull() && QMediaDevices::audioOutputs().contains(m_device))
        return m_device;
    return QMediaDevices::defaultAudioOutput();
}

bool AudioOutputWorker::ensureSink()
{
    if (m_sink || openSink())
        return true;
    if (m_timing.waitsForOutput) {
        // Tried again from the next tick on. An output that played before
        // (another device was chosen, say) is lost until then.
        m_sinceAttempt.start();
        m_retryPauseMs = firstRetryMs;
        if (m_hadSink && !m_lossReported) {
            m_lossReported = true;
            emit outputLost(deviceToOpen().description());
        }
        return false;
    }
    const QAudioDevice device = deviceToOpen();
    emit outputFailed(device.isNull() ? QStringLiteral("No audio output device")
                                      : QStringLiteral("The audio output %1 cannot be opened").arg(device.description()));
    return false;
}

// Opens a sink on deviceToOpen(); nothing is left behind when it fails.
bool AudioOutputWorker::openSink()
{
    const QAudioDevice device = deviceToOpen();
    if (device.isNull())
        return false;
    claimSoundSystem();
    if (m_spareSink && (m_spareDevice != device || m_spareSink->format() != m_sinkFormat))
        setAside(std::exchange(m_spareSink, nullptr));
    m_sink = m_spareSink ? std::exchange(m_spareSink, nullptr) : new QAudioSink(device, m_sinkFormat, new QObject);
    m_sinkDevice = device;
    m_sinkDescription = device.description();
    m_sinkAlive.invalidate();
    m_sinkStartFrame = m_writtenEndFrame;  // audio queued in an earlier sink is gone
    m_primed = false;
    m_clockFrame = m_sinkStartFrame;
    m_clock.start();
    m_sink->setBufferSize(m_sinkFormat.bytesForDuration(qint64(m_timing.sinkBufferMs) * 1000));
    // A device that goes away while playing is dealt with on the next tick,
    // outside the sink's own signal.
    connect(m_sink, &QAudioSink::stateChanged, this, [this] {
        if (m_sink && m_sink->error() == QAudio::FatalError)
            m_sinkLost = true;
    });
    m_io = startBounded(m_sink);
    if (!m_io) {
        // One that did not start in time belongs to its helper now.
        if (m_sink->thread() == QThread::currentThread())
            setAside(detachSink());
        else
            m_sink = nullptr;
        return false;
    }
    m_hadSink = true;
    return true;
}

// The stream under the sink failed (the sound server went away, or the
// device with it); Qt's sink may not have said so yet. What the stream
// takes now is read here, once a tick: each look takes the sound server
// client's lock.
bool AudioOutputWorker::sinkHasFailed()
{
    m_writable = m_sink->bytesFree();
    if (m_writable < 0)
        m_sinkLost = true;
    return m_sinkLost || outputIsDead();
}

// The sink failed while playing (a card unplugged, a sound server that
// dropped the stream). Playback goes on with a new sink, on the output that
// is now the right one (the system default when the chosen device is gone);
// with none to open, the loss is reported and playback stops.
void AudioOutputWorker::loseSink()
{
    m_lostDescription = m_sinkDescription;
    setAside(detachSink());
    if (!m_timing.waitsForOutput) {
        m_lostFor.start();
        return;
    }
    m_sinceAttempt.invalidate();
    m_retryPauseMs = 0;
    if (!m_lossReported) {
        m_lossReported = true;
        emit outputLost(m_lostDescription);
    }
}

// Waiting for the output: a new sink is tried when the pause since the
// last try is over, each pause twice the last up to a limit.
bool AudioOutputWorker::retryWhileLost()
{
    if (m_sinceAttempt.isValid() && m_sinceAttempt.elapsed() < m_retryPauseMs)
        return false;
    m_sinceAttempt.start();
    if (!openSink()) {
        m_retryPauseMs = std::clamp(m_retryPauseMs * 2, firstRetryMs, longestRetryMs);
        return false;
    }
    m_retryPauseMs = 0;
    if (m_lossReported) {
        m_lossReported = false;
        emit outputBack(m_sinkDescription);
    }
    return true;
}

bool AudioOutputWorker::reopenAfterLoss()
{
    if (!m_lostFor.isValid())
        return false;
    const bool mayReopen = !m_lastReopen.isValid() || m_lastReopen.elapsed() >= reopenIntervalMs;
    if (mayReopen && openSink()) {
        m_lostFor.invalidate();
        m_lastReopen.start();
        return true;
    }
    if (m_lostFor.elapsed() < lostOutputGraceMs)
        return false;
    m_lostFor.invalidate();
    m_playing = false;
    m_timer->stop();
    emit outputFailed(QStringLiteral("The audio output %1 stopped playing").arg(m_lostDescription));
    return false;
}

// Stops the sink and lets go of it; null when there is none.
QAudioSink* AudioOutputWorker::detachSink()
{
    if (!m_sink)
        return nullptr;
    QAudioSink* sink = std::exchange(m_sink, nullptr);
    m_io = nullptr;
    m_sinkLost = false;
    m_sinkFinished = false;
    m_idleSinkTimer->stop();
    m_pending.clear();
    m_paddingFrames = 0;
    sink->disconnect(this);  // a sink reports its own stop while it goes
    sink->stop();
    return sink;
}

// The stopped sink waits for the next source of this worker.
void AudioOutputWorker::dropSink()
{
    if (QAudioSink* sink = detachSink()) {
        setAside(std::exchange(m_spareSink, sink));
        m_spareDevice = m_sinkDevice;
    }
}

// Drops what the sink holds and starts the audio afresh at `positionMs`
// for `serial`; a finished sink, which holds only silence, stays for the
// next source.
void AudioOutputWorker::resetTo(quint64 serial, qint64 positionMs)
{
    if (m_sinkLost)
        setAside(detachSink());
    else if (!m_sinkFinished)
        dropSink();
    m_lostFor.invalidate();
    m_serial = serial;
    m_writtenEndFrame = positionMs * m_decodeFormat.sampleRate() / 1000;
    m_endPadded = false;
    m_stalledReported = false;
    m_starvedFor.invalidate();
    m_lastReportedMs = -1;
    m_appliedGain = m_gain.load();  // a new start has nothing to ramp from
}

void AudioOutputWorker::play(quint64 serial, qint64 positionMs)
{
    cancelDrain();
    if (serial != m_serial)
        resetTo(serial, positionMs);
    m_playing = true;
    if (m_sink && m_sink->state() == QAudio::SuspendedState)
        m_sink->resume();
    if (m_sinkFinished)
        continueOnFinishedSink();
    if (!ensureSink() && !m_timing.waitsForOutput) {
        m_playing = false;
        return;
    }
    m_sinceReport.start();
    m_sinkAlive.invalidate();
    m_clock.start();  // the time paused does not count
    tick();  // fill the sink at once
    m_timer->start();
}

void AudioOutputWorker::pause()
{
    cancelDrain();
    heardFrame();
    m_playing = false;
    m_timer->stop();
    if (m_sink && m_sink->state() != QAudio::StoppedState)
        m_sink->suspend();
}

void AudioOutputWorker::halt(quint64 serial, qint64 positionMs)
{
    m_draining = false;
    m_playing = false;
    m_timer->stop();
    resetTo(serial, positionMs);
}

// The new source follows on the sink that finished the last one, behind the
// silence still queued there. The sink's clock counts on from the old
// source: the heard position is counted from where the new audio will
// start. The sink ran dry, so it is filled up again before it plays.
void AudioOutputWorker::continueOnFinishedSink()
{
    m_sinkFinished = false;
    m_idleSinkTimer->stop();
    m_pending.clear();
    m_paddingFrames = 0;
    const int rate = m_decodeFormat.sampleRate();
    const qint64 processedFrames = m_sink->processedUSecs() * rate / 1000000;
    const qint64 heldFrames = std::max<qint64>(0, m_sink->bufferSize() - m_sink->bytesFree())
                              / std::max(m_sinkFormat.bytesPerFrame(), 1);
    m_sinkStartFrame = m_writtenEndFrame - processedFrames - heldFrames;
    m_clockFrame = m_writtenEndFrame;
    m_primed = false;
    m_sinkAlive.invalidate();
}

// Nothing followed the finished source in time: its sink goes.
void AudioOutputWorker::dropIdleSink()
{
    if (!m_playing && m_sinkFinished)
        dropSink();
}

void AudioOutputWorker::drain(quint64 serial)
{
    if (!m_playing || !m_sink || m_draining) {
        halt(serial, 0);
        return;
    }
    // Nothing of the old serial is reported any more; the sink plays on.
    m_serial = serial;
    m_draining = true;
    m_endPadded = false;
}

// The drained sink has played what it held: it goes, and the worker rests
// as after halt.
void AudioOutputWorker::finishDrain()
{
    m_draining = false;
    halt(m_serial, 0);
}

// A command that arrives while the sink still plays out ends that at once.
void AudioOutputWorker::cancelDrain()
{
    if (m_draining)
        finishDrain();
}

void AudioOutputWorker::flush(quint64 serial, qint64 positionMs)
{
    cancelDrain();
    resetTo(serial, positionMs);
    if (m_playing && ensureSink())
        tick();
}

// The last call on the worker: its sinks stop and are kept aside (see
// setAside).
void AudioOutputWorker::shutdown()
{
    m_draining = false;
    m_playing = false;
    m_timer->stop();
    setAside(detachSink());
    setAside(std::exchange(m_spareSink, nullptr));
}

qint64 AudioOutputWorker::queuedFrames() const
{
    if (!m_sink)
        return 0;
    const qint64 bytes = std::max<qint64>(0, m_sink->bufferSize() - m_sink->bytesFree()) + m_pending.size();
    return bytes / std::max(m_sinkFormat.bytesPerFrame(), 1);
}

// Only what the stream takes (as last read) is written, and nothing once it
// has failed: Qt 6.4's sink keeps the sound server's lock after a write
// that fails, which stops every stream of the program.
void AudioOutputWorker::writePending()
{
    if (!m_io || m_pending.isEmpty() || m_sinkLost)
        return;
    const int frameBytes = std::max(m_sinkFormat.bytesPerFrame(), 1);
    const qsizetype bytes = std::min(m_writable, m_pending.size()) / frameBytes * frameBytes;
    if (bytes <= 0)
        return;
    const qint64 written = m_io->write(m_pending.constData(), bytes);
    if (written > 0) {
        m_pending.remove(0, written);
        m_writable -= written;
    }
}

// Applies the gain (ramped over 10 ms from the last applied value, so a fade
// step never clicks) and converts to the sink's sample format.
void AudioOutputWorker::writeAudio(const QByteArray& samples, qint64 startFrame)
{
    const int channels = m_decodeFormat.channelCount();
    const auto* in = reinterpret_cast<const float*>(samples.constData());
    const qint64 frames = samples.size() / qsizetype(sizeof(float)) / channels;
    const float target = m_gain.load();
    const float from = m_appliedGain;
    const qint64 rampFrames = std::clamp<qint64>(m_decodeFormat.sampleRate() / 100, 1, std::max<qint64>(frames, 1));
    const float step = (target - from) / float(rampFrames);

    const qsizetype oldSize = m_pending.size();
    const bool toFloat = m_sinkFormat.sampleFormat() == QAudioFormat::Float;
    m_pending.resize(oldSize + frames * m_sinkFormat.bytesPerFrame());
    float* outFloat = reinterpret_cast<float*>(m_pending.data() + oldSize);
    qint16* outInt = reinterpret_cast<qint16*>(m_pending.data() + oldSize);
    for (qint64 f = 0; f < frames; ++f) {
        const float gain = f < rampFrames ? from + step * float(f + 1) : target;
        for (int c = 0; c < channels; ++c) {
            const float value = in[f * channels + c] * gain;
            if (toFloat)
                outFloat[f * channels + c] = clipped(value);
            else
                outInt[f * channels + c] = toInt16(value);
        }
    }
    m_appliedGain = target;
    writePending();

    m_writtenEndFrame = startFrame + frames;
    const qint64 startUs = startFrame * 1000000 / std::max(m_decodeFormat.sampleRate(), 1);
    emit bufferPlayed(m_serial, QAudioBuffer(samples, m_decodeFormat, startUs));
}

void AudioOutputWorker::writeSilence(qint64 frames)
{
    if (frames <= 0)
        return;
    m_pending.append(QByteArray(frames * m_sinkFormat.bytesPerFrame(), '\0'));
    m_paddingFrames += frames;
    writePending();
}

// The position heard now. Sound servers update the sink's clock in coarse
// steps (a null sink sometimes only every few hundred ms), so the position
// runs on the wall clock while playing, kept between what the sink has
// certainly played and what it has been given.
qint64 AudioOutputWorker::heardFrame()
{
    const int rate = m_decodeFormat.sampleRate();
    if (m_playing && m_clock.isValid())
        m_clockFrame += m_clock.restart() * rate / 1000;
    const qint64 played = m_sink ? m_sinkStartFrame + m_sink->processedUSecs() * rate / 1000000 : m_sinkStartFrame;
    m_clockFrame = std::clamp(m_clockFrame, std::min(played, m_writtenEndFrame), m_writtenEndFrame);
    return m_clockFrame;
}

void AudioOutputWorker::reportPosition(bool force)
{
    if (!force && m_sinceReport.isValid() && m_sinceReport.elapsed() < positionReportMs)
        return;
    const qint64 ms = framesToMs(heardFrame(), m_decodeFormat.sampleRate());
    m_sinceReport.start();
    if (ms == m_lastReportedMs)
        return;
    m_lastReportedMs = ms;
    emit positionReached(m_serial, ms);
}

// Fills the sink with silence so the last audio is pushed through even when
// it is shorter than what the device wants before it starts; true once
// everything before the silence has been heard (or should have been).
bool AudioOutputWorker::padUntilHeard()
{
    if (!m_endPadded) {
        m_endPadded = true;
        m_paddingFrames = 0;
        writeSilence(m_writable / std::max(m_sinkFormat.bytesPerFrame(), 1));
        m_endWaitMs = framesToMs(queuedFrames(), m_sinkFormat.sampleRate()) + 2 * m_timing.tickMs;
        m_endWait.start();
        return false;
    }
    const bool heardAll = queuedFrames() <= m_paddingFrames;
    return heardAll || m_endWait.elapsed() >= m_endWaitMs;
}

void AudioOutputWorker::handleEndOfStream()
{
    if (!padUntilHeard())
        return;
    m_playing = false;
    m_timer->stop();
    reportPosition(true);
    m_sinkFinished = true;
    m_idleSinkTimer->start();
    emit ended(m_serial);
}

bool AudioOutputWorker::outputIsDead()
{
    const qint64 processed = m_sink->processedUSecs();
    if (processed != m_lastProcessedUs || m_sink->bytesFree() > 0 || !m_sinkAlive.isValid()) {
        m_lastProcessedUs = processed;
        m_sinkAlive.start();
        return false;
    }
    return m_sinkAlive.elapsed() >= deadOutputMs;
}

void AudioOutputWorker::tick()
{
    if (!m_playing)
        return;
    if (m_draining) {
        if (!m_sink || sinkHasFailed() || padUntilHeard())
            finishDrain();
        return;
    }
    if (m_sink && sinkHasFailed())
        loseSink();
    if (!m_sink) {
        if (!(m_timing.waitsForOutput ? retryWhileLost() : reopenAfterLoss()) || sinkHasFailed())
            return;
    }
    writePending();
    const int frameBytes = std::max(m_sinkFormat.bytesPerFrame(), 1);
    const qint64 freeFrames = (m_writable - m_pending.size()) / frameBytes;
    if (freeFrames > 0 && !m_endPadded) {
        // A sound server that runs dry waits for a full buffer before it
        // plays again, so (re)start only with a full one.
        const PcmSource::Piece piece = m_source->take(m_serial, freeFrames, m_primed ? 0 : freeFrames);
        if (!piece.samples.isEmpty()) {
            m_primed = true;
            m_starvedFor.invalidate();
            if (m_stalledReported) {
                m_stalledReported = false;
                emit stalled(m_serial, false);
            }
            writeAudio(piece.samples, piece.startFrame);
        } else if (!piece.endOfStream) {
            m_primed = false;
            if (!m_starvedFor.isValid())
                m_starvedFor.start();
            else if (!m_stalledReported && m_starvedFor.elapsed() >= stallMs) {
                m_stalledReported = true;
                emit stalled(m_serial, true);
            }
        }
        if (piece.samples.isEmpty() && piece.endOfStream) {
            handleEndOfStream();
            return;
        }
    } else if (m_endPadded) {
        handleEndOfStream();
        if (!m_playing)
            return;
    }
    m_source->heard(heardFrame());
    reportPosition(false);
}
