/*
 * Tests the condition before the clock, so it is asked at least once even with a zero timeout.
 */
#include "PollUntil.h"

#include <QElapsedTimer>
#include <QTest>

bool pollUntil(const std::function<bool()>& condition, int timeoutMs, int intervalMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(intervalMs);
    }
    return true;
}
