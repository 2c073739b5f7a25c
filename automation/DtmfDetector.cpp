#include "DtmfDetector.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace {

constexpr std::array<double, 4> rowFrequencies{697.0, 770.0, 852.0, 941.0};
constexpr std::array<double, 4> columnFrequencies{1209.0, 1336.0, 1477.0, 1633.0};
constexpr char keys[] = "123A456B789C*0#D";

constexpr int maxReceived = 64;
constexpr double minTonePower = 1e-9;
constexpr double dominance = 4.0;  // the winner must hold 4x the runner-up's power
constexpr double minTwist = 0.05;
constexpr double maxTwist = 20.0;
// The two tones must carry at least half of the block's energy. Without this
// test white noise gives a digit every few seconds and ordinary chords (whose
// overtones fall near the DTMF frequencies) give runs of digits; real tones,
// up to about 1.4 % off their nominal frequencies, carry nearly all of it.
constexpr double minToneShare = 0.5;

// The Goertzel recurrence for several coefficients in one pass over the
// block (the chains are independent, so they run side by side), giving each
// power normalised by the squared block length.
template <std::size_t Count>
std::array<double, Count> goertzelPowers(const double* block, qsizetype length,
                                         const std::array<double, Count>& coefficients)
{
    std::array<double, Count> s1{};
    std::array<double, Count> s2{};
    for (qsizetype i = 0; i < length; ++i) {
        const double x = block[i];
        for (std::size_t f = 0; f < Count; ++f) {
            const double s = coefficients[f] * s1[f] - s2[f] + x;
            s2[f] = s1[f];
            s1[f] = s;
        }
    }
    const double n = double(length);
    std::array<double, Count> powers{};
    for (std::size_t f = 0; f < Count; ++f)
        powers[f] = (s1[f] * s1[f] + s2[f] * s2[f] - coefficients[f] * s1[f] * s2[f]) / (n * n);
    return powers;
}

// The coefficient of the frequency rounded to the nearest bin of the block
// (halves away from zero).
double binCoefficient(qsizetype length, int sampleRate, double frequency)
{
    const double n = double(length);
    const double k = std::trunc(frequency * n / sampleRate + std::copysign(0.5, frequency));
    return 2.0 * std::cos(2.0 * std::numbers::pi * k / n);
}

// The coefficient of exactly the frequency, not rounded to a bin.
double exactCoefficient(int sampleRate, double frequency)
{
    return 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
}

double goertzel(const double* block, qsizetype length, int sampleRate, double frequency)
{
    if (length <= 0 || sampleRate <= 0)
        return 0.0;
    return goertzelPowers<1>(block, length, {binCoefficient(length, sampleRate, frequency)})[0];
}

// The share of the block's energy (around its mean, so a DC offset does not
// count) that a row and a column tone carry: about 1 for a clean tone pair.
double toneShare(const double* block, qsizetype length, int sampleRate, double rowFrequency,
                 double columnFrequency)
{
    double sum = 0.0;
    double sumOfSquares = 0.0;
    for (qsizetype i = 0; i < length; ++i) {
        sum += block[i];
        sumOfSquares += block[i] * block[i];
    }
    const double n = double(length);
    const double variance = sumOfSquares / n - (sum / n) * (sum / n);
    if (variance <= 0.0)
        return 0.0;
    // Exact frequencies: a sound between two bins must not pass for a tone.
    const std::array<double, 2> powers = goertzelPowers<2>(
        block, length, {exactCoefficient(sampleRate, rowFrequency), exactCoefficient(sampleRate, columnFrequency)});
    const double tonePower = powers[0] + powers[1];
    // A sine's mean square is twice its normalised power.
    return 2.0 * tonePower / variance;
}

struct Strongest
{
    int index = 0;
    double power = 0.0;
    double runnerUp = 0.0;
};

