#include "AudioOutputWorker.h"

#include "AirHealth.h"
#include "AudioThreadPriority.h"
#include "InternalMixFeed.h"
#include "OutputReports.h"
#include "PcmSource.h"
#include "PulseClient.h"
#include "PulseSink.h"

#include <QDebug>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Position reports while playing, at most this far apart.
constexpr int outputPositionReportMs = 100;
// A stream that delivers nothing for this long is reported as stalled.
constexpr int outputStallMs = 500;
// A stream that neither asks for audio nor plays any for this long has lost
// its device (a sound server that hangs keeps the connection open).
constexpr int deadOutputMs = 5000;
// A stream that finished its source waits this long for the next one (the
// next track of a playlist comes within milliseconds; a stopped playlist
// should not hold an output stream open).
constexpr int finishedSinkKeptMs = 3000;
// A lost output is tried again after these pauses, doubling from the first
// to the last. A try costs next to nothing while no sound server listens
// (the connection is refused at once), so the output is back within half a
// second of the sound server.
constexpr int outputFirstRetryMs = 200;
constexpr int outputLongestRetryMs = 500;
// The buffers the worker keeps hold this many times what the stream holds
// (converted audio waiting may reach twice that, with the silence written
// after the end of a source); the server may give a stream more than was
// asked, and they grow when a stream opens with more.
constexpr int roomPerStreamBuffer = 4;
// What the server may need beyond two requests to take a replacement in
// before it reads where it begins: the way from the worker through the
// client's loop to the server's main thread.
constexpr int replaceSlackMs = 5;
// A piece the sink refuses is made again from further on (placeReplacement);
// after this many refusals in a row (a thread held up again and again) it
// replaces nothing the server holds, which needs no check.
constexpr int refusalsBeforeTheQueueEnd = 3;

inline float clipped(float sample)
{
    return std::clamp(sample, -1.0f, 1.0f);
}

inline qint16 sampleToInt16(float sample)
{
    return qint16(std::lround(clipped(sample) * 32767.0f));
}

qint64 framesToMs(qint64 frames, int rate)
{
    return rate > 0 ? frames * 1000 / rate : 0;
}

}  // namespace

// The air runs on one thread for the whole run: engines come and go (tests
// make many), and each new one finds the thread running and raised, with no
// start-up on its way to the first Play. It is the one thread named
// "AudioAir"; how far it could be raised is told here, on the thread that
// first asks for it, never on the air thread itself.
QObject* AudioOutputWorker::airContext()
{
    static QObject* const context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("AudioAir"));
        auto* object = new QObject;
        object->moveToThread(thread);
        thread->start(QThread::TimeCriticalPriority);
        AudioThreadPriority::Level level = AudioThreadPriority::Level::Normal;
        QMetaObject::invokeMethod(
            object, [&level] { level = AudioThreadPriority::raiseCurrentThread(); }, Qt::BlockingQueuedConnection);
        if (level == AudioThreadPriority::Level::Normal)
            qWarning().noquote() << AudioThreadPriority::describe(level);
        return object;
    }();
    return context;
}

std::atomic<AudioOutputWorker::Hold> AudioOutputWorker::s_beforeReplacing{nullptr};

