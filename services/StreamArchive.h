#pragma once

#include "ArchiveSettings.h"

#include <QAudioBuffer>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>

class ArchiveWriter;
class InternalMixFeed;
class WorkerThread;

// Records the engine's audio or a capture device to MP3 files named from a
// date/time pattern, starts a new file every so many minutes, and can stop by
// itself after a set duration. Every file is a complete MP3 stream of its own
// with an encoder process of its own.
//
// It never claims to record while nothing is written: a file that cannot be
// opened (at the start or at a split), a write that fails (a full disk), an
// encoder that dies and a capture device that is missing or lost all end the
// recording with a log line.
//
// Threads: this object, its state and its signals belong to the GUI thread.
// The files, the encoder and the capture are an ArchiveWriter's on a thread
// of its own, so that the recording keeps pace with the air whatever the
// window does and no file is opened or finished in the window. start() and
// stop() therefore return at once: recordingChanged tells when the recording
// runs (its first file open, its encoder started) and when it has ended (its
// last file complete); a start that fails says why in the log and changes
// nothing. What crosses: the configuration, pushed audio with the moment of
// its push, and the writer's news back.
class StreamArchive : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit StreamArchive(QObject* parent = nullptr);
    // Ends a recording under way, its file completed (waits for the
    // archive's thread to finish it).
    ~StreamArchive() override;

    // Ends a recording under way and the archive's thread, which completes
    // the file, without waiting for them: the destructor waits. A program
    // that ends lets its services finish side by side this way. Nothing
    // more is recorded afterwards.
    void beginShutdown();

    const ArchiveSettings& config() const { return m_config; }
    // While recording, the split interval and stop-after limit count from the
    // next write, folder, pattern and format from the next file.
    void setConfig(const ArchiveSettings& config);

    // From recordingChanged(true) until recordingChanged(false).
    bool isRecording() const { return m_recording; }
    // A start is under way: the first file is being opened.
    bool isStarting() const { return m_starting; }
    QString currentFile() const { return m_currentFile; }
    // Milliseconds since the last start; 0 before the first.
    qint64 elapsedMs() const;

    static bool encoderAvailable();
    // The absolute path of the file that `config` names for `moment`.
    static QString fileNameFor(const ArchiveSettings& config, const QDateTime& moment);

    // The source of "now" for file names, splits and the stop-after limit
    // (the local time by default), read on the GUI thread at a start and at
    // each pushAudio. The engine's feed is timed by the local time.
    void setClock(Clock clock);

    // Where the internal mix comes from (the engine's feed): read on the
    // archive's thread while recording the internal mix.
    void setInternalMixFeed(std::shared_ptr<const InternalMixFeed> feed) { m_feed = std::move(feed); }

public slots:
    void start();
    void stop();
    void pushAudio(const QAudioBuffer& buffer);

signals:
    void recordingChanged(bool recording);
    void logMessage(const QString& text);
    void fileStarted(const QString& path);

private:
    void ensureWriter();
    void onSaid(quint64 generation, const QString& text);
    void onFileStarted(quint64 generation, const QString& path);
    void onRecording(quint64 generation);
    void onFailed(quint64 generation);
    void onStopped(quint64 generation);
    void announceStop();
    QDateTime now() const { return m_clock(); }

    ArchiveSettings m_config;
    std::shared_ptr<const InternalMixFeed> m_feed;
    std::unique_ptr<WorkerThread> m_thread;
    ArchiveWriter* m_writer = nullptr;  // lives on m_thread; null once it is told to end
    bool m_shutDown = false;
    quint64 m_generation = 0;  // of the recording under way, or the last
    bool m_starting = false;
    bool m_recording = false;
    bool m_stopping = false;  // asked to stop; recordingChanged(false) comes with the file complete
    QDateTime m_startingAt;
    QDateTime m_startedAt;
    QString m_currentFile;
    Clock m_clock;
};
