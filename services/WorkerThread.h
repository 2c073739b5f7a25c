#pragma once

#include <QObject>
#include <QString>

class QThread;

// A thread of its own for one service's worker object, so that what must
// keep pace with the air (encoding, sockets, files) never waits for the GUI
// thread, nor the GUI thread for it. The worker is moved to the thread when
// it is adopted; calls reach it queued, in the order they are made
// (QMetaObject::invokeMethod with the worker as context). When this goes,
// the worker is deleted on its thread (its destructor does its last work
// there) and the thread ends; that wait is bounded.
//
// Owned by the service on the GUI thread.
class WorkerThread
{
public:
    // How long the destructor waits for the worker's last work (an archive
    // file finished, an encoder ended) before it gives the thread up.
    static constexpr unsigned long teardownMs = 15000;

    explicit WorkerThread(const QString& name);
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Takes `worker` (no parent) to the thread; it belongs to this from now.
    void adopt(QObject* worker);
    QThread* thread() const { return m_thread; }

private:
    QThread* m_thread;
    QObject* m_worker = nullptr;
};
