/*
 * Turns interleaved samples into a gated loudness and a sample peak, and derives gains from such
 * figures. Samples pass through shelf and then highPass in addFrames, and their squares gather per
 * channel until completeHop makes a hop power of them and, from the fourth hop on, a block
 * loudness. integratedLoudness gates the stored blocks on request and changes nothing, so it can
 * be asked in the middle of a stream. Filter history, channelSums and framesInHop carry over
 * between calls, so the size of the chunks does not matter as long as they hold whole frames.
 */
#include "LoudnessMeter.h"

#include <QAudioBuffer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double loudnessOffset = 0.691;
constexpr double relativeGateLu = 10.0;
constexpr double pi = 3.14159265358979323846;

// The BS.1770 filters recomputed for any rate by the bilinear transform; at
// 48000 Hz they give the standard's published coefficients.
constexpr double shelfFrequency = 1681.974450955533;
constexpr double shelfQ = 0.7071752369554196;
constexpr double shelfGainHigh = 1.5848647011308556;
constexpr double shelfGainBand = 1.2587209302325617;
constexpr double highPassFrequency = 38.13547087602444;
constexpr double highPassQ = 0.5003270373238773;

// Inverse of lufsOf, for averaging: -70 LUFS becomes about 1.17e-7.
double energyOf(double lufs)
{
    return std::pow(10.0, (lufs + loudnessOffset) / 10.0);
}

// The energy must be above zero, as the logarithm of 0 is minus infinity; the callers check that
// first.
double lufsOf(double energy)
{
    return 10.0 * std::log10(energy) - loudnessOffset;
}

// Mean energy of the blocks above `gate`; false when there are none or the
// mean is not positive.
bool meanEnergyAbove(const QList<double>& blocks, double gate, double& mean)
{
    double sum = 0.0;
    qsizetype count = 0;
    for (const double block : blocks) {
        // Strictly above, so blocks stored as exactly silenceLufs drop out at the absolute gate.
        if (block > gate) {
            // Energies are averaged, not decibels: blocks at -20 and -30 give about -22.6, not
            // -25.
            sum += energyOf(block);
            ++count;
        }
    }
    if (count == 0)
        return false;
    mean = sum / double(count);
    return mean > 0.0;
}

// Scales each frame into one reused buffer. The meter must already be configured for the same
// channel count, since addFrame reads that many values.
template <typename Sample, typename Convert>
void feedFrames(LoudnessMeter& meter, const Sample* data, qsizetype frames, int channels, Convert convert)
{
    QList<double> frame(channels, 0.0);
    for (qsizetype f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c)
            frame[c] = convert(data[f * channels + c]);
        meter.addFrame(frame.constData());
    }
}

}  // namespace

double LoudnessMeter::gainForTarget(double measured, double target, double maxDb)
{
    if (measured <= LoudnessMeter::silenceLufs)
        return 1.0;
    // Measured -30, target -14 and maxDb 12 ask for 16 dB and get 12, a gain of about 3.98. maxDb
    // must not be negative, or the clamp's bounds would be reversed.
    const double difference = std::clamp(target - measured, -maxDb, maxDb);
    return std::pow(10.0, difference / 20.0);
}

double LoudnessMeter::limitGainToPeak(double gain, double peak)
{
    constexpr double ceiling = 0.999;
    // A peak of 0.5 allows a gain of up to 1.998, so 3.0 is lowered to that and 1.5 stays. A peak
    // of 0 sets no limit and would divide by zero.
    if (peak > 0.0 && gain >= ceiling / peak)
        return ceiling / peak;
    return gain;
}

void LoudnessMeter::configure(int newChannels, int newRate)
{
    newChannels = std::max(newChannels, 1);
    newRate = std::max(newRate, 8000);
    // Returning here keeps filter history and blocks, which is what lets each chunk call
    // configure() again.
    if (newChannels == channels && newRate == sampleRate)
        return;
    channels = newChannels;
    sampleRate = newRate;

    // The tangent places the corner correctly for the rate. The 8000 Hz minimum keeps the shelf's
    // corner below half the rate, where the tangent is still positive and finite.
    double k = std::tan(pi * shelfFrequency / sampleRate);
    double a0 = 1.0 + k / shelfQ + k * k;
    shelf.b0 = (shelfGainHigh + shelfGainBand * k / shelfQ + k * k) / a0;
    shelf.b1 = 2.0 * (k * k - shelfGainHigh) / a0;
    shelf.b2 = (shelfGainHigh - shelfGainBand * k / shelfQ + k * k) / a0;
    shelf.a1 = 2.0 * (k * k - 1.0) / a0;
    shelf.a2 = (1.0 - k / shelfQ + k * k) / a0;

    k = std::tan(pi * highPassFrequency / sampleRate);
    a0 = 1.0 + k / highPassQ + k * k;
    // These three add up to zero, so a constant offset in the signal does not count as loudness.
    // Unlike the shelf's, they are not divided by a0.
    highPass.b0 = 1.0;
    highPass.b1 = -2.0;
    highPass.b2 = 1.0;
    highPass.a1 = 2.0 * (k * k - 1.0) / a0;
    highPass.a2 = (1.0 - k / highPassQ + k * k) / a0;

    shelf.setChannels(channels);
    highPass.setChannels(channels);
    channelSums = QList<double>(channels, 0.0);
    framesInHop = 0;
    // Whole frames only: 44100 Hz gives 4410, while 11025 Hz gives 1102, slightly under 100 ms.
    hopFrames = sampleRate / 10;
    hopPowers.clear();
    blockLoudness.clear();
}

void LoudnessMeter::addFrame(const double* frame)
{
    addFrames(frame, 1);
}

