#include "ArchiveWriter.h"

#include "ArchiveFile.h"
#include "CaptureDeviceChoice.h"
#include "FfmpegEncoder.h"
#include "InternalMixIntake.h"
#include "NulInPath.h"
#include "PulseSource.h"
#include "StreamArchive.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString logPrefix = QStringLiteral("Stream Archive: ");

// How long a start waits for the capture to become ready (or fail); one
// still opening then is followed as it records.
constexpr int captureSettleMs = 250;

}  // namespace

ArchiveWriter::ArchiveWriter(QObject* parent)
    : QObject(parent)
    , m_intake(new InternalMixIntake(logPrefix, this))
{
    connect(m_intake, &InternalMixIntake::audio, this, &ArchiveWriter::onFeedAudio);
    connect(m_intake, &InternalMixIntake::logMessage, this, [this](const QString& text) { emit said(m_generation, text); });
}

ArchiveWriter::~ArchiveWriter()
{
    stop(QDeadlineTimer(lastFilesMs));
}

void ArchiveWriter::start(quint64 generation, const ArchiveSettings& config, const QDateTime& moment,
                          const QAudioDevice& captureDevice, std::shared_ptr<const InternalMixFeed> feed)
{
    endRecording();
    m_generation = generation;
    m_config = config;
    m_feed = std::move(feed);
    if (!openNextFile(moment)) {
        emit failed(generation);
        return;
    }
    if (!m_config.internalMix && !startCapture(captureDevice)) {
        delete std::exchange(m_file, nullptr);  // completes the file
        emit failed(generation);
        return;
    }
    m_startedAt = moment.toUTC();
    m_recording = true;
    if (m_config.internalMix)
        m_intake->start(m_feed);
    emit recording(generation);
}

bool ArchiveWriter::startCapture(const QAudioDevice& device)
{
    if (device.isNull()) {
        emit said(m_generation, QStringLiteral("Stream Archive: no capture device"));
        return false;
    }
    m_captureFormat = CaptureDeviceChoice::format(device, m_config.sampleRate, m_config.channels);
    m_source = std::make_unique<PulseSource>(device.id(), m_captureFormat, [this] {
        QMetaObject::invokeMethod(this, &ArchiveWriter::onCaptureReadyRead, Qt::QueuedConnection);
    });
    if (m_source->waitUntilSettled(captureSettleMs) == PulseSource::State::Failed) {
        emit said(m_generation,
                  QStringLiteral("Stream Archive: cannot open the capture device ") + device.description());
        m_source.reset();
        return false;
    }
    return true;
}

// What the air played up to the stop is recorded too.
void ArchiveWriter::stop(const QDeadlineTimer& finishBy)
{
    if (m_recording && m_intake->isActive())
        m_intake->takeWaiting();
    endRecording(finishBy);
}

// Every file still finishing completes side by side: all their inputs end
// first, then each is waited for.
void ArchiveWriter::endRecording(const QDeadlineTimer& finishBy)
{
    m_intake->stop();
    m_source.reset();
    delete std::exchange(m_spare, nullptr);
    finishCurrentFile();
    for (ArchiveFile* file : QList<ArchiveFile*>(m_finishing))
        file->completeBy(finishBy);
    if (m_recording) {
        m_recording = false;
        emit stopped(m_generation);
    }
}

