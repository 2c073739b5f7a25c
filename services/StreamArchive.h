#pragma once

#include "ArchiveSettings.h"
#include "FfmpegEncoder.h"
#include "PcmConverter.h"
#include "ProtectedFiles.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QDateTime>
#include <QObject>

#include <functional>

class QAudioSource;
class QFile;
class QIODevice;

// Records the engine's audio or a capture device to MP3 files named from a
// date/time pattern, starts a new file every so many minutes, and can stop by
// itself after a set duration. Every file is a complete MP3 stream of its own
// with an encoder process of its own.
//
// It never claims to record while nothing is written: a file that cannot be
// opened (at the start or at a split), a write that fails (a full disk), an
// encoder that dies and a capture device that is missing or lost all end the
// recording with a log line. The file being recorded is one of the
// ProtectedFiles while it is open, so nothing else the program writes on
// request replaces it under the recording.
class StreamArchive : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit StreamArchive(QObject* parent = nullptr);
    ~StreamArchive() override;

    const ArchiveSettings& config() const { return m_config; }
    // While recording, the split interval and stop-after limit count from the
    // next write, folder, pattern and format from the next file.
    void setConfig(const ArchiveSettings& config) { m_config = config; }

    bool isRecording() const { return m_recording; }
    QString currentFile() const { return m_currentFile; }
    // Milliseconds since the last start; 0 before the first.
    qint64 elapsedMs() const;

    static bool encoderAvailable();
    // The absolute path of the file that `config` names for `moment`.
    static QString fileNameFor(const ArchiveSettings& config, const QDateTime& moment);

    // The source of "now" for file names, splits and the stop-after limit
    // (the local time by default).
    void setClock(Clock clock);

public slots:
    void start();
    void stop();
    void pushAudio(const QAudioBuffer& buffer);

signals:
    void recordingChanged(bool recording);
    void logMessage(const QString& text);
    void fileStarted(const QString& path);

private:
    bool openNextFile();
    bool openUnique(const QString& path);
    void closeFile();
    bool startCapture();
    void onCaptureReadyRead();
    void onCaptureStateChanged();
    void writePcm(const QByteArray& pcm);
    void fail(const QString& message);
    QDateTime now() const { return m_clock(); }

    ArchiveSettings m_config;
    QAudioSource* m_source = nullptr;
    QAudioFormat m_captureFormat;
    QIODevice* m_captureDevice = nullptr;
    QFile* m_file = nullptr;
    ProtectedFiles::Guard m_fileGuard;
    FfmpegEncoder m_encoder;
    PcmConverter m_converter;
    bool m_recording = false;
    QDateTime m_startedAt;
    QDateTime m_fileStartedAt;
    QString m_currentFile;
    Clock m_clock;
};
