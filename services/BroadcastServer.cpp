#include "BroadcastServer.h"

#include "DescriptorBudget.h"
#include "FfmpegEncoder.h"
#include "InternalMixFeed.h"
#include "ListenerFanOut.h"
#include "OutgoingTitle.h"
#include "WorkerThread.h"

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Where a complete request head ends (after its blank line), or -1.
qsizetype headEnd(const QByteArray& head)
{
    const qsizetype crlf = head.indexOf("\r\n\r\n");
    const qsizetype lf = head.indexOf("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf))
        return crlf + 4;
    return lf >= 0 ? lf + 2 : -1;
}

// A header value on one line, of a sensible length: a title comes from a
// file's tags or a stream (see OutgoingTitle).
QString headerValue(const QString& text)
{
    return OutgoingTitle::fitted(text);
}

// The method token and the blank that ends it: "GETX" or "GET\n" is not GET.
const QByteArray getMethod = QByteArrayLiteral("GET ");

// Whether what has arrived can still be, or already is, a GET request.
bool canBeGet(const QByteArray& head)
{
    return head.startsWith(getMethod) || getMethod.startsWith(head);
}

// Whether a complete head's request line names a path after the method; the
// protocol version, if any, and the headers are not looked at.
bool hasRequestTarget(const QByteArray& head)
{
    const qsizetype lineEnd = head.indexOf('\n');
    const QByteArray line = head.left(lineEnd).trimmed();
    return line.size() > getMethod.size() && !std::isspace(static_cast<unsigned char>(line.at(getMethod.size())));
}

}  // namespace

BroadcastServer::BroadcastServer(QObject* parent)
    : QObject(parent), m_acceptPause(QStringLiteral("Built-in server"), [this] { takePendingConnections(); })
{
    connect(&m_acceptPause, &AcceptPause::logMessage, this, &BroadcastServer::logMessage);
}

BroadcastServer::~BroadcastServer()
{
    beginShutdown();
}

// m_thread closes the listeners on their thread as it goes.
void BroadcastServer::beginShutdown()
{
    stop();
    m_shutDown = true;
    m_fanOut = nullptr;
    if (m_thread)
        m_thread->end();
}

// The listeners' thread is made at the first start.
void BroadcastServer::ensureFanOut()
{
    if (m_fanOut)
        return;
    m_thread = std::make_unique<WorkerThread>(QStringLiteral("Built-in server"));
    m_fanOut = new ListenerFanOut;
    m_thread->adopt(m_fanOut);
    connect(m_fanOut, &ListenerFanOut::listenerGone, this, &BroadcastServer::onListenerGone);
    connect(m_fanOut, &ListenerFanOut::logMessage, this, &BroadcastServer::logMessage);
}

bool BroadcastServer::enabledSetting()
{
    return QSettings().value("server/enabled", false).toBool();
}

quint16 BroadcastServer::portSetting()
{
    return quint16(QSettings().value("server/port", 8000).toInt());
}

int BroadcastServer::maxListenersSetting()
{
    return QSettings().value("server/maxListeners", 10).toInt();
}

int BroadcastServer::bitrateSetting()
{
    return QSettings().value("server/bitrate", 128).toInt();
}

QString BroadcastServer::stationNameSetting()
{
    return QSettings().value("server/name", QStringLiteral("Ondiravox")).toString();
}

QString BroadcastServer::genreSetting()
{
    return QSettings().value("server/genre", QStringLiteral("Various")).toString();
}

bool BroadcastServer::start()
{
    stop();
    if (!enabledSetting() || m_shutDown)
        return false;
    if (!FfmpegEncoder::isAvailable()) {
        emit logMessage(QStringLiteral("Built-in server: MP3 encoder (FFmpeg) not available"));
        return false;
    }

    m_bitrate = bitrateSetting();
    ensureFanOut();
    QMetaObject::invokeMethod(
        m_fanOut, [fanOut = m_fanOut, kbps = m_bitrate, feed = m_feed] { fanOut->configure(kbps, feed); },
        Qt::QueuedConnection);
    m_server = new QTcpServer(this);
    connect(m_server, &QTcpServer::newConnection, this, &BroadcastServer::onNewConnection);
    m_acceptPause.watch(m_server);
    m_server->setListenBacklogSize(listenBacklog);
    m_server->setMaxPendingConnections(acceptBatch);
    const quint16 requestedPort = portSetting();
    if (m_server->listen(QHostAddress::Any, requestedPort)) {
        emit logMessage(QStringLiteral("Built-in server: listening on http://0.0.0.0:%1/ (up to %2 listeners)")
                            .arg(m_server->serverPort())
                            .arg(maxListenersSetting()));
        return true;
    }
    emit logMessage(QStringLiteral("Built-in server: could not listen on port %1 (%2)")
                        .arg(QString::number(requestedPort), m_server->errorString()));
    m_acceptPause.watch(nullptr);
    m_server->deleteLater();
    m_server = nullptr;
    return false;
}

