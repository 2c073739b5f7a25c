#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

// Asks the remote API for the playback status (action=playbackinfo) at a
// steady rate, from a thread of its own with plain sockets, and times each
// answer from the moment it was due: a remote control's view of how prompt
// the station is, whatever the test's own thread is doing.
class ThreadedStatusReader
{
public:
    struct Reading
    {
        qint64 dueMs = 0;   // from the start of the reader
        qint64 tookMs = 0;  // from when it was due until the whole answer came
        bool answered = false;  // a 200 answer with the status document
    };

    ThreadedStatusReader(quint16 port, const QString& password, int perSecond);
    ~ThreadedStatusReader();
    ThreadedStatusReader(const ThreadedStatusReader&) = delete;
    ThreadedStatusReader& operator=(const ThreadedStatusReader&) = delete;

    // Milliseconds since the reader started, on its clock.
    qint64 elapsedMs() const;
    QList<Reading> readings() const;
    void stop();

private:
    void run(quint16 port, QByteArray request, int intervalMs);

    mutable std::mutex m_mutex;
    QList<Reading> m_readings;
    std::atomic_bool m_running{true};
    std::atomic<qint64> m_startedAtNs{0};
    std::thread m_thread;  // last: starts once the rest is made
};
