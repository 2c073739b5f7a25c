/*
 * Measures and converts interleaved samples by bringing every sample format to one scale, a double
 * in which 1.0 is full scale. The public functions check their input and pick the sample type from
 * the format; the templates peaksOf() and convert() then run the loops without further checks.
 * Input that cannot be measured gives levels that are not valid, and input that cannot be
 * converted gives an empty array.
 */
#include "AudioBufferFunctions.h"

#include <QAudioBuffer>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double floorDb = -100.0;

// A sample as a fraction of full scale, per sample format.
inline double fraction(quint8 s) { return (double(s) - 128.0) / 128.0; }
// Dividing by 32768 maps -32768 to exactly -1.0, while 32767 stays just below 1.0.
inline double fraction(qint16 s) { return double(s) / 32768.0; }
inline double fraction(qint32 s) { return double(s) / 2147483648.0; }
inline double fraction(float s) { return double(s); }

template <typename Sample>
PeakLevels peaksOf(const void* data, qsizetype frames, int channels)
{
    const auto* samples = static_cast<const Sample*>(data);
    double left = 0.0;
    double right = 0.0;
    if (channels == 1) {
        for (qsizetype f = 0; f < frames; ++f)
            left = std::max(left, std::abs(fraction(samples[f])));
        right = left;
    } else {
        for (qsizetype f = 0; f < frames; ++f) {
            const Sample* frame = samples + f * channels;
            // std::max keeps its first argument when the comparison fails, so a NaN sample leaves
            // the peak as it was. Channels past the second are not measured.
            left = std::max(left, std::abs(fraction(frame[0])));
            right = std::max(right, std::abs(fraction(frame[1])));
        }
    }
    // Float samples can exceed full scale, hence the cap.
    return PeakLevels{std::min(left, 1.0), std::min(right, 1.0), true};
}

// Scales a fraction of full scale to 16 bits: x 32767, limited, halves
// rounded away from zero (std::lround does exactly that).
inline qint16 toInt16(double value)
{
    // 0.5 gives 16383.5 and so 16384; -1.0 gives -32767, so -32768 is reached only from below full
    // scale.
    const double scaled = value * 32767.0;
    if (scaled >= 32767.0)
        return 32767;
    if (scaled <= -32768.0)
        return -32768;
    return qint16(std::lround(scaled));
}

template <typename Sample>
void convert(const void* data, qsizetype count, qint16* out)
{
    const auto* samples = static_cast<const Sample*>(data);
    for (qsizetype i = 0; i < count; ++i)
        out[i] = toInt16(fraction(samples[i]));
}

}  // namespace

PeakLevels audioPeakLevels(const QAudioBuffer& buffer)
{
    if (!buffer.isValid() || buffer.frameCount() <= 0)
        return {};
    return audioPeakLevels(buffer.constData<char>(), buffer.byteCount(), buffer.format());
}

PeakLevels audioPeakLevels(const char* data, qsizetype bytes, const QAudioFormat& format)
{
    const int channels = format.channelCount();
    const int frameBytes = format.bytesPerFrame();
    if (channels < 1 || frameBytes <= 0 || !data || bytes < frameBytes)
        return {};

    // Drops an incomplete last frame: 10 bytes of 16-bit stereo are 2 frames.
    const qsizetype frames = bytes / frameBytes;
    switch (format.sampleFormat()) {
    case QAudioFormat::UInt8:
        return peaksOf<quint8>(data, frames, channels);
    case QAudioFormat::Int16:
        return peaksOf<qint16>(data, frames, channels);
    case QAudioFormat::Int32:
        return peaksOf<qint32>(data, frames, channels);
    case QAudioFormat::Float:
        return peaksOf<float>(data, frames, channels);
    default:
        return {};
    }
}

PeakLevels samplePeakLevels(const float* samples, qint64 frames, int channels)
{
    if (!samples || frames <= 0 || channels < 1)
        return {};
    return peaksOf<float>(samples, qsizetype(frames), channels);
}

double linearToDb(double linear)
{
    // The logarithm has no finite value here.
    if (linear <= 0.0)
        return floorDb;
    // 0.5 gives about -6 dB; 0.000001 would be -120 and is raised to the floor.
    return std::max(20.0 * std::log10(linear), floorDb);
}

QByteArray toPcm16(const QAudioBuffer& buffer)
{
    if (!buffer.isValid() || buffer.frameCount() <= 0)
        return {};
    const QAudioFormat format = buffer.format();
    const QAudioFormat::SampleFormat sampleFormat = format.sampleFormat();
    if (sampleFormat != QAudioFormat::UInt8 && sampleFormat != QAudioFormat::Int16
        && sampleFormat != QAudioFormat::Int32 && sampleFormat != QAudioFormat::Float)
        return {};

    const qsizetype count = buffer.frameCount() * std::max(format.channelCount(), 1);
    const void* data = buffer.constData<char>();
    if (!data || buffer.byteCount() < count * format.bytesPerSample())
        return {};

    // Left unfilled because each branch below writes all `count` samples.
    QByteArray pcm(count * qsizetype(sizeof(qint16)), Qt::Uninitialized);
    auto* out = reinterpret_cast<qint16*>(pcm.data());
    switch (sampleFormat) {
    case QAudioFormat::Int16:
        // Copied rather than converted, which would alter loud samples: 32767 would come out as
        // 32766.
        std::memcpy(out, data, size_t(count) * sizeof(qint16));
        break;
    case QAudioFormat::UInt8:
        convert<quint8>(data, count, out);
        break;
    case QAudioFormat::Int32:
        convert<qint32>(data, count, out);
        break;
    // Only float gets here, as other formats have returned above.
    default:
        convert<float>(data, count, out);
        break;
    }
    return pcm;
}
