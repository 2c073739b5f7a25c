#pragma once

#include <QByteArray>

class QTcpSocket;

// Sends `data` on a connected socket the way the stream outputs need it,
// on the socket's own thread: straight into the system's send buffer when
// the socket has nothing of its own waiting, and only what the system does
// not take (or everything, behind data already waiting) goes to the
// socket's buffer, which the toolkit then sends as the peer takes it.
//
// Why: a write through QTcpSocket alone switches its write notifier on and
// off again for every block, and each switch wakes the thread's event
// loop; for every MP3 block to every listener that was most of the
// built-in server's work. A failure is left to the socket to meet and
// report, as for any write. False when the socket is not connected or
// refuses the write (the caller drops it).
bool sendOrBuffer(QTcpSocket* socket, const QByteArray& data);
