#pragma once

#include "ArchiveSettings.h"
#include "InternalMixFeed.h"

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>

#include <memory>

class ArchiveFile;
class InternalMixIntake;
class PulseSource;

// The files of StreamArchive, on a thread of their own (WorkerThread): opens
// each file and starts its encoder, writes the MP3 of the air (the internal
// mix from the engine's feed, or a capture device) as ffmpeg makes it,
// changes file at the split interval and stops at the stop-after limit, all
// at the air's pace whatever the GUI thread is doing. Each file is an
// ArchiveFile with an encoder of its own. At a split the next file's
// encoder is already running (started spareLeadMs before), and the file
// before finishes beside it, so the recording never waits for ffmpeg there.
// At the end every file still finishing completes side by side, waited for
// here, never in the window.
//
// A split or the stop-after limit is due at the first write at or after its
// moment; each piece of audio carries the moment it counts for (pushed
// audio the archive's clock at the push, the feed's audio the time it was
// read). Each recording has a number, carried by everything reported. A
// capture device is a stream of the program's own sound-server client
// (PulseSource): never waited on for more than a moment at start, and one
// that fails later ends the recording with word of it.
class ArchiveWriter : public QObject
{
    Q_OBJECT

public:
    // How long before a split is due the next file's encoder is started.
    static constexpr int spareLeadMs = 10000;
    // How long the files still recorded or finishing have, all together,
    // when the program ends: well inside the time its thread is waited for
    // (WorkerThread::teardownMs), however starved or hung their ffmpeg.
    static constexpr int lastFilesMs = 10000;

    explicit ArchiveWriter(QObject* parent = nullptr);
    // Ends a recording under way; its file is complete.
    ~ArchiveWriter() override;

    // Recording `generation`, begun at `moment`: from `captureDevice` unless
    // the internal mix is configured, which comes from `feed` (and from
    // takeAudio).
    void start(quint64 generation, const ArchiveSettings& config, const QDateTime& moment,
               const QAudioDevice& captureDevice, std::shared_ptr<const InternalMixFeed> feed);
    // The split interval and stop-after limit count from the next write,
    // folder, pattern and format from the next file.
    void setConfig(const ArchiveSettings& config) { m_config = config; }
    void takeAudio(const QAudioBuffer& buffer, const QDateTime& moment);
    // Ends the recording with the internal mix played up to now: its file
    // is finished, then `stopped`. Its ffmpeg is waited for until
    // `finishBy` at the latest (what it has not made by then is lost).
    void stop(const QDeadlineTimer& finishBy = QDeadlineTimer(QDeadlineTimer::Forever));

signals:
    void said(quint64 generation, const QString& text);
    void fileStarted(quint64 generation, const QString& path);
    // The recording runs (after its first file started).
    void recording(quint64 generation);
    // The recording never began (`said` told why).
    void failed(quint64 generation);
    // The recording ended (stopped, its limit reached, or a failure `said`
    // told of); its file is complete.
    void stopped(quint64 generation);

private:
    // Opens the file for `moment` with a running encoder; the file recorded
    // so far, if any, finishes beside it.
    bool openNextFile(const QDateTime& moment);
    ArchiveFile* makeFile();
    // The spare encoder when it is made for the configured format (else it
    // is dropped), or null.
    ArchiveFile* takeSpare();
    void startSpare();
    void finishCurrentFile();
    void onFileFailed(ArchiveFile* file, const QString& message);
    void onFileCompleted(ArchiveFile* file);
    bool startCapture(const QAudioDevice& device);
    void onCaptureReadyRead();
    void onFeedAudio(const QAudioBuffer& buffer);
    void wrote(const QDateTime& moment);
    // Milliseconds until the split is due, or -1 without splits.
    qint64 msToSplit(const QDateTime& moment) const;
    void fail(const QString& message);
    void endRecording(const QDeadlineTimer& finishBy = QDeadlineTimer(QDeadlineTimer::Forever));

    quint64 m_generation = 0;
    ArchiveSettings m_config;
    std::shared_ptr<const InternalMixFeed> m_feed;
    std::unique_ptr<PulseSource> m_source;
    QAudioFormat m_captureFormat;
    ArchiveFile* m_file = nullptr;   // being recorded
    ArchiveFile* m_spare = nullptr;  // an encoder started for the next file
    QList<ArchiveFile*> m_finishing;  // input ended, MP3 still coming
    InternalMixIntake* m_intake;
    bool m_recording = false;
    QDateTime m_startedAt;
    QDateTime m_fileStartedAt;
};
