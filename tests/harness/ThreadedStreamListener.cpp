/*
 * Reads one HTTP stream over a loopback socket on a thread that the constructor starts and stop()
 * ends. That thread sends a single GET, splits the answer into head and body at the first blank
 * line, and measures the gaps between arrivals of body bytes. What it gathers is shared with the
 * getters under m_mutex; m_running is atomic and tells the loop to leave.
 */
#include "ThreadedStreamListener.h"


#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ThreadedStreamListener::ThreadedStreamListener(quint16 port, const QByteArray& path)
    : m_thread([this, port, path] { run(port, path); })
{
}

ThreadedStreamListener::~ThreadedStreamListener()
{
    stop();
}

void ThreadedStreamListener::stop()
{
    // Once connected, the loop looks at this flag at least every 50 ms while the server is silent,
    // so the join does not wait for more audio.
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

bool ThreadedStreamListener::hasHead() const
{
    std::lock_guard lock(m_mutex);
    return m_headDone;
}

QByteArray ThreadedStreamListener::head() const
{
    std::lock_guard lock(m_mutex);
    return m_head;
}

bool ThreadedStreamListener::wasClosed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

qint64 ThreadedStreamListener::bodyBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_body.size();
}

QByteArray ThreadedStreamListener::body() const
{
    std::lock_guard lock(m_mutex);
    return m_body;
}

qint64 ThreadedStreamListener::longestPauseMs() const
{
    std::lock_guard lock(m_mutex);
    return m_longestPauseMs;
}

qint64 ThreadedStreamListener::longestPauseEndedAtMs() const
{
    std::lock_guard lock(m_mutex);
    return m_longestPauseEndedAtMs;
}

qint64 ThreadedStreamListener::steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ThreadedStreamListener::run(quint16 port, QByteArray path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // HTTP/1.0 keeps the server from answering in chunks, whose size lines would end up in the
    // body.
    const QByteArray request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: test-listener\r\n\r\n";
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size()) {
        if (fd >= 0)
            ::close(fd);
        std::lock_guard lock(m_mutex);
        m_closed = true;
        return;
    }
    char buffer[16384];
    while (m_running.load()) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Taken before the lock, so waiting for a getter does not count as a pause.
        const qint64 now = steadyNowMs();
        std::lock_guard lock(m_mutex);
        if (got <= 0) {
            m_closed = true;
            break;
        }
        QByteArray bytes(buffer, qsizetype(got));
        if (!m_headDone) {
            m_head += bytes;
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0)
                continue;
            // The read that completes the head may already carry the first body bytes.
            bytes = m_head.mid(end + 4);
            m_head.truncate(end + 4);
            m_headDone = true;
            if (bytes.isEmpty())
                continue;
        }
        // The first arrival, with -1 here, only sets the start. Arrivals at 1000, 1020 and 1100 ms
        // give a longest pause of 80, ended at 1100.
        if (m_lastArrivalMs >= 0 && now - m_lastArrivalMs > m_longestPauseMs) {
            m_longestPauseMs = now - m_lastArrivalMs;
            m_longestPauseEndedAtMs = now;
        }
        m_lastArrivalMs = now;
        m_body += bytes;
    }
    ::close(fd);
}
