#pragma once

#include <QList>

// One second-order section (biquad, direct form I) of the K-weighting
// filter, with its history kept per channel. a0 is normalised to 1.
struct KWeightingStage
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
    QList<double> x1;  // previous input, per channel
    QList<double> x2;  // the input before that
    QList<double> y1;  // previous output, per channel
    QList<double> y2;  // the output before that

    // Four history lists of n zeros.
    void setChannels(int n);

    // One filter step on that channel.
    double process(int channel, double x)
    {
        double* px1 = x1.data();
        double* px2 = x2.data();
        double* py1 = y1.data();
        double* py2 = y2.data();
        const double y = b0 * x + b1 * px1[channel] + b2 * px2[channel] - a1 * py1[channel] - a2 * py2[channel];
        px2[channel] = px1[channel];
        px1[channel] = x;
        py2[channel] = py1[channel];
        py1[channel] = y;
        return y;
    }
};
