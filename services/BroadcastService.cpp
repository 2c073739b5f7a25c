#include "BroadcastService.h"

#include "BoundedReply.h"
#include "CaptureDeviceChoice.h"

#include <QAudioSource>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

const QByteArray userAgent = QByteArrayLiteral("Ondiravox/1.0");

// A "listeners" value: a decimal string or a whole JSON number; anything else
// counts as 0.
int listenersValue(const QJsonObject& entry)
{
    const QJsonValue value = entry.value(QStringLiteral("listeners"));
    if (value.isString()) {
        bool ok = false;
        const int count = value.toString().toInt(&ok);
        return ok ? count : 0;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number >= double(INT_MIN) && number <= double(INT_MAX) && number == double(int(number)))
            return int(number);
    }
    return 0;
}

bool entryMatches(const QJsonObject& entry, const QString& mount)
{
    const QString entryMount = entry.value(QStringLiteral("mount")).toString();
    if (!entryMount.isEmpty())
        return entryMount == mount;
    return entry.value(QStringLiteral("listenurl")).toString().endsWith(mount);
}

// The status code of a complete status line ("HTTP/1.0 200 OK", "ICY 200 OK"),
// or 0 when the line is not one.
int statusCode(const QByteArray& line)
{
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 2 || !(parts.first().startsWith("HTTP/") || parts.first() == "ICY"))
        return 0;
    bool ok = false;
    const int code = parts.at(1).toInt(&ok);
    return ok && parts.at(1).size() == 3 ? code : 0;
}

}  // namespace

BroadcastService::BroadcastService(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    m_handshakeTimer.setSingleShot(true);
    m_handshakeTimer.setInterval(handshakeTimeoutMs);
    connect(&m_handshakeTimer, &QTimer::timeout, this, &BroadcastService::onHandshakeTimeout);
    connect(&m_keepAlive, &SilenceKeepAlive::silenceDue, this, &BroadcastService::sendEncoded);
}

BroadcastService::~BroadcastService()
{
    if (m_onAir || m_socket || m_captureSource)
        shutdown(QStringLiteral("stopped"), false);
}

bool BroadcastService::encoderAvailable()
{
    return FfmpegEncoder::isAvailable();
}

void BroadcastService::start()
{
    if (m_onAir)
        return;
    if (m_socket || m_captureSource)
        shutdown(QStringLiteral("stopped"), false);  // abandon the pending attempt, silently

    if (!m_encoder.start(settings.sampleRate, settings.channels, settings.bitrate, false)) {
        emit logMessage(FfmpegEncoder::isAvailable()
                            ? QStringLiteral("Broadcast: failed to initialise MP3 encoder")
                            : QStringLiteral("Broadcast: ffmpeg not found (install it from your system's "
                                             "packages, for example sudo apt install ffmpeg, or place an "
                                             "ffmpeg program beside Ondiravox)"));
        return;
    }
    m_converter.setTarget(settings.sampleRate, m_encoder.channels());
    m_keepAlive.setFormat(settings.sampleRate, m_encoder.channels());

    if (!settings.internalMix) {
        const QAudioDevice device = CaptureDeviceChoice::device(settings.inputDevice);
        if (device.isNull()) {
            shutdown(QStringLiteral("no capture device"), true);
            return;
        }
        m_captureFormat = CaptureDeviceChoice::format(device, settings.sampleRate, m_encoder.channels());
        m_captureSource = new QAudioSource(device, m_captureFormat, this);
    }

    m_handshakeReply.clear();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &BroadcastService::sendSourceRequest);
    connect(m_socket, &QTcpSocket::readyRead, this, &BroadcastService::onHandshakeReply);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &BroadcastService::onSocketError);

    emit logMessage(QStringLiteral("Broadcast: connecting to %1:%2%3 …")
                        .arg(settings.host, QString::number(settings.port), settings.mount));
    m_handshakeTimer.start();
    m_socket->connectToHost(settings.host, quint16(settings.port), QIODevice::ReadWrite,
                            QAbstractSocket::AnyIPProtocol);
}

void BroadcastService::stop()
{
    if (m_onAir || m_socket || m_captureSource)
        shutdown(QStringLiteral("stopped"), false);
}

QByteArray BroadcastService::basicCredentials() const
{
    return "Basic " + (settings.username + QLatin1Char(':') + settings.password).toUtf8().toBase64();
}

