#pragma once

#include <QByteArray>

// Feeds the FIFO microphone of the test sound server without ever blocking
// the GUI thread: what does not fit in the FIFO waits while events run, so
// the program under test keeps reading its capture device meanwhile.
namespace MicrophoneFeed {

// Writes signed 16-bit mono 44.1 kHz PCM; false when it could not all be
// written within `timeoutMs`.
bool write(const QByteArray& pcm, int timeoutMs = 5000);

// Waits (running events) until the sound server has taken everything
// written into the FIFO; false when some is still there after `timeoutMs`.
bool drained(int timeoutMs = 10000);

}  // namespace MicrophoneFeed
