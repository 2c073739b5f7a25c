#include "RemoteApi.h"

#include "Commands.h"
#include "CredentialStore.h"
#include "DescriptorBudget.h"
#include "NulInPath.h"
#include "ParsedCommand.h"
#include "RegularFileReader.h"
#include "TlsTcpServer.h"
#include "UrlMask.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QPointer>
#include <QSettings>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QXmlStreamWriter>

const QString RemoteApi::passwordKey = QStringLiteral("api/password");

namespace {

const QString usageText = QStringLiteral("Use ?pass=...&cmd=... or ?pass=...&action=playbackinfo");
const QByteArray systemCommandRefusal =
    QByteArrayLiteral("System commands (run, reboot, poweroff) are not allowed from the remote API");
const QByteArray nulRefusal = QByteArrayLiteral("A command may not hold a NUL character");

// The length of the request head up to and including its blank line, or -1
// while the blank line has not arrived. Lines may end in CR LF or a bare LF.
qsizetype requestHeadLength(const QByteArray& bytes)
{
    qsizetype lineStart = 0;
    while (true) {
        const qsizetype lineFeed = bytes.indexOf('\n', lineStart);
        if (lineFeed < 0)
            return -1;
        const qsizetype lineLength = lineFeed - lineStart;
        const bool blank = lineLength == 0 || (lineLength == 1 && bytes.at(lineStart) == '\r');
        if (blank && lineStart > 0)
            return lineFeed + 1;
        lineStart = lineFeed + 1;
    }
}

// Compares a secret without letting the time taken tell how much of it
// matched, or how long the expected one is: both sides are hashed first and
// the digests compared in full.
bool sameSecret(const QString& given, const QString& expected)
{
    const QByteArray a = QCryptographicHash::hash(given.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected.toUtf8(), QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return difference == 0;
}

// Command words the API keeps to itself: they are refused even when the
// command table knows them.
bool refusedCommandWord(const QString& name)
{
    return name == QLatin1String("getrandomplaylist") || name == QLatin1String("getfile")
           || name == QLatin1String("playrequestedsong");
}

}  // namespace

RemoteApi::RemoteApi(QObject* parent)
    : QObject(parent), m_acceptPause(QStringLiteral("Remote API"), [this] { onNewConnection(); })
{
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(pendingGraceMs / 5);
    connect(&m_acceptRetry, &QTimer::timeout, this, &RemoteApi::onNewConnection);
    connect(&m_acceptPause, &AcceptPause::logMessage, this, &RemoteApi::logMessage);
}

RemoteApi::~RemoteApi()
{
    stop();
}

bool RemoteApi::settingEnabled()
{
    return QSettings().value("api/enabled", false).toBool();
}

quint16 RemoteApi::settingPort()
{
    return quint16(QSettings().value("api/port", 9001).toInt());
}

bool RemoteApi::settingLocalhostOnly()
{
    return QSettings().value("api/localhostOnly", true).toBool();
}

bool RemoteApi::settingHttps()
{
    return QSettings().value("api/https", false).toBool();
}

bool RemoteApi::settingAllowSystemCommands()
{
    return QSettings().value("api/allowSystemCommands", false).toBool();
}

void RemoteApi::applySettings()
{
    if (settingEnabled())
        start();
    else
        stop();
}

bool RemoteApi::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 RemoteApi::port() const
{
    return isListening() ? m_server->serverPort() : 0;
}

bool RemoteApi::start()
{
    stop();
    if (!settingEnabled())
        return false;

    m_https = settingHttps();
    m_server = createServer();
    if (!m_server)
        return false;
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &RemoteApi::onNewConnection);
    m_acceptPause.watch(m_server);
    m_server->setListenBacklogSize(listenBacklog);
    m_server->setMaxPendingConnections(acceptBatch);

    const quint16 requestedPort = settingPort();
    const QHostAddress address = settingLocalhostOnly() ? QHostAddress(QHostAddress::LocalHost)
                                                        : QHostAddress(QHostAddress::Any);
    if (!m_server->listen(address, requestedPort)) {
        emit logMessage(QStringLiteral("Remote API: could not listen on port %1 (%2)")
                            .arg(QString::number(requestedPort), m_server->errorString()));
        m_server->deleteLater();
        m_server = nullptr;
        return false;
    }

