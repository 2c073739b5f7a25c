#pragma once

#include <QFuture>
#include <QList>
#include <QSemaphore>

// Keeps every thread of the global thread pool busy until released, so a
// task that the code under test hands to the pool cannot start before the
// test has acted (for example pressed Cancel).
class PoolHold
{
public:
    PoolHold();
    ~PoolHold();
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;

    // Lets the pool go; waits until the holding tasks have ended.
    void release();

private:
    QSemaphore gate;
    QList<QFuture<void>> held;
};
