#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;

// Finds the playing length of local audio files that arrived without one,
// one file at a time. Every queued path is answered once with `resolved`
// (0 when the file cannot be read or gives no length within 6 s), in queue
// order, and `finished` comes whenever the queue runs dry; both in the GUI
// thread. The owner decides what to do with the lengths.
// The one rule: the GUI thread never opens a file. Each file is probed on a
// worker thread of its own, so a file whose open blocks (a FIFO named like
// audio, a stalled network share) costs the 6 s give-up and nothing more; a
// worker left behind is told to stop and its late answer is ignored. At most
// maxStuckProbes such workers are left behind: with that many still out,
// files are answered 0 without a probe (and one log line says so) until one
// of them comes back.
class DurationScanner : public QObject
{
    Q_OBJECT

public:
    static constexpr int giveUpMs = 6000;
    static constexpr int maxStuckProbes = 4;

    // Finds one file's length in ms (0 for none) on a worker thread; `abort`
    // is set once the scanner no longer waits for the answer.
    using Probe = std::function<qint64(const QString& path, const std::atomic_bool& abort)>;

    // Probes with FFmpeg (MediaLengthProbe).
    explicit DurationScanner(QObject* parent = nullptr);
    // `giveUpAfterMs` other than giveUpMs is for tests.
    DurationScanner(Probe probe, QObject* parent = nullptr, int giveUpAfterMs = giveUpMs);
    ~DurationScanner() override;

    // Appends the non-empty paths and starts at once when idle.
    void enqueue(const QStringList& paths);

signals:
    void resolved(const QString& path, qlonglong ms);
    void finished();

private:
    struct Mailbox;

    void startNext();
    void startProbe(const QString& path);
    void finishCurrent(qint64 ms);
    void onProbed(quint64 job, qint64 ms);

    Probe m_probe;
    QTimer* m_timer = nullptr;
    QStringList m_queue;
    QString m_currentPath;
    bool m_busy = false;
    bool m_startPosted = false;  // the next file starts from the event loop
    bool m_stuckLogged = false;  // the line about stuck probes was written
    quint64 m_job = 0;           // number of the file in progress; older answers are ignored
    std::shared_ptr<std::atomic_bool> m_abort;  // tells the current worker to stop
    std::shared_ptr<Mailbox> m_mailbox;         // where workers post their answers
};
