/*
 * Switches a server between accepting and paused: hold() stops it and starts a single-shot timer,
 * whose resume() either rearms the timer or reopens the server.
 */
#include "AcceptPause.h"

#include "DescriptorBudget.h"

#include <QTcpServer>

AcceptPause::AcceptPause(const QString& serverName, std::function<void()> takeQueued, QObject* parent)
    : QObject(parent), m_serverName(serverName), m_takeQueued(std::move(takeQueued))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(pauseMs);
    connect(&m_retry, &QTimer::timeout, this, &AcceptPause::resume);
}

void AcceptPause::watch(QTcpServer* server)
{
    m_retry.stop();
    m_shortageLogged = false;
    m_server = server;
    if (server)
        connect(server, &QTcpServer::acceptError, this, &AcceptPause::hold);
}

void AcceptPause::hold()
{
    if (!m_server)
        return;
    // Repeated on each call, while the log line and the timer start happen once per shortage.
    m_server->pauseAccepting();
    if (!m_shortageLogged)
        emit logMessage(DescriptorBudget::shortageMessage(m_serverName));
    m_shortageLogged = true;
    if (!m_retry.isActive())
        m_retry.start();
}

void AcceptPause::resume()
{
    if (!m_server)
        return;
    if (!DescriptorBudget::hasRoom()) {
        m_retry.start();
        return;
    }
    // Cleared so that the next shortage is logged again.
    m_shortageLogged = false;
    m_server->resumeAccepting();
    m_takeQueued();
}
