#pragma once

// The minutes before and after an event's time during which a DTMF start
// tone counts. Negative values count as 0.
struct DtmfWindow
{
    int beforeMin = 0;
    int afterMin = 0;
};
