#include "ReplaceableMix.h"

#include <algorithm>

void ReplaceableMix::prepare(int rate, int channels)
{
    const qint64 frames = std::max<qint64>(qint64(rate) * keptMs / 1000, 1);
    const std::size_t samples = std::size_t(frames) * std::size_t(std::max(channels, 1));
    if (frames == m_capacityFrames && channels == m_channels && m_mix.size() == samples)
        return;
    m_capacityFrames = frames;
    m_channels = std::max(channels, 1);
    m_mix.assign(samples, 0.0f);
    for (std::vector<float>& lane : m_lanes)
        lane.assign(samples, 0.0f);
}

void ReplaceableMix::beginFrames(qint64 from, qint64 frames)
{
    for (qint64 frame = from; frame < from + frames; ++frame) {
        for (std::vector<float>& lane : m_lanes)
            std::fill_n(lane.begin() + qsizetype(index(frame, 0)), m_channels, 0.0f);
    }
}

void ReplaceableMix::copyMix(qint64 from, qint64 frames, float* into) const
{
    for (qint64 frame = from; frame < from + frames; ++frame)
        std::copy_n(m_mix.begin() + qsizetype(index(frame, 0)), m_channels, into + (frame - from) * m_channels);
}

void ReplaceableMix::storeMix(qint64 from, qint64 frames, const float* mix)
{
    for (qint64 frame = from; frame < from + frames; ++frame)
        std::copy_n(mix + (frame - from) * m_channels, m_channels, m_mix.begin() + qsizetype(index(frame, 0)));
}

// The lane's part fades out linearly over `fadeFrames`; what is left of it
// in those frames stays its part, so taking it back once more removes the
// rest.
void ReplaceableMix::removeLane(int lane, qint64 from, qint64 to, qint64 fadeFrames, float* alsoFrom,
                                qint64 alsoFromStart)
{
    std::vector<float>& part = m_lanes[size_t(lane)];
    for (qint64 frame = from; frame < to; ++frame) {
        const qint64 intoFade = frame - from;
        const float removed = intoFade < fadeFrames ? float(intoFade + 1) / float(fadeFrames + 1) : 1.0f;
        for (int channel = 0; channel < m_channels; ++channel) {
            const std::size_t at = index(frame, channel);
            const float taken = part[at] * removed;
            m_mix[at] -= taken;
            part[at] -= taken;
            if (alsoFrom)
                alsoFrom[(frame - alsoFromStart) * m_channels + channel] -= taken;
        }
    }
}
