#pragma once

#include <QAudioFormat>
#include <QByteArray>

// Holds live audio between a capture and an output that each move in steps
// of their own (a device hands over 20 to 100 ms at a time, an output asks
// for audio as it plays), so the output never runs dry between two chunks.
//
// The rule a reader must know: the delay is kept as small as the steps
// need. What has stayed queued (in here and in the output) through a whole
// window without being needed is dropped, oldest first, down to a small
// margin; so a backlog from a slow start or a stall does not stay on air as
// lasting delay. Whatever exceeds the hard limit is dropped at once.
class LiveAudioQueue
{
public:
    struct Limits
    {
        int marginMs = 30;    // the least audio kept queued at all times
        int windowMs = 1000;  // how long audio must sit unneeded to be dropped
        int maxMs = 500;      // the most held here, whatever happens
    };

    LiveAudioQueue() = default;
    explicit LiveAudioQueue(const Limits& limits) : m_limits(limits) {}

    // Starts afresh with this format: nothing queued, a new window.
    void reset(const QAudioFormat& format, qint64 nowMs);

    // Captured audio, in whole frames.
    void append(const QByteArray& frames);

    // What to write now to an output that has `room` bytes free and still
    // holds `held` bytes, at `nowMs` on a steady clock. Whole frames only.
    QByteArray take(qint64 room, qint64 held, qint64 nowMs);

    qsizetype queuedBytes() const { return m_queue.size(); }
    qint64 droppedBytes() const { return m_dropped; }

private:
    qint64 bytesFor(int ms) const;
    qint64 wholeFrames(qint64 bytes) const;
    void dropOldest(qint64 bytes);

    Limits m_limits;
    QAudioFormat m_format;
    QByteArray m_queue;
    qint64 m_skip = 0;         // bytes of incoming audio still to drop
    qint64 m_windowStart = 0;  // ms
    qint64 m_windowLeast = -1;  // the least queued (here and in the output) this window, bytes
    qint64 m_dropped = 0;
};