namespace {

// One stage's coefficients and the history of one channel, held in locals
// while a run of frames passes through (the same step as
// KWeightingStage::process, without reloading anything per sample).
struct StageRun
{
    double b0, b1, b2, a1, a2;
    double* x1;
    double* x2;
    double* y1;
    double* y2;

    explicit StageRun(KWeightingStage& stage)
        : b0(stage.b0), b1(stage.b1), b2(stage.b2), a1(stage.a1), a2(stage.a2),
          x1(stage.x1.data()), x2(stage.x2.data()), y1(stage.y1.data()), y2(stage.y2.data())
    {
    }
};

}  // namespace

void LoudnessMeter::addFrames(const double* frames, qint64 count)
{
    if (channels < 1)
        return;  // not configured
    // The raw pointers stay valid through the loop because completeHop resizes none of the history
    // lists and only writes to channelSums in place.
    const StageRun first(shelf);
    const StageRun second(highPass);
    double* sums = channelSums.data();
    double largest = peak;
    for (qint64 f = 0; f < count; ++f) {
        const double* frame = frames + f * channels;
        for (int c = 0; c < channels; ++c) {
            const double x = frame[c];
            // The peak is taken from the sample as it came in, before any filtering.
            largest = std::max(largest, std::abs(x));
            const double s = first.b0 * x + first.b1 * first.x1[c] + first.b2 * first.x2[c] - first.a1 * first.y1[c]
                             - first.a2 * first.y2[c];
            first.x2[c] = first.x1[c];
            first.x1[c] = x;
            first.y2[c] = first.y1[c];
            first.y1[c] = s;
            const double y = second.b0 * s + second.b1 * second.x1[c] + second.b2 * second.x2[c]
                             - second.a1 * second.y1[c] - second.a2 * second.y2[c];
            second.x2[c] = second.x1[c];
            second.x1[c] = s;
            second.y2[c] = second.y1[c];
            second.y1[c] = y;
            sums[c] += y * y;
        }
        if (++framesInHop >= hopFrames) {
            peak = largest;
            completeHop();
        }
    }
    peak = largest;
}

void LoudnessMeter::completeHop()
{
    double power = 0.0;
    for (double& sum : channelSums) {
        // Channel powers are added, not averaged, so the same signal on two channels measures
        // about 3 dB louder than on one.
        power += sum / double(hopFrames);
        sum = 0.0;
    }
    hopPowers.append(power);
    framesInHop = 0;

    const qsizetype hops = hopPowers.size();
    if (hops < 4)
        return;
    // Each block shares three hops with the one before: hops 1 to 4, then 2 to 5, so ten hops give
    // seven blocks.
    const double z = 0.25 * (hopPowers[hops - 1] + hopPowers[hops - 2] + hopPowers[hops - 3] + hopPowers[hops - 4]);
    blockLoudness.append(z > 0.0 ? lufsOf(z) : LoudnessMeter::silenceLufs);
}

void LoudnessMeter::addInterleaved(const QList<double>& samples, int frameChannels, int rate)
{
    configure(frameChannels, rate);
    if (frameChannels < 1)
        return;
    // Division rounds down: 7 samples on 2 channels are 3 frames, and the last sample is left out.
    addFrames(samples.constData(), samples.size() / frameChannels);
}

void LoudnessMeter::addBuffer(const QAudioBuffer& buffer)
{
    if (!buffer.isValid() || buffer.frameCount() <= 0)
        return;
    const QAudioFormat format = buffer.format();
    const int bufferChannels = std::max(format.channelCount(), 1);
    configure(bufferChannels, format.sampleRate());
    const qsizetype frames = buffer.frameCount();
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        // Unsigned samples are centred on 128: 0 becomes -1.0, 128 becomes 0 and 255 about 0.992.
        feedFrames(*this, buffer.constData<quint8>(), frames, bufferChannels,
                   [](quint8 v) { return (double(v) - 128.0) / 128.0; });
        break;
    case QAudioFormat::Int16:
        feedFrames(*this, buffer.constData<qint16>(), frames, bufferChannels,
                   [](qint16 v) { return double(v) / 32768.0; });
        break;
    case QAudioFormat::Int32:
        feedFrames(*this, buffer.constData<qint32>(), frames, bufferChannels,
                   [](qint32 v) { return double(v) / 2147483648.0; });
        break;
    case QAudioFormat::Float:
        // Floats pass unscaled, so the peak can exceed 1.0.
        feedFrames(*this, buffer.constData<float>(), frames, bufferChannels, [](float v) { return double(v); });
        break;
    default:
        break;
    }
}

void LoudnessMeter::reset()
{
    // Zero matches no format configure() accepts, so the next call rebuilds everything, filter
    // history included. Until then addFrames ignores its input.
    channels = 0;
    sampleRate = 0;
    channelSums.clear();
    hopPowers.clear();
    blockLoudness.clear();
    framesInHop = 0;
    peak = 0.0;
}

double LoudnessMeter::integratedLoudness() const
{
    if (blockLoudness.isEmpty())
        return LoudnessMeter::silenceLufs;
    double ungatedEnergy = 0.0;
    if (!meanEnergyAbove(blockLoudness, LoudnessMeter::silenceLufs, ungatedEnergy))
        return LoudnessMeter::silenceLufs;
    const double ungated = lufsOf(ungatedEnergy);
    double gatedEnergy = 0.0;
    // An ungated level of -23 puts the gate at -33. At -65 it would fall to -75, so the absolute
    // gate at -70 takes over.
    if (!meanEnergyAbove(blockLoudness, std::max(LoudnessMeter::silenceLufs, ungated - relativeGateLu), gatedEnergy))
        return ungated;
    return lufsOf(gatedEnergy);
}
