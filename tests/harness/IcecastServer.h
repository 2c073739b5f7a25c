#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real Icecast server on a free loopback port, for one test. The server is
// started with its own configuration in a private folder and stopped by its
// process id when the object goes away (or on stop()), or by the test's
// reaper when the test ends first (TestReaper).
class IcecastServer
{
public:
    IcecastServer();
    ~IcecastServer();

    QString sourcePassword = QStringLiteral("source-secret");
    QString adminPassword = QStringLiteral("admin-secret");
    int maxSources = 2;
    // Seconds after which the server drops a source that sends nothing;
    // 0 leaves the server's own default (10 s).
    int sourceTimeoutSeconds = 0;

    // Starts the server and waits until its status page answers.
    bool start(int timeoutMs = 15000);
    // Stops the server (SIGTERM, then SIGKILL after two seconds).
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    qint64 pid() const;
    QString errorLog() const;

    // A plain GET on the server; `status` receives the HTTP status (0 when
    // nothing answered).
    QByteArray get(const QString& path, int* status = nullptr,
                   const QByteArray& authorization = {}) const;

    // The "icestats" object of /status-json.xsl (empty when unreachable).
    QJsonObject status() const;

    // The status entry of one mount ("/live"), or an empty object.
    QJsonObject mountStatus(const QString& mount) const;

private:
    QString writeConfig();
    bool startOnFreePort(int timeoutMs);

    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

// A free TCP port on 127.0.0.1 (bound and released at once).
quint16 freeLoopbackPort();
