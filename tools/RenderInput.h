#pragma once

#include "RenderControl.h"

#include <QString>

#include <memory>
#include <vector>

class AudioDecoder;

// One input of a render: a whole audio file, or a cut of one, decoded a
// piece at a time and handed out in the render's output format. The
// conversion is AudioRender::convertFormat's, sample for sample (channel
// layout first, then a linear interpolation aligned on the first and last
// frame, for which the file is counted in a first pass), and a cut is taken
// in output frames as renderSegments takes it. Only what has been decoded
// and not yet taken is held, never the whole file.
//
// Lives on the render's worker thread; nothing in it crosses threads.
class RenderInput
{
public:
    enum class State {
        Unopened,
        Decoding,     // more audio may come
        Ended,        // the file is decoded to its end; what waits is all there is
        EndedByError, // decoding stopped at an error after audio had come
        Failed,       // no audio: the file could not be opened or read
        NoAudio,      // the file decoded but held no audio
        Interrupted   // the render was stopped
    };

    // cutStartMs and cutLengthMs as in RenderSegment; a whole file is 0, 0.
    RenderInput(QString path, qint64 cutStartMs, qint64 cutLengthMs);
    ~RenderInput();
    RenderInput(const RenderInput&) = delete;
    RenderInput& operator=(const RenderInput&) = delete;

    // Opens the file and decodes its first audio, which settles the file's
    // own format. False when no audio came (see state()).
    bool open(RenderControl& control);
    int sourceRate() const { return m_sourceRate; }
    int sourceChannels() const { return m_sourceChannels; }

    // The format to hand out. A rate other than the file's own needs the
    // file's length, so the file is decoded once to count its frames; false
    // when that fails (see state()).
    bool setOutputFormat(int rate, int channels, RenderControl& control);
    bool isConverted() const { return m_rate != m_sourceRate || m_channels != m_sourceChannels; }

    // Decodes until at least `frames` output frames wait or no more come.
    void fill(qint64 frames, RenderControl& control);
    qint64 waiting() const { return qint64(m_out.size() - m_outRead) / m_channels; }
    // No frame will come beyond those waiting.
    bool isOver() const;
    // Moves up to maxFrames waiting frames to `target`; the number moved.
    qint64 take(float* target, qint64 maxFrames);

    State state() const { return m_state; }
    // Decoded audio came, whatever happened after.
    bool gaveAudio() const { return m_sourceRate > 0; }
    QString errorText() const { return m_error; }

private:
    bool openDecoder(std::unique_ptr<AudioDecoder>& decoder, RenderControl& control);
    bool countSourceFrames(RenderControl& control);
    void decodeNext(RenderControl& control);
    void convert(const float* samples, qint64 frames);
    void resample();
    void deliver(const float* frames, qint64 count);
    void finishSource(State state);

    QString m_path;
    qint64 m_cutStartMs;
    qint64 m_cutLengthMs;
    State m_state = State::Unopened;
    QString m_error;

    std::unique_ptr<AudioDecoder> m_decoder;
    std::vector<float> m_firstChunk;  // decoded by open(), converted once the output format is set
    int m_sourceRate = 0;
    int m_sourceChannels = 0;
    int m_rate = 0;
    int m_channels = 1;
    bool m_sourceOver = false;

    // Rate conversion: the file's frame count, the output frame count and
    // the step between output frames in input frames.
    qint64 m_sourceFrames = 0;
    qint64 m_rateOutFrames = 0;
    double m_rateStep = 0.0;
    qint64 m_rateNext = 0;              // next output frame
    std::vector<float> m_rateIn;        // channel-converted input frames from m_rateInBase on
    qint64 m_rateInBase = 0;

    // The cut, in output frames: frames still to skip, and still to give
    // (-1: to the end).
    qint64 m_skip = 0;
    qint64 m_remaining = -1;

    std::vector<float> m_out;  // output frames waiting, from m_outRead on
    size_t m_outRead = 0;
    std::vector<float> m_converted;  // scratch
};