void BroadcastService::sendSourceRequest()
{
    if (!m_socket)
        return;
    QByteArray request;
    const auto line = [&request](const QString& text) { request += text.toUtf8() + "\r\n"; };
    const auto optional = [&line](const char* header, const QString& value) {
        if (!value.isEmpty())
            line(QString::fromLatin1(header) + value);
    };
    line(QStringLiteral("SOURCE ") + settings.mount + QStringLiteral(" HTTP/1.0"));
    request += "Authorization: " + basicCredentials() + "\r\n";
    line(QStringLiteral("User-Agent: ") + QString::fromLatin1(userAgent));
    line(QStringLiteral("Content-Type: audio/mpeg"));
    line(QStringLiteral("Ice-Public: ") + (settings.isPublic ? QStringLiteral("1") : QStringLiteral("0")));
    optional("Ice-Name: ", settings.name);
    optional("Ice-Genre: ", settings.genre);
    optional("Ice-Description: ", settings.description);
    optional("Ice-URL: ", settings.url);
    line(QStringLiteral("Ice-Audio-Info: bitrate=%1;channels=%2;samplerate=%3")
             .arg(settings.bitrate)
             .arg(settings.channels)
             .arg(settings.sampleRate));
    request += "\r\n";
    m_socket->write(request);
}

void BroadcastService::onHandshakeReply()
{
    if (!m_socket)
        return;
    m_handshakeReply += m_socket->readAll();
    // The reply is judged by its complete status line, however the server's
    // packets split it.
    const qsizetype end = m_handshakeReply.indexOf("\r\n");
    // Without its end yet, the line is what came, less a CR that may start it.
    const qsizetype lineLength =
        end >= 0 ? end : m_handshakeReply.size() - (m_handshakeReply.endsWith('\r') ? 1 : 0);
    if (lineLength > statusLineLimit) {
        shutdown(QStringLiteral("the server's first reply line is longer than %1 bytes").arg(statusLineLimit), true);
        return;
    }
    if (end < 0)
        return;
    const QByteArray line = m_handshakeReply.left(end);
    m_handshakeReply.clear();
    if (statusCode(line) == 200)
        acceptStream();
    else
        shutdown(QStringLiteral("server refused source connection (") + QString::fromLatin1(line)
                     + QLatin1Char(')'),
                 true);
}

void BroadcastService::acceptStream()
{
    m_handshakeTimer.stop();
    // From here on the server has nothing more to say; whatever it sends is
    // read and dropped so that it cannot pile up.
    disconnect(m_socket, &QTcpSocket::readyRead, this, &BroadcastService::onHandshakeReply);
    connect(m_socket, &QTcpSocket::readyRead, m_socket, [socket = m_socket] { socket->readAll(); });

    if (m_captureSource) {
        m_captureDevice = m_captureSource->start();
        if (!m_captureDevice || m_captureSource->error() != QAudio::NoError) {
            m_captureDevice = nullptr;
            shutdown(QStringLiteral("the capture device could not be opened"), true);
            return;
        }
        connect(m_captureDevice, &QIODevice::readyRead, this, &BroadcastService::onCaptureReadyRead);
    }

    m_onAir = true;
    emit streamingChanged(true);
    emit logMessage(QStringLiteral("Broadcast: connected to server — you are on the air"));
    if (settings.internalMix)
        m_keepAlive.start();

    if (!m_pollTimer) {
        m_pollTimer = new QTimer(this);
        m_pollTimer->setInterval(pollIntervalMs);
        connect(m_pollTimer, &QTimer::timeout, this, &BroadcastService::pollListeners);
    }
    m_listenerCount = 0;
    m_pollTimer->start();
    pollListeners();
}

void BroadcastService::onHandshakeTimeout()
{
    if (m_socket && !m_onAir)
        shutdown(QStringLiteral("the server did not answer within %1 s").arg(handshakeTimeoutMs / 1000), true);
}

void BroadcastService::onSocketError()
{
    const QString text = m_socket ? m_socket->errorString() : QString();
    shutdown(QStringLiteral("connection error: ") + text, true);
}

void BroadcastService::onCaptureReadyRead()
{
    if (!m_captureDevice)
        return;
    const QByteArray bytes = m_captureDevice->readAll();
    sendEncoded(m_converter.convert(bytes, m_captureFormat));
}

void BroadcastService::pushAudio(const QAudioBuffer& buffer)
{
    if (!m_onAir || !settings.internalMix)
        return;
    const QByteArray pcm = m_converter.convert(buffer);
    if (!pcm.isEmpty())
        m_keepAlive.audioArrived();
    sendEncoded(pcm);
}