    const bool localhostOnly = settingLocalhostOnly();
    emit logMessage(QStringLiteral("Remote API: listening on %1://%2:%3")
                        .arg(m_https ? QStringLiteral("https") : QStringLiteral("http"),
                             localhostOnly ? QStringLiteral("127.0.0.1") : QStringLiteral("0.0.0.0"),
                             QString::number(m_server->serverPort())));
    if (!localhostOnly && !m_https)
        emit logMessage(QStringLiteral("Remote API: HTTPS is off and the API listens on every address, "
                                       "so the password travels over the network in clear"));
    // Fetch the password now, so that no request waits for the credential
    // store in the middle of being answered; without waiting for it here,
    // since a store that hangs would hold the program's start.
    CredentialStore::readLater(passwordKey, this, [](const CredentialStore::Lookup&) {});
    return true;
}

QTcpServer* RemoteApi::createServer()
{
    if (!m_https)
        return new QTcpServer(this);

    if (!QSslSocket::supportsSsl()) {
        emit logMessage(QStringLiteral("Remote API: HTTPS enabled but no TLS library is available"));
        return nullptr;
    }
    QSettings settings;
    QByteArray certificateBytes;
    QByteArray keyBytes;
    if (!readTlsFile(QStringLiteral("certificate"), settings.value("api/certFile").toString(), &certificateBytes)
        || !readTlsFile(QStringLiteral("key"), settings.value("api/keyFile").toString(), &keyBytes))
        return nullptr;
    const QSslCertificate certificate(certificateBytes, QSsl::Pem);
    const QSslKey key(keyBytes, QSsl::Rsa, QSsl::Pem, QSsl::PrivateKey, QByteArray());
    if (certificate.isNull() || key.isNull()) {
        emit logMessage(QStringLiteral("Remote API: HTTPS certificate or key is invalid (expected PEM, RSA key)"));
        return nullptr;
    }

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // Connections come out before their handshake, so the cap and the time
    // limit of waiting connections cover the handshake as well.
    return new TlsTcpServer(configuration, this);
}

bool RemoteApi::readTlsFile(const QString& what, const QString& path, QByteArray* bytes)
{
    // The paths come from the settings: a FIFO would hold the window until
    // someone writes to it, and a device such as /dev/zero would fill memory.
    const RegularFileReader::Result file = RegularFileReader::read(path, maxTlsFileBytes);
    if (file.outcome == RegularFileReader::Outcome::CannotOpen) {
        emit logMessage(
            QStringLiteral("Remote API: HTTPS enabled but the certificate or key file could not be opened"));
        return false;
    }
    if (file.outcome != RegularFileReader::Outcome::Read) {
        emit logMessage(QStringLiteral("Remote API: HTTPS enabled but the %1 file %2 is not read (%3)")
                            .arg(what, path, RegularFileReader::refusalText(file.outcome, maxTlsFileBytes)));
        return false;
    }
    *bytes = file.bytes;
    return true;
}

void RemoteApi::stop()
{
    m_acceptRetry.stop();
    m_acceptPause.watch(nullptr);
    const QList<QTcpSocket*> pending = m_pendingOrder;
    m_pending.clear();
    m_pendingOrder.clear();
    for (QTcpSocket* socket : pending)
        socket->disconnect(this);
    if (!m_server)
        return;
    // The connections are the server's children and go with it.
    m_server->disconnect(this);
    m_server->close();
    m_server->deleteLater();
    m_server = nullptr;
    emit logMessage(QStringLiteral("Remote API: stopped"));
}

// Runs inside the toolkit's accept loop. A connection is taken or left
// queued, never closed here, so a client that reconnects as fast as it is
// closed cannot keep that loop going: once the queue (acceptBatch) is full,
// the toolkit stops accepting.
void RemoteApi::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        if (!DescriptorBudget::hasRoom()) {
            m_acceptPause.hold();
            return;
        }
        if (m_pending.size() >= maxPendingRequests && !makeRoomForConnection()) {
            // Every waiting connection is still in its grace time; the rest
            // stay queued (and, beyond the queue, in the system's backlog).
            m_acceptRetry.start();
            return;
        }
        watchConnection(m_server->nextPendingConnection());
    }
}

bool RemoteApi::makeRoomForConnection()
{
    QTcpSocket* oldest = m_pendingOrder.value(0);
    if (!oldest || m_pending.value(oldest).age.elapsed() < pendingGraceMs)
        return false;
    closeUnanswered(oldest);
    return true;
}

