/*
 * Plays one audio source by steering two other threads from the GUI thread: a decoder that opens
 * and seeks, and an output worker that feeds the sink. Requests to the worker, the gain aside, go
 * out as queued calls; answers come back as queued callbacks, a signal, or reports fetched by a
 * timer. Two counters tie answers to requests: m_sourceSerial is raised before each open, m_serial
 * also for seeks, stops and failures, and an answer with an old number is dropped. So the counters
 * must be raised before the decoder and the output are told, since the calls carry the value of
 * that moment.
 */
#include "AudioPlayer.h"

#include "AudioOutputWorker.h"
#include "AudioThreadPriority.h"
#include "DecoderThread.h"

#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// How long the destructor waits for the output thread to end before it gives the thread up.
constexpr unsigned long outputShutdownMs = 5000;
// How often what the output played is fetched while it plays: often enough
// for meters and positions, rarely enough to cost nothing.
constexpr int playerReportIntervalMs = 20;

}  // namespace

AudioPlayer::AudioPlayer(QObject* parent) : QObject(parent)
{
    DecoderThread::Callbacks callbacks;
    // Each callback only copies its values into a queued call, so the player's members are touched
    // on its own thread alone. With the player as context object, Qt drops calls still waiting
    // when it is destroyed.
    callbacks.opened = [this](const DecoderThread::OpenResult& result) {
        const QMediaMetaData data = DecoderThread::metaData(result);
        QMetaObject::invokeMethod(
            this,
            [this, result, data] {
                onOpened(result.sourceSerial, result.ok, result.error, result.errorString, result.durationMs,
                         result.seekable, data);
            },
            Qt::QueuedConnection);
    };
    callbacks.failed = [this](quint64 sourceSerial, QMediaPlayer::Error error, const QString& text) {
        QMetaObject::invokeMethod(
            this, [this, sourceSerial, error, text] { onFailed(sourceSerial, error, text); }, Qt::QueuedConnection);
    };
    callbacks.streamTitle = [this](quint64 sourceSerial, const QString& title) {
        QMetaObject::invokeMethod(
            this, [this, sourceSerial, title] { takeStreamTitle(sourceSerial, title); }, Qt::QueuedConnection);
    };
    m_decoder = std::make_unique<DecoderThread>(std::move(callbacks), "PlayerDecoder");

    // Without a parent on purpose: the destructor may have to leave the thread running, and a
    // parent would then delete a running QThread, which aborts the program.
    m_outputThread = new QThread;
    m_outputThread->setObjectName(QStringLiteral("AudioOutput"));
    m_outputReports = std::make_shared<OutputReports>();
    // The worker keeps a plain pointer to the decoder, so the decoder must outlive it. It has no
    // parent either, since moveToThread refuses an object that has one.
    m_output = new AudioOutputWorker(m_decoder.get(), m_outputReports);
    m_output->moveToThread(m_outputThread);
    // The worker lives on another thread, so this connection is queued and the slot runs on the
    // player's thread.
    connect(m_output, &AudioOutputWorker::outputFailed, this, &AudioPlayer::onOutputFailed);
    m_reportTimer = new QTimer(this);
    m_reportTimer->setInterval(playerReportIntervalMs);
    connect(m_reportTimer, &QTimer::timeout, this, &AudioPlayer::takeOutputReports);
    m_outputThread->start(QThread::HighestPriority);
    // Posted before configureOutput posts its own call: queued calls to one object run in order,
    // so the thread has asked for its priority before it sets up the output.
    QMetaObject::invokeMethod(
        m_output, [] { AudioThreadPriority::raiseCurrentThread(); }, Qt::QueuedConnection);
    configureOutput();
}

