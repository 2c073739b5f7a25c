#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QByteArrayView>

#include <vector>

// Holds live audio between a capture and an output that each move in steps
// of their own (a device hands over 20 to 100 ms at a time, an output asks
// for audio as it plays), so the output never runs dry between two chunks.
//
// The rule a reader must know: the delay is kept as small as the steps
// need. What has stayed queued (in here and in the output) through a whole
// window without being needed is dropped, oldest first, down to a small
// margin; so a backlog from a slow start or a stall does not stay on air as
// lasting delay. Whatever exceeds the hard limit is dropped at once.
//
// Its room is made when it is reset for a format, so appending, looking at
// what is due (due()) and letting go of what was written (consume())
// allocate nothing: a live input's audio thread uses it as it plays.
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
    void append(QByteArrayView frames);

    // What to write now to an output that has `room` bytes free and still
    // holds `held` bytes, at `nowMs` on a steady clock, in whole frames: the
    // oldest queued audio, left queued until consume() lets go of it. Valid
    // until the next call on the queue.
    QByteArrayView due(qint64 room, qint64 held, qint64 nowMs);
    // The first `bytes` of what due() gave were written: they go.
    void consume(qint64 bytes);

    // due() and consume() in one: what to write now, taken out of the queue.
    QByteArray take(qint64 room, qint64 held, qint64 nowMs);

    qsizetype queuedBytes() const { return qsizetype(m_size); }
    qint64 droppedBytes() const { return m_dropped; }

private:
    qint64 bytesFor(int ms) const;
    qint64 wholeFrames(qint64 bytes) const;
    void dropOldest(qint64 bytes);
    void removeFront(qint64 bytes);

    Limits m_limits;
    QAudioFormat m_format;
    std::vector<char> m_storage;  // the queue is its first m_size bytes
    qint64 m_size = 0;
    qint64 m_skip = 0;         // bytes of incoming audio still to drop
    qint64 m_windowStart = 0;  // ms
    qint64 m_windowLeast = -1;  // the least queued (here and in the output) this window, bytes
    qint64 m_dropped = 0;
};
