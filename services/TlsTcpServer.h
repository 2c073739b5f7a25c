#pragma once

#include <QSslConfiguration>
#include <QTcpServer>

// A TCP server for TLS that hands out each connection as a QSslSocket the
// moment it is accepted, its server handshake already under way. Whoever
// takes the connections therefore counts and times them from the start,
// handshake included.
//
// The rule a reader must know: nothing here limits how many connections may
// be in their handshake or for how long; that is the owner's job. (QSslServer
// does it itself: it keeps connections back until their handshake ends and
// stops accepting while 30 are in one, so a few dozen idle connections lock
// everyone else out until its handshake time limit.)
class TlsTcpServer : public QTcpServer
{
    Q_OBJECT

public:
    explicit TlsTcpServer(const QSslConfiguration& configuration, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslConfiguration m_configuration;
};
