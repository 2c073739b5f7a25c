#pragma once

#include <QAudioFormat>
#include <QByteArray>

// Cuts raw interleaved PCM, as a capture device or a decoder hands it over,
// into whole frames of one format. A read may end inside a frame (a device
// gives what it has, not what a frame needs): those bytes are kept and put in
// front of the next read, so no sample is ever lost or shifted between
// channels.
class PcmFrameAligner
{
public:
    // Sets the format of what follows and forgets any kept bytes.
    void setFormat(const QAudioFormat& format);
    QAudioFormat format() const { return m_format; }

    // The whole frames of the kept bytes followed by `bytes`; what is left
    // of a frame stays for the next call. Empty when no whole frame is there
    // or the format has no frame size.
    QByteArray take(const QByteArray& bytes);

    // Bytes of an unfinished frame waiting for the next read.
    qsizetype keptBytes() const { return m_kept.size(); }
    void clear() { m_kept.clear(); }

private:
    QAudioFormat m_format;
    QByteArray m_kept;
};
