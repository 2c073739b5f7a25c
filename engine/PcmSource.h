#pragma once

#include <QByteArray>
#include <QtGlobal>

// Where an output worker takes its audio from: interleaved float frames in
// the worker's decode format, each piece tagged with the position of its
// first frame. A decoder delivers one source this way; the air mixer
// delivers the mix of the engine's decks.
//
// take() and heard() are called on the output thread only.
class PcmSource
{
public:
    struct Piece
    {
        QByteArray samples;
        qint64 startFrame = 0;
        bool endOfStream = false;  // nothing more will come for this serial
    };

    virtual ~PcmSource() = default;

    // Up to `maxFrames` frames for `serial`, or nothing while fewer than
    // `minFrames` are ready and more will come.
    virtual Piece take(quint64 serial, qint64 maxFrames, qint64 minFrames = 0) = 0;

    // The output has now played everything before `frame` (in the frames of
    // take(), counted from the start the worker was given).
    virtual void heard(qint64 frame) { Q_UNUSED(frame); }
};
