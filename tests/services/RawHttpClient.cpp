/*
 * Opens a new connection for each request, as TLS when a certificate was given, writes the pieces
 * and gathers the reply until the peer closes or time runs out. The collected bytes are then split
 * into status, headers and body. A failed connection or handshake gives an empty answer with
 * closed false.
 */
#include "RawHttpClient.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTest>

#include <memory>

RawHttpClient::RawHttpClient(quint16 port, const QSslCertificate& trusted)
    : m_port(port)
    , m_trusted(trusted)
{
}

RawHttpClient::Answer RawHttpClient::send(const QByteArray& request, int timeoutMs) const
{
    return sendInPieces({request}, 0, timeoutMs);
}

RawHttpClient::Answer RawHttpClient::sendInPieces(const QList<QByteArray>& pieces, int pauseMs,
                                                  int timeoutMs) const
{
    QSslSocket socket;
    QByteArray received;
    bool closed = false;
    QObject::connect(&socket, &QSslSocket::readyRead, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QSslSocket::disconnected, [&] { closed = true; });

    if (m_trusted.isNull()) {
        socket.connectToHost(QHostAddress::LocalHost, m_port);
        // Blocking is enough here: the kernel completes a TCP connection before the server accepts
        // it.
        if (!socket.waitForConnected(timeoutMs))
            return parse({}, false);
    } else {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({m_trusted});
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted("127.0.0.1", m_port);
        QDeadlineTimer handshake(timeoutMs);
        // The handshake needs replies from a server that may live on this thread, so events must
        // keep running.
        while (!socket.isEncrypted() && !handshake.hasExpired()
               && socket.state() != QAbstractSocket::UnconnectedState)
            QTest::qWait(5);
        if (!socket.isEncrypted())
            return parse({}, false);
    }

    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            QTest::qWait(pauseMs);
        // A server may close before it has every piece; the rest is then not sent, but what it
        // answered is still parsed.
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.write(pieces.at(i));
        socket.flush();
    }
    // This wait has the full timeout to itself; connecting and the pauses do not shorten it.
    QDeadlineTimer deadline(timeoutMs);
    while (!closed && !deadline.hasExpired())
        QTest::qWait(5);
    received += socket.readAll();
    return parse(received, closed);
}

RawHttpClient::Answer RawHttpClient::parse(const QByteArray& raw, bool closed)
{
    Answer answer;
    answer.closed = closed;
    answer.raw = raw;
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return answer;
    const QList<QByteArray> lines = raw.left(headEnd).split('\n');
    // "HTTP/1.1 200 OK" gives 200; value() returns an empty item when a part is missing, which
    // leaves 0.
    answer.status = lines.value(0).split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon);
        // A repeated header keeps its last value here, while headerNames lists it each time.
        answer.headers.insert(name, line.mid(colon + 1).trimmed());
        answer.headerNames << name;
    }
    answer.body = raw.mid(headEnd + 4);
    return answer;
}