bool ArchiveWriter::openNextFile(const QDateTime& moment)
{
    if (!FfmpegEncoder::isAvailable()) {
        emit said(m_generation, QStringLiteral("Stream Archive: MP3 encoder (FFmpeg) not available"));
        return false;
    }
    m_fileStartedAt = moment.toUTC();
    // The name is in local time; the moments are kept in UTC (see onFeedAudio).
    const QString path = StreamArchive::fileNameFor(m_config, moment.toLocalTime());
    // The folder (a setting) or the name (a pattern) may hold one.
    if (NulInPath::holds(path)) {
        emit said(m_generation, QStringLiteral("Stream Archive: not recording: ") + NulInPath::refusal(path));
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    ArchiveFile* next = takeSpare();
    if (!next)
        next = makeFile();
    if (!next->open(path)) {
        emit said(m_generation, QStringLiteral("Stream Archive: cannot write ") + path);
        delete next;
        return false;
    }
    if (!next->isEncoding(m_config.sampleRate, m_config.channels, m_config.bitrate)
        && !next->startEncoder(m_config.sampleRate, m_config.channels, m_config.bitrate)) {
        emit said(m_generation, QStringLiteral("Stream Archive: failed to initialise the MP3 encoder"));
        delete next;
        return false;
    }
    finishCurrentFile();
    m_file = next;
    emit fileStarted(m_generation, m_file->path());
    return true;
}

ArchiveFile* ArchiveWriter::makeFile()
{
    auto* file = new ArchiveFile(logPrefix, this);
    connect(file, &ArchiveFile::failed, this, [this, file](const QString& message) { onFileFailed(file, message); });
    connect(file, &ArchiveFile::completed, this, [this, file] { onFileCompleted(file); });
    connect(file, &ArchiveFile::logMessage, this, [this](const QString& text) { emit said(m_generation, text); });
    return file;
}

ArchiveFile* ArchiveWriter::takeSpare()
{
    ArchiveFile* spare = std::exchange(m_spare, nullptr);
    if (spare && !spare->isEncoding(m_config.sampleRate, m_config.channels, m_config.bitrate))
        delete std::exchange(spare, nullptr);
    return spare;
}

// A spare that does not start is no loss: the split starts its own.
void ArchiveWriter::startSpare()
{
    if (m_spare)
        return;
    m_spare = makeFile();
    if (!m_spare->startEncoder(m_config.sampleRate, m_config.channels, m_config.bitrate))
        delete std::exchange(m_spare, nullptr);
}

void ArchiveWriter::finishCurrentFile()
{
    ArchiveFile* file = std::exchange(m_file, nullptr);
    if (!file)
        return;
    m_finishing.append(file);
    file->endInput();
}

// A file that fails while it is recorded ends the recording; one that
// fails while it finishes only says so.
void ArchiveWriter::onFileFailed(ArchiveFile* file, const QString& message)
{
    if (file == m_file)
        fail(message);
    else
        emit said(m_generation, message);
}

void ArchiveWriter::onFileCompleted(ArchiveFile* file)
{
    if (m_finishing.removeOne(file))
        file->deleteLater();
}

void ArchiveWriter::takeAudio(const QAudioBuffer& buffer, const QDateTime& moment)
{
    if (!m_recording || !m_config.internalMix || !m_file)
        return;
    m_file->encode(buffer);
    wrote(moment);
}

void ArchiveWriter::onFeedAudio(const QAudioBuffer& buffer)
{
    // In UTC: the local time would have the C library look at the system's
    // time zone file for every block.
    takeAudio(buffer, QDateTime::currentDateTimeUtc());
}

// A capture that stops by itself (its device gone, its sound server gone,
// or one that never became ready) ends the recording.
void ArchiveWriter::onCaptureReadyRead()
{
    if (!m_source)
        return;
    if (m_source->state() == PulseSource::State::Failed) {
        fail(QStringLiteral("Stream Archive: the capture device stopped"));
        return;
    }
    const QByteArray bytes = m_source->take();
    if (!m_recording || !m_file || bytes.isEmpty())
        return;
    m_file->encode(bytes, m_captureFormat);
    wrote(QDateTime::currentDateTimeUtc());
}

// After each write: a split or the stop-after limit that is due, or the
// next file's encoder to start.
void ArchiveWriter::wrote(const QDateTime& moment)
{
    if (!m_recording)
        return;
    const qint64 toSplit = msToSplit(moment);
    if (toSplit == 0 && !openNextFile(moment)) {
        // It has said why; with no file open nothing would be recorded.
        endRecording();
        return;
    }
    if (m_config.stopAfterMs > 0 && m_startedAt.msecsTo(moment) >= m_config.stopAfterMs) {
        endRecording();
        return;
    }
    if (toSplit > 0 && toSplit <= spareLeadMs)
        startSpare();
}

qint64 ArchiveWriter::msToSplit(const QDateTime& moment) const
{
    if (!m_fileStartedAt.isValid() || m_config.splitMinutes <= 0)
        return -1;
    const qint64 left = qint64(m_config.splitMinutes) * 60000 - m_fileStartedAt.msecsTo(moment);
    return std::max<qint64>(left, 0);
}

void ArchiveWriter::fail(const QString& message)
{
    if (!m_recording)
        return;
    emit said(m_generation, message);
    endRecording();
}
