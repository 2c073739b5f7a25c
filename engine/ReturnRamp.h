#pragma once

#include <QtGlobal>

// Sound that comes back to a lane in the middle of its source - a resume
// after a pause, the landing of a seek, a lane that ran dry and has audio
// again - rises from silence over AirMixer::takeBackFadeMs, as what a
// command takes back falls to silence over as long (ReplaceableMix): a
// waveform taken up mid-cycle at full level is a step, heard as a click.
// A source's own start (its first sample, a cue's junction and its fade-in,
// a voiceover at its mark) is left as it is.
//
// A command arms the ramp; it starts on the first frame the lane then
// mixes, wherever the lane's audio comes (a decoder may make it wait), and
// from there it is a matter of output frames, so a lane mixed again from a
// block inside it (its State taken up again) rises the same way. Plain
// data of a MixerLane, on the air thread.
class ReturnRamp
{
public:
    // The next frame the lane mixes starts a rise over `frames`. With
    // `alsoInternalMix` the internal mix rises too: its audio does not go
    // on from the frame it had before (a seek), where a pause and a lane
    // that ran dry take up the very next frame, without a step.
    void arm(qint64 frames, bool alsoInternalMix);
    void clear() { *this = ReturnRamp(); }
    // The lane mixes from output frame `frame` on: an armed ramp starts
    // there.
    void startAt(qint64 frame);

    bool isArmed() const { return m_armed; }
    bool reachesInternalMix() const { return m_internalMix; }
    // The gain of output frame `frame`: it rises as the take-back's fade
    // falls, so the two over the same audio add up to it; 1 outside the
    // ramp.
    float gainAt(qint64 frame) const
    {
        const qint64 into = frame - m_startFrame;
        if (m_armed || into < 0 || into >= m_frames)
            return 1.0f;
        return float(into + 1) / float(m_frames + 1);
    }
    // Applies the ramp to `frames` interleaved frames of `channels` mixed
    // from output frame `firstFrame` on.
    void apply(float* samples, qint64 frames, int channels, qint64 firstFrame) const;

private:
    qint64 m_frames = 0;
    qint64 m_startFrame = 0;
    bool m_armed = false;
    bool m_internalMix = false;
};
