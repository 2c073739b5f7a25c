#pragma once

#include <algorithm>
#include <cmath>

// A linear gain as the whole percentage a level field shows: rounded to the
// nearest percent, halves away from zero. A value that is not a number
// shows as 100 %; the field's own limits hold the rest.
inline int levelPercent(double gain)
{
    if (!std::isfinite(gain))
        return 100;
    return int(std::lround(std::clamp(gain * 100.0, -1e6, 1e6)));
}
