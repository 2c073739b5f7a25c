#pragma once

#include <QString>

// What a forecast answer said: the two display lines, and whether the
// answer was usable at all.
struct ForecastResult
{
    QString conditions;  // "12°C  Partly cloudy"
    QString detail;      // "Wind 14 km/h   Rain 0.4 mm"
    bool ok = false;
};
