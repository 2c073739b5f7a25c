/*
 * Opens many TCP connections to a loopback port and keeps them silent, with the work split over
 * two processes. The caller's side launches the child, reads one line from its standard output and
 * later closes its standard input to end it. In the child, runHolder() opens the sockets in
 * batches, reports how many connected, then polls its input and the sockets together and replaces
 * those the server closes. That line and the end of input are all the two sides exchange.
 */
#include "IdleConnectionFlood.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>

#include <algorithm>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connections are opened a batch at a time, each batch given this long to
// connect: all at once, most would only fill the server's queue (or get a
// SYN cookie and never reach the server at all).
constexpr int batchSize = 25;
constexpr int batchWaitMs = 300;
constexpr int longestHoldMs = 600000;

// 127.1.0.1, 127.1.0.2 ... 127.1.0.250, 127.1.1.1 ...
in_addr loopbackSource(int index)
{
    in_addr address{};
    address.s_addr = htonl((127u << 24) | (1u << 16) | (quint32(index / 250 % 256) << 8) | quint32(index % 250 + 1));
    return address;
}

// Returns a descriptor the caller must close, or -1. The connection may still be in progress: the
// socket does not block, so EINPROGRESS counts as success here and countConnected() finds out the
// outcome.
int openConnection(quint16 port, int sourceIndex)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // The source port stays 0, so bind() fixes the address and leaves the port to the system.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr = loopbackSource(sourceIndex);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0
        || (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// How many of the connections have completed their handshake, waiting at
// most batchWaitMs for the rest.
int countConnected(const std::vector<int>& sockets)
{
    std::vector<pollfd> waiting;
    for (const int fd : sockets)
        waiting.push_back({fd, POLLOUT, 0});
    const QDeadlineTimer deadline(batchWaitMs);
    int connected = 0;
    while (!waiting.empty() && !deadline.hasExpired()) {
        if (::poll(waiting.data(), waiting.size(), int(deadline.remainingTime())) <= 0)
            break;
        std::vector<pollfd> still;
        for (const pollfd& entry : waiting) {
            if (!entry.revents) {
                still.push_back({entry.fd, POLLOUT, 0});
                continue;
            }
            // poll() reports a refused connection as well as a completed one; SO_ERROR tells them
            // apart, with 0 for a completed handshake.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(entry.fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                ++connected;
        }
        // Sockets that reported leave the set, so each is counted at most once and the next poll()
        // waits for the others.
        waiting.swap(still);
    }
    return connected;
}

}  // namespace

IdleConnectionFlood::~IdleConnectionFlood()
{
    stop();
}

bool IdleConnectionFlood::start(const QString& program, quint16 port, int count, int addresses, int timeoutMs)
{
    // The child's error output goes straight to the caller's own, while its standard output stays
    // readable for the report.
    m_child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_child.start(program, {holderCommand, QString::number(port), QString::number(count), QString::number(addresses)});
    if (!m_child.waitForStarted(timeoutMs))
        return false;
    // The caller's event loop runs meanwhile: a server in this process
    // takes (or turns away) the connections as they come.
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray output;
    while (!output.contains('\n') && !deadline.hasExpired() && m_child.state() == QProcess::Running) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
        // The report may arrive in pieces, so the output is collected until the newline shows that
        // the line is complete.
        output += m_child.readAllStandardOutput();
    }
    const QByteArray line = output.left(output.indexOf('\n')).trimmed();
    if (!line.startsWith("connected="))
        return false;
    // The prefix "connected=" is 10 characters long, so "connected=12" gives 12.
    m_connected = line.mid(10).toInt();
    return true;
}

void IdleConnectionFlood::stop()
{
    if (m_child.state() == QProcess::NotRunning)
        return;
    // The child's read() then returns 0, which ends its holding loop and closes its sockets.
    // Killing is left for a child that has not ended after five seconds.
    m_child.closeWriteChannel();
    if (!m_child.waitForFinished(5000)) {
        m_child.kill();
        m_child.waitForFinished(2000);
    }
}

int IdleConnectionFlood::runHolder(const QStringList& arguments)
{
    // Missing or unreadable arguments become 0 and lead to exit code 2. The address count is
    // raised to at least 1 because it is used as a divisor.
    const auto port = quint16(arguments.value(0).toUInt());
    const int count = arguments.value(1).toInt();
    const int addresses = qMax(1, arguments.value(2).toInt());
    if (port == 0 || count <= 0)
        return 2;

    // Each connection takes a descriptor, and at the soft limit socket() would fail, so the limit
    // is raised as far as the hard limit allows.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    std::vector<int> sockets;
    int connected = 0;
    // A count of 60 gives batches of 25, 25 and 10.
    for (int first = 0; first < count; first += batchSize) {
        std::vector<int> batch;
        for (int i = first; i < std::min(count, first + batchSize); ++i) {
            const int fd = openConnection(port, i % addresses);
            if (fd >= 0)
                batch.push_back(fd);
        }
        connected += countConnected(batch);
        // Sockets that have not connected yet are kept too: they are left out of the count but may
        // still complete later.
        sockets.insert(sockets.end(), batch.begin(), batch.end());
    }
    const QByteArray line = "connected=" + QByteArray::number(connected) + '\n';
    if (::write(STDOUT_FILENO, line.constData(), size_t(line.size())) < 0)
        return 1;

    // Held until the caller closes our input (or it goes away); a
    // connection the server closes is opened again at once, as a client
    // that means harm does.
    const QDeadlineTimer deadline(longestHoldMs);
    std::vector<pollfd> watched;
    while (!deadline.hasExpired()) {
        // Rebuilt every round because sockets change. Standard input is entry 0, so entry i
        // belongs to sockets[i - 1].
        watched.assign(1, pollfd{STDIN_FILENO, POLLIN, 0});
        for (const int fd : sockets)
            watched.push_back({fd, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), int(qMin<qint64>(deadline.remainingTime(), 200))) <= 0)
            continue;
        char byte = 0;
        // Bytes that arrive are read and dropped; end of input or a read error ends the loop.
        if (watched.front().revents && ::read(STDIN_FILENO, &byte, 1) <= 0)
            break;
        for (size_t i = 1; i < watched.size(); ++i) {
            if (!watched[i].revents)
                continue;
            ::close(sockets[i - 1]);
            sockets[i - 1] = openConnection(port, int(i - 1) % addresses);
        }
        // Removed after the loop, since erasing inside it would shift the sockets against their
        // poll entries. A connection that could not be opened again is dropped for good.
        sockets.erase(std::remove(sockets.begin(), sockets.end(), -1), sockets.end());
    }
    for (const int fd : sockets)
        ::close(fd);
    return 0;
}
