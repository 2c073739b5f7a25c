// AudioRender: format conversion, mixing and clipping of sample buffers.
#include "AudioRender.h"

#include <algorithm>
#include <cmath>

namespace {

// A crossfade runs through this quarter turn, where the cosine falls from 1 to 0 and the sine
// rises from 0 to 1.
constexpr double halfPi = 1.57079632679489661923;

// Both counts must be above 0, which convertFormat() checks. A trailing partial frame is dropped.
SampleBuffer convertChannels(const SampleBuffer& samples, int fromChannels, int toChannels)
{
    const qint64 frames = samples.size() / fromChannels;
    SampleBuffer converted(frames * toChannels);
    const float* in = samples.constData();
    float* out = converted.data();
    for (qint64 f = 0; f < frames; ++f) {
        const float* frame = in + f * fromChannels;
        float* target = out + f * toChannels;
        if (fromChannels == 1) {
            std::fill(target, target + toChannels, frame[0]);
        } else if (toChannels == 1) {
            // The mean rather than the sum, so the mix-down cannot exceed the loudest input: 0.8
            // and 0.2 give 0.5.
            double sum = 0.0;
            for (int c = 0; c < fromChannels; ++c)
                sum += frame[c];
            target[0] = float(sum / fromChannels);
        } else {
            // Surplus input channels are dropped, surplus output channels
            // repeat the last input channel.
            for (int c = 0; c < toChannels; ++c)
                target[c] = frame[std::min(c, fromChannels - 1)];
        }
    }
    return converted;
}

// Linear interpolation whose first and last output frames are the first and
// last input frames.
SampleBuffer convertRate(const SampleBuffer& samples, int channels, int fromRate, int toRate)
{
    const qint64 inFrames = samples.size() / channels;
    // Rounded down, so a very short buffer can come out empty: one frame at half the rate gives 0.
    const qint64 outFrames = qint64(double(inFrames) * double(toRate) / double(fromRate));
    if (outFrames < 1)
        return {};
    // Spreads the input's gaps over the output's gaps. Doubling the rate of 4 frames gives 8, with
    // a step of 3/7, so output frame 7 lands on input frame 3. A single output frame divides by 1
    // and takes the first input frame.
    const double step = double(inFrames - 1) / double(outFrames > 1 ? outFrames - 1 : 1);
    SampleBuffer converted(outFrames * channels);
    const float* in = samples.constData();
    float* out = converted.data();
    for (qint64 i = 0; i < outFrames; ++i) {
        const double position = double(i) * step;
        const qint64 o = qint64(position);
        const double t = position - double(o);
        const float* a = in + o * channels;
        // The last input frame has no successor, so it is paired with itself instead of reading
        // past the end.
        const float* b = in + std::min(o + 1, inFrames - 1) * channels;
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = float(double(a[c]) + (double(b[c]) - double(a[c])) * t);
    }
    return converted;
}

}  // namespace

void AudioRender::convertFormat(SampleBuffer& samples, int fromRate, int fromChannels, int toRate, int toChannels)
{
    if (fromRate <= 0 || fromChannels <= 0 || toRate <= 0 || toChannels <= 0 || samples.isEmpty())
        return;
    // The layout must change first, because the rate step below counts its frames in toChannels.
    if (fromChannels != toChannels)
        samples = convertChannels(samples, fromChannels, toChannels);
    if (fromRate != toRate)
        samples = convertRate(samples, toChannels, fromRate, toRate);
}

void AudioRender::mixInto(SampleBuffer& mix, const SampleBuffer& clip, qint64 offsetFrames, qint64 fadeFrames,
                          int channels, double gain)
{
    // An empty clip returns here and leaves the mix's length alone, whereas mixFramesInto() with 0
    // frames still grows the mix up to the offset.
    if (channels < 1 || clip.isEmpty())
        return;
    mixFramesInto(mix, clip.constData(), clip.size() / channels, offsetFrames, fadeFrames, channels, gain);
}

void AudioRender::mixFramesInto(SampleBuffer& mix, const float* clip, qint64 clipFrames, qint64 offsetFrames,
                                qint64 fadeFrames, int channels, double gain)
{
    if (channels < 1 || !clip || clipFrames < 0)
        return;
    // A negative offset places the clip at the very start, with none of it cut off.
    offsetFrames = std::max<qint64>(offsetFrames, 0);
    // In samples: 50 stereo frames at offset 100 need 300. A mix that is already longer keeps its
    // length.
    const qint64 needed = qint64(channels) * (offsetFrames + clipFrames);
    if (mix.size() < needed)
        mix.resize(needed);  // the new samples are silence
    if (clipFrames < 1)
        return;

    // Taken after the resize, which may move the samples. For the same reason `clip` must not
    // point into the mix.
    float* target = mix.data() + offsetFrames * channels;
    const qint64 faded = fadeFrames >= 1 ? std::min(fadeFrames, clipFrames) : 0;
    for (qint64 i = 0; i < faded; ++i) {
        // Halfway through, both factors are about 0.707 and their squares add up to 1, which keeps
        // the power even. The angle is measured against the full fadeFrames, even when the clip is
        // shorter.
        const double angle = double(i) / double(fadeFrames) * halfPi;
        const double fadeOut = std::cos(angle);
        const double fadeIn = std::sin(angle);
        for (int c = 0; c < channels; ++c) {
            const qint64 k = i * channels + c;
            target[k] = float(double(target[k]) * fadeOut + double(clip[k]) * gain * fadeIn);
        }
    }
    // Past the fade the clip is simply added to what is there. Sums may go beyond full scale, and
    // nothing here limits them; that is left to clipToFullScale().
    const qint64 total = clipFrames * channels;
    for (qint64 k = faded * channels; k < total; ++k)
        target[k] = float(double(target[k]) + double(clip[k]) * gain);
}

void AudioRender::clipToFullScale(SampleBuffer& samples)
{
    for (float& sample : samples)
        sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
}
