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
// Stretches of what dropFrom() copies aside: a few pieces of headMs.
constexpr std::size_t droppedStretchRoom = 16;

// Makes room in `samples` for `ms` at `rate` with `channels` and in
// `stretches` for `stretchCount`, unless there is as much already.
template<typename Stretches>
void makeRoom(std::vector<float>& samples, Stretches& stretches, int rate, int channels, qint64 ms,
              std::size_t stretchCount)
{
    const std::size_t count = std::size_t(qint64(std::max(rate, 1)) * ms / 1000) * std::size_t(std::max(channels, 1));
    if (samples.size() < count)
        samples.assign(count, 0.0f);
    if (stretches.size() < stretchCount)
        stretches.resize(stretchCount);
}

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
    makeRoom(m_dropped.samples, m_dropped.stretches, rate, channels, headMs, droppedStretchRoom);
    makeRoom(m_kept.samples, m_kept.stretches, rate, channels, keptMs, keptStretchRoom);
    makeRoom(m_setAside.samples, m_setAside.stretches, rate, channels, keptMs, keptStretchRoom);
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
    m_dropped.from = m_kept.from = m_setAside.from = -1;
}

void HeldInternalMix::releaseAll()
{
    m_dropped.from = -1;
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
    m_dropped.from = -1;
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
    copyFrom(frame, m_dropped);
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

void HeldInternalMix::fadeOutDropped(qint64 frame, qint64 fadeFrames)
{
    if (frame != m_dropped.from || fadeFrames <= 0)
        return;
    m_dropped.from = -1;
    holdCopied(m_dropped, frame, frame + fadeFrames);
    fadeOutHeld(frame, fadeFrames);
}

bool HeldInternalMix::keepFrom(qint64 frame)
{
    if (copyFrom(frame, m_kept))
        return true;
    m_kept.from = -1;
    return false;
}

void HeldInternalMix::restoreKept(qint64 from, qint64 to, qint64 fadeFrames)
{
    if (m_kept.from < 0 || m_feed.get() != m_kept.feed)
        return;
    cutFrom(from);
    holdCopied(m_kept, from, to + std::max<qint64>(fadeFrames, 0));
    fadeOutHeld(to, fadeFrames);
}

bool HeldInternalMix::restoreKeptBefore(qint64 from, qint64 to)
{
    if (m_kept.from < 0 || m_feed.get() != m_kept.feed || !copyFrom(to, m_setAside))
        return false;
    cutFrom(from);
    holdCopied(m_kept, from, to);
    holdCopied(m_setAside, to, std::numeric_limits<qint64>::max());
    m_setAside.from = -1;
    return true;
}

// Copies what is held for output frames from `frame` on into `copy`, as
// far as it has room; false when that is not all of it.
bool HeldInternalMix::copyFrom(qint64 frame, Copy& copy) const
{
    copy.count = 0;
    copy.from = frame;
    copy.feed = m_feed.get();
    const qint64 room = qint64(m_samples.size());
    const qint64 copyRoom = qint64(copy.samples.size()) / m_channels;
    qint64 copiedFrames = 0;
    for (qint64 i = 0; i < m_stretchCount; ++i) {
        const Stretch& held = m_stretches[std::size_t((m_firstStretch + i) % qint64(m_stretches.size()))];
        const qint64 skipped = std::clamp<qint64>(frame - held.outputFrame, 0, held.frames);
        const qint64 frames = held.frames - skipped;
        if (frames <= 0)
            continue;
        const qint64 fit = std::min(frames, copyRoom - copiedFrames);
        if (fit <= 0 || copy.count == qint64(copy.stretches.size()))
            return false;
        const qint64 samples = fit * m_channels;
        const qint64 firstSample = copiedFrames * m_channels;
        for (qint64 copied = 0; copied < samples;) {
            const qint64 at = (held.firstSample + skipped * m_channels + copied) % room;
            const qint64 n = std::min(samples - copied, room - at);
            std::memcpy(copy.samples.data() + firstSample + copied, m_samples.data() + at, std::size_t(n) * sizeof(float));
            copied += n;
        }
        copy.stretches[std::size_t(copy.count++)] = {held.outputFrame + skipped, fit, firstSample};
        copiedFrames += fit;
        if (fit < frames)
            return false;
    }
    return true;
}

// Holds what `copy` has for output frames [from, to) again, unless it was
// copied for another feed.
void HeldInternalMix::holdCopied(const Copy& copy, qint64 from, qint64 to)
{
    if (copy.feed != m_feed.get())
        return;
    for (qint64 i = 0; i < copy.count; ++i) {
        const Stretch& copied = copy.stretches[std::size_t(i)];
        const qint64 first = std::max(from, copied.outputFrame);
        const qint64 last = std::min(to, copied.outputFrame + copied.frames);
        if (last > first)
            hold(m_feed, copy.samples.data() + copied.firstSample + (first - copied.outputFrame) * m_channels,
                 last - first, first);
    }
}

// What is held for output frames [frame, frame + fadeFrames) fades out
// over them, and nothing after them is held.
void HeldInternalMix::fadeOutHeld(qint64 frame, qint64 fadeFrames)
{
    if (fadeFrames <= 0)
        return;
    cutFrom(frame + fadeFrames);
    const qint64 room = qint64(m_samples.size());
    for (qint64 i = 0; i < m_stretchCount; ++i) {
        const Stretch& held = m_stretches[std::size_t((m_firstStretch + i) % qint64(m_stretches.size()))];
        const qint64 first = std::max(frame, held.outputFrame);
        const qint64 last = std::min(frame + fadeFrames, held.outputFrame + held.frames);
        for (qint64 f = first; f < last; ++f) {
            const float kept = 1.0f - float(f - frame + 1) / float(fadeFrames + 1);
            const qint64 at = held.firstSample + (f - held.outputFrame) * m_channels;
            for (int channel = 0; channel < m_channels; ++channel)
                m_samples[std::size_t((at + channel) % room)] *= kept;
        }
    }
}
