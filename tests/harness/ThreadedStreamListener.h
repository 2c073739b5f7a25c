#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

// A listener of an HTTP audio stream (the built-in server, an Icecast
// mount) on a thread of its own, with a plain socket: it keeps reading
// whatever the test's own thread is doing (held on purpose, say), keeps the
// body it received, and times the pauses between arrivals, as a listener's
// player would live them.
class ThreadedStreamListener
{
public:
    // Connects to 127.0.0.1:`port` and asks for `path`.
    ThreadedStreamListener(quint16 port, const QByteArray& path = "/");
    ~ThreadedStreamListener();
    ThreadedStreamListener(const ThreadedStreamListener&) = delete;
    ThreadedStreamListener& operator=(const ThreadedStreamListener&) = delete;

    // The answer's status line and headers came (and the body follows).
    bool hasHead() const;
    QByteArray head() const;
    // The server closed the connection (or it failed).
    bool wasClosed() const;
    qint64 bodyBytes() const;
    QByteArray body() const;
    // The longest time between two arrivals of body bytes, in ms, from the
    // first of them on; a connection closed since counts until its close.
    qint64 longestPauseMs() const;
    // When that pause ended, on the steady clock (steadyNowMs()).
    qint64 longestPauseEndedAtMs() const;
    static qint64 steadyNowMs();
    // Leaves the connection (from the test's side).
    void stop();

private:
    void run(quint16 port, QByteArray path);

    mutable std::mutex m_mutex;
    QByteArray m_head;
    QByteArray m_body;
    bool m_headDone = false;
    bool m_closed = false;
    qint64 m_longestPauseMs = 0;
    qint64 m_lastArrivalMs = -1;
    qint64 m_longestPauseEndedAtMs = 0;
    std::atomic_bool m_running{true};
    std::thread m_thread;  // last: starts once the rest is made
};
