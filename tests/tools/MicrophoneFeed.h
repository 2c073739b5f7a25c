#pragma once

#include <QByteArray>
#include <QString>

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

// How much loud audio (10 ms windows above 0.3 of full scale) the MP3 file
// at `path` holds, in ms, as it stands: a recorder may still be writing it.
// -1 when it cannot be decoded (yet).
int loudMsIn(const QString& path);

// Waits (running events) until the recording being written to `path` holds
// `loudMs` of loud audio, within its encoder's smear at the ends: what was
// fed before has then come through to the recorder, however late a busy
// machine brings it. Silence is fed meanwhile, as an encoder writes out
// what it took only as more comes. False after `timeoutMs`, a hang guard.
bool waitUntilRecorded(const QString& path, int loudMs, int timeoutMs = 60000);

}  // namespace MicrophoneFeed
