#pragma once

#include "DecoderThread.h"

#include <functional>
#include <memory>
#include <vector>

// The air mixer's decoders, each on a thread of its own ("AirDecoder"),
// all made with the mixer and kept for its life: a lane or a cue takes one
// and gives it back, so that the air thread never starts a thread. The
// mixer makes enough for every lane and the longest chain of cues at once,
// and its lanes and cues never hold more.
//
// Threads: made on the thread that makes the mixer (the GUI thread) and
// stopped with the mixer; taken and given back on the air thread, which
// allocates nothing for it.
class DecoderPool
{
public:
    // `callbacksFor` gives each decoder its callbacks, told which decoder
    // they are for (its address is known before it can report anything).
    DecoderPool(int count, const std::function<DecoderThread::Callbacks(const DecoderThread* const* decoder)>& callbacksFor);
    ~DecoderPool();
    DecoderPool(const DecoderPool&) = delete;
    DecoderPool& operator=(const DecoderPool&) = delete;

    // A decoder at rest, or null when every one is in use (the mixer never
    // lets that happen): no more are made, as making one would start a
    // thread on the air.
    DecoderThread* acquire();
    // Closes the decoder's source (serial 0 tags nothing anyone asks for)
    // and keeps it for the next. Null is ignored.
    void release(DecoderThread* decoder);
    // Ends every decoder's thread for good.
    void stopAll();

private:
    DecoderThread* make();

    std::function<DecoderThread::Callbacks(const DecoderThread* const* decoder)> m_callbacksFor;
    std::vector<std::unique_ptr<DecoderThread>> m_decoders;
    // Where each decoder's callbacks find it.
    std::vector<std::unique_ptr<const DecoderThread*>> m_addresses;
    std::vector<DecoderThread*> m_idle;  // room for all of them
};
