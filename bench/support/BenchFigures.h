#pragma once

#include <QElapsedTimer>
#include <QList>

#include <algorithm>

// What every benchmark program needs to measure and print its figures.

// Prints one "name value unit" line on standard output and flushes it.
void printFigure(const char* name, double value, const char* unit, int decimals = 3);

// User plus system CPU time of this process so far, in seconds.
double processCpuSeconds();

// Resident memory of this process now, and its peak so far, in MB.
double residentMegabytes();
double peakResidentMegabytes();

template <typename Function>
double elapsedMilliseconds(Function&& run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

// The median of `runs` timed calls, in milliseconds.
template <typename Function>
double medianMilliseconds(int runs, Function&& run)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i)
        times << elapsedMilliseconds(run);
    std::sort(times.begin(), times.end());
    return times.isEmpty() ? 0.0 : times.at(times.size() / 2);
}