void RemoteApi::watchConnection(QTcpSocket* socket)
{
    if (!socket)
        return;
    PendingRequest request;
    request.age.start();
    m_pending.insert(socket, request);
    m_pendingOrder.append(socket);
    socket->setReadBufferSize(requestHeadLimit + 1);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QObject::destroyed, this, [this, socket] { forgetPending(socket); });
    QTimer::singleShot(requestTimeoutMs, socket, [this, socket] {
        if (m_pending.contains(socket))
            closeUnanswered(socket);
    });
    // Data may have come with the connection (a TLS socket may have finished
    // its handshake while it was queued).
    if (socket->bytesAvailable() > 0)
        onReadyRead(socket);
}

void RemoteApi::onReadyRead(QTcpSocket* socket)
{
    const auto found = m_pending.find(socket);
    if (found == m_pending.end()) {
        // An answered connection: whatever else it sends is not answered.
        socket->readAll();
        return;
    }
    // Never more than one byte past the limit is taken in: that is enough to
    // know the head is too long.
    found->head += socket->read(requestHeadLimit + 1 - found->head.size());
    const qsizetype headLength = requestHeadLength(found->head);
    if (headLength < 0 && found->head.size() <= requestHeadLimit)
        return;
    const QByteArray head = found->head.left(headLength);
    forgetPending(socket);
    if (headLength < 0 || headLength > requestHeadLimit) {
        answer(socket, 400, QStringLiteral("Bad Request"), QStringLiteral("text/plain"), usageText.toUtf8());
        return;
    }
    handleRequest(socket, head);
}

void RemoteApi::forgetPending(QTcpSocket* socket)
{
    if (m_pending.remove(socket))
        m_pendingOrder.removeOne(socket);
}

void RemoteApi::closeUnanswered(QTcpSocket* socket)
{
    forgetPending(socket);
    socket->abort();
    socket->deleteLater();
}

void RemoteApi::handleRequest(QTcpSocket* socket, const QByteArray& head)
{
    // Only the request line counts; a head without a carriage return has no
    // request line this API accepts.
    const qsizetype carriageReturn = head.indexOf('\r');
    const QByteArray line = carriageReturn < 0 ? QByteArray() : head.left(carriageReturn);
    const RemoteRequest request = parseRequestLine(line);

    const QPointer<QTcpSocket> guard(socket);
    const QString username = QSettings().value("api/username").toString();
    // Normally remembered from start(); a credential store that failed is
    // asked again a minute later (not on every request), in a local event
    // loop that may see this connection go.
    const QString password = CredentialStore::read(passwordKey);
    if (!guard)
        return;
    QString command;
    QString action;
    switch (checkRequest(request, password, username, settingAllowSystemCommands(), &command, &action)) {
    case UnusableRequest:
        answer(socket, 400, QStringLiteral("Bad Request"), QStringLiteral("text/plain"), usageText.toUtf8());
        return;
    case UnknownCommand:
        answer(socket, 400, QStringLiteral("Bad Request"), QStringLiteral("text/plain"),
               QByteArrayLiteral("Unknown command or action"));
        return;
    case BadCredentials:
        emit logMessage(QStringLiteral("Remote API: rejected a request with a bad password"));
        answer(socket, 403, QStringLiteral("Forbidden"), QStringLiteral("text/plain"),
               QByteArrayLiteral("Invalid password"));
        return;
    case SystemCommandRefused:
        emit logMessage(QStringLiteral("Remote API: refused \"%1\": system commands from the API are turned off "
                                       "(API page of the settings)")
                            .arg(ParsedCommand::parse(request.query.value("cmd").trimmed()).name));
        answer(socket, 403, QStringLiteral("Forbidden"), QStringLiteral("text/plain"), systemCommandRefusal);
        return;
    case NulInCommand:
        emit logMessage(QStringLiteral("Remote API: refused a command that holds a NUL character: ")
                        + NulInPath::shown(UrlMask::maskedWords(request.query.value("cmd").trimmed())));
        answer(socket, 400, QStringLiteral("Bad Request"), QStringLiteral("text/plain"), nulRefusal);
        return;
    default:
        break;
    }

    if (!action.isEmpty()) {
        PlaybackInfo info;
        emit playbackInfoRequested(&info);
        if (guard)
            answer(socket, 200, QStringLiteral("OK"), QStringLiteral("text/xml"), playbackInfoXml(info).toUtf8());
        return;
    }
    // A relay address may carry its password; the log shows it masked.
    emit logMessage(QStringLiteral("Remote API: ") + ParsedCommand::parse(command).maskedLine());
    emit commandRequested(command);
    // The command may have stopped the API, and with it this connection.
    if (guard)
        answer(socket, 200, QStringLiteral("OK"), QStringLiteral("text/plain"), QByteArrayLiteral("OK"));
}

