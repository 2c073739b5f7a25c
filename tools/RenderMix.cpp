/*
 * Keeps a sliding window of mixed samples whose first frame is m_base. For each input,
 * beginInput() fixes where it starts, add() sums its blocks into the window and endInput() moves
 * the position that the next input's start is reckoned from. release() cuts finished frames off
 * the front, after which add() can no longer change them.
 */
#include "RenderMix.h"

#include <QDebug>

#include <algorithm>
#include <cmath>

namespace {

constexpr double mixHalfPi = 1.57079632679489661923;

}  // namespace

RenderMix::RenderMix(int channels) : m_channels(std::max(channels, 1)) {}

void RenderMix::beginInput(qint64 fadeFrames, double gain)
{
    m_fade = 0;
    if (!isEmpty() && fadeFrames >= 1) {
        m_fade = fadeFrames;
        m_position -= fadeFrames;
    }
    // With position 300 and a fade of 400 the input starts at 0, yet m_fade stays 400.
    m_position = std::max<qint64>(m_position, 0);
    m_inputStart = m_position;
    m_inputFrames = 0;
    m_gain = gain;
    // The render keeps every frame that an input may still reach; this
    // would take a run of inputs each shorter than the crossfade that
    // reaches further back than the render looked ahead.
    if (m_inputStart < m_base)
        qWarning("Render: an input starts %lld frames before the audio still held; those frames of it are left out",
                 static_cast<long long>(m_base - m_inputStart));
}

void RenderMix::growTo(qint64 frame)
{
    // Negative when the frame lies before m_base; the signed comparison below then leaves the
    // buffer alone.
    const qint64 needed = (frame - m_base) * m_channels;
    if (qint64(m_held.size()) < needed)
        m_held.resize(size_t(needed), 0.0f);  // the new frames are silence
}

void RenderMix::add(const float* frames, qint64 count)
{
    if (count < 1)
        return;
    const qint64 first = m_inputStart + m_inputFrames;
    growTo(first + count);
    for (qint64 k = 0; k < count; ++k) {
        const qint64 frame = first + k;
        // Counted across add() calls, so a fade carries on smoothly over block borders.
        const qint64 i = m_inputFrames + k;  // frame of the input
        if (frame < m_base)
            continue;
        float* target = m_held.data() + (frame - m_base) * m_channels;
        const float* clip = frames + k * m_channels;
        if (i < m_fade) {
            const double angle = double(i) / double(m_fade) * mixHalfPi;
            const double fadeOut = std::cos(angle);
            const double fadeIn = std::sin(angle);
            for (int c = 0; c < m_channels; ++c)
                target[c] = float(double(target[c]) * fadeOut + double(clip[c]) * m_gain * fadeIn);
        } else {
            for (int c = 0; c < m_channels; ++c)
                target[c] = float(double(target[c]) + double(clip[c]) * m_gain);
        }
    }
    m_inputFrames += count;
}

void RenderMix::endInput()
{
    // May lie before end(): from position 1000, a 100-frame input with a 400-frame fade starts at
    // 600 and leaves 700.
    m_position = m_inputStart + m_inputFrames;
}

bool RenderMix::release(qint64 frame, const Sink& sink)
{
    const qint64 upTo = std::min(frame, end());
    if (upTo <= m_base)
        return true;
    const size_t samples = size_t((upTo - m_base) * m_channels);
    m_clipped.assign(m_held.begin(), m_held.begin() + qint64(samples));
    // NaN is tested first because std::clamp would let it through.
    for (float& sample : m_clipped)
        sample = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
    m_held.erase(m_held.begin(), m_held.begin() + qint64(samples));
    m_base = upTo;
    return sink(m_clipped.data(), qint64(samples) / m_channels);
}
