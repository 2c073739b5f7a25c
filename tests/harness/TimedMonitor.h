#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/types.h>

// Records an output's monitor (signed 16-bit stereo 44.1 kHz PCM) and notes
// when each stretch of it came in, so a test can tell how long after a
// command something was heard. A thread of its own reads the recorder as it
// delivers, so a busy or blocked test thread changes nothing; the recorder
// and that thread run at real-time priority where the system allows it. By
// default the recorder asks for a low latency (what is heard reaches the
// test within a few milliseconds); with `latencyMs` 0 the server picks it.
//
// Times are told by the audio itself: the monitor delivers its frames at
// the pace they play, so frame n plays n / rate after frame 0. Each arrival
// says frame 0 played at or before (its time - its frames / rate); the
// earliest of these over the recording is when it did, give or take the
// recorder's own latency. A recorder held up now and then only delivers
// late, which changes none of it; one that loses audio (lostMs()) makes a
// recording whose times cannot be told.
class TimedMonitor
{
public:
    static constexpr int rate = 44100;

    explicit TimedMonitor(const QString& sink = QStringLiteral("ov_null"), int latencyMs = 10);
    ~TimedMonitor();
    TimedMonitor(const TimedMonitor&) = delete;
    TimedMonitor& operator=(const TimedMonitor&) = delete;

    // Starts recording and waits until the first audio has come in.
    bool start();
    void stop();

    // The time now on the clock the arrival times use, in ms.
    static qint64 nowMs();

    // The frame that played at `ms` (on nowMs()'s clock), and when frame
    // `frame` played, as the audio tells it (see above); -1 before the
    // first audio came in.
    qint64 frameAt(qint64 ms) const;
    qint64 msAt(qint64 frame) const;

    // The same, told the way the recording's latency allows: by the audio's
    // own clock (frameAt, msAt) at a low latency; at a long one (above
    // 100 ms, or the server's choice) by when the audio came in
    // (frameArrivedAt, arrivalMs). An output recorded at a long latency
    // makes its audio in long blocks ahead of time and may make a block
    // again (a rewind, when a new stream comes): the recording then holds
    // more than played, and its own clock places nothing.
    qint64 frameHeardAt(qint64 ms) const;
    qint64 heardMs(qint64 frame) const;
    bool timesByArrival() const { return m_latencyMs > 100 || m_latencyMs == 0; }

    // How much audio the recording lacks, in ms: the monitor's pace
    // measured over its second half against its first. A few ms either
    // way when nothing was lost.
    qint64 lostMs() const;

    // What was recorded so far.
    QByteArray pcm() const;
    qint64 frames() const;
    // When frame `frame` came in (ms on nowMs()'s clock); -1 when it has not.
    qint64 arrivalMs(qint64 frame) const;
    // The first frame that came in at or after `ms`.
    qint64 frameArrivedAt(qint64 ms) const;

    // From `fromFrame` on, the first 1 ms window whose peak is above
    // `threshold` (sound) or, with `silent`, at or below it; -1 when none.
    qint64 firstWindow(qint64 fromFrame, double threshold, bool silent = false) const;

private:
    void readLoop(int fd);
    // The earliest (arrival time - frames / rate) over the arrivals in
    // [from, to), in ms; the time frame 0 played.
    double earliestStartMs(size_t from, size_t to) const;

    QString m_sink;
    int m_latencyMs;
    pid_t m_pid = -1;
    std::thread m_reader;
    std::atomic_bool m_running{false};
    mutable std::mutex m_mutex;
    QByteArray m_pcm;
    // (bytes recorded after a read, the time of that read)
    std::vector<std::pair<qint64, qint64>> m_arrivals;
};
