#pragma once

// What the sample ring of the mixer's taps and the internal mix costs per
// sample, in nanoseconds: the air thread writes 10 ms blocks of 48 kHz
// stereo into it while another thread copies each block out again, as the
// window and the stream outputs do. Both run flat out for a moment; the
// writer's figure is what the air thread pays.
struct SampleRingCost
{
    double writeNsPerSample = -1.0;
    double readNsPerSample = -1.0;
};

SampleRingCost measureSampleRingCost();