AudioOutputWorker::AudioOutputWorker(PcmSource* source, std::shared_ptr<OutputReports> reports, QObject* parent)
    : AudioOutputWorker(source, Timing(), parent)
{
    m_reports = std::move(reports);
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

AudioOutputWorker::~AudioOutputWorker() = default;

void AudioOutputWorker::setOutput(const QAudioDevice& device, const QAudioFormat& sinkFormat,
                                  const QAudioFormat& decodeFormat)
{
    cancelDrain();
    const bool changed = device != m_device || sinkFormat != m_sinkFormat;
    m_device = device;
    m_sinkFormat = sinkFormat;
    m_decodeFormat = decodeFormat;
    makeRoom(m_sinkFormat.bytesForDuration(qint64(m_timing.sinkBufferMs) * 1000));
    const QString defaultDescription = QMediaDevices::defaultAudioOutput().description();
    if (!defaultDescription.isEmpty())
        m_defaultDescription = defaultDescription;
    if (changed) {
        m_useDefault = false;
        if (m_sink) {
            dropSink();
            if (m_playing)
                ensureSink();
        }
    }
}

// The chosen device (its id is the sound server's name for it), unless it
// was not there; empty for the server's default output.
QByteArray AudioOutputWorker::deviceToOpen() const
{
    return m_device.isNull() || m_useDefault ? QByteArray() : m_device.id();
}

QString AudioOutputWorker::descriptionOf(const QByteArray& device) const
{
    return device.isEmpty() ? m_defaultDescription : m_device.description();
}

// A stream is asked for unless the pause after a failed one is still on.
void AudioOutputWorker::ensureSink()
{
    if (m_sink || (m_sinceAttempt.isValid() && m_sinceAttempt.elapsed() < m_retryPauseMs))
        return;
    openSink();
}

// The stream opens in the background; the ticks see it ready (or failed).
void AudioOutputWorker::openSink()
{
    const QByteArray device = deviceToOpen();
    m_sinkDescription = descriptionOf(device);
    const int requestMs = m_timing.requestMs > 0 ? m_timing.requestMs : m_timing.tickMs;
    const qsizetype requestBytes
        = m_timing.streamKeepsTheBuffer ? m_sinkFormat.bytesForDuration(qint64(requestMs) * 1000) : 0;
    m_sink = std::make_unique<PulseSink>(
        device, m_sinkFormat, m_sinkFormat.bytesForDuration(qint64(m_timing.sinkBufferMs) * 1000), requestBytes);
    m_underflowsSeen = 0;
    m_sinkOpened.start();
    m_sinkWasReady = false;
    m_sinkAlive.invalidate();
    m_writable = 0;
    m_playedUs = 0;
    m_readBytes = 0;
    m_lastPlayedUs = 0;
    m_sinkStartFrame = m_writtenEndFrame;  // audio queued in an earlier stream is gone
    m_primed = false;
    m_sinkPlays = false;
    m_clockFrame = m_sinkStartFrame;
    m_clock.start();
    if (m_paused)
        m_sink->setPaused(true);
}

bool AudioOutputWorker::sinkIsReady() const
{
    return m_sink && m_sinkWasReady;
}

// What the stream takes and has played now, read once a tick (each look
// takes the client's lock); false when the stream is not ready.
bool AudioOutputWorker::readStatus()
{
    const PulseSink::Status status = m_sink->status();
    if (status.state != PulseSink::State::Ready) {
        m_writable = 0;
        return false;
    }
    m_writable = status.writable;
    m_tickTrace.writable = qint32(status.writable);
    m_playedUs = status.playedUs;
    m_readBytes = status.readBytes;
    if (!m_sinkWasReady)
        onSinkReady();
    return true;
}

// Room for what a stream that holds `sinkBufferBytes` takes at once, in
// the source's format and converted; allocates only when it is not there
// yet (the output is set, or a stream opens with more than was asked for).
void AudioOutputWorker::makeRoom(qsizetype sinkBufferBytes)
{
    const int sinkFrameBytes = std::max(m_sinkFormat.bytesPerFrame(), 1);
    const qsizetype bytes = roomPerStreamBuffer * std::max<qsizetype>(sinkBufferBytes, sinkFrameBytes);
    m_pending.reserve(bytes);
    m_replacement.reserve(bytes);
    const size_t samples = size_t(bytes / sinkFrameBytes) * size_t(std::max(m_decodeFormat.channelCount(), 1));
    if (m_taken.size() < samples)
        m_taken.assign(samples, 0.0f);
}

// The stream plays: a loss reported before is over.
void AudioOutputWorker::onSinkReady()
{
    makeRoom(m_sink->bufferBytes());
    m_sinkWasReady = true;
    m_hadSink = true;
    m_sinceAttempt.invalidate();
    m_retryPauseMs = 0;
    if (m_lossReported) {
        m_lossReported = false;
        emit outputBack(m_sinkDescription);
    }
}

// The stream failed (the sound server went away, or the device), did not
// open in time, or stopped taking and playing audio.
bool AudioOutputWorker::sinkHasFailed()
{
    if (readStatus())
        return outputIsDead();
    return m_sink->state() == PulseSink::State::Failed || m_sinkOpened.elapsed() >= openTimeoutMs;
}

// A stream failed, or an attempt to open one. The source holds where it
// was; a new stream is tried at once after one that played, else after a
// pause that grows with each failed attempt. A chosen device that is not
// there gives way to the default output at once.
void AudioOutputWorker::loseSink()
{
    const bool played = m_sinkWasReady;
    const PulseSink::Failure failure = m_sink->state() == PulseSink::State::Failed ? m_sink->failure()
                                                                                      : PulseSink::Failure::Other;
    const bool waits = waitsForLostSink();
    const QString text = failureText();
    dropSink();
    if (failure == PulseSink::Failure::NoDevice && !deviceToOpen().isEmpty()) {
        m_useDefault = true;
        return;
    }
    if (played) {
        m_useDefault = false;
        m_sinceAttempt.invalidate();
        m_retryPauseMs = 0;
    } else {
        m_sinceAttempt.start();
        m_retryPauseMs = std::clamp(m_retryPauseMs * 2, outputFirstRetryMs, outputLongestRetryMs);
    }
    if (!waits) {
        m_playing = false;
        m_timer->stop();
        emit outputFailed(text);
        return;
    }
    if (m_hadSink && !m_lossReported) {
        m_lossReported = true;
        emit outputLost(m_sinkDescription);
    }
}

// Whether the output of a stream that failed is waited for: always by the
// air; by others unless it was never there (no sound server reached in
// this run, or no output device at all).
bool AudioOutputWorker::waitsForLostSink() const
{
    if (m_timing.waitsForOutput || m_sinkWasReady || m_sink->state() != PulseSink::State::Failed)
        return true;
    switch (m_sink->failure()) {
    case PulseSink::Failure::NoServer:
        return PulseClient::shared()->hasBeenConnected();
    case PulseSink::Failure::NoDevice:
        return !deviceToOpen().isEmpty();  // the default output is tried next
    default:
        return true;
    }
}

QString AudioOutputWorker::failureText() const
{
    if (m_sink->failure() == PulseSink::Failure::NoServer
        || (m_sink->failure() == PulseSink::Failure::NoDevice && deviceToOpen().isEmpty()))
        return QStringLiteral("No audio output device");
    return QStringLiteral("The audio output %1 cannot be opened").arg(m_sinkDescription);
}

// Waiting for the output: a new stream is asked for once the pause after
// the last failed one is over.
bool AudioOutputWorker::retryWhileLost()
{
    ensureSink();
    return m_sink != nullptr;
}

// The stream goes; nothing of it is reported any more.
void AudioOutputWorker::dropSink()
{
    m_sink.reset();
    m_sinceTick.invalidate();
    m_sinkWasReady = false;
    m_sinkFinished = false;
    m_idleSinkTimer->stop();
    m_pending.clear();
    m_paddingFrames = 0;
    m_writable = 0;
}

// Drops what the stream holds and starts the audio afresh at `positionMs`
// for `serial`; a finished stream, which holds only silence, stays for the
// next source.
void AudioOutputWorker::resetTo(quint64 serial, qint64 positionMs)
{
    if (!m_sinkFinished)
        dropSink();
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
    m_paused = false;
    if (m_sink)
        m_sink->setPaused(false);
    if (m_sinkFinished)
        continueOnFinishedSink();
    ensureSink();
    m_sinceReport.start();
    m_sinkAlive.invalidate();
    m_clock.start();  // the time paused does not count
    tick();  // fill the stream at once
    if (m_playing)
        m_timer->start();
}

void AudioOutputWorker::pause()
{
    cancelDrain();
    heardFrame();
    m_playing = false;
    m_paused = true;
    m_timer->stop();
    if (m_sink)
        m_sink->setPaused(true);
}

void AudioOutputWorker::halt(quint64 serial, qint64 positionMs)
{
    m_draining = false;
    m_playing = false;
    m_timer->stop();
    resetTo(serial, positionMs);
}

// The new source follows on the stream that finished the last one, behind
// the silence still queued there. The stream's clock counts on from the old
// source: the heard position is counted from where the new audio will
// start. The stream ran dry, so it is filled up again before it plays.
void AudioOutputWorker::continueOnFinishedSink()
{
    m_sinkFinished = false;
    m_idleSinkTimer->stop();
    m_pending.clear();
    m_paddingFrames = 0;
    readStatus();
    const int rate = m_decodeFormat.sampleRate();
    const qint64 processedFrames = m_playedUs * rate / 1000000;
    const qint64 heldFrames = std::max<qint64>(0, m_sink->bufferBytes() - m_writable)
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
    if (m_playing) {
        ensureSink();
        tick();
    }
}

void AudioOutputWorker::setInternalMix(std::shared_ptr<InternalMixFeed> feed)
{
    if (m_internalMix && m_internalMix != feed)
        m_internalMix->letGo();
    m_internalMix = std::move(feed);
}

// The last call on the worker: its stream goes.
void AudioOutputWorker::shutdown()
{
    m_draining = false;
    m_playing = false;
    m_timer->stop();
    dropSink();
    setInternalMix(nullptr);
}

qint64 AudioOutputWorker::queuedFrames() const
{
    if (!m_sink)
        return 0;
    const qint64 bytes = std::max<qint64>(0, m_sink->bufferBytes() - m_writable) + m_pending.size();
    return bytes / std::max(m_sinkFormat.bytesPerFrame(), 1);
}

// Only what the stream takes (as last read) is written, and nothing to a
// stream that is not ready.
void AudioOutputWorker::writePending()
{
    if (!sinkIsReady() || m_pending.isEmpty())
        return;
    const int frameBytes = std::max(m_sinkFormat.bytesPerFrame(), 1);
    const qsizetype bytes = std::min(m_writable, m_pending.size()) / frameBytes * frameBytes;
    if (bytes <= 0)
        return;
    const qsizetype written = m_sink->write(m_pending.data(), bytes);
    if (written > 0) {
        m_pending.drop(written);
        m_writable -= written;
        m_tickTrace.written += qint32(written);
    }
}

// Applies the gain (ramped over 10 ms from the last applied value, so a fade
// step never clicks), converts and writes what the stream takes.
void AudioOutputWorker::writeAudio(const float* in, qint64 frames, qint64 startFrame)
{
    frames = appendConverted(in, frames, m_pending);
    writePending();

    m_writtenEndFrame = startFrame + frames;
    if (m_internalMix)
        m_internalMix->write(in, frames, m_decodeFormat.sampleRate(), m_decodeFormat.channelCount());
    if (m_reports)
        m_reports->played(m_serial, in, frames, startFrame, m_decodeFormat.sampleRate(), m_decodeFormat.channelCount());
}

// The gain applied and the samples converted to the sink's format, behind
// what `into` holds; gives how many frames went (all, with the room made
// for a full stream).
qint64 AudioOutputWorker::appendConverted(const float* in, qint64 frames, PendingBytes& into)
{
    const int channels = m_decodeFormat.channelCount();
    const int sinkFrameBytes = std::max(m_sinkFormat.bytesPerFrame(), 1);
    const float target = m_gain.load();
    const float from = m_appliedGain;
    const qint64 rampFrames = std::clamp<qint64>(m_decodeFormat.sampleRate() / 100, 1, std::max<qint64>(frames, 1));
    const float step = (target - from) / float(rampFrames);

    const bool toFloat = m_sinkFormat.sampleFormat() == QAudioFormat::Float;
    qsizetype granted = 0;
    char* out = into.append(frames * sinkFrameBytes, &granted);
    frames = granted / sinkFrameBytes;  // the room is made for a full stream: all of it, in practice
    float* outFloat = reinterpret_cast<float*>(out);
    qint16* outInt = reinterpret_cast<qint16*>(out);
    for (qint64 f = 0; f < frames; ++f) {
        const float gain = f < rampFrames ? from + step * float(f + 1) : target;
        for (int c = 0; c < channels; ++c) {
            const float value = in[f * channels + c] * gain;
            if (toFloat)
                outFloat[f * channels + c] = clipped(value);
            else
                outInt[f * channels + c] = sampleToInt16(value);
        }
    }
    m_appliedGain = target;
    return frames;
}

qint64 AudioOutputWorker::requestFrames() const
{
    const int requestMs = m_timing.requestMs > 0 ? m_timing.requestMs : m_timing.tickMs;
    return qint64(requestMs) * m_decodeFormat.sampleRate() / 1000;
}

// How far past where the server reads a replacement must begin. When the
// worker chooses where a piece may begin (replaceMarginFrames), the server
// may have read up to a request further than it has told, and reads about
// another before the new audio reaches it; the way from the worker through
// the client's loop to the server's main thread takes some milliseconds
// more. When the piece is written (writeMarginFrames), what the server
// holds is read afresh: the request it may have read meanwhile is told.
qint64 AudioOutputWorker::replaceMarginFrames() const
{
    return 2 * requestFrames() + qint64(replaceSlackMs) * m_decodeFormat.sampleRate() / 1000;
}

qint64 AudioOutputWorker::writeMarginFrames() const
{
    return requestFrames() + qint64(replaceSlackMs) * m_decodeFormat.sampleRate() / 1000;
}

// The source frame after the last one the server was given (what is
// pending follows it).
qint64 AudioOutputWorker::serverEndFrame() const
{
    return m_writtenEndFrame - m_pending.size() / std::max(m_sinkFormat.bytesPerFrame(), 1);
}

// The first frame a piece taken now may replace: what the server holds and
// has not played, less the margin. -1 when nothing may be: a stream not
// playing yet or being played out, or one of another rate than the source.
// What the server holds is told by what it asked for when the tick began
// (the margin allows for a request it has read since): the sink checks the
// piece against where the server reads when it is written.
qint64 AudioOutputWorker::replaceableFrame() const
{
    if (!m_timing.replacesQueuedAudio || !sinkIsReady() || (m_timing.primesNewStream && !m_sinkPlays) || !m_primed
        || m_endPadded || m_draining || m_sinkFormat.sampleRate() != m_decodeFormat.sampleRate())
        return -1;
    return replaceableFrameFor(m_sink->bufferBytes() - m_writable, replaceMarginFrames());
}

// The same with the server holding `heldBytes` of what was written, a
// replacement beginning `marginFrames` past where it reads. Never more than
// half of what a take may hand over: the rest is room for what comes after.
qint64 AudioOutputWorker::replaceableFrameFor(qsizetype heldBytes, qint64 marginFrames) const
{
    const qint64 atServer = std::max<qint64>(0, heldBytes) / std::max(m_sinkFormat.bytesPerFrame(), 1);
    const qint64 channels = std::max(m_decodeFormat.channelCount(), 1);
    const qint64 oldest = m_writtenEndFrame - qint64(m_taken.size()) / channels / 2;
    return std::clamp(serverEndFrame() - atServer + marginFrames, oldest, m_writtenEndFrame);
}

// A piece that starts before the end of what was written replaces it from
// there: what is still pending here simply goes, what the server holds is
// written over (PulseSink::replace). Should the stream take nothing, what
// it holds plays, and the rest of the piece follows it. Gives -1 once the
// piece is in place; when the sink refuses it (the server read too far
// into what it replaces before it came), nothing of it is written, and the
// first frame a piece may replace now is given instead, by what the server
// holds at this moment and the margin a take is given.
qint64 AudioOutputWorker::replaceAudio(const float* in, qint64 frames, qint64 startFrame)
{
    const int frameBytes = std::max(m_sinkFormat.bytesPerFrame(), 1);
    const qint64 serverEnd = serverEndFrame();
    const qint64 backFrames = serverEnd - startFrame;
    if (backFrames <= 0) {
        m_pending.keepFirst((startFrame - serverEnd) * frameBytes);
        writeAudio(in, frames, startFrame);
        return -1;
    }
    const float gainBefore = m_appliedGain;
    m_replacement.clear();
    frames = appendConverted(in, frames, m_replacement);
    if (const Hold hold = s_beforeReplacing.load())
        hold();
    const qsizetype backBytes = backFrames * frameBytes;
    const PulseSink::Replacement done
        = m_sink->replace(m_replacement.data(), m_replacement.size(), backBytes, writeMarginFrames() * frameBytes);
    if (done.refused) {
        m_appliedGain = gainBefore;
        if (m_timing.isAir)
            AirHealth::noteRefusedReplacement();
        return replaceableFrameFor(done.heldBytes, replaceMarginFrames());
    }
    m_pending.swap(m_replacement);
    if (done.written > 0) {
        m_pending.drop(done.written);
        m_writable -= done.written - backBytes;
        m_tickTrace.written += qint32(done.written);
        m_tickTrace.replacedBack += qint32(backBytes);
    } else {
        m_pending.drop(backBytes);
    }
    writePending();
    m_writtenEndFrame = startFrame + frames;
    return -1;
}

// A piece that replaces queued audio goes in where it begins, unless the
// server has read too far into what it replaces meanwhile. The source then
// makes it again from the first frame that may be replaced now
// (PcmSource::pieceRefused), and that piece goes in the same way; after a
// few refusals in a row, from the end of what the server was given, which
// replaces nothing it holds.
void AudioOutputWorker::placeReplacement(PcmSource::Piece piece)
{
    for (int refusals = 1;; ++refusals) {
        qint64 from = replaceAudio(m_taken.data(), piece.frames, piece.startFrame);
        if (from < 0)
            return;
        if (refusals >= refusalsBeforeTheQueueEnd)
            from = std::max(from, serverEndFrame());
        m_source->pieceRefused(from);
        m_source->replaceableFrom(from);
        piece = m_source->take(m_serial, m_taken, 0, 0);
        if (piece.isEmpty())
            return;
        if (piece.startFrame >= m_writtenEndFrame) {
            writeAudio(m_taken.data(), piece.frames, piece.startFrame);
            return;
        }
    }
}

void AudioOutputWorker::writeSilence(qint64 frames)
{
    if (frames <= 0)
        return;
    const int frameBytes = std::max(m_sinkFormat.bytesPerFrame(), 1);
    const qsizetype before = m_pending.size();
    m_pending.appendZeros(frames * frameBytes);
    m_paddingFrames += (m_pending.size() - before) / frameBytes;
    writePending();
}

// Until a new stream plays, it gets silence and the source gives nothing;
// true while that lasts. It plays once the server has taken more than the
// stream holds: a server that holds a new stream back takes its first block
// (less than that) and then nothing until it lets it go. The stream's clock
// cannot tell, as the client runs it on between the server's reports. The
// silence counts before the source's audio on the stream's clock, so the
// position heard stays the source's.
bool AudioOutputWorker::primeUntilPlaying()
{
    if (!m_timing.primesNewStream || m_sinkPlays)
        return false;
    if (m_readBytes > m_sink->bufferBytes()) {
        m_sinkPlays = true;
        return false;
    }
    const int frameBytes = std::max(m_sinkFormat.bytesPerFrame(), 1);
    const qint64 frames = std::min(m_writable - m_pending.size(), m_pending.room()) / frameBytes;
    if (frames > 0) {
        m_pending.appendZeros(frames * frameBytes);
        m_sinkStartFrame -= frames * m_decodeFormat.sampleRate() / std::max(m_sinkFormat.sampleRate(), 1);
        writePending();
    }
    return true;
}

// The position heard now. Sound servers update the stream's clock in
// coarse steps (a null sink sometimes only every few hundred ms), so the
// position runs on the wall clock while playing, kept between what the
// stream has certainly played and what it has been given.
qint64 AudioOutputWorker::heardFrame()
{
    const int rate = m_decodeFormat.sampleRate();
    if (m_playing && m_clock.isValid())
        m_clockFrame += m_clock.restart() * rate / 1000;
    const qint64 played = m_sinkStartFrame + (m_sink ? m_playedUs * rate / 1000000 : 0);
    m_clockFrame = std::clamp(m_clockFrame, std::min(played, m_writtenEndFrame), m_writtenEndFrame);
    return m_clockFrame;
}

void AudioOutputWorker::reportPosition(bool force)
{
    if (!force && m_sinceReport.isValid() && m_sinceReport.elapsed() < outputPositionReportMs)
        return;
    const qint64 ms = framesToMs(heardFrame(), m_decodeFormat.sampleRate());
    m_sinceReport.start();
    if (ms == m_lastReportedMs)
        return;
    m_lastReportedMs = ms;
    if (m_reports)
        m_reports->position(m_serial, ms);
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
    if (m_reports)
        m_reports->ended(m_serial);
}

// The air's worker notes how late each tick came, and each time the sound
// server found the stream empty (what it played then was silence of the
// air's making), as the server reports it.
void AudioOutputWorker::noteHealth()
{
    if (!m_timing.isAir)
        return;
    AirHealth::noteTick(m_sinceTick.isValid() ? m_sinceTick.restart() : 0);
    if (!m_sinceTick.isValid())
        m_sinceTick.start();
    const qint64 underflows = m_sink->underflows();
    AirHealth::noteDryStreams(underflows - m_underflowsSeen);
    m_underflowsSeen = underflows;
}

bool AudioOutputWorker::outputIsDead()
{
    if (m_playedUs != m_lastPlayedUs || m_writable > 0 || !m_sinkAlive.isValid()) {
        m_lastPlayedUs = m_playedUs;
        m_sinkAlive.start();
        return false;
    }
    return m_sinkAlive.elapsed() >= deadOutputMs;
}

void AudioOutputWorker::tick()
{
    if (!m_playing)
        return;
    QElapsedTimer work;
    work.start();
    playTick();
    if (m_timing.isAir) {
        AirHealth::noteTickWork(work.elapsed());
        traceTick();
    }
}

// The tick as the air's trace keeps it, when it is on (AirTickTrace).
void AudioOutputWorker::traceTick()
{
    if (AirTickTrace::isOn()) {
        m_tickTrace.atUs = AirTickTrace::nowUs();
        m_tickTrace.readBytes = m_readBytes;
        m_tickTrace.underflows = m_sink ? qint32(m_sink->underflows()) : 0;
        AirTickTrace::note(m_tickTrace);
    }
    m_tickTrace = {};
}

void AudioOutputWorker::playTick()
{
    if (m_draining) {
        if (!m_sink || sinkHasFailed() || padUntilHeard())
            finishDrain();
        return;
    }
    if (m_sink && sinkHasFailed())
        loseSink();
    if (!m_playing || !retryWhileLost() || !sinkIsReady())
        return;
    noteHealth();
    writePending();
    if (primeUntilPlaying())
        return;
    const int frameBytes = std::max(m_sinkFormat.bytesPerFrame(), 1);
    const qint64 channels = std::max(m_decodeFormat.channelCount(), 1);
    const qint64 freeFrames = std::min({(m_writable - m_pending.size()) / frameBytes, m_pending.room() / frameBytes,
                                        qint64(m_taken.size()) / channels});
    if (m_endPadded) {
        handleEndOfStream();
        if (!m_playing)
            return;
    } else if (freeFrames > 0 || m_timing.replacesQueuedAudio) {
        if (!takeFromSource(std::max<qint64>(freeFrames, 0)))
            return;
    }
    m_source->heard(heardFrame());
    reportPosition(false);
}

// Takes up to `freeFrames` from the source (and, from a source that
// replaces what is queued, what goes in its place); false once the source
// has ended and its end is being played out.
bool AudioOutputWorker::takeFromSource(qint64 freeFrames)
{
    if (m_timing.replacesQueuedAudio)
        m_source->replaceableFrom(replaceableFrame());
    // A sound server that runs dry waits for a full buffer before it plays
    // again, so (re)start only with a full one.
    const PcmSource::Piece piece = m_source->take(m_serial, m_taken, freeFrames, m_primed ? 0 : freeFrames);
    if (!piece.isEmpty()) {
        m_primed = true;
        m_starvedFor.invalidate();
        if (m_stalledReported) {
            m_stalledReported = false;
            if (m_reports)
                m_reports->stalled(m_serial, false);
        }
        if (m_timing.replacesQueuedAudio && piece.startFrame < m_writtenEndFrame)
            placeReplacement(piece);
        else
            writeAudio(m_taken.data(), piece.frames, piece.startFrame);
    } else if (!piece.endOfStream && freeFrames > 0) {
        m_primed = false;
        if (!m_starvedFor.isValid())
            m_starvedFor.start();
        else if (!m_stalledReported && m_starvedFor.elapsed() >= outputStallMs) {
            m_stalledReported = true;
            if (m_reports)
                m_reports->stalled(m_serial, true);
        }
    }
    if (piece.isEmpty() && piece.endOfStream) {
        handleEndOfStream();
        return false;
    }
    return true;
}
