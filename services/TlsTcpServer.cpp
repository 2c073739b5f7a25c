/*
 * Wraps each accepted descriptor in a QSslSocket, starts the handshake and queues it without
 * waiting for the result.
 */
#include "TlsTcpServer.h"

#include <QSslSocket>

#include <unistd.h>

TlsTcpServer::TlsTcpServer(const QSslConfiguration& configuration, QObject* parent)
    : QTcpServer(parent)
    , m_configuration(configuration)
{
}

void TlsTcpServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    socket->setSslConfiguration(m_configuration);
    if (!socket->setSocketDescriptor(descriptor)) {
        // The socket did not take the descriptor over, so it is closed here.
        delete socket;
        ::close(int(descriptor));
        return;
    }
    socket->startServerEncryption();
    addPendingConnection(socket);
}
