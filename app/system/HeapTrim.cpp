/*
 * Trims from a repeating event-loop timer, first one full interval after construction.
 */
#include "HeapTrim.h"

#include <malloc.h>

HeapTrim::HeapTrim(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, [] { trimNow(); });
    m_timer.start();
}

bool HeapTrim::trimNow()
{
    return ::malloc_trim(0) == 1;
}
