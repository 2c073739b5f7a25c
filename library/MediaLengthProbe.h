#pragma once

#include <QString>

#include <atomic>

// Reads the playing length of one local audio file with FFmpeg, from the
// container's header (and the audio stream's when the container does not
// say), without decoding the audio. Blocking: call it on a worker thread,
// never in the GUI thread. Only plain files are opened, so a FIFO or a
// device named like audio is answered at once instead of waiting for data.
namespace MediaLengthProbe {

// The length in milliseconds; 0 when the path is not a plain file, cannot be
// read as audio, gives no length, or `abort` was set while FFmpeg waited on
// the file.
qint64 lengthMs(const QString& path, const std::atomic_bool& abort);

}  // namespace MediaLengthProbe
