#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>

// A deliberately simple client for testing our own servers: it sends raw
// bytes (in pieces when asked) over TCP or TLS and collects everything the
// server sends until it closes the connection. Runs the event loop while it
// waits, so a server on the same thread is served meanwhile.
class RawHttpClient
{
public:
    struct Answer
    {
        bool closed = false;  // the server closed the connection in time
        QByteArray raw;
        int status = 0;
        QHash<QByteArray, QByteArray> headers;  // names as sent
        QList<QByteArray> headerNames;          // in the order sent
        QByteArray body;
    };

    // With a certificate the connection is TLS and trusts exactly that one.
    explicit RawHttpClient(quint16 port, const QSslCertificate& trusted = QSslCertificate());

    Answer send(const QByteArray& request, int timeoutMs = 15000) const;
    // Sends the pieces one after the other with a pause between them.
    Answer sendInPieces(const QList<QByteArray>& pieces, int pauseMs, int timeoutMs = 15000) const;

    static Answer parse(const QByteArray& raw, bool closed);

private:
    quint16 m_port;
    QSslCertificate m_trusted;
};
