#pragma once

#include "KWeightingStage.h"

#include <QList>

class QAudioBuffer;

// Integrated loudness after ITU-R BS.1770 (the measure of EBU R128) plus the
// sample peak, for one measurement: K-weighting, 100 ms hops, 400 ms blocks
// every 100 ms, an absolute gate at -70 LUFS and a relative gate 10 LU below
// the ungated level. Every channel weighs 1.0 (no surround weights), and a
// trailing partial hop is never counted, so audio shorter than 400 ms
// measures -70. Feeding a file chunk by chunk keeps the state as long as the
// format stays; a new format starts the measurement over, keeping the peak.
class LoudnessMeter
{
public:
    // The loudness of silence, and the least the meter reports.
    static constexpr double silenceLufs = -70.0;

    // Linear gain that moves `measured` to `target`, limited to +-maxDb;
    // 1.0 when nothing was measured (-70 or below).
    static double gainForTarget(double measured, double target, double maxDb);
    // The gain, lowered so that peak * gain stays at or below 0.999.
    static double limitGainToPeak(double gain, double peak);

    // Prepares the filters and block timing (channels at least 1, rate at
    // least 8000 Hz); the same format again changes nothing.
    void configure(int channels, int sampleRate);
    // Meters one frame of `channels` values (configure first).
    void addFrame(const double* frame);
    // configure(), then every whole frame of the list.
    void addInterleaved(const QList<double>& samples, int channels, int sampleRate);
    // configure() from the buffer's format, then every frame (unsigned 8-bit,
    // signed 16- and 32-bit and float; other formats feed nothing).
    void addBuffer(const QAudioBuffer& buffer);
    // Forgets everything, the configuration and the peak included.
    void reset();

    // Gated integrated loudness in LUFS of everything added; -70 for none.
    double integratedLoudness() const;

    int channels = 0;
    int sampleRate = 0;
    KWeightingStage shelf;     // high shelf around 1.7 kHz
    KWeightingStage highPass;  // high pass around 38 Hz
    QList<double> channelSums;  // squared K-weighted samples in the current hop
    qint64 hopFrames = 0;       // sampleRate / 10
    qint64 framesInHop = 0;
    QList<double> hopPowers;     // mean-square power of every completed hop
    QList<double> blockLoudness; // LUFS of every completed 400 ms block
    double peak = 0.0;

private:
    void addFrames(const double* frames, qint64 count);
    void completeHop();
};
