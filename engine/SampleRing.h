#pragma once

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

// Samples handed from one writing thread to one reading thread without a
// lock and without the writer allocating or freeing anything: the writer
// puts samples in at an ever-growing position; the reader copies a stretch
// out by its position while it is still there. A reader that fell more than
// the ring's size behind gets nothing for that stretch, nor does one whose
// stretch a writer that laps the ring is writing over while it copies: the
// writer claims the samples it is about to write over before it writes
// them (a sequence lock).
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
        std::atomic_thread_fence(std::memory_order_release);
        for (qint64 done = 0; done < count;) {
            const qint64 at = (start + done) % capacity;
            const qint64 n = std::min(count - done, capacity - at);
            std::memcpy(m_samples.data() + at, samples + done, size_t(n) * sizeof(float));
            done += n;
        }
        m_written.store(start + count, std::memory_order_release);
        return start;
    }

    // Reader: the samples [position, position + count) as bytes, or nothing
    // when they have been written over meanwhile.
    QByteArray read(qint64 position, qint64 count) const
    {
        const qint64 capacity = qint64(m_samples.size());
        if (count <= 0 || count > capacity || m_claimed.load(std::memory_order_acquire) - position > capacity)
            return {};
        QByteArray bytes(qsizetype(count * qint64(sizeof(float))), Qt::Uninitialized);
        auto* out = reinterpret_cast<float*>(bytes.data());
        for (qint64 done = 0; done < count;) {
            const qint64 at = (position + done) % capacity;
            const qint64 n = std::min(count - done, capacity - at);
            std::memcpy(out + done, m_samples.data() + at, size_t(n) * sizeof(float));
            done += n;
        }
        // Written over while it was being copied?
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_claimed.load(std::memory_order_relaxed) - position > capacity)
            return {};
        return bytes;
    }

    // The position of the next sample to be written.
    qint64 written() const { return m_written.load(std::memory_order_acquire); }

private:
    std::vector<float> m_samples;
    std::atomic<qint64> m_written{0};
    // Samples a writer may be writing over: up to here.
    std::atomic<qint64> m_claimed{0};
};
