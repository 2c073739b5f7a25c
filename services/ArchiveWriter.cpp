#include "ArchiveWriter.h"

#include "CaptureDeviceChoice.h"
#include "FfmpegEncoder.h"
#include "InternalMixIntake.h"
#include "NulInPath.h"
#include "PulseSource.h"
#include "StreamArchive.h"
#include "StreamEncoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Names tried after the one the pattern gives: "name-2.mp3", "name-3.mp3", ...
constexpr int mostNameSuffixes = 9999;

// How long a start waits for the capture to become ready (or fail); one
// still opening then is followed as it records.
constexpr int captureSettleMs = 250;

QString withSuffix(const QString& path, int number)
{
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + QLatin1Char('-') + QString::number(number)
                               + QStringLiteral(".mp3"));
}

}  // namespace

ArchiveWriter::ArchiveWriter(QObject* parent)
    : QObject(parent)
    , m_encoder(new StreamEncoder(QStringLiteral("Stream Archive: "), this))
    , m_intake(new InternalMixIntake(QStringLiteral("Stream Archive: "), this))
{
    connect(m_encoder, &StreamEncoder::mp3, this, &ArchiveWriter::onMp3);
    connect(m_encoder, &StreamEncoder::ended, this,
            [this] { fail(QStringLiteral("Stream Archive: the MP3 encoder stopped unexpectedly")); });
    connect(m_intake, &InternalMixIntake::audio, this, &ArchiveWriter::onFeedAudio);
    const auto say = [this](const QString& text) { emit said(m_generation, text); };
    connect(m_encoder, &StreamEncoder::logMessage, this, say);
    connect(m_intake, &InternalMixIntake::logMessage, this, say);
}

ArchiveWriter::~ArchiveWriter()
{
    endRecording();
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
        closeFile();
        emit failed(generation);
        return;
    }
    m_startedAt = moment;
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

void ArchiveWriter::stop()
{
    endRecording();
}

void ArchiveWriter::endRecording()
{
    m_intake->stop();
    m_source.reset();
    closeFile();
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
    m_fileStartedAt = moment;
    const QString path = StreamArchive::fileNameFor(m_config, moment);
    // The folder (a setting) or the name (a pattern) may hold one.
    if (NulInPath::holds(path)) {
        emit said(m_generation, QStringLiteral("Stream Archive: not recording: ") + NulInPath::refusal(path));
        return false;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!openUnique(path)) {
        emit said(m_generation, QStringLiteral("Stream Archive: cannot write ") + path);
        return false;
    }
    if (!m_encoder->start(m_config.sampleRate, m_config.channels, m_config.bitrate)) {
        emit said(m_generation, QStringLiteral("Stream Archive: failed to initialise the MP3 encoder"));
        closeFile();
        return false;
    }
    emit fileStarted(m_generation, m_currentFile);
    return true;
}

bool ArchiveWriter::openUnique(const QString& path)
{
    // A recording is never replaced: a name that exists gets a number.
    auto* file = new QFile(this);
    QString candidate = path;
    for (int number = 2; number <= mostNameSuffixes + 1; ++number) {
        file->setFileName(candidate);
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            m_file = file;
            m_fileGuard = ProtectedFiles::Guard(file->handle());
            m_currentFile = candidate;
            return true;
        }
        if (!QFileInfo::exists(candidate))
            break;
        candidate = withSuffix(path, number);
    }
    delete file;
    return false;
}

// The file's last MP3 is waited for here, on the archive's own thread.
void ArchiveWriter::closeFile()
{
    if (m_encoder->isRunning()) {
        const QByteArray tail = m_encoder->finish();
        if (!tail.isEmpty() && m_file)
            m_file->write(tail);
    }
    m_fileGuard = ProtectedFiles::Guard();
    if (m_file) {
        m_file->close();
        delete m_file;
        m_file = nullptr;
    }
}

void ArchiveWriter::takeAudio(const QAudioBuffer& buffer, const QDateTime& moment)
{
    if (!m_recording || !m_config.internalMix || !m_file)
        return;
    m_encoder->encode(buffer);
    wrote(moment);
}

void ArchiveWriter::onFeedAudio(const QAudioBuffer& buffer)
{
    takeAudio(buffer, QDateTime::currentDateTime());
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
    m_encoder->encode(bytes, m_captureFormat);
    wrote(QDateTime::currentDateTime());
}

// After each write: a split or the stop-after limit that is due.
void ArchiveWriter::wrote(const QDateTime& moment)
{
    if (!m_recording)
        return;
    if (m_fileStartedAt.isValid() && m_config.splitMinutes > 0
        && m_fileStartedAt.msecsTo(moment) >= qint64(m_config.splitMinutes) * 60000) {
        closeFile();
        if (!openNextFile(moment)) {
            // It has said why; with no file open nothing would be recorded.
            endRecording();
            return;
        }
    }
    if (m_config.stopAfterMs > 0 && m_startedAt.msecsTo(moment) >= m_config.stopAfterMs)
        endRecording();
}

void ArchiveWriter::onMp3(const QByteArray& mp3)
{
    if (!m_file)
        return;
    if (m_file->write(mp3) != mp3.size())
        fail(QStringLiteral("Stream Archive: cannot write %1 (%2)").arg(m_currentFile, m_file->errorString()));
}

void ArchiveWriter::fail(const QString& message)
{
    if (!m_recording)
        return;
    emit said(m_generation, message);
    endRecording();
}
