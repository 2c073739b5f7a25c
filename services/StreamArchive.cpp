/*
 * Steers a recording from the GUI thread while an ArchiveWriter does the work on a thread of its
 * own. Requests and audio go to the writer as queued calls carrying copies, so they run there in
 * the order they were made. Its news comes back as signals stamped with the generation of the
 * start they belong to, and the handlers drop news of any other generation. The starting,
 * recording and stopping flags follow that news, not the requests alone.
 */
#include "StreamArchive.h"

#include "ArchiveWriter.h"
#include "CaptureDeviceChoice.h"
#include "FfmpegEncoder.h"
#include "InternalMixFeed.h"
#include "WorkerThread.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

StreamArchive::StreamArchive(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

StreamArchive::~StreamArchive()
{
    // Read before the thread ends: the writer's own stopped report can no longer reach this
    // object, so the end is announced here. If it was already delivered after an earlier
    // beginShutdown, the flag is false and nothing is announced twice.
    const bool wasRecording = m_recording;
    beginShutdown();
    m_thread.reset();
    if (wasRecording)
        announceStop();
}

// The writer's destructor completes the file on its thread before the
// thread ends.
void StreamArchive::beginShutdown()
{
    m_shutDown = true;
    m_writer = nullptr;
    if (m_thread)
        m_thread->end();
}

void StreamArchive::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
}

void StreamArchive::setConfig(const ArchiveSettings& config)
{
    m_config = config;
    if (m_writer) {
        // The lambda holds its own copy, so the writer's thread never reads m_config while this
        // one changes it.
        QMetaObject::invokeMethod(
            m_writer, [writer = m_writer, config] { writer->setConfig(config); }, Qt::QueuedConnection);
    }
}

qint64 StreamArchive::elapsedMs() const
{
    // Goes on counting after a stop, since m_startedAt keeps its value until the next recording
    // runs.
    return m_startedAt.isValid() ? m_startedAt.msecsTo(now()) : 0;
}

bool StreamArchive::encoderAvailable()
{
    return FfmpegEncoder::isAvailable();
}

QString StreamArchive::fileNameFor(const ArchiveSettings& config, const QDateTime& moment)
{
    const QString folder = config.folder.isEmpty()
        ? QStandardPaths::writableLocation(QStandardPaths::MusicLocation)
        : config.folder;
    QString pattern = config.namePattern.trimmed();
    if (pattern.isEmpty())
        pattern = ArchiveSettings::defaultNamePattern();
    // The extension is added after formatting, because toString would read its "m" as minutes. The
    // pattern HH-mm at 14:05 gives 14-05.mp3.
    const QString name = moment.toString(pattern) + QStringLiteral(".mp3");
    return QDir::cleanPath(QDir(folder).absoluteFilePath(name));
}

// The archive's thread is made at the first start.
void StreamArchive::ensureWriter()
{
    // One writer and thread serve all recordings. After beginShutdown the writer is null again,
    // but start() refuses before it gets here, so no second thread is made.
    if (m_writer)
        return;
    m_thread = std::make_unique<WorkerThread>(QStringLiteral("Stream Archive"));
    m_writer = new ArchiveWriter;
    m_thread->adopt(m_writer);
    connect(m_writer, &ArchiveWriter::said, this, &StreamArchive::onSaid);
    connect(m_writer, &ArchiveWriter::fileStarted, this, &StreamArchive::onFileStarted);
    connect(m_writer, &ArchiveWriter::recording, this, &StreamArchive::onRecording);
    connect(m_writer, &ArchiveWriter::failed, this, &StreamArchive::onFailed);
    connect(m_writer, &ArchiveWriter::stopped, this, &StreamArchive::onStopped);
}

void StreamArchive::start()
{
    if (m_recording || m_starting || m_shutDown)
        return;
    if (!encoderAvailable()) {
        emit logMessage(QStringLiteral("Stream Archive: ffmpeg not found (install it from your system's "
                                       "packages, for example sudo apt install ffmpeg, or place an ffmpeg "
                                       "program beside Ondiravox)"));
        return;
    }
    ensureWriter();
    // From here on, news still queued from an earlier recording no longer matches and is ignored.
    const quint64 generation = ++m_generation;
    m_starting = true;
    m_stopping = false;
    // Taken once, so the moment sent to the writer for this start is also the one elapsedMs counts
    // from.
    m_startingAt = now();
    // Devices are looked up here, where the toolkit keeps their list.
    const QAudioDevice device =
        m_config.internalMix ? QAudioDevice() : CaptureDeviceChoice::device(m_config.inputDevice);
    QMetaObject::invokeMethod(
        m_writer,
        [writer = m_writer, generation, config = m_config, moment = m_startingAt, device, feed = m_feed] {
            writer->start(generation, config, moment, device, feed);
        },
        Qt::QueuedConnection);
}

void StreamArchive::stop()
{
    // A stop is accepted while the start is still under way: the writer gets it after the queued
    // start. m_stopping keeps a second request from being posted.
    if ((!m_recording && !m_starting) || m_stopping || !m_writer)
        return;
    m_stopping = true;
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer] { writer->stop(); }, Qt::QueuedConnection);
}

void StreamArchive::pushAudio(const QAudioBuffer& buffer)
{
    // Audio is passed on during a start too, so what arrives while the first file is being opened
    // is not dropped here.
    if (!(m_recording || m_starting) || m_stopping || !m_config.internalMix || !buffer.isValid() || !m_writer)
        return;
    // The moment is read at the push, not inside the lambda, so time spent in the writer's queue
    // does not shift it.
    QMetaObject::invokeMethod(
        m_writer, [writer = m_writer, buffer, moment = now()] { writer->takeAudio(buffer, moment); },
        Qt::QueuedConnection);
}

void StreamArchive::onSaid(quint64 generation, const QString& text)
{
    if (generation == m_generation)
        emit logMessage(text);
}

void StreamArchive::onFileStarted(quint64 generation, const QString& path)
{
    if (generation != m_generation)
        return;
    m_currentFile = path;
    emit fileStarted(path);
    emit logMessage(QStringLiteral("Stream Archive: recording to ") + QFileInfo(path).fileName());
}

void StreamArchive::onRecording(quint64 generation)
{
    if (generation != m_generation || !m_starting)
        return;
    m_starting = false;
    m_recording = true;
    m_startedAt = m_startingAt;
    emit recordingChanged(true);
}

void StreamArchive::onFailed(quint64 generation)
{
    // Only a start is undone here; m_recording and the current file keep their values, and no
    // recordingChanged is sent.
    if (generation != m_generation)
        return;
    m_starting = false;
    m_stopping = false;
}

void StreamArchive::onStopped(quint64 generation)
{
    if (generation != m_generation || !m_recording)
        return;
    m_stopping = false;
    announceStop();
}

void StreamArchive::announceStop()
{
    // Cleared before the signals, so a slot that asks isRecording() already sees the end.
    m_recording = false;
    emit recordingChanged(false);
    emit logMessage(QStringLiteral("Stream Archive: stopped - ") + QFileInfo(m_currentFile).fileName());
}
