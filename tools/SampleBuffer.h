#pragma once

#include <QList>

// The in-memory audio of every offline tool: interleaved 32-bit float
// samples, full scale -1.0 to +1.0. Frame k of channel c is element
// k * channels + c. The sample rate and channel count travel beside the list,
// never inside it; values beyond full scale may occur while mixing and are
// clipped only when a file is written.
using SampleBuffer = QList<float>;

// Whole frames in a buffer of that many channels (a trailing partial frame
// does not count); 0 for a channel count below 1.
inline qint64 frameCount(const SampleBuffer& samples, int channels)
{
    return channels > 0 ? samples.size() / channels : 0;
}
