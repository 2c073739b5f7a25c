#include "StreamArchive.h"

#include "CaptureDeviceChoice.h"

#include <QAudioSource>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Names tried after the one the pattern gives: "name-2.mp3", "name-3.mp3", ...
constexpr int mostNameSuffixes = 9999;

QString withSuffix(const QString& path, int number)
{
    const QFileInfo info(path);
    return info.dir().filePath(info.completeBaseName() + QLatin1Char('-') + QString::number(number)
                               + QStringLiteral(".mp3"));
}

}  // namespace

StreamArchive::StreamArchive(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

StreamArchive::~StreamArchive()
{
    stop();
}

void StreamArchive::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
}

qint64 StreamArchive::elapsedMs() const
{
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
    const QString name = moment.toString(pattern) + QStringLiteral(".mp3");
    return QDir::cleanPath(QDir(folder).absoluteFilePath(name));
}

void StreamArchive::start()
{
    if (m_recording)
        return;
    if (!encoderAvailable()) {
        emit logMessage(QStringLiteral("Stream Archive: ffmpeg not found (install it from your system's "
                                       "packages, for example sudo apt install ffmpeg, or place an ffmpeg "
                                       "program beside Ondiravox)"));
        return;
    }
    if (!openNextFile())
        return;
    if (!m_config.internalMix && !startCapture()) {
        closeFile();
        return;
    }
    m_startedAt = now();
    m_recording = true;
    emit recordingChanged(true);
}

bool StreamArchive::startCapture()
{
    const QAudioDevice device = CaptureDeviceChoice::device(m_config.inputDevice);
    if (device.isNull()) {
        emit logMessage(QStringLiteral("Stream Archive: no capture device"));
        return false;
    }
    m_captureFormat = CaptureDeviceChoice::format(device, m_config.sampleRate, m_config.channels);
    m_source = new QAudioSource(device, m_captureFormat, this);
    m_captureDevice = m_source->start();
    if (!m_captureDevice || m_source->error() != QAudio::NoError) {
        emit logMessage(QStringLiteral("Stream Archive: cannot open the capture device ") + device.description());
        m_source->deleteLater();
        m_source = nullptr;
        m_captureDevice = nullptr;
        return false;
    }
    connect(m_captureDevice, &QIODevice::readyRead, this, &StreamArchive::onCaptureReadyRead);
    connect(m_source, &QAudioSource::stateChanged, this, &StreamArchive::onCaptureStateChanged);
    return true;
}

void StreamArchive::stop()
{
    if (!m_recording && !m_file && !m_source)
        return;
    if (m_source) {
        m_source->disconnect(this);
        m_source->stop();
        m_source->deleteLater();
        m_source = nullptr;
    }
    m_captureDevice = nullptr;
    closeFile();
    if (m_recording) {
        m_recording = false;
        emit recordingChanged(false);
        emit logMessage(QStringLiteral("Stream Archive: stopped - ") + QFileInfo(m_currentFile).fileName());
    }
}

bool StreamArchive::openNextFile()
{
    if (!encoderAvailable()) {
        emit logMessage(QStringLiteral("Stream Archive: MP3 encoder (FFmpeg) not available"));
        return false;
    }
    m_fileStartedAt = now();
    const QString path = fileNameFor(m_config, m_fileStartedAt);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!openUnique(path)) {
        emit logMessage(QStringLiteral("Stream Archive: cannot write ") + path);
        return false;
    }
    if (!m_encoder.start(m_config.sampleRate, m_config.channels, m_config.bitrate, false)) {
        emit logMessage(QStringLiteral("Stream Archive: failed to initialise the MP3 encoder"));
        closeFile();
        return false;
    }
    m_converter.setTarget(m_config.sampleRate, m_encoder.channels());
    emit fileStarted(m_currentFile);
    emit logMessage(QStringLiteral("Stream Archive: recording to ") + QFileInfo(m_currentFile).fileName());
    return true;
}

bool StreamArchive::openUnique(const QString& path)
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

void StreamArchive::closeFile()
{
    if (m_encoder.isRunning()) {
        const QByteArray tail = m_encoder.finish();
        if (!tail.isEmpty() && m_file)
            m_file->write(tail);
    }
    m_fileGuard = ProtectedFiles::Guard();
    if (m_file) {
        m_file->close();
        m_file->deleteLater();
        m_file = nullptr;
    }
}

void StreamArchive::pushAudio(const QAudioBuffer& buffer)
{
    if (!m_recording || !m_config.internalMix)
        return;
    writePcm(m_converter.convert(buffer));
}

void StreamArchive::onCaptureReadyRead()
{
    if (!m_captureDevice)
        return;
    writePcm(m_converter.convert(m_captureDevice->readAll(), m_captureFormat));
}

void StreamArchive::onCaptureStateChanged()
{
    if (!m_recording || !m_source || m_source->state() != QAudio::StoppedState)
        return;
    const QAudio::Error error = m_source->error();
    if (error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError)
        fail(QStringLiteral("Stream Archive: the capture device stopped"));
}

void StreamArchive::writePcm(const QByteArray& pcm)
{
    if (!m_recording || !m_file || !m_encoder.isRunning() || pcm.isEmpty())
        return;

    const QByteArray mp3 = m_encoder.encodeBytes(pcm);
    if (m_encoder.hasExited()) {
        fail(QStringLiteral("Stream Archive: the MP3 encoder stopped unexpectedly"));
        return;
    }
    if (!mp3.isEmpty() && m_file->write(mp3) != mp3.size()) {
        fail(QStringLiteral("Stream Archive: cannot write %1 (%2)").arg(m_currentFile, m_file->errorString()));
        return;
    }

    const QDateTime moment = now();
    if (m_fileStartedAt.isValid() && m_config.splitMinutes > 0
        && m_fileStartedAt.msecsTo(moment) >= qint64(m_config.splitMinutes) * 60000) {
        closeFile();
        if (!openNextFile()) {
            // It has said why; with no file open nothing would be recorded.
            stop();
            return;
        }
    }
    if (m_config.stopAfterMs > 0 && m_startedAt.msecsTo(moment) >= m_config.stopAfterMs)
        stop();
}

void StreamArchive::fail(const QString& message)
{
    emit logMessage(message);
    stop();
}
