/*
 * Launches an icecast2 process with a generated configuration and questions it over HTTP from the
 * calling thread. start() makes up to three attempts within one time budget; each picks a port,
 * writes a configuration that contains it, launches the process and polls the status page until it
 * reports the private folder's path as its location. get() carries every request, and the status
 * readers are layers on top of it. The port and the folder are shared state: the configuration and
 * the requests depend on the port, so it must be chosen before either.
 */
#include "IcecastServer.h"

#include "TestReaper.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <unistd.h>

// Drawn below the range the system takes ports from for outgoing
// connections and for listen(0): there, with many tests side by side, a
// port found free is often taken by another process's connection before
// the test listens on it.
quint16 freeLoopbackPort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        // The upper bound is left out of the draw, so ports run from 20000 to 32767. A successful
        // listen() shows that one is free, and the probe's destructor releases it on return: the
        // caller gets a number, not a claim on the port.
        const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32768));
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    // After 200 failed draws the system picks a port itself. A result of 0 means that this failed
    // too, and startOnFreePort() then gives up the attempt.
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

IcecastServer::IcecastServer()
    : m_folder(QStringLiteral("/tmp/ondiravox-icecast-XXXXXX"))
{
    // Icecast drops root for "nobody", which must still write its logs.
    QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                               | QFileDevice::WriteOther | QFileDevice::ExeOther
                                               | QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                               | QFileDevice::ExeGroup);
    // Standard error joins standard output, so that the readAll() in the failure warning shows
    // both.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

IcecastServer::~IcecastServer()
{
    // Runs before the members are destroyed, so the server gets its SIGTERM while the temporary
    // folder with its logs still exists.
    stop();
}

QString IcecastServer::writeConfig()
{
    const QString folder = m_folder.path();
    const QString changeOwner = ::getuid() == 0
        ? QStringLiteral("<changeowner><user>nobody</user><group>nogroup</group></changeowner>")
        : QString();
    const QString sourceTimeout = sourceTimeoutSeconds > 0
        ? QStringLiteral("<source-timeout>%1</source-timeout>").arg(sourceTimeoutSeconds)
        : QString();
    // Each arg() call fills the lowest numbers still open, so the order of the calls matters: %1
    // is the source limit, %2 and %3 the passwords, %4 the port, and the last call fills %5 to %8
    // with log folder, owner change, timeout and location. The passwords are escaped because an &
    // or < in them would break the XML.
    const QString xml = QStringLiteral(
        "<icecast>\n"
        "  <location>%8</location>\n"
        "  <limits><sources>%1</sources><clients>200</clients>%7</limits>\n"
        "  <authentication><source-password>%2</source-password><admin-user>admin</admin-user>"
        "<admin-password>%3</admin-password></authentication>\n"
        "  <hostname>127.0.0.1</hostname>\n"
        "  <listen-socket><port>%4</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
        "  <paths><basedir>/usr/share/icecast2</basedir><logdir>%5</logdir>"
        "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
        "  <logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog><loglevel>3</loglevel></logging>\n"
        "  <security><chroot>0</chroot>%6</security>\n"
        "</icecast>\n")
        .arg(maxSources)
        .arg(sourcePassword.toHtmlEscaped(), adminPassword.toHtmlEscaped())
        .arg(m_port)
        .arg(folder, changeOwner, sourceTimeout, folder.toHtmlEscaped());
    const QString path = folder + QStringLiteral("/icecast.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.toUtf8()) < 0)
        return {};
    // The file is flushed and closed when `file` goes out of scope, thus before startOnFreePort()
    // launches the server that reads it.
    return path;
}

bool IcecastServer::start(int timeoutMs)
{
    // The port is free when probed but may be taken before the server binds
    // it: then this server ends at once, and another server (of another test
    // running at the same time) may answer on that port. Only a status page
    // that names this server's own location counts; otherwise a new port is
    // tried.
    QElapsedTimer clock;
    clock.start();
    // The attempts share the budget: if the first fails after 200 ms of 15000, the second gets
    // 14800.
    for (int attempt = 1; attempt <= 3 && clock.elapsed() < timeoutMs; ++attempt) {
        if (startOnFreePort(timeoutMs - int(clock.elapsed())))
            return true;
    }
    return false;
}

bool IcecastServer::startOnFreePort(int timeoutMs)
{
    // A QProcess runs one process at a time, so a server left from an earlier start has to end
    // before the next is launched.
    stop();
    m_port = freeLoopbackPort();
    const QString config = writeConfig();
    if (!m_port || config.isEmpty())
        return false;
    m_process.start(QStringLiteral("icecast2"), {QStringLiteral("-c"), config});
    if (!m_process.waitForStarted(5000)) {
        qWarning("icecast2 did not start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    // Run as root, the server becomes "nobody" and so hides the mark in its
    // environment from the test's reaper: it is told of by its id instead.
    TestReaper::watch(m_process.processId());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        int status = 0;
        const QByteArray body = get(QStringLiteral("/status-json.xsl"), &status);
        const QString location = QJsonDocument::fromJson(body)
                                     .object()
                                     .value(QStringLiteral("icestats"))
                                     .toObject()
                                     .value(QStringLiteral("location"))
                                     .toString();
        if (status == 200 && location == m_folder.path() && m_process.state() == QProcess::Running)
            return true;
        // A server that has ended will not answer later, so the rest of the wait is skipped and
        // start() can try another port.
        if (m_process.state() == QProcess::NotRunning)
            break;
        QThread::msleep(100);
    }
    qWarning("icecast2 did not answer on port %d: %s %s", int(m_port), m_process.readAll().constData(),
             qPrintable(errorLog()));
    // On a timeout the process may still be running; it must not outlive the failed attempt.
    stop();
    return false;
}

void IcecastServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool IcecastServer::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

qint64 IcecastServer::pid() const
{
    // QProcess gives 0 here when no process is running.
    return m_process.processId();
}

QString IcecastServer::errorLog() const
{
    // The folder outlives the process, so the log can still be read after stop(). A log that
    // cannot be opened reads as empty.
    QFile file(m_folder.path() + QStringLiteral("/error.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QByteArray IcecastServer::get(const QString& path, int* status, const QByteArray& authorization) const
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)));
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    QNetworkReply* reply = manager.get(request);
    // The request is asynchronous, so a local event loop waits for it, for 5 seconds at most.
    // Other events of the calling thread are handled meanwhile, which lets objects living there
    // keep working but also means their slots may run inside this call.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    // Without an HTTP response the attribute is an invalid QVariant, which toInt() turns into 0.
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->isFinished() ? reply->readAll() : QByteArray();
    reply->abort();
    reply->deleteLater();
    return body;
}

QJsonObject IcecastServer::status() const
{
    const QByteArray body = get(QStringLiteral("/status-json.xsl"));
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("icestats")).toObject();
}

QJsonObject IcecastServer::mountStatus(const QString& mount) const
{
    // Icecast reports a single source as an object and several as an array, so the single one is
    // wrapped to share the loop. With no source the value is undefined; its entry has an empty
    // address, which does not end with a mount such as "/live".
    const QJsonValue sources = status().value(QStringLiteral("source"));
    const QJsonArray list = sources.isArray() ? sources.toArray() : QJsonArray{sources};
    for (const QJsonValue& entry : list) {
        const QJsonObject source = entry.toObject();
        if (source.value(QStringLiteral("listenurl")).toString().endsWith(mount))
            return source;
    }
    return {};
}
