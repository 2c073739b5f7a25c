/*
 * Carries float audio from writers, who take a lock in turn, to readers who take none. A write
 * becomes numbered blocks: the samples go into one ring, a slot describing them into another, and
 * the raised block count then shows the block to readers. One thread holds the feed at a time;
 * another thread's audio is set aside until the holder lets go or the room for it runs out. Each
 * reader keeps its own next block number and works out what it lost from gaps between sample
 * positions.
 */
#include "InternalMixFeed.h"

#include <QAudioFormat>

#include <algorithm>
#include <mutex>

namespace {

QAudioFormat floatFormat(int sampleRate, int channels)
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Float);
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setChannelConfig(channels == 1 ? QAudioFormat::ChannelConfigMono : QAudioFormat::ChannelConfigStereo);
    return format;
}

}  // namespace

// All storage is sized here, so later writes only fill it. The counters, not the vector sizes, say
// how much of the waiting room is in use.
InternalMixFeed::InternalMixFeed()
    : m_samples(size_t(sampleCapacity))
    , m_slots(std::make_unique<std::array<Slot, blockCapacity>>())
    , m_waitingSamples(size_t(waitingSampleCapacity))
    , m_waitingBlocks(size_t(waitingBlockCapacity))
{
}

void InternalMixFeed::write(const float* samples, qint64 frames, int sampleRate, int channels)
{
    if (!samples || frames <= 0 || sampleRate <= 0 || channels <= 0)
        return;
    std::lock_guard lock(m_writeLock);
    const std::thread::id writer = std::this_thread::get_id();
    // A default thread id stands for no holder, so the first thread to write after a release takes
    // the feed.
    if (m_holder == std::thread::id())
        m_holder = writer;
    if (writer != m_holder) {
        // When the room is full, what waited earlier goes in before this write, which keeps this
        // thread's audio in order. The holder stays the same, so later writes from here wait
        // again.
        if (wait(samples, frames, sampleRate, channels))
            return;
        // The holder has not let go for longer than the room holds.
        writeWaiting();
    }
    writeBlocks(samples, frames, sampleRate, channels);
}

void InternalMixFeed::letGo()
{
    std::lock_guard lock(m_writeLock);
    // A thread that does not hold the feed changes nothing here, and its own waiting audio stays
    // queued.
    if (std::this_thread::get_id() != m_holder)
        return;
    m_holder = std::thread::id();
    writeWaiting();
}

void InternalMixFeed::writeBlocks(const float* samples, qint64 frames, int sampleRate, int channels)
{
    // Counted in whole frames so that no block splits one: stereo gives 4096 frames, and a write
    // of 10000 becomes 4096, 4096 and 1808.
    const qint64 framesPerBlock = std::max<qint64>(largestBlockSamples / channels, 1);
    for (qint64 done = 0; done < frames;) {
        const qint64 n = std::min(frames - done, framesPerBlock);
        writeBlock(samples + done * channels, n * channels, sampleRate, channels);
        done += n;
    }
}

// Keeps the audio of a writer that does not hold the feed; false when
// there is no room left for it.
bool InternalMixFeed::wait(const float* samples, qint64 frames, int sampleRate, int channels)
{
    const qint64 count = frames * channels;
    // Either limit refuses the whole write; nothing is kept in part.
    if (m_waitingBlockCount == waitingBlockCapacity || m_waitingSampleCount + count > waitingSampleCapacity)
        return false;
    std::copy_n(samples, count, m_waitingSamples.begin() + m_waitingSampleCount);
    m_waitingSampleCount += count;
    m_waitingBlocks[size_t(m_waitingBlockCount++)] = {count, sampleRate, channels};
    return true;
}

void InternalMixFeed::writeWaiting()
{
    const float* next = m_waitingSamples.data();
    for (qint64 i = 0; i < m_waitingBlockCount; ++i) {
        const WaitingBlock& block = m_waitingBlocks[size_t(i)];
        // The division is exact, as the count was stored as frames times channels.
        writeBlocks(next, block.samples / block.channels, block.sampleRate, block.channels);
        next += block.samples;
    }
    m_waitingSampleCount = 0;
    m_waitingBlockCount = 0;
}

