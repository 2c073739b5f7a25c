/*
 * Collects what a server sends on one TCP connection through socket signals, so the received bytes
 * and the closed flag change only as the socket's events are handled.
 */
#include "StreamListener.h"

#include <QHostAddress>

StreamListener::StreamListener(QObject* parent)
    : QObject(parent)
{
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        if (!m_stalled)
            m_received += m_socket.readAll();
    });
    connect(&m_socket, &QTcpSocket::disconnected, this, [this] { m_closed = true; });
}

void StreamListener::open(quint16 port, const QByteArray& request)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    // The connection is not up yet; the socket keeps these bytes and sends them once it is.
    if (!request.isEmpty())
        m_socket.write(request);
}

void StreamListener::stallReading(qint64 bytes)
{
    m_stalled = true;
    // A full buffer stops Qt from draining the kernel's. Zero would mean no limit, so `bytes` must
    // be positive.
    m_socket.setReadBufferSize(bytes);
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
}

void StreamListener::close()
{
    m_socket.abort();
}

QByteArray StreamListener::head() const
{
    const qsizetype end = m_received.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : m_received.left(end + 4);
}

QByteArray StreamListener::body() const
{
    const qsizetype end = m_received.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : m_received.mid(end + 4);
}
