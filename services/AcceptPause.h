#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QTcpServer;

// A listening server's pause while too few file descriptors are free (see
// DescriptorBudget): it stops accepting, says so once, and looks again every
// `pauseMs` until there is room, then accepts again and has the server take
// the connections the toolkit queued meanwhile. Out of descriptors the
// toolkit itself stops accepting for good (acceptError): that is held the
// same way.
//
// Owned by its server, on the server's (GUI) thread.
class AcceptPause : public QObject
{
    Q_OBJECT

public:
    static constexpr int pauseMs = 500;

    // `serverName` heads the log line; `takeQueued` takes the connections
    // waiting in the toolkit once accepting goes on.
    AcceptPause(const QString& serverName, std::function<void()> takeQueued, QObject* parent = nullptr);

    // The server listening now (none: stopped, which ends any pause).
    void watch(QTcpServer* server);
    void hold();

signals:
    void logMessage(const QString& line);

private:
    void resume();

    const QString m_serverName;
    const std::function<void()> m_takeQueued;
    QTcpServer* m_server = nullptr;
    QTimer m_retry;
    bool m_shortageLogged = false;
};
