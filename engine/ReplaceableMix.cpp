/*
 * Keeps recent output frames as the finished mix and as each lane's share of it, so that one lane
 * can be taken out by subtraction while the others stay as mixed. prepare() must come first, since
 * it sets the channel count and ring size that index() relies on. For new frames, beginFrames()
 * clears the shares, addToLane() adds to them without touching the mix, and storeMix() puts the
 * mix in. The methods that remove or restore a lane then change mix and share by the same amount,
 * which keeps them in step.
 */
#include "ReplaceableMix.h"

#include <algorithm>

void ReplaceableMix::reserve(int rate, int channels)
{
    const std::size_t perFrame = std::size_t(std::max(channels, 1));
    const std::size_t samples = std::size_t(qint64(std::max(rate, 1)) * keptMs / 1000) * perFrame;
    const std::size_t headSamples = std::size_t(qint64(std::max(rate, 1)) * longestFadeMs / 1000) * perFrame;
    // The lanes grow together with the mix, so its size answers for theirs. At 48000 Hz in stereo
    // that is 96000 frames, or 192000 samples.
    if (m_mix.size() < samples) {
        m_mix.assign(samples, 0.0f);
        for (std::vector<float>& lane : m_lanes)
            lane.assign(samples, 0.0f);
    }
    for (std::vector<float>& head : m_removedHeads) {
        if (head.size() < headSamples)
            head.assign(headSamples, 0.0f);
    }
    const std::size_t keptSamples = std::size_t(qint64(std::max(rate, 1)) * keptQueueMs / 1000) * perFrame;
    for (std::vector<float>& kept : m_keptParts) {
        if (kept.size() < keptSamples)
            kept.assign(keptSamples, 0.0f);
    }
}

void ReplaceableMix::prepare(int rate, int channels)
{
    reserve(rate, channels);
    m_channels = std::max(channels, 1);
    std::fill(m_mix.begin(), m_mix.end(), 0.0f);
    for (std::vector<float>& lane : m_lanes)
        std::fill(lane.begin(), lane.end(), 0.0f);
    m_removedFrom.fill(-1);
    forgetKept();
    // Counted from the room there is, not from the rate: 192000 samples hold 96000 stereo frames
    // but 192000 mono ones.
    m_capacityFrames = std::max<qint64>(qint64(m_mix.size()) / m_channels, 1);
}

void ReplaceableMix::beginFrames(qint64 from, qint64 frames)
{
    // The ring slots may still hold shares from a lap earlier, and addToLane() only adds, so they
    // must be zero first.
    for (qint64 frame = from; frame < from + frames; ++frame) {
        for (std::vector<float>& lane : m_lanes)
            std::fill_n(lane.begin() + qsizetype(index(frame, 0)), m_channels, 0.0f);
    }
}

void ReplaceableMix::copyMix(qint64 from, qint64 frames, float* into) const
{
    // One frame at a time, as the ring may wrap between two frames but never inside one.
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
    std::vector<float>& head = m_removedHeads[size_t(lane)];
    const qint64 headFrames = qint64(head.size()) / m_channels;
    // Copied before the loop below shrinks the part, as fadeOutTakenBack() needs it as it was.
    for (qint64 frame = from; frame < std::min(to, from + headFrames); ++frame)
        std::copy_n(part.begin() + qsizetype(index(frame, 0)), m_channels, head.begin() + (frame - from) * m_channels);
    // A stretch shorter than the head is followed by silence, not by samples of an earlier
    // removal.
    std::fill(head.begin() + std::clamp<qint64>(to - from, 0, headFrames) * m_channels, head.end(), 0.0f);
    m_removedFrom[size_t(lane)] = from;
    for (qint64 frame = from; frame < to; ++frame) {
        const qint64 intoFade = frame - from;
        // With fadeFrames 4 the shares removed are 1/5, 2/5, 3/5 and 4/5, then all; with 0
        // everything goes at once.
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

bool ReplaceableMix::fadeOutTakenBack(int lane, qint64 from, qint64 fadeFrames)
{
    if (m_removedFrom[size_t(lane)] != from)
        return false;
    std::vector<float>& part = m_lanes[size_t(lane)];
    const std::vector<float>& head = m_removedHeads[size_t(lane)];
    fadeFrames = std::min(fadeFrames, qint64(head.size()) / m_channels);
    for (qint64 intoFade = 0; intoFade < fadeFrames; ++intoFade) {
        const float kept = 1.0f - float(intoFade + 1) / float(fadeFrames + 1);
        for (int channel = 0; channel < m_channels; ++channel) {
            const std::size_t at = index(from + intoFade, channel);
            // Adds only what is missing from the wanted level: a head of 1.0 at kept 0.8, with 0.3
            // left in the part, adds 0.5.
            const float added = head[std::size_t(intoFade * m_channels + channel)] * kept - part[at];
            m_mix[at] += added;
            part[at] += added;
        }
    }
    return true;
}

bool ReplaceableMix::keepQueued(qint64 from, qint64 to)
{
    // The range stays empty until the copy is complete, so after a refusal restoreLanePart() finds
    // nothing to put back.
    m_keptFrom = m_keptTo = from;
    const qint64 frames = to - from;
    if (frames > qint64(m_keptParts[0].size()) / m_channels || frames > m_capacityFrames)
        return false;
    for (int lane = 0; lane < laneCount; ++lane) {
        for (qint64 frame = from; frame < to; ++frame)
            std::copy_n(m_lanes[size_t(lane)].begin() + qsizetype(index(frame, 0)), m_channels,
                        m_keptParts[size_t(lane)].begin() + (frame - from) * m_channels);
    }
    m_keptTo = to;
    return true;
}

void ReplaceableMix::restoreLanePart(int lane, qint64 from, qint64 to)
{
    std::vector<float>& part = m_lanes[size_t(lane)];
    const std::vector<float>& kept = m_keptParts[size_t(lane)];
    for (qint64 frame = std::max(from, m_keptFrom); frame < std::min(to, m_keptTo); ++frame) {
        for (int channel = 0; channel < m_channels; ++channel) {
            const std::size_t at = index(frame, channel);
            const float was = kept[std::size_t((frame - m_keptFrom) * m_channels + channel)];
            // A part now at 0.2 that was 0.5 raises the mix by 0.3, and what other lanes have
            // there is untouched.
            m_mix[at] += was - part[at];
            part[at] = was;
        }
    }
}

void ReplaceableMix::removePart(int lane, qint64 from, qint64 to)
{
    std::vector<float>& part = m_lanes[size_t(lane)];
    for (qint64 frame = from; frame < to; ++frame) {
        for (int channel = 0; channel < m_channels; ++channel) {
            const std::size_t at = index(frame, channel);
            m_mix[at] -= part[at];
            // With the part at zero, a second call takes nothing more from the mix.
            part[at] = 0.0f;
        }
    }
}
