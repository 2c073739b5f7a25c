#include "ThreadedStatusReader.h"

#include <QUrl>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// One request on a connection of its own; true when a 200 answer with the
// whole status document came before the server closed the connection. A
// reader that is stopped meanwhile leaves it unanswered: the station may
// answer only once whoever stops the reader is done waiting for it.
bool askOnce(quint16 port, const QByteArray& request, const std::atomic_bool& running)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
        && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
        char buffer[4096];
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (running.load() && Clock::now() < until) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, qsizetype(got));
        }
    }
    ::close(fd);
    return answer.startsWith("HTTP/1.1 200 OK\r\n") && answer.contains("</Info>");
}

}  // namespace

ThreadedStatusReader::ThreadedStatusReader(quint16 port, const QString& password, int perSecond)
    : m_thread([this, port, password, perSecond] {
        const QByteArray request = "GET /?pass=" + QUrl::toPercentEncoding(password)
                                   + "&action=playbackinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        run(port, request, 1000 / std::max(perSecond, 1));
    })
{
}

ThreadedStatusReader::~ThreadedStatusReader()
{
    stop();
}

void ThreadedStatusReader::stop()
{
    m_running = false;
    if (m_thread.joinable())
        m_thread.join();
}

qint64 ThreadedStatusReader::elapsedMs() const
{
    const qint64 started = m_startedAtNs.load();
    return started == 0 ? 0 : (nowNs() - started) / 1000000;
}

QList<ThreadedStatusReader::Reading> ThreadedStatusReader::readings() const
{
    std::lock_guard lock(m_mutex);
    return m_readings;
}

// Each read is due at its own time; one that is late (the previous took
// long) starts at once and counts from when it was due.
void ThreadedStatusReader::run(quint16 port, QByteArray request, int intervalMs)
{
    m_startedAtNs = nowNs();
    for (qint64 due = 0; m_running.load(); due += intervalMs) {
        while (m_running.load() && elapsedMs() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!m_running.load())
            break;
        Reading reading;
        reading.dueMs = due;
        reading.answered = askOnce(port, request, m_running);
        reading.tookMs = elapsedMs() - due;
        if (!m_running.load())
            break;  // left unanswered: it does not count
        std::lock_guard lock(m_mutex);
        m_readings.append(reading);
    }
}