void BroadcastService::sendEncoded(const QByteArray& pcm)
{
    if (!m_socket || !m_encoder.isRunning() || pcm.isEmpty())
        return;
    const QByteArray mp3 = m_encoder.encodeBytes(pcm);
    if (m_encoder.hasExited()) {
        // Nothing would reach the listeners any more.
        shutdown(QStringLiteral("the MP3 encoder stopped"), true);
        return;
    }
    if (!mp3.isEmpty())
        m_socket->write(mp3);
    if (m_socket->bytesToWrite() > unsentLimitBytes())
        shutdown(QStringLiteral("connection error: the server stopped taking the stream"), true);
}

qint64 BroadcastService::unsentLimitBytes() const
{
    const qint64 bytesPerSecond = qint64(qMax(settings.bitrate, 8)) * 1000 / 8;
    return bytesPerSecond * unsentAudioSeconds;
}

QUrl BroadcastService::metadataUrl(const BroadcastSettings& settings, const QString& title)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(settings.host);
    url.setPort(settings.port);
    url.setPath(QStringLiteral("/admin/metadata"));
    const auto encoded = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    url.setQuery(QStringLiteral("mount=") + encoded(settings.mount) + QStringLiteral("&mode=updinfo&song=")
                     + encoded(title) + QStringLiteral("&charset=UTF-8"),
                 QUrl::StrictMode);
    return url;
}

void BroadcastService::updateMetadata(const QString& title)
{
    if (!m_onAir || title.trimmed().isEmpty())
        return;
    QNetworkRequest request(metadataUrl(settings, title));
    request.setRawHeader("Authorization", basicCredentials());
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    QNetworkReply* reply = m_network->get(request);
    BoundedReply::read(reply, metadataReplyLimit, requestTimeoutMs, false);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    emit logMessage(QStringLiteral("Broadcast: metadata → ") + title);
}

void BroadcastService::pollListeners()
{
    // One poll at a time: one that hangs is aborted at its deadline.
    if (!m_onAir || m_statusReply)
        return;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(settings.host);
    url.setPort(settings.port);
    url.setPath(QStringLiteral("/status-json.xsl"));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    QNetworkReply* reply = m_network->get(request);
    const std::shared_ptr<BoundedReply::Body> body = BoundedReply::read(reply, statusReplyLimit, requestTimeoutMs);
    m_statusReply = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply, body] {
        // A document beyond the limit that came whole with its end is not taken either.
        onStatusReply(reply, body->received <= statusReplyLimit ? body->bytes : QByteArray());
    });
}

void BroadcastService::onStatusReply(QNetworkReply* reply, const QByteArray& body)
{
    reply->deleteLater();
    if (reply == m_statusReply)
        m_statusReply = nullptr;
    // A reply that arrives after the stream ended must not bring back a count.
    if (!m_onAir || reply->error() != QNetworkReply::NoError)
        return;
    const std::optional<int> count = listenersInStatus(body, settings.mount);
    if (!count || *count == m_listenerCount)
        return;
    m_listenerCount = *count;
    emit listenersChanged(m_listenerCount);
}

std::optional<int> BroadcastService::listenersInStatus(const QByteArray& statusJson, const QString& mount)
{
    const QJsonDocument document = QJsonDocument::fromJson(statusJson);
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue source =
        document.object().value(QStringLiteral("icestats")).toObject().value(QStringLiteral("source"));

    if (source.isObject())
        return qMax(listenersValue(source.toObject()), 0);
    if (!source.isArray())
        return 0;

    const QJsonArray entries = source.toArray();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        if (!entryMatches(entry, mount))
            continue;
        const int count = listenersValue(entry);
        if (count >= 0)
            return count;
        break;
    }
    if (entries.size() == 1)
        return qMax(listenersValue(entries.first().toObject()), 0);
    return 0;
}

void BroadcastService::shutdown(const QString& reason, bool isError)
{
    if (m_captureSource) {
        m_captureSource->stop();
        m_captureSource->deleteLater();
        m_captureSource = nullptr;
    }
    m_captureDevice = nullptr;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->disconnectFromHost();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_handshakeReply.clear();
    m_handshakeTimer.stop();
    m_keepAlive.stop();
    m_encoder.stop();
    m_converter.reset();
    if (m_pollTimer)
        m_pollTimer->stop();
    if (m_statusReply)
        m_statusReply->abort();
    if (m_listenerCount != 0) {
        m_listenerCount = 0;
        emit listenersChanged(0);
    }
    const bool wasOnAir = m_onAir;
    m_onAir = false;
    if (wasOnAir || isError) {
        emit streamingChanged(false);
        emit logMessage(QStringLiteral("Broadcast: %1%2").arg(isError ? QStringLiteral("error — ") : QString(),
                                                               reason));
    }
}
