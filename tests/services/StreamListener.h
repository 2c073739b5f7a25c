#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

// A real HTTP listener of an MP3 stream over a plain TCP socket: sends a
// request and keeps everything that comes back, split into the answer's head
// and the stream's bytes.
class StreamListener : public QObject
{
    Q_OBJECT

public:
    explicit StreamListener(QObject* parent = nullptr);

    // Connects and sends `request` as it is (nothing when empty).
    void open(quint16 port, const QByteArray& request = "GET / HTTP/1.0\r\n\r\n");
    // Stops reading: the socket takes at most `bytes` more into the
    // process and the rest stays in the kernel, like a stalled player.
    void stallReading(qint64 bytes = 1);
    void close();

    QTcpSocket& socket() { return m_socket; }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool wasClosed() const { return m_closed; }
    // Everything received, the answer's head (up to its blank line) and what follows it.
    QByteArray received() const { return m_received; }
    QByteArray head() const;
    QByteArray body() const;
    bool hasHead() const { return m_received.contains("\r\n\r\n"); }

private:
    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_stalled = false;
    bool m_closed = false;
};
