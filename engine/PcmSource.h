#pragma once

#include <QtGlobal>

#include <span>

// Where an output worker takes its audio from: interleaved float frames in
// the worker's decode format, each stretch tagged with the position of its
// first frame. A decoder delivers one source this way; the air mixer
// delivers the mix of the engine's decks.
//
// The audio is copied into a buffer the caller keeps and hands in every
// time, so taking audio allocates nothing on the thread that feeds the
// sound card.
//
// take() and heard() are called on the output thread only.
class PcmSource
{
public:
    // What one take() handed over.
    struct Piece
    {
        qint64 frames = 0;         // written to the caller's buffer
        qint64 startFrame = 0;     // the source's position of the first of them
        bool endOfStream = false;  // nothing more will come for this serial

        bool isEmpty() const { return frames <= 0; }
    };

    virtual ~PcmSource() = default;

    // Up to `maxFrames` frames for `serial`, written to `into` (never more
    // than it holds), or nothing while fewer than `minFrames` are ready and
    // more will come.
    virtual Piece take(quint64 serial, std::span<float> into, qint64 maxFrames, qint64 minFrames = 0) = 0;

    // The output has now played everything before `frame` (in the frames of
    // take(), counted from the start the worker was given).
    virtual void heard(qint64 frame) { Q_UNUSED(frame); }
    // An output that can replace audio it has queued and not yet played
    // tells, before each take(), the first frame it could still replace
    // (-1: none). The source may then hand over a piece that starts there,
    // before the end of what it gave last: the output plays that instead of
    // what it had queued from there on. A source that has nothing to
    // change keeps on where it was.
    virtual void replaceableFrom(qint64 frame) { Q_UNUSED(frame); }
    // The output could not put the last piece in place: when it came to
    // write it, the server had read too far into what it was to replace,
    // and it wrote none of it, so what it had queued plays on as it was.
    // `frame` is the first frame it can still replace now. The source takes
    // the piece back and makes it again as if it had been told `frame`
    // before that take: what it changed from an earlier frame (a command
    // heard there, a lane started there) is heard from `frame` on, after
    // what the output has queued before it. The output then tells
    // replaceableFrom(frame) and takes again.
    virtual void pieceRefused(qint64 frame) { Q_UNUSED(frame); }
};
