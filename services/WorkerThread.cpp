#include "WorkerThread.h"

#include <QThread>

WorkerThread::WorkerThread(const QString& name) : m_thread(new QThread)
{
    m_thread->setObjectName(name);
    m_thread->start();
}

WorkerThread::~WorkerThread()
{
    end();
    if (!m_thread->wait(teardownMs)) {
        // Something holds the worker for good (a child process that does
        // not end, a device): leave it behind rather than hang the program.
        qWarning("WorkerThread: %s does not stop; leaving it behind", qPrintable(m_thread->objectName()));
        return;
    }
    delete m_thread;
}

void WorkerThread::end()
{
    if (m_ending)
        return;
    m_ending = true;
    if (m_worker) {
        QMetaObject::invokeMethod(
            m_worker,
            [worker = m_worker] {
                delete worker;
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    } else {
        m_thread->quit();
    }
}

void WorkerThread::adopt(QObject* worker)
{
    m_worker = worker;
    worker->moveToThread(m_thread);
}