void BroadcastServer::stop()
{
    const bool hadListeners = !m_listeners.isEmpty();
    const QList<QTcpSocket*> pending = m_requestHeads.keys();
    m_listeners.clear();
    m_requestHeads.clear();
    m_waitingOrder.clear();
    m_acceptPause.watch(nullptr);
    for (QTcpSocket* socket : pending) {
        socket->disconnect(this);
        socket->disconnectFromHost();
        socket->deleteLater();
    }
    // The listeners' sockets and the encoder go on their own thread.
    if (m_fanOut)
        QMetaObject::invokeMethod(m_fanOut, &ListenerFanOut::dropAll, Qt::QueuedConnection);
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
        emit logMessage(QStringLiteral("Built-in server: stopped"));
    }
    if (hadListeners)
        emit listenersChanged(0);
}

void BroadcastServer::applySettings()
{
    if (enabledSetting())
        start();
    else
        stop();
}

bool BroadcastServer::isListening() const
{
    return m_server && m_server->isListening();
}

quint16 BroadcastServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void BroadcastServer::setNowPlaying(const QString& title)
{
    m_currentTitle = title;
}

// The toolkit accepts connections in a loop until the system has none left
// or its own queue is full. Were they taken (and the unwanted ones closed)
// right here, a client that reconnects as fast as it is closed would keep
// that loop going for ever; so they are taken on the next pass of the event
// loop, and meanwhile the toolkit's queue fills and it stops accepting.
void BroadcastServer::onNewConnection()
{
    if (m_takeScheduled)
        return;
    m_takeScheduled = true;
    QMetaObject::invokeMethod(this, &BroadcastServer::takePendingConnections, Qt::QueuedConnection);
}

void BroadcastServer::takePendingConnections()
{
    m_takeScheduled = false;
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket* socket = m_server->nextPendingConnection();
        if (!admit(socket)) {
            // Closed at once: its descriptor is free again.
            socket->abort();
            socket->deleteLater();
        }
    }
}

bool BroadcastServer::admit(QTcpSocket* socket)
{
    if (!DescriptorBudget::hasRoom()) {
        m_acceptPause.hold();
        return false;
    }
    const QHostAddress peer = socket->peerAddress();
    const auto fromPeer = std::count_if(m_requestHeads.cbegin(), m_requestHeads.cend(),
                                        [&peer](const WaitingRequest& waiting) { return waiting.peer == peer; });
    if (fromPeer >= maxWaitingPerAddress && !makeRoomForRequest(&peer))
        return false;
    if (m_requestHeads.size() >= maxWaitingRequests && !makeRoomForRequest(nullptr))
        return false;
    watchRequest(socket, peer);
    return true;
}

bool BroadcastServer::makeRoomForRequest(const QHostAddress* peer)
{
    const auto oldest = std::find_if(m_waitingOrder.cbegin(), m_waitingOrder.cend(), [this, peer](QTcpSocket* socket) {
        return !peer || m_requestHeads.value(socket).peer == *peer;
    });
    if (oldest == m_waitingOrder.cend() || m_requestHeads.value(*oldest).age.elapsed() < waitingGraceMs)
        return false;
    closeWithoutAnswer(*oldest);
    return true;
}

void BroadcastServer::watchRequest(QTcpSocket* socket, const QHostAddress& peer)
{
    // A modest kernel buffer keeps what waits for a slow listener in view
    // of the backlog limit.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, listenerSendBufferBytes);
    WaitingRequest waiting;
    waiting.peer = peer;
    waiting.age.start();
    waiting.serial = ++m_lastRequestSerial;
    m_requestHeads.insert(socket, waiting);
    m_waitingOrder.append(socket);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onListenerReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onListenerDisconnected(socket); });
    // A connection that never completes its request is closed. The timer is
    // this object's: an answered socket goes to another thread.
    QTimer::singleShot(requestTimeoutMs, this, [this, socket, serial = waiting.serial] {
        const auto waiting = m_requestHeads.constFind(socket);
        if (waiting != m_requestHeads.cend() && waiting->serial == serial)
            closeWithoutAnswer(socket);
    });
}

