#pragma once

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <vector>

// Samples handed from one writing thread to one reading thread without a
// lock and without the writer allocating or freeing anything: the writer
// puts samples in at an ever-growing position; the reader copies a stretch
// out by its position while it is still there. A reader that fell more than
// the ring's size behind gets nothing for that stretch, nor does one whose
// stretch a writer that laps the ring is writing over while it copies: the
// writer claims the samples it is about to write over before it writes
// them (a sequence lock).
//
// A reader may copy a sample while a lapping writer stores over it; the
// copy is then thrown away, but the two accesses still meet. Each sample is
// therefore an atomic, stored and loaded relaxed (a plain move on the usual
// processors): the fences order them against the claim, and the language
// (and ThreadSanitizer) sees no data race, as it would in a plain copy.
class SampleRing
{
public:
    explicit SampleRing(std::size_t capacity) : m_samples(capacity) {}

    // Writer: appends `count` samples; gives the position of the first.
    qint64 write(const float* samples, qint64 count)
    {
        const qint64 start = m_written.load(std::memory_order_relaxed);
        const qint64 capacity = qint64(m_samples.size());
        m_claimed.store(start + count, std::memory_order_relaxed);
        // The claim is seen by any reader that sees one of the samples
        // stored after it.
        std::atomic_thread_fence(std::memory_order_release);
        for (qint64 done = 0; done < count;) {
            const qint64 at = (start + done) % capacity;
            const qint64 n = std::min(count - done, capacity - at);
            std::atomic<float>* to = m_samples.data() + at;
            for (qint64 i = 0; i < n; ++i)
                to[i].store(samples[done + i], std::memory_order_relaxed);
            done += n;
        }
        m_written.store(start + count, std::memory_order_release);
        return start;
    }

    // Reader: copies the samples [position, position + count) into `out`;
    // false, with `out` of no use, when they have been written over or were
    // written over while they were copied.
    bool read(qint64 position, float* out, qint64 count) const
    {
        const qint64 capacity = qint64(m_samples.size());
        if (count <= 0 || count > capacity || m_claimed.load(std::memory_order_acquire) - position > capacity)
            return false;
        for (qint64 done = 0; done < count;) {
            const qint64 at = (position + done) % capacity;
            const qint64 n = std::min(count - done, capacity - at);
            const std::atomic<float>* from = m_samples.data() + at;
            for (qint64 i = 0; i < n; ++i)
                out[done + i] = from[i].load(std::memory_order_relaxed);
            done += n;
        }
        // Written over while it was being copied? A sample loaded from a
        // lapping writer makes its claim visible after this fence.
        std::atomic_thread_fence(std::memory_order_acquire);
        return m_claimed.load(std::memory_order_relaxed) - position <= capacity;
    }

    // Reader: the samples [position, position + count) as bytes, or nothing
    // when they have been written over meanwhile.
    QByteArray read(qint64 position, qint64 count) const
    {
        if (count <= 0 || count > qint64(m_samples.size()))
            return {};
        QByteArray bytes(qsizetype(count * qint64(sizeof(float))), Qt::Uninitialized);
        if (!read(position, reinterpret_cast<float*>(bytes.data()), count))
            return {};
        return bytes;
    }

    // The position of the next sample to be written.
    qint64 written() const { return m_written.load(std::memory_order_acquire); }

    // Whether the samples from `position` on are still there, not yet
    // written over (nor being written over).
    bool holds(qint64 position) const
    {
        return m_claimed.load(std::memory_order_acquire) - position <= qint64(m_samples.size());
    }

private:
    static_assert(std::atomic<float>::is_always_lock_free, "the air thread must never wait on a sample");

    std::vector<std::atomic<float>> m_samples;
    std::atomic<qint64> m_written{0};
    // Samples a writer may be writing over: up to here.
    std::atomic<qint64> m_claimed{0};
};
