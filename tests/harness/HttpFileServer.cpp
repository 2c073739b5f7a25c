/*
 * Serves one file's bytes over HTTP on the local host, either as a plain file that can be resumed
 * from an offset or as a live stream with optional Icecast titles. start() loads the file, then
 * runs a thread that owns the listening socket and answers clients one after another with blocking
 * calls. The thread reads the body and options set before it began, and stop() ends it through
 * m_quit and a join.
 */
#include "HttpFileServer.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <future>

namespace {

constexpr int metaInterval = 8192;

// One Icecast metadata block: a length byte (in 16-byte units) and the text.
QByteArray icyBlock(const QString& title)
{
    QByteArray text = "StreamTitle='" + title.toUtf8() + "';";
    // Rounds up to whole 16-byte units: the title "Song" makes 19 bytes of text, so 2 units,
    // padded with zeros to 32 bytes after the length byte.
    const int units = int((text.size() + 15) / 16);
    text.resize(units * 16, '\0');
    return char(units) + text;
}

// The first byte a "Range: bytes=N-" request asks for, 0 without one.
qint64 rangeStart(const QByteArray& request, qint64 size)
{
    const QByteArray lower = request.toLower();
    const qsizetype at = lower.indexOf("range: bytes=");
    if (at < 0)
        return 0;
    const qsizetype from = at + 13;
    const qsizetype dash = lower.indexOf('-', from);
    // Text that is not a number reads as 0, which means the whole file.
    const qint64 start = lower.mid(from, dash - from).trimmed().toLongLong();
    return std::clamp<qint64>(start, 0, size);
}

bool writeAll(QTcpSocket& socket, const QByteArray& data)
{
    socket.write(data);
    // write() only queues the data, and this thread runs no event loop, so the waits are what push
    // it out.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(5000))
            return false;
    }
    return true;
}

}  // namespace

HttpFileServer::~HttpFileServer()
{
    stop();
}

bool HttpFileServer::start(const QString& filePath, const Options& options)
{
    // The old thread must be joined before m_body and m_options are replaced, since it reads both.
    stop();
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    m_body = file.readAll();
    m_options = options;
    m_quit = false;
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    // The server is created inside the thread because Qt sockets must be used in the thread they
    // belong to. Port 0 lets the system pick a free one, handed back through the promise.
    m_thread = std::thread([this, &listening] {
        QTcpServer server;
        const bool ok = server.listen(QHostAddress::LocalHost, 0);
        listening.set_value(ok ? server.serverPort() : 0);
        while (ok && !m_quit) {
            // The short wait lets the loop look at m_quit again about every 50 ms while no client
            // comes.
            if (server.waitForNewConnection(50)) {
                while (QTcpSocket* socket = server.nextPendingConnection()) {
                    socket->setParent(nullptr);
                    m_requests++;
                    // Blocking service of one client at a time is all a test needs.
                    QTcpSocket& client = *socket;
                    QByteArray request;
                    while (!request.contains("\r\n\r\n") && client.waitForReadyRead(5000))
                        request += client.readAll();
                    const bool wantsIcy = request.toLower().contains("icy-metadata: 1");
                    const bool icy = m_options.live && wantsIcy && !m_options.icyTitle.isEmpty();
                    const qint64 from = m_options.live ? 0 : rangeStart(request, m_body.size());
                    QByteArray body = m_body.mid(from);
                    // The cut is counted from the start of the file, not of the answer: with a cut
                    // at 1500, a request from 1000 gets 500 bytes and one from 2000 gets none.
                    // Content-Length still announces the full rest, so the client can tell that
                    // the transfer broke off.
                    if (m_options.cutAfterBytes >= 0)
                        body = body.left(std::max<qint64>(0, m_options.cutAfterBytes - from));
                    QByteArray header = from > 0 ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
                    header += "Content-Type: " + m_options.contentType + "\r\n";
                    if (!m_options.live) {
                        header += "Accept-Ranges: bytes\r\nContent-Length: "
                                  + QByteArray::number(m_body.size() - from) + "\r\n";
                        if (from > 0)
                            header += "Content-Range: bytes " + QByteArray::number(from) + "-"
                                      + QByteArray::number(m_body.size() - 1) + "/"
                                      + QByteArray::number(m_body.size()) + "\r\n";
                    }
                    if (icy)
                        header += "icy-metaint: " + QByteArray::number(metaInterval) + "\r\n";
                    header += "Connection: close\r\n\r\n";
                    bool ok = writeAll(client, header);
                    if (icy) {
                        for (qsizetype at = 0; ok && at < body.size(); at += metaInterval) {
                            ok = writeAll(client, body.mid(at, metaInterval));
                            // A title block follows each full interval only: a body of 20000 bytes
                            // gets one after 8192 and one after 16384, none after the last 3616.
                            if (ok && at + metaInterval <= body.size())
                                ok = writeAll(client, icyBlock(m_options.icyTitle));
                        }
                    } else if (ok) {
                        writeAll(client, body);
                    }
                    client.disconnectFromHost();
                    if (client.state() != QAbstractSocket::UnconnectedState)
                        client.waitForDisconnected(1000);
                    delete socket;
                }
            }
        }
    });
    // Blocks until the thread has tried to listen. A 0 means that it failed and its loop was
    // skipped, so stop() has only to join it.
    m_port = port.get();
    if (m_port == 0) {
        stop();
        return false;
    }
    return true;
}

void HttpFileServer::stop()
{
    m_quit = true;
    // A client being served is finished first, so this can take as long as its transfer.
    if (m_thread.joinable())
        m_thread.join();
    m_port = 0;
}

QUrl HttpFileServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/stream").arg(m_port));
}