// Ties go to the lower frequency; the runner-up is the best of the others.
Strongest strongestOf(const std::array<double, 4>& powers)
{
    Strongest best;
    best.power = powers[0];
    for (int i = 1; i < 4; ++i) {
        if (powers[i] > best.power) {
            best.index = i;
            best.power = powers[i];
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (i != best.index)
            best.runnerUp = std::max(best.runnerUp, powers[i]);
    }
    return best;
}

char detect(const double* block, qsizetype length, int sampleRate, double minLevel)
{
    if (sampleRate <= 0 || length <= 0)
        return 0;
    double peak = 0.0;
    for (qsizetype i = 0; i < length; ++i)
        peak = std::max(peak, std::abs(block[i]));
    if (minLevel > peak)
        return 0;

    std::array<double, 8> coefficients{};
    for (int i = 0; i < 4; ++i) {
        coefficients[i] = binCoefficient(length, sampleRate, rowFrequencies[i]);
        coefficients[4 + i] = binCoefficient(length, sampleRate, columnFrequencies[i]);
    }
    const std::array<double, 8> powers = goertzelPowers(block, length, coefficients);
    const std::array<double, 4> rowPowers{powers[0], powers[1], powers[2], powers[3]};
    const std::array<double, 4> columnPowers{powers[4], powers[5], powers[6], powers[7]};
    const Strongest row = strongestOf(rowPowers);
    const Strongest column = strongestOf(columnPowers);
    if (row.power < minTonePower || column.power < minTonePower)
        return 0;
    if (dominance * row.runnerUp > row.power || dominance * column.runnerUp > column.power)
        return 0;
    const double twist = row.power / column.power;
    if (twist < minTwist || twist > maxTwist)
        return 0;
    if (toneShare(block, length, sampleRate, rowFrequencies[row.index], columnFrequencies[column.index])
        < minToneShare)
        return 0;
    return keys[row.index * 4 + column.index];
}

}  // namespace

DtmfDetector::DtmfDetector(QObject* parent) : QObject(parent) {}

void DtmfDetector::setSampleRate(int rate)
{
    if (rate < 1 || rate == m_sampleRate)
        return;
    m_sampleRate = rate;
    m_buffer.clear();
    m_consumed = 0;
}

int DtmfDetector::blockLength(int sampleRate)
{
    if (sampleRate <= 6922)
        return 160;
    return std::max(160, sampleRate / 43);
}

void DtmfDetector::processSamples(const QList<double>& samples)
{
    m_buffer.append(samples);
    // The state is re-read for every block: a slot of the signals may feed
    // more samples (from a nested event loop) or change the rate, so each
    // block is copied out of the buffer and taken off it before its analysis.
    for (;;) {
        const qsizetype length = blockLength(m_sampleRate);
        if (m_buffer.size() - m_consumed < length)
            break;
        const auto first = m_buffer.cbegin() + m_consumed;
        const QList<double> block(first, first + length);
        m_consumed += length;
        analyseBlock(block.constData(), block.size());
    }
    m_buffer.remove(0, m_consumed);
    m_consumed = 0;
}

void DtmfDetector::analyseBlock(const double* block, qsizetype length)
{
    const char digit = detect(block, length, m_sampleRate, m_minLevel);
    if (digit == 0) {
        // One blank block inside a tone does not end it; two do. The count
        // stops at 2, so weeks of listening cannot overflow it.
        m_silentBlocks = std::min(m_silentBlocks + 1, 2);
        if (m_silentBlocks > 1)
            m_lastDigit = 0;
        return;
    }
    m_silentBlocks = 0;
    if (digit == m_lastDigit)
        return;
    m_lastDigit = digit;
    m_received.append(QLatin1Char(digit));
    if (m_received.size() > maxReceived)
        m_received.remove(0, m_received.size() - maxReceived);
    // The digits as they are now: a receiver of digitDetected may clear
    // them or feed more audio before sequenceReceived goes out.
    const QString received = m_received;
    emit digitDetected(digit);
    emit sequenceReceived(received);
}

char DtmfDetector::detectDigit(const QList<double>& block, int sampleRate, double minLevel)
{
    return detect(block.constData(), block.size(), sampleRate, minLevel);
}

double DtmfDetector::goertzelPower(const QList<double>& block, int sampleRate, double frequency)
{
    return goertzel(block.constData(), block.size(), sampleRate, frequency);
}