void RemoteApi::answer(QTcpSocket* socket, int code, const QString& reason, const QString& contentType,
                       const QByteArray& body)
{
    writeResponse(socket, code, reason, contentType, body);
    // A peer that never takes its answer does not keep the connection.
    QTimer::singleShot(answerTimeoutMs, socket, [socket] { socket->abort(); });
}

RemoteRequest RemoteApi::parseRequestLine(const QByteArray& line)
{
    RemoteRequest request;
    const QStringList parts = QString::fromUtf8(line).trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.first().compare(QLatin1String("GET"), Qt::CaseInsensitive) != 0)
        return request;
    const QUrl target(parts.at(1), QUrl::TolerantMode);
    const auto items = QUrlQuery(target).queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items)
        request.query.insert(key.toLower(), value);
    request.valid = true;
    return request;
}

int RemoteApi::checkRequest(const RemoteRequest& request, const QString& password, const QString& username,
                            bool allowSystemCommands, QString* command, QString* action)
{
    command->clear();
    action->clear();
    if (!request.valid)
        return UnusableRequest;

    // Both comparisons always run, so the time taken does not tell which
    // one failed.
    const bool passwordMatches = sameSecret(request.query.value("pass"), password);
    const bool usernameMatches = sameSecret(request.query.value("user"), username);
    if (password.isEmpty() || !passwordMatches || (!username.isEmpty() && !usernameMatches))
        return BadCredentials;

    const QString commandLine = request.query.value("cmd").trimmed();
    if (!commandLine.isEmpty()) {
        const ParsedCommand parsed = ParsedCommand::parse(commandLine);
        if (refusedCommandWord(parsed.name) || !parsed.known)
            return UnknownCommand;
        if (NulInPath::holds(commandLine))
            return NulInCommand;
        // Running a program or switching the computer off is the operator's
        // decision, not that of whoever holds the API password.
        if (!allowSystemCommands && Commands::isSystemCommand(commandLine))
            return SystemCommandRefused;
        *command = commandLine;
        return Accepted;
    }

    const QString actionName = request.query.value("action").trimmed().toLower();
    if (actionName.isEmpty())
        return UnusableRequest;
    if (actionName != QLatin1String("playbackinfo"))
        return UnknownCommand;
    *action = actionName;
    return Accepted;
}

void RemoteApi::writeResponse(QIODevice* socket, int code, const QString& reason, const QString& contentType,
                              const QByteArray& body)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason.toUtf8() + "\r\n";
    response += "Content-Type: " + contentType.toUtf8() + "; charset=utf-8\r\n";
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += body;
    socket->write(response);
    if (auto* tcp = qobject_cast<QAbstractSocket*>(socket)) {
        tcp->flush();
        tcp->disconnectFromHost();
    }
}

QString RemoteApi::playbackInfoXml(const PlaybackInfo& info)
{
    QString xml;
    QXmlStreamWriter writer(&xml);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement("Info");
    writer.writeTextElement("Version", "1.0");
    writer.writeTextElement("Time", QDateTime::currentDateTime().toString(Qt::ISODate));
    writer.writeTextElement("State", info.state);
    writer.writeTextElement("Volume", QString::number(info.volume));
    writer.writeTextElement("PlaylistCount", QString::number(info.playlistCount));
    writer.writeTextElement("CurrentIndex", QString::number(info.currentIndex));
    writer.writeStartElement("CurrentTrack");
    writer.writeTextElement("Title", info.title);
    writer.writeTextElement("Artist", info.artist);
    writer.writeTextElement("Album", info.album);
    writer.writeTextElement("File", info.file);
    writer.writeTextElement("Duration", QString::number(info.durationMs));
    writer.writeTextElement("Position", QString::number(info.positionMs));
    writer.writeEndElement();
    writer.writeStartElement("NextTrack");
    writer.writeTextElement("Title", info.nextTitle);
    writer.writeTextElement("Artist", info.nextArtist);
    writer.writeEndElement();
    writer.writeEndElement();
    writer.writeEndDocument();
    return xml;
}
