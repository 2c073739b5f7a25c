/*
 * Blocks one pool task per thread on a semaphore, and waits until the pool reports that many
 * active threads.
 */
#include "PoolHold.h"

#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

PoolHold::PoolHold()
{
    const int threads = QThreadPool::globalInstance()->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        held << QtConcurrent::run([this] { gate.acquire(); });
    while (QThreadPool::globalInstance()->activeThreadCount() < threads)
        QThread::msleep(5);
}

PoolHold::~PoolHold()
{
    release();
}

void PoolHold::release()
{
    // The list is emptied below, so a second call releases nothing.
    gate.release(int(held.size()));
    for (QFuture<void>& future : held)
        future.waitForFinished();
    held.clear();
}
