#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

// The mix of a render while it is made: inputs are laid one after another,
// each starting a crossfade's length before the end of the one before it,
// with the equal-power crossfade of AudioRender::mixFramesInto, sample for
// sample. Only the frames that a later input may still change are held;
// earlier ones are released, clipped to full scale, to whoever writes the
// file. Frame positions count from the start of the whole mix.
//
// Lives on the render's worker thread.
class RenderMix
{
public:
    // Takes clipped interleaved frames; false stops the render.
    using Sink = std::function<bool(const float* frames, qint64 count)>;

    explicit RenderMix(int channels);

    // Nothing has been laid into the mix yet (no frame at all).
    bool isEmpty() const { return end() == 0; }
    qint64 end() const { return m_base + qint64(m_held.size()) / m_channels; }
    qint64 released() const { return m_base; }

    // Starts the next input: when the mix holds audio and fadeFrames is at
    // least 1, it starts that many frames before the current position (not
    // before frame 0) and fades in while what lies there fades out.
    void beginInput(qint64 fadeFrames, double gain);
    // Adds the input's next frames.
    void add(const float* frames, qint64 count);
    // Ends the input: the position moves to its last frame + 1.
    void endInput();
    // Where the input being added lays its next frame.
    qint64 inputCursor() const { return m_inputStart + m_inputFrames; }

    // Releases the frames before `frame` (at most to the end) to the sink.
    bool release(qint64 frame, const Sink& sink);

private:
    void growTo(qint64 frame);

    int m_channels;
    qint64 m_base = 0;          // first frame held
    std::vector<float> m_held;  // frames [m_base, end())
    std::vector<float> m_clipped;
    qint64 m_position = 0;      // where the next input ends its crossfade
    qint64 m_inputStart = 0;
    qint64 m_inputFrames = 0;
    qint64 m_fade = 0;
    double m_gain = 1.0;
};
