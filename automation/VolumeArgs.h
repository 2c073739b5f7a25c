#pragma once

// The arguments of "volume": a level in percent and a fade time.
struct VolumeArgs
{
    int level = 0;   // 0..100
    int fadeMs = 0;  // 0 or more
};
