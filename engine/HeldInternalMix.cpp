#include "HeldInternalMix.h"

#include "InternalMixFeed.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Stretches of audio held at once: one for each piece a lane mixes (a few
// in every 10 ms block) over more than the output ever holds unplayed.
constexpr std::size_t stretchRoom = 1024;
// What keepFrom() keeps at most: more than an output holds unplayed.
constexpr qint64 keptMs = 500;
constexpr std::size_t keptStretchRoom = 256;

}  // namespace

void HeldInternalMix::reserve(int rate, int channels, qint64 ms)
{
    const std::size_t samples = std::size_t(qint64(std::max(rate, 1)) * ms / 1000) * std::size_t(std::max(channels, 1));
    if (m_samples.size() < samples) {
        releaseAll();
        m_samples.assign(samples, 0.0f);
        m_samplesStart = m_samplesEnd = 0;
    }
    if (m_stretches.size() < stretchRoom)
        m_stretches.resize(stretchRoom);
    const std::size_t keptSamples
        = std::size_t(qint64(std::max(rate, 1)) * keptMs / 1000) * std::size_t(std::max(channels, 1));
    if (m_keptSamples.size() < keptSamples)
        m_keptSamples.assign(keptSamples, 0.0f);
    if (m_keptStretches.size() < keptStretchRoom)
        m_keptStretches.resize(keptStretchRoom);
}

void HeldInternalMix::prepare(int rate, int channels, qint64 ms)
{
    releaseAll();
    reserve(rate, channels, ms);
    m_rate = std::max(rate, 1);
    m_channels = std::max(channels, 1);
    // The ring holds whole frames.
    m_samples.resize(m_samples.size() / std::size_t(m_channels) * std::size_t(m_channels));
    m_samplesStart = m_samplesEnd = 0;
    m_firstStretch = m_stretchCount = 0;
    m_keptStretchCount = 0;
    m_keptFeed = nullptr;
}

void HeldInternalMix::releaseAll()
{
    release(std::numeric_limits<qint64>::max());
}

void HeldInternalMix::hold(const std::shared_ptr<InternalMixFeed>& feed, const float* samples, qint64 frames,
                           qint64 outputFrame)
{
    if (frames <= 0 || m_samples.empty())
        return;
    if (feed != m_feed) {
        releaseAll();
        m_feed = feed;
    }
    // A frame has one lane's audio: what was held from here on is replaced.
    if (m_stretchCount > 0 && newest().outputFrame + newest().frames > outputFrame)
        dropFrom(outputFrame);
    const qint64 count = frames * m_channels;
    const qint64 room = qint64(m_samples.size());
    if (count > room) {
        // More than is ever held at once: it goes out as it comes.
        releaseAll();
        if (m_feed)
            m_feed->write(samples, frames, m_rate, m_channels);
        return;
    }
    while (m_stretchCount > 0 && (m_samplesEnd - m_samplesStart + count > room || m_stretchCount == qint64(m_stretches.size())))
        release(oldest().frames);
    for (qint64 i = 0; i < count;) {
        const qint64 at = (m_samplesEnd + i) % room;
        const qint64 n = std::min(count - i, room - at);
        std::memcpy(m_samples.data() + at, samples + i, std::size_t(n) * sizeof(float));
        i += n;
    }
    if (m_stretchCount > 0) {
        Stretch& last = newest();
        if (last.outputFrame + last.frames == outputFrame && last.firstSample + last.frames * m_channels == m_samplesEnd) {
            last.frames += frames;
            m_samplesEnd += count;
            return;
        }
    }
    ++m_stretchCount;
    newest() = {outputFrame, frames, m_samplesEnd};
    m_samplesEnd += count;
}

void HeldInternalMix::releaseBefore(qint64 frame)
{
    while (m_stretchCount > 0 && oldest().outputFrame < frame)
        release(std::min(oldest().frames, frame - oldest().outputFrame));
}

// Writes the oldest `frames` held, in order (all of it, for the largest
// count).
void HeldInternalMix::release(qint64 frames)
{
    while (m_stretchCount > 0 && frames > 0) {
        Stretch& first = oldest();
        const qint64 n = std::min(frames, first.frames);
        writeSamples(first.firstSample, n * m_channels);
        frames -= n;
        first.outputFrame += n;
        first.frames -= n;
        first.firstSample += n * m_channels;
        if (first.frames == 0) {
            m_firstStretch = (m_firstStretch + 1) % qint64(m_stretches.size());
            --m_stretchCount;
        }
    }
    m_samplesStart = m_stretchCount > 0 ? oldest().firstSample : m_samplesEnd;
}

void HeldInternalMix::writeSamples(qint64 firstSample, qint64 samples)
{
    const qint64 room = qint64(m_samples.size());
    while (samples > 0 && m_feed) {
        const qint64 at = firstSample % room;
        const qint64 n = std::min(samples, room - at);
        m_feed->write(m_samples.data() + at, n / m_channels, m_rate, m_channels);
        firstSample += n;
        samples -= n;
    }
}

void HeldInternalMix::dropFrom(qint64 frame)
{
    while (m_stretchCount > 0) {
        Stretch& last = newest();
        if (last.outputFrame < frame) {
            last.frames = std::min(last.frames, frame - last.outputFrame);
            m_samplesEnd = last.firstSample + last.frames * m_channels;
            return;
        }
        m_samplesEnd = last.firstSample;
        --m_stretchCount;
    }
}

bool HeldInternalMix::keepFrom(qint64 frame)
{
    m_keptStretchCount = 0;
    m_keptFeed = m_feed.get();
    const qint64 room = qint64(m_samples.size());
    qint64 keptSamples = 0;
    for (qint64 i = 0; i < m_stretchCount; ++i) {
        const Stretch& held = m_stretches[std::size_t((m_firstStretch + i) % qint64(m_stretches.size()))];
        const qint64 skipped = std::clamp<qint64>(frame - held.outputFrame, 0, held.frames);
        const qint64 samples = (held.frames - skipped) * m_channels;
        if (samples <= 0)
            continue;
        if (m_keptStretchCount == qint64(m_keptStretches.size())
            || keptSamples + samples > qint64(m_keptSamples.size())) {
            m_keptStretchCount = 0;
            return false;
        }
        for (qint64 copied = 0; copied < samples;) {
            const qint64 at = (held.firstSample + skipped * m_channels + copied) % room;
            const qint64 n = std::min(samples - copied, room - at);
            std::memcpy(m_keptSamples.data() + keptSamples + copied, m_samples.data() + at, std::size_t(n) * sizeof(float));
            copied += n;
        }
        m_keptStretches[std::size_t(m_keptStretchCount++)] = {held.outputFrame + skipped, held.frames - skipped, keptSamples};
        keptSamples += samples;
    }
    return true;
}

void HeldInternalMix::restoreKept(qint64 from, qint64 to)
{
    if (m_feed.get() != m_keptFeed)
        return;
    dropFrom(from);
    for (qint64 i = 0; i < m_keptStretchCount; ++i) {
        const Stretch& kept = m_keptStretches[std::size_t(i)];
        const qint64 first = std::max(from, kept.outputFrame);
        const qint64 last = std::min(to, kept.outputFrame + kept.frames);
        if (last > first)
            hold(m_feed, m_keptSamples.data() + kept.firstSample + (first - kept.outputFrame) * m_channels, last - first,
                 first);
    }
}
