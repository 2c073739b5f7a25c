/*
 * Wraps Qt's global 64-bit random generator and the local system clock as plain callables.
 */
#include "GenerationPlan.h"

#include <QRandomGenerator64>

GeneratorRandom systemGeneratorRandom()
{
    return [](quint64 bound) { return QRandomGenerator64::global()->bounded(bound); };
}

GeneratorClock systemGeneratorClock()
{
    return [] { return QDateTime::currentDateTime(); };
}
