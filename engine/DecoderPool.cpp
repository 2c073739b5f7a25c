/*
 * Builds a fixed set of decoders up front and lends them out from a stack of idle pointers.
 * Ownership stays in m_decoders throughout, so stopAll also reaches decoders that are lent out.
 */
#include "DecoderPool.h"

#include "TouchedRoom.h"

#include <algorithm>

DecoderPool::DecoderPool(int count,
                         const std::function<DecoderThread::Callbacks(const DecoderThread* const* decoder)>& callbacksFor)
    : m_callbacksFor(callbacksFor)
{
    reserveTouched(m_idle, size_t(count));
    for (int i = 0; i < count; ++i)
        m_idle.push_back(make());
    // Handed out from the back: the first made goes first.
    std::reverse(m_idle.begin(), m_idle.end());
}

DecoderThread* DecoderPool::make()
{
    // The callbacks are made before the decoder, so they get a heap slot whose address survives
    // growth of m_addresses.
    auto address = std::make_unique<const DecoderThread*>(nullptr);
    auto decoder = std::make_unique<DecoderThread>(m_callbacksFor(address.get()), "AirDecoder");
    // Set before the decoder is given its first command, and so before any
    // callback can run.
    *address = decoder.get();
    DecoderThread* made = decoder.get();
    m_decoders.push_back(std::move(decoder));
    m_addresses.push_back(std::move(address));
    return made;
}

DecoderPool::~DecoderPool()
{
    // Threads must be joined here: m_addresses is destroyed before m_decoders, and callbacks look
    // up their decoder there.
    stopAll();
}

DecoderThread* DecoderPool::acquire()
{
    if (m_idle.empty())
        return nullptr;
    DecoderThread* decoder = m_idle.back();
    m_idle.pop_back();
    return decoder;
}

void DecoderPool::release(DecoderThread* decoder)
{
    // A repeated release would list the decoder twice and lend it to two users.
    if (!decoder || std::find(m_idle.begin(), m_idle.end(), decoder) != m_idle.end())
        return;
    decoder->close(0);
    m_idle.push_back(decoder);
}

void DecoderPool::stopAll()
{
    for (auto& decoder : m_decoders)
        decoder->stop();
}
