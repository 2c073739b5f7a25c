#pragma once

#include <QString>

// The answer to the "Stream play duration" prompt read as a time limit:
// "m:ss" or "h:mm:ss", each part a decimal number; a part that is not a
// number, or does not fit a 32-bit integer, counts as 0, and any other
// number of parts gives 0 (no limit). Computed in 64 bits, so no answer can
// wrap around into a short or negative limit.
namespace StreamPlayLimit {

qint64 fromAnswer(const QString& answer);  // milliseconds; below 1 means no limit

}  // namespace StreamPlayLimit
