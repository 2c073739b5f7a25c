#include "SocketSend.h"

#include <QTcpSocket>

#include <sys/socket.h>

bool sendOrBuffer(QTcpSocket* socket, const QByteArray& data)
{
    if (socket->state() != QAbstractSocket::ConnectedState)
        return false;
    qsizetype sent = 0;
    if (socket->bytesToWrite() == 0 && !data.isEmpty()) {
        const ssize_t taken = ::send(int(socket->socketDescriptor()), data.constData(), size_t(data.size()),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        // Nothing taken (a full buffer, or a failure that the socket then
        // meets and reports itself): all of it goes the socket's way.
        if (taken > 0)
            sent = qsizetype(taken);
    }
    return sent == data.size() || socket->write(data.constData() + sent, data.size() - sent) >= 0;
}