// The samples first, then the block that names them. A reader that copies
// either while a writer laps the ring finds out afterwards: the ring's
// samples are claimed before they are written over (SampleRing), and a
// block is marked as being written before its fields change, with a release
// fence between (a sequence lock).
void InternalMixFeed::writeBlock(const float* samples, qint64 count, int sampleRate, int channels)
{
    const qint64 start = m_samples.write(samples, count);

    // Relaxed is enough, since only a thread under the write lock changes this count.
    const qint64 number = m_blocksWritten.load(std::memory_order_relaxed);
    Slot& slot = (*m_slots)[size_t(number % blockCapacity)];
    slot.sequence.store(-1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.sampleStart.store(start, std::memory_order_relaxed);
    slot.samples.store(count, std::memory_order_relaxed);
    slot.sampleRate.store(sampleRate, std::memory_order_relaxed);
    slot.channels.store(channels, std::memory_order_relaxed);
    slot.sequence.store(number, std::memory_order_release);
    // Raised last, so a reader that sees the new count through end() also sees the finished slot.
    m_blocksWritten.store(number + 1, std::memory_order_release);
}

QAudioBuffer InternalMixFeed::read(qint64 number, qint64* sampleStart, bool* lost) const
{
    *lost = false;
    const qint64 written = end();
    if (number < 0 || number >= written)
        return {};
    *lost = true;
    // With 5000 blocks written, 904 is the oldest still held; 903 has given its slot to 4999.
    if (written - number > blockCapacity)
        return {};
    const Slot& slot = (*m_slots)[size_t(number % blockCapacity)];
    if (slot.sequence.load(std::memory_order_acquire) != number)
        return {};
    const qint64 start = slot.sampleStart.load(std::memory_order_relaxed);
    const qint64 count = slot.samples.load(std::memory_order_relaxed);
    const int sampleRate = slot.sampleRate.load(std::memory_order_relaxed);
    const int channels = slot.channels.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The same number before and after the copy means the fields belong together; the fence above
    // keeps their loads ahead of this second check.
    if (slot.sequence.load(std::memory_order_relaxed) != number || count <= 0 || count > largestBlockSamples
        || sampleRate <= 0 || channels <= 0)
        return {};
    // Samples written over already, or while they were copied, are not
    // handed out.
    const QByteArray bytes = m_samples.read(start, count);
    if (bytes.isEmpty())
        return {};
    *lost = false;
    *sampleStart = start;
    return QAudioBuffer(bytes, floatFormat(sampleRate, channels));
}

// ------------------------------------------------------------------ reader

InternalMixReader::InternalMixReader(std::shared_ptr<const InternalMixFeed> feed)
    : m_feed(std::move(feed))
{
    skipToEnd();
}

void InternalMixReader::skipToEnd()
{
    m_next = m_feed ? m_feed->end() : 0;
    // With no expected position, the audio skipped is not counted as lost.
    m_expectedSample = -1;
}

QAudioBuffer InternalMixReader::next()
{
    if (!m_feed)
        return {};
    for (;;) {
        const qint64 end = m_feed->end();
        if (m_next >= end)
            return {};
        // Blocks the ring no longer holds are passed over at once.
        m_next = std::max(m_next, end - InternalMixFeed::blockCapacity);
        qint64 start = 0;
        bool lost = false;
        const QAudioBuffer block = m_feed->read(m_next, &start, &lost);
        if (!block.isValid()) {
            // Not lost means not written yet, so the place is kept for the next call.
            if (!lost)
                return {};
            ++m_next;
            continue;
        }
        const QAudioFormat format = block.format();
        // One comparison covers blocks passed over and blocks that failed to read. A gap of 9600
        // samples at 48 kHz stereo adds 100 ms, reckoned in the format of the block after it.
        if (m_expectedSample >= 0 && start > m_expectedSample) {
            m_lostMs += double(start - m_expectedSample) * 1000.0
                        / (double(format.sampleRate()) * double(format.channelCount()));
        }
        m_expectedSample = start + qint64(block.sampleCount());
        ++m_next;
        return block;
    }
}

qint64 InternalMixReader::takeLostMs()
{
    const qint64 lost = qint64(m_lostMs);
    // The fraction stays for the next call: of 2.7 ms, 2 are given and 0.7 kept, so small losses
    // still add up.
    m_lostMs -= double(lost);
    return lost;
}
