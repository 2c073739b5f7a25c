#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// Connections to a server that never say a word, as a careless or hostile
// client leaves them. They are held by a child process, so that they take
// none of the caller's file descriptors: only the server's side of each
// connection counts against the caller. The child is a program that hands
// its arguments to runHolder() when the first one is holderCommand.
//
// Each connection comes from its own loopback address 127.1.x.y (cycling
// through `addresses` of them), so a server's limit per address does not
// hide a limit in all. Only loopback addresses are used.
class IdleConnectionFlood
{
public:
    static inline const QString holderCommand = QStringLiteral("hold-idle-connections");

    IdleConnectionFlood() = default;
    ~IdleConnectionFlood();
    IdleConnectionFlood(const IdleConnectionFlood&) = delete;
    IdleConnectionFlood& operator=(const IdleConnectionFlood&) = delete;

    // Starts `program` with holderCommand and the connection arguments and
    // waits (at most timeoutMs, running the event loop) until it has tried
    // every connection.
    bool start(const QString& program, quint16 port, int count, int addresses, int timeoutMs = 30000);
    // How many connections the child got through (its handshake completed).
    int connected() const { return m_connected; }
    // Closes the child's input: it ends, and its connections with it.
    void stop();

    // In the child: "<port> <count> <addresses>" after holderCommand. Lifts
    // its own descriptor limit, opens the connections, prints
    // "connected=<n>" and keeps them until its standard input closes (at
    // most ten minutes), opening again each one the server closes. Returns
    // the exit code.
    static int runHolder(const QStringList& arguments);

private:
    QProcess m_child;
    int m_connected = -1;
};
