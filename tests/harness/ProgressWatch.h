#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

class QProcess;

// Waits for a process that makes or measures a fixture (ffmpeg, sox,
// openssl) for as long as it works, however busy the machine: a slow
// maker is never taken for a hung one. It shows progress while it uses
// processor time, the file it makes grows, or it takes the input it is
// fed; only one that shows none of these for stallLimitMs is hung, and is
// ended.
//
// Used on the thread that started the process.
class ProgressWatch
{
public:
    // Ten times the longest a working maker shows no progress on two cores
    // beside eight busy processes: even starved there it gets some of a
    // processor every second, and its waits for the disk (loading its
    // libraries from a cold cache, writing its file) take a few seconds at
    // most. A stopped or deadlocked maker never shows any.
    static constexpr int stallLimitMs = 60000;

    // Watches `process`, started already, making the file at `outputPath`
    // (empty: none to watch); it has stalled after `stallMs` without
    // progress.
    explicit ProgressWatch(const QProcess& process, QString outputPath = {}, int stallMs = stallLimitMs);

    // The caller saw progress of its own (the process took input).
    void noteProgress();

    // Looks for progress since the last look; true once there has been
    // none for the stall limit.
    bool hasStalled();

    // Why a stalled process was ended, for a failure message: "it showed no
    // progress for 60 s (no processor time used, no output written)".
    QString stallText() const;

    // Waits for `process` to end while it shows progress. False when it did
    // not end by itself: it could not be started, or it stalled and was
    // killed; `failure` (when given) says which. Its exit status and output
    // are the caller's to read.
    static bool waitForFinished(QProcess& process, const QString& outputPath = {}, QString* failure = nullptr,
                                int stallMs = stallLimitMs);

private:
    qint64 processorTicks() const;
    qint64 outputSize() const;

    qint64 m_pid = 0;
    QString m_outputPath;
    int m_stallMs;
    qint64 m_ticks = -1;
    qint64 m_outputSize = -1;
    QElapsedTimer m_sinceProgress;
};
