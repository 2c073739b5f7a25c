#pragma once

#include <QObject>
#include <QString>

class QThread;

// A thread of its own for one service's worker object, so that what must
// keep pace with the air (encoding, sockets, files) never waits for the GUI
// thread, nor the GUI thread for it. The worker is moved to the thread when
// it is adopted; calls reach it queued, in the order they are made
// (QMetaObject::invokeMethod with the worker as context). At end(), or when
// this goes, the worker is deleted on its thread (its destructor does its
// last work there) and the thread ends; the destructor waits for that, and
// that wait is bounded. Ending several threads with end() before any of
// them is destroyed lets their last work go side by side.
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
    // Deletes the worker on its thread after the calls already queued, and
    // ends the thread, without waiting for either; the destructor waits. No
    // call may reach the worker after this. Once only: later calls do
    // nothing.
    void end();
    QThread* thread() const { return m_thread; }

private:
    QThread* m_thread;
    QObject* m_worker = nullptr;
    bool m_ending = false;
};