AudioPlayer::~AudioPlayer()
{
    // The worker closes its sink and is deleted on its own thread, as the
    // thread ends.
    QMetaObject::invokeMethod(
        m_output,
        [output = m_output] {
            output->shutdown();
            output->deleteLater();
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    // False means that the time ran out with the thread still running.
    if (!m_outputThread->wait(outputShutdownMs)) {
        // The sound system holds the output thread (a device that vanished
        // can leave it waiting for good). Leave the thread and its worker
        // behind rather than hang the program, and with them the decoder
        // they read from, stopped so that it reports to no one.
        qWarning("AudioPlayer: the audio output thread does not stop; leaving it behind");
        m_decoder->stop();
        // Gives up ownership without deleting, since the unique_ptr would otherwise destroy the
        // decoder under a worker that may still read from it.
        m_decoder.release();
        return;
    }
    // The thread has ended and its worker is gone, so nothing reads from the decoder any more and
    // it can go last.
    delete m_outputThread;
    m_decoder.reset();
}

QAudioFormat AudioPlayer::outputFormatFor(const QAudioDevice& device)
{
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(2);
    format.setChannelConfig(QAudioFormat::ChannelConfigStereo);
    format.setSampleFormat(QAudioFormat::Float);
    const QAudioDevice target = device.isNull() ? QMediaDevices::defaultAudioOutput() : device;
    // With no output device at all there is nothing to ask, and the float format is returned as it
    // is.
    if (target.isNull() || target.isFormatSupported(format))
        return format;
    format.setSampleFormat(QAudioFormat::Int16);
    if (target.isFormatSupported(format))
        return format;

    QAudioFormat preferred = target.preferredFormat();
    // Fits the device's own choice to what the player handles, one or two channels of Float or
    // Int16, and keeps its sample rate. A device that prefers 48000 Hz, six channels and Int32
    // gets 48000 Hz, stereo and Int16.
    const int channels = std::clamp(preferred.channelCount(), 1, 2);
    preferred.setChannelCount(channels);
    preferred.setChannelConfig(channels == 1 ? QAudioFormat::ChannelConfigMono : QAudioFormat::ChannelConfigStereo);
    if (preferred.sampleFormat() != QAudioFormat::Float)
        preferred.setSampleFormat(QAudioFormat::Int16);
    return preferred;
}

void AudioPlayer::configureOutput()
{
    const QAudioFormat sinkFormat = outputFormatFor(m_device);
    QAudioFormat decodeFormat = sinkFormat;
    // Decoding is in float whatever the sink takes, so the two formats differ in sample format at
    // most. Moving from a Float device to an Int16 one at the same rate and channel count leaves
    // the decode format equal, and the source is not opened again.
    decodeFormat.setSampleFormat(QAudioFormat::Float);
    // Compared before m_decodeFormat is overwritten below.
    const bool decodeChanged = decodeFormat != m_decodeFormat;
    m_sinkFormat = sinkFormat;
    m_decodeFormat = decodeFormat;
    QMetaObject::invokeMethod(
        m_output, [output = m_output, device = m_device, sinkFormat, decodeFormat] {
            output->setOutput(device, sinkFormat, decodeFormat);
        },
        Qt::QueuedConnection);

    // The decoder resamples for the output: a device with another format
    // needs the source opened again where it is.
    if (decodeChanged && hasPlayableSource()) {
        // Both counters rise: the answer to an earlier open and the reports of audio in the old
        // format must no longer count. The playback state stays, so a playing source goes on from
        // m_position once onOpened is called.
        ++m_sourceSerial;
        ++m_serial;
        haltOutput(m_position);
        load(m_position);
    }
}

void AudioPlayer::load(qint64 startMs)
{
    // Stays set until onOpened gets the answer for the current m_sourceSerial. Meanwhile play()
    // only records the state.
    m_loading = true;
    setStatus(QMediaPlayer::LoadingMedia);
    m_decoder->open(m_source, m_sourceSerial, m_serial, startMs, m_decodeFormat.sampleRate(),
                    m_decodeFormat.channelCount());
}

bool AudioPlayer::isLoaded() const
{
    return hasPlayableSource() && !m_loading && m_status != QMediaPlayer::NoMedia;
}

void AudioPlayer::setSource(const QUrl& source)
{
    stop();
    // Setting the source already held just stops it. After a failure (InvalidMedia) the same URL
    // goes through and is opened again.
    if (source == m_source && m_status != QMediaPlayer::InvalidMedia)
        return;

    m_source = source;
    m_pendingError = QMediaPlayer::NoError;
    m_pendingErrorString.clear();
    ++m_sourceSerial;
    ++m_serial;
    m_rewindBeforePlay = false;
    haltOutput(0);

    // What belonged to the old source is reset and signalled before the new one is opened, so no
    // listener pairs the old duration or error with the new source.
    if (m_error != QMediaPlayer::NoError) {
        m_error = QMediaPlayer::NoError;
        m_errorString.clear();
        emit errorChanged();
    }
    clearMetaData();
    if (m_seekable) {
        m_seekable = false;
        emit seekableChanged(false);
    }
    setDurationValue(0);
    setPositionValue(0);

    if (source.isEmpty()) {
        m_loading = false;
        m_decoder->close(m_serial);
        setStatus(QMediaPlayer::NoMedia);
    } else {
        load(0);
    }
    emit sourceChanged(source);
}

void AudioPlayer::play()
{
    if (!canPlay())
        return;
    // Must come before startOutput, which hands the output the serial and position that the rewind
    // has just set.
    rewindAfterEnd();
    setState(QMediaPlayer::PlayingState);
    // While the source is still opening, the state alone is set, and onOpened starts the output
    // when it finds PlayingState.
    if (!m_loading)
        startOutput();
}

// Playing or pausing after the end starts the source again from its
// beginning.
void AudioPlayer::rewindAfterEnd()
{
    if (!m_rewindBeforePlay)
        return;
    m_rewindBeforePlay = false;
    ++m_serial;
    m_decoder->seek(0, m_serial);
    setPositionValue(0);
    setStatus(QMediaPlayer::LoadedMedia);
}

// The serial is captured when the call is posted, so callers raise m_serial first; a halt under
// the old number would leave the old reports valid.
void AudioPlayer::haltOutput(qint64 positionMs)
{
    QMetaObject::invokeMethod(
        m_output, [output = m_output, serial = m_serial, positionMs] { output->halt(serial, positionMs); },
        Qt::QueuedConnection);
}

void AudioPlayer::startOutput()
{
    QMetaObject::invokeMethod(
        m_output, [output = m_output, serial = m_serial, ms = m_position] { output->play(serial, ms); },
        Qt::QueuedConnection);
    // The timer is started only here and stops itself in takeOutputReports, so it outlasts a pause
    // or stop until the last reports are fetched.
    m_reportTimer->start();
    setStatus(QMediaPlayer::BufferedMedia);
}

void AudioPlayer::pause()
{
    if (!canPause())
        return;
    rewindAfterEnd();
    setState(QMediaPlayer::PausedState);
    QMetaObject::invokeMethod(m_output, &AudioOutputWorker::pause, Qt::QueuedConnection);
}

void AudioPlayer::stop()
{
    stopPlayback(false);
}

void AudioPlayer::feedInternalMix(std::shared_ptr<InternalMixFeed> feed)
{
    QMetaObject::invokeMethod(
        m_output, [output = m_output, feed = std::move(feed)] { output->setInternalMix(feed); },
        Qt::QueuedConnection);
}

void AudioPlayer::stopOnceHeard()
{
    // Only a playing output has sound to let out; a paused player stops as with stop().
    stopPlayback(m_state == QMediaPlayer::PlayingState);
}

void AudioPlayer::stopPlayback(bool letQueuedAudioPlay)
{
    const bool atRest = isAtRest();
    if (atRest)
        return;
    setState(QMediaPlayer::StoppedState);
    ++m_serial;
    m_rewindBeforePlay = false;
    // A failure held back for the end of the audio is dropped, as that end will not be reached
    // now.
    m_pendingError = QMediaPlayer::NoError;
    m_pendingErrorString.clear();
    if (letQueuedAudioPlay) {
        QMetaObject::invokeMethod(
            m_output, [output = m_output, serial = m_serial] { output->drain(serial); }, Qt::QueuedConnection);
    } else {
        haltOutput(0);
    }
    if (hasPlayableSource()) {
        m_decoder->seek(0, m_serial);
        // During an open the status stays LoadingMedia, and onOpened sets the next one.
        if (!m_loading)
            setStatus(QMediaPlayer::LoadedMedia);
    }
    setPositionValue(0);
}

void AudioPlayer::setPosition(qint64 requestedMs)
{
    const std::optional<qint64> target = clampedSeek(requestedMs);
    if (!target)
        return;
    const qint64 ms = *target;
    ++m_serial;
    m_rewindBeforePlay = false;
    m_decoder->seek(ms, m_serial);
    // Only a playing output has to drop what it holds at once. Otherwise it gets the new serial
    // with the next play.
    if (m_state == QMediaPlayer::PlayingState) {
        QMetaObject::invokeMethod(
            m_output, [output = m_output, serial = m_serial, ms] { output->flush(serial, ms); }, Qt::QueuedConnection);
    }
    showSeek(ms);
}

void AudioPlayer::setVolume(float volume)
{
    // NaN has to be caught first: std::clamp would let it through, and it never equals m_volume.
    // Other values are limited, so 3.0 becomes 2.0 and -1.0 becomes 0.0.
    if (std::isnan(volume))
        volume = 0.0f;
    volume = std::clamp(volume, 0.0f, maxVolume);
    if (volume == m_volume)
        return;
    m_volume = volume;
    // Called straight from this thread, not queued, so setGain has to be able to run beside the
    // output thread.
    m_output->setGain(volume);
    emit volumeChanged(volume);
}

void AudioPlayer::setDevice(const QAudioDevice& device)
{
    if (device == m_device)
        return;
    m_device = device;
    // Done before the signal, so a handler of deviceChanged already reads the new bufferFormat().
    configureOutput();
    emit deviceChanged();
}

void AudioPlayer::raiseError(QMediaPlayer::Error error, const QString& text)
{
    m_error = error;
    m_errorString = text;
    emit errorChanged();
    emit errorOccurred(error, text);
}

void AudioPlayer::onOpened(quint64 sourceSerial, bool ok, QMediaPlayer::Error error, const QString& errorString,
                           qint64 durationMs, bool seekable, const QMediaMetaData& metaData)
{
    // If two sources are set in a row with serials 8 and 9, the answer for 8 arrives when
    // m_sourceSerial is 9 and is dropped. It must not clear m_loading either, since 9 is still
    // opening.
    if (sourceSerial != m_sourceSerial)
        return;
    m_loading = false;
    if (!ok) {
        setState(QMediaPlayer::StoppedState);
        raiseError(error, errorString);
        setStatus(QMediaPlayer::InvalidMedia);
        return;
    }
    if (seekable != m_seekable) {
        m_seekable = seekable;
        emit seekableChanged(seekable);
    }
    m_metaData = metaData;
    emit metaDataChanged();
    setDurationValue(durationMs);
    setStatus(QMediaPlayer::LoadedMedia);
    // Covers both play() called during the open and a reopening for another device while playing.
    if (m_state == QMediaPlayer::PlayingState)
        startOutput();
}

void AudioPlayer::onFailed(quint64 sourceSerial, QMediaPlayer::Error error, const QString& errorString)
{
    if (sourceSerial != m_sourceSerial || m_status == QMediaPlayer::InvalidMedia)
        return;
    // The decoder runs ahead of the sound, so the failure waits until onEnded says that the audio
    // decoded before it has been played.
    if (m_state == QMediaPlayer::PlayingState) {
        m_pendingError = error;
        m_pendingErrorString = errorString;
        return;
    }
    failSource(error, errorString);
}

void AudioPlayer::failSource(QMediaPlayer::Error error, const QString& errorString)
{
    m_pendingError = QMediaPlayer::NoError;
    m_pendingErrorString.clear();
    ++m_serial;
    haltOutput(m_position);
    setState(QMediaPlayer::StoppedState);
    raiseError(error, errorString);
    setStatus(QMediaPlayer::InvalidMedia);
}

// What the output played since the last look, in order; once the player
// no longer plays and the output has nothing more to tell, the timer rests.
// A handler may stop or restart the player: the reports in hand are still
// told, and those of an older serial are ignored as ever.
void AudioPlayer::takeOutputReports()
{
    using Kind = OutputReports::Report::Kind;
    if (const std::size_t lost = m_outputReports->takeAll(m_reportsTaken))
        qWarning("AudioPlayer: %zu reports of the output found no room while the player did not look", lost);
    // While playing, an empty look is normal and the timer goes on. Otherwise it means that the
    // output has told everything.
    if (m_reportsTaken.empty() && m_state != QMediaPlayer::PlayingState) {
        m_reportTimer->stop();
        return;
    }
    std::vector<OutputReports::Report> reports;
    reports.swap(m_reportsTaken);  // a handler that runs the event loop may look again
    for (const OutputReports::Report& report : reports) {
        switch (report.kind) {
        case Kind::Played:
            // Checked for each report, not once for the batch, as a handler of an earlier one may
            // have sought or stopped and so raised m_serial.
            if (report.serial == m_serial) {
                const QAudioBuffer buffer = m_outputReports->audioOf(report);
                if (buffer.isValid())
                    emit audioBufferReady(buffer);
            }
            break;
        case Kind::Position:
            takePosition(report.serial, report.ms);
            break;
        case Kind::Ended:
            onEnded(report.serial);
            break;
        case Kind::Stalled:
            onStalled(report.serial, report.stalled);
            break;
        }
    }
    // Gives the storage back for the next look to reuse, unless a nested look has left its own
    // there already.
    if (m_reportsTaken.empty())
        m_reportsTaken.swap(reports);
}

void AudioPlayer::onEnded(quint64 serial)
{
    // The end may have been reported just before a seek, stop or pause, and must not end what came
    // after.
    if (serial != m_serial || m_state != QMediaPlayer::PlayingState)
        return;
    if (m_pendingError != QMediaPlayer::NoError) {
        failSource(m_pendingError, m_pendingErrorString);
        return;
    }
    reachEnd();
}

void AudioPlayer::onStalled(quint64 serial, bool stalled)
{
    if (serial != m_serial || m_state != QMediaPlayer::PlayingState)
        return;
    setStatus(stalled ? QMediaPlayer::StalledMedia : QMediaPlayer::BufferedMedia);
}

void AudioPlayer::onOutputFailed(const QString& text)
{
    // A failure carries no serial, so the state decides: one that arrives after a stop, or a
    // second one after the first has stopped the player, raises no error. The media status is left
    // alone, because the output failed and not the source.
    if (m_state == QMediaPlayer::StoppedState)
        return;
    ++m_serial;
    haltOutput(m_position);
    setState(QMediaPlayer::StoppedState);
    raiseError(QMediaPlayer::ResourceError, text);
}
