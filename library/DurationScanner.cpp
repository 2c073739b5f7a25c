#include "DurationScanner.h"

#include "LibraryLog.h"
#include "MediaLengthProbe.h"

#include <QMutex>
#include <QThread>
#include <QTimer>

// Workers post their answers here. A worker may outlive the scanner (it can
// be stuck in a blocking open); the scanner's destructor closes the mailbox
// under the lock, so no answer is ever posted to a scanner that is gone.
struct DurationScanner::Mailbox
{
    QMutex mutex;
    DurationScanner* scanner = nullptr;
    int workersOut = 0;  // started and not come back, answered or abandoned

    // Counts a new worker in; false when maxStuckProbes are still out.
    bool admitWorker()
    {
        const QMutexLocker lock(&mutex);
        if (workersOut >= maxStuckProbes)
            return false;
        ++workersOut;
        return true;
    }

    // A worker comes back with its answer.
    void post(quint64 job, qint64 ms)
    {
        const QMutexLocker lock(&mutex);
        --workersOut;
        if (scanner) {
            // Queued to the scanner's thread; dropped if the scanner is
            // destroyed before the event loop gets to it.
            QMetaObject::invokeMethod(
                scanner, [target = scanner, job, ms] { target->onProbed(job, ms); }, Qt::QueuedConnection);
        }
    }
};

DurationScanner::DurationScanner(QObject* parent) : DurationScanner(&MediaLengthProbe::lengthMs, parent) {}

DurationScanner::DurationScanner(Probe probe, QObject* parent, int giveUpAfterMs)
    : QObject(parent), m_probe(std::move(probe)), m_timer(new QTimer(this)),
      m_mailbox(std::make_shared<Mailbox>())
{
    m_mailbox->scanner = this;
    m_timer->setSingleShot(true);
    m_timer->setInterval(giveUpAfterMs);
    connect(m_timer, &QTimer::timeout, this, [this] { finishCurrent(0); });
}

DurationScanner::~DurationScanner()
{
    {
        const QMutexLocker lock(&m_mailbox->mutex);
        m_mailbox->scanner = nullptr;
    }
    if (m_abort)
        m_abort->store(true);
}

void DurationScanner::enqueue(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (!path.isEmpty())
            m_queue.append(path);
    }
    // A start already posted takes the new paths in turn.
    if (!m_busy && !m_startPosted)
        startNext();
}

void DurationScanner::startNext()
{
    m_startPosted = false;
    if (m_queue.isEmpty()) {
        m_busy = false;
        m_currentPath.clear();
        emit finished();
        return;
    }
    m_busy = true;
    m_currentPath = m_queue.takeFirst();
    m_timer->start();
    startProbe(m_currentPath);
}

void DurationScanner::startProbe(const QString& path)
{
    const quint64 job = ++m_job;
    m_abort = std::make_shared<std::atomic_bool>(false);
    // Each stuck worker holds a thread in a blocking open; a stalled share
    // with thousands of files must not pile up thousands of them.
    if (!m_mailbox->admitWorker()) {
        if (!m_stuckLogged) {
            qCWarning(lcLibrary, "Duration scan: %d files have given no answer (a stalled drive or share?); "
                                 "further files get no length until one of them does",
                      maxStuckProbes);
            m_stuckLogged = true;
        }
        QMetaObject::invokeMethod(this, [this, job] { onProbed(job, 0); }, Qt::QueuedConnection);
        return;
    }
    m_stuckLogged = false;
    QThread* worker = QThread::create([probe = m_probe, path, abort = m_abort, mailbox = m_mailbox, job] {
        mailbox->post(job, probe(path, *abort));
    });
    worker->setObjectName(QStringLiteral("Duration probe"));
    // No parent: a worker stuck in a blocking open must not hold up the
    // scanner's destruction; it deletes itself once it is done.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::LowPriority);
}

void DurationScanner::finishCurrent(qint64 ms)
{
    if (!m_busy)
        return;
    m_busy = false;
    m_timer->stop();
    m_abort->store(true);  // a worker still waiting on the file stops
    const QString path = std::exchange(m_currentPath, QString());
    // Posted before the signal, so an `enqueue` from a `resolved` handler
    // only appends and the next file starts once, from the event loop.
    m_startPosted = true;
    QTimer::singleShot(0, this, &DurationScanner::startNext);
    if (!path.isEmpty())
        emit resolved(path, ms);
}

void DurationScanner::onProbed(quint64 job, qint64 ms)
{
    if (m_busy && job == m_job)
        finishCurrent(qMax<qint64>(ms, 0));
}
