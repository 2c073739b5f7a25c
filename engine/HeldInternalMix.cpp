#include "HeldInternalMix.h"

#include "InternalMixFeed.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Stretches of audio held at once: one for each piece a lane mixes (a few
// in every 10 ms block) over more than the output ever holds unplayed.
constexpr std::size_t stretchRoom = 1024;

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
    const std::size_t headSamples
        = std::size_t(qint64(std::max(rate, 1)) * headMs / 1000) * std::size_t(std::max(channels, 1));
    if (m_head.size() < headSamples)
        m_head.assign(headSamples, 0.0f);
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
    m_headFrom = -1;
}

void HeldInternalMix::releaseAll()
{
    m_headFrom = -1;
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
    m_headFrom = -1;
    // A frame has one lane's audio: what was held from here on is replaced.
    if (m_stretchCount > 0 && newest().outputFrame + newest().frames > outputFrame)
        cutFrom(outputFrame);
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
    keepHeadFrom(frame);
    cutFrom(frame);
}

void HeldInternalMix::cutFrom(qint64 frame)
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

// Copies what is held for output frames from `frame` on, as far as it runs
// without a gap and the head has room, aside.
void HeldInternalMix::keepHeadFrom(qint64 frame)
{
    m_headFrom = frame;
    m_headFrames = 0;
    const qint64 room = qint64(m_samples.size());
    const qint64 most = qint64(m_head.size()) / m_channels;
    for (qint64 i = 0; i < m_stretchCount && room > 0 && m_headFrames < most; ++i) {
        const Stretch& stretch = m_stretches[std::size_t((m_firstStretch + i) % qint64(m_stretches.size()))];
        const qint64 wanted = frame + m_headFrames;
        if (stretch.outputFrame + stretch.frames <= wanted)
            continue;
        if (stretch.outputFrame > wanted)
            break;
        const qint64 offset = wanted - stretch.outputFrame;
        const qint64 samples = std::min(stretch.frames - offset, most - m_headFrames) * m_channels;
        const qint64 first = stretch.firstSample + offset * m_channels;
        for (qint64 s = 0; s < samples; ++s)
            m_head[std::size_t(m_headFrames * m_channels + s)] = m_samples[std::size_t((first + s) % room)];
        m_headFrames += samples / m_channels;
    }
}

void HeldInternalMix::fadeOutDropped(qint64 frame, qint64 fadeFrames)
{
    if (frame != m_headFrom || fadeFrames <= 0)
        return;
    m_headFrom = -1;
    const qint64 frames = std::min(fadeFrames, m_headFrames);
    for (qint64 f = 0; f < frames; ++f) {
        const float kept = 1.0f - float(f + 1) / float(fadeFrames + 1);
        for (int channel = 0; channel < m_channels; ++channel)
            m_head[std::size_t(f * m_channels + channel)] *= kept;
    }
    hold(m_feed, m_head.data(), frames, frame);
}
