#include "HttpsFixtureServer.h"

#include "TestCertificate.h"

#include <QFile>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

HttpsFixtureServer::~HttpsFixtureServer()
{
    delete m_server;
}

bool HttpsFixtureServer::startHttps(const TestCertificate& certificate)
{
    QFile keyFile(certificate.keyFile);
    if (!keyFile.open(QIODevice::ReadOnly))
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate.certificate());
    configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa));
    auto* server = new QSslServer;
    server->setSslConfiguration(configuration);
    m_server = server;
    m_https = true;
    return listen();
}

bool HttpsFixtureServer::startHttp()
{
    m_server = new QTcpServer;
    m_https = false;
    return listen();
}

bool HttpsFixtureServer::listen()
{
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpsFixtureServer::onConnection);
    return m_server->listen(QHostAddress::LocalHost, 0);
}

QUrl HttpsFixtureServer::baseUrl() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                    .arg(m_https ? "https" : "http")
                    .arg(m_server ? m_server->serverPort() : 0));
}

void HttpsFixtureServer::setAnswer(const QString& path, const Answer& answer)
{
    m_answers.insert(path, answer);
}

QList<HttpsFixtureServer::Request> HttpsFixtureServer::requestsFor(const QString& path) const
{
    QList<Request> found;
    for (const Request& request : m_requests)
        if (request.path == path)
            found << request;
    return found;
}

void HttpsFixtureServer::onConnection()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        m_heads.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void HttpsFixtureServer::onReadyRead(QTcpSocket* socket)
{
    if (!m_heads.contains(socket)) {
        socket->readAll();
        return;
    }
    QByteArray& head = m_heads[socket];
    head += socket->readAll();
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = head.left(end).split('\n');
    m_heads.remove(socket);

    Request request;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QUrl target(QString::fromUtf8(requestLine.value(1)));
    request.path = target.path();
    request.query = QUrlQuery(target);
    const QByteArray rawTarget = requestLine.value(1);
    request.rawQuery = rawTarget.contains('?') ? rawTarget.mid(rawTarget.indexOf('?') + 1) : QByteArray();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            request.headers.insert(line.left(colon).toLower(), line.mid(colon + 1).trimmed());
    }
    m_requests << request;
    if (m_answers.value(request.path).held) {
        m_held << qMakePair(QPointer<QTcpSocket>(socket), request.path);
        return;
    }
    respond(socket, request.path);
}

void HttpsFixtureServer::respond(QTcpSocket* socket, const QString& path)
{
    const Answer answer = m_answers.value(path, Answer{404, "{}"});
    QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonPhrase(answer.status)
                          + "\r\nContent-Type: " + answer.contentType
                          + "\r\nContent-Length: " + QByteArray::number(answer.body.size())
                          + "\r\nConnection: close\r\n";
    if (!answer.location.isEmpty())
        response += "Location: " + answer.location + "\r\n";
    socket->write(response + "\r\n" + answer.body);
    socket->disconnectFromHost();
}

void HttpsFixtureServer::release()
{
    const auto held = m_held;
    m_held.clear();
    for (const auto& [socket, path] : held)
        if (socket)
            respond(socket, path);
}
