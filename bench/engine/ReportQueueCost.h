#pragma once

// What it costs the air thread to thin its full report queue (ReportQueue)
// once, in microseconds: the push that finds the room of 4096 air reports
// full and thins it in place. Median of 50 thinnings each.
struct ReportQueueCost
{
    // The room as a minute of a held window leaves it, two lanes playing:
    // buffers (most of them older than the taps hold) and positions, a
    // state change now and then.
    double heldWindowUs = -1.0;
    // Every buffer still in the taps: nothing is superseded but positions,
    // and the oldest quarter of the audio goes as well.
    double allAudioHeldUs = -1.0;
};

ReportQueueCost measureReportQueueCost();