void BroadcastServer::forgetWaiting(QTcpSocket* socket)
{
    if (m_requestHeads.remove(socket))
        m_waitingOrder.removeOne(socket);
}

void BroadcastServer::onListenerReadyRead(QTcpSocket* socket)
{
    handleRequest(socket, socket->readAll());
}

void BroadcastServer::onListenerDisconnected(QTcpSocket* socket)
{
    forgetWaiting(socket);
    socket->disconnect(this);
    socket->deleteLater();
}

void BroadcastServer::handleRequest(QTcpSocket* socket, const QByteArray& bytes)
{
    if (!m_requestHeads.contains(socket))
        return;

    QByteArray& head = m_requestHeads[socket].head;
    head += bytes;
    if (!canBeGet(head)) {
        closeWithoutAnswer(socket);
        return;
    }
    // The limit holds for a head that came whole as much as for one still
    // arriving; what follows a small head does not count.
    const qsizetype end = headEnd(head);
    if ((end < 0 ? head.size() : end) > requestHeadLimit) {
        closeWithoutAnswer(socket);
        return;
    }
    if (end < 0)
        return;
    if (!hasRequestTarget(head.left(end))) {
        closeWithoutAnswer(socket);
        return;
    }
    forgetWaiting(socket);
    answerRequest(socket);
}

void BroadcastServer::answerRequest(QTcpSocket* socket)
{
    if (m_listeners.size() >= maxListenersSetting()) {
        static const QByteArray body = QByteArrayLiteral("Server full");
        socket->write("HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->flush();
        socket->disconnectFromHost();
        return;
    }

    QByteArray answer;
    const auto line = [&answer](const QString& text) { answer += text.toUtf8() + "\r\n"; };
    line(QStringLiteral("HTTP/1.0 200 OK"));
    line(QStringLiteral("Content-Type: audio/mpeg"));
    line(QStringLiteral("icy-name: ") + headerValue(stationNameSetting()));
    line(QStringLiteral("icy-genre: ") + headerValue(genreSetting()));
    line(QStringLiteral("icy-br: ") + QString::number(m_bitrate));
    if (!m_currentTitle.isEmpty())
        line(QStringLiteral("icy-notice2: ") + headerValue(m_currentTitle));
    line(QStringLiteral("Cache-Control: no-cache"));
    line(QStringLiteral("Connection: close"));
    answer += "\r\n";
    socket->write(answer);
    socket->flush();
    // A client that reset the connection makes the flush fail: the socket is
    // closed and its disconnect already handled (and its deletion scheduled)
    // inside the flush, so it must never be listed.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        closeWithoutAnswer(socket);
        return;
    }

    giveUpOnSilentPeer(socket);
    handOver(socket);
    emit listenersChanged(int(m_listeners.size()));
    emit logMessage(QStringLiteral("Built-in server: listener connected (%1 total)").arg(m_listeners.size()));
}

// The system closes the connection once sent data stay unacknowledged for
// listenerUnacknowledgedMs; the fan-out hears of it as of any disconnection.
void BroadcastServer::giveUpOnSilentPeer(QTcpSocket* socket)
{
    const unsigned int timeoutMs = listenerUnacknowledgedMs;
    ::setsockopt(int(socket->socketDescriptor()), IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
}

// From here the listener is the fan-out's, on its thread: nothing of this
// object touches the socket again.
void BroadcastServer::handOver(QTcpSocket* socket)
{
    const quint64 id = ++m_lastListenerId;
    m_listeners.insert(id);
    socket->disconnect(this);
    socket->setParent(nullptr);
    socket->moveToThread(m_thread->thread());
    QMetaObject::invokeMethod(
        m_fanOut, [fanOut = m_fanOut, id, socket] { fanOut->addListener(id, socket); }, Qt::QueuedConnection);
}

void BroadcastServer::onListenerGone(quint64 id)
{
    if (!m_listeners.remove(id))
        return;
    emit listenersChanged(int(m_listeners.size()));
    emit logMessage(QStringLiteral("Built-in server: listener left (%1 total)").arg(m_listeners.size()));
}

void BroadcastServer::closeWithoutAnswer(QTcpSocket* socket)
{
    forgetWaiting(socket);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void BroadcastServer::pushAudio(const QAudioBuffer& buffer)
{
    if (!m_server || m_listeners.isEmpty() || !buffer.isValid())
        return;
    QMetaObject::invokeMethod(
        m_fanOut, [fanOut = m_fanOut, buffer] { fanOut->takeAudio(buffer); }, Qt::QueuedConnection);
}
