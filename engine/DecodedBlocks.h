#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// The decoded audio a DecoderThread keeps ready for its output thread:
// blocks in the order decoded, in a ring of fixed room. Adding a block and
// dropping blocks allocate and free nothing, so both may happen under the
// lock the output thread (the air, at real-time priority) also takes: the
// samples of a block dropped are handed out, to be freed once the lock is
// let go.
//
// Thread: used under the decoder's lock; dropped samples are freed by the
// decoding thread.
class DecodedBlocks
{
public:
    struct Block
    {
        QByteArray samples;
        qint64 startFrame = 0;
    };

    // Allocates the room for `capacity` blocks.
    explicit DecodedBlocks(std::size_t capacity) : m_ring(capacity) {}

    std::size_t size() const { return m_count; }
    std::size_t capacity() const { return m_ring.size(); }
    bool isFull() const { return m_count == m_ring.size(); }
    // The block `index` places after the oldest.
    const Block& at(std::size_t index) const { return m_ring[(m_first + index) % m_ring.size()]; }

    // Adds `block` after the newest; a full ring takes nothing.
    void push(Block&& block)
    {
        if (isFull())
            return;
        Block& slot = m_ring[(m_first + m_count) % m_ring.size()];
        slot.samples.swap(block.samples);  // the slot held no samples
        slot.startFrame = block.startFrame;
        ++m_count;
    }

    // The oldest `count` blocks go; their samples are moved to `spent`
    // (with room for capacity() of them), to be freed outside the lock.
    void dropOldest(std::size_t count, std::vector<QByteArray>& spent)
    {
        for (std::size_t i = 0; i < count && m_count > 0; ++i) {
            Block& block = m_ring[m_first];
            spent.emplace_back();
            spent.back().swap(block.samples);
            m_first = (m_first + 1) % m_ring.size();
            --m_count;
        }
    }

    void clear(std::vector<QByteArray>& spent) { dropOldest(m_count, spent); }

private:
    std::vector<Block> m_ring;
    std::size_t m_first = 0;
    std::size_t m_count = 0;
};
