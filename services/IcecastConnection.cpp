/*
 * Carries one attempt at a live MP3 broadcast to a streaming server over a TCP socket. start()
 * readies the encoder and connects; the socket's signals then send the request and judge the
 * reply, and acceptStream() opens the way for audio. From there PCM from the capture device or the
 * internal mix goes through the encoder, whose MP3 comes back to send(). A failure once the
 * encoder runs goes through end(), which releases everything and reports once, while stop()
 * releases without reporting. The signals carry the attempt number given to start(), so a receiver
 * can tell a late one from the current one.
 */
#include "IcecastConnection.h"

#include "BroadcastService.h"
#include "CaptureDeviceChoice.h"
#include "InternalMixIntake.h"
#include "OutgoingTitle.h"
#include "PulseSource.h"
#include "SilenceKeepAlive.h"
#include "SocketSend.h"
#include "StreamEncoder.h"

#include <QTcpSocket>

namespace {

// How long the accepted stream waits for its capture to become ready (or
// fail); one still opening then is followed on the air.
constexpr int streamCaptureSettleMs = 250;

// The status code of a complete status line ("HTTP/1.0 200 OK", "ICY 200 OK"),
// or 0 when the line is not one.
int statusCode(const QByteArray& line)
{
    // simplified() collapses runs of blanks, so "HTTP/1.0  200 OK" still splits into "HTTP/1.0",
    // "200", "OK".
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 2 || !(parts.first().startsWith("HTTP/") || parts.first() == "ICY"))
        return 0;
    bool ok = false;
    const int code = parts.at(1).toInt(&ok);
    // Exactly three characters are asked for: "200" gives 200, while "0200" and "20x" both give 0
    // and so count as a refusal.
    return ok && parts.at(1).size() == 3 ? code : 0;
}

}  // namespace

IcecastConnection::IcecastConnection(QObject* parent)
    : QObject(parent)
    , m_handshakeTimer(new QTimer(this))
    , m_encoder(new StreamEncoder(QStringLiteral("Broadcast: "), this))
    , m_intake(new InternalMixIntake(QStringLiteral("Broadcast: "), this))
    , m_keepAlive(new SilenceKeepAlive(this))
{
    m_handshakeTimer->setSingleShot(true);
    m_handshakeTimer->setInterval(BroadcastService::handshakeTimeoutMs);
    connect(m_handshakeTimer, &QTimer::timeout, this, &IcecastConnection::onHandshakeTimeout);
    // Silence takes the same way as real audio, through the encoder, so the server sees one
    // unbroken MP3 stream.
    connect(m_keepAlive, &SilenceKeepAlive::silenceDue, m_encoder, &StreamEncoder::encodePcm);
    connect(m_encoder, &StreamEncoder::mp3, this, &IcecastConnection::send);
    // Nothing would reach the listeners any more.
    connect(m_encoder, &StreamEncoder::ended, this,
            [this] { end(QStringLiteral("the MP3 encoder stopped"), true); });
    connect(m_intake, &InternalMixIntake::audio, this, &IcecastConnection::onAudio);
    // m_attempt is read when the message is passed on, not when this is connected, so one
    // connection serves every later attempt.
    const auto say = [this](const QString& text) { emit said(m_attempt, text); };
    connect(m_encoder, &StreamEncoder::logMessage, this, say);
    m_keepAlive->setCatchUp([this] {
        if (m_intake->isActive())
            m_intake->takeWaiting();
    });
    connect(m_intake, &InternalMixIntake::logMessage, this, say);
}

IcecastConnection::~IcecastConnection()
{
    release();
}

void IcecastConnection::start(quint64 attempt, const BroadcastSettings& settings, const QAudioDevice& captureDevice,
                              std::shared_ptr<const InternalMixFeed> feed)
{
    // The old attempt is torn down before the new number is stored, so whatever is said during the
    // teardown still carries the old one.
    release();
    m_attempt = attempt;
    m_settings = settings;
    m_captureDevice = captureDevice;
    m_feed = std::move(feed);
    m_active = true;

    if (!m_encoder->start(settings.sampleRate, settings.channels, settings.bitrate)) {
        emit said(attempt, FfmpegEncoder::isAvailable()
                               ? QStringLiteral("Broadcast: failed to initialise MP3 encoder")
                               : QStringLiteral("Broadcast: ffmpeg not found (install it from your system's "
                                                "packages, for example sudo apt install ffmpeg, or place an "
                                                "ffmpeg program beside Ondiravox)"));
        // The cause has just gone out through said(), so ended() carries neither a reason nor an
        // error here. No socket or timer is in use yet, and with m_active cleared a later end()
        // can't report this attempt again.
        m_active = false;
        emit ended(attempt, QString(), false);
        return;
    }
    m_keepAlive->setFormat(settings.sampleRate, m_encoder->channels());

    // A missing capture device is found before the socket exists, so the server is never contacted
    // for it.
    if (!settings.internalMix) {
        if (captureDevice.isNull()) {
            end(QStringLiteral("no capture device"), true);
            return;
        }
        m_captureFormat = CaptureDeviceChoice::format(captureDevice, settings.sampleRate, m_encoder->channels());
    }

    m_handshakeReply.clear();
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &IcecastConnection::sendSourceRequest);
    connect(m_socket, &QTcpSocket::readyRead, this, &IcecastConnection::onHandshakeReply);
    // Qt reports the server closing the connection as an error too, so a hang-up ends the attempt
    // both during the handshake and on the air.
    connect(m_socket, &QTcpSocket::errorOccurred, this, &IcecastConnection::onSocketError);

    emit said(attempt, QStringLiteral("Broadcast: connecting to %1:%2%3 …")
                           .arg(settings.host, QString::number(settings.port), settings.mount));
    // One timer covers both connecting and waiting for the status line; only acceptStream() or
    // release() stops it early.
    m_handshakeTimer->start();
    m_socket->connectToHost(settings.host, quint16(settings.port), QIODevice::ReadWrite,
                            QAbstractSocket::AnyIPProtocol);
}

void IcecastConnection::stop()
{
    release();
}

void IcecastConnection::sendSourceRequest()
{
    if (!m_socket)
        return;
    QByteArray request;
    const auto line = [&request](const QString& text) { request += text.toUtf8() + "\r\n"; };
    // A header whose value is empty is left out altogether rather than sent blank.
    const auto optional = [&line](const char* header, const QString& value) {
        if (!value.isEmpty())
            line(QString::fromLatin1(header) + OutgoingTitle::fitted(value));
    };
    line(QStringLiteral("SOURCE ") + m_settings.mount + QStringLiteral(" HTTP/1.0"));
    request += "Authorization: " + BroadcastService::basicCredentials(m_settings) + "\r\n";
    line(QStringLiteral("User-Agent: ") + QString::fromLatin1(BroadcastService::userAgent()));
    line(QStringLiteral("Content-Type: audio/mpeg"));
    line(QStringLiteral("Ice-Public: ") + (m_settings.isPublic ? QStringLiteral("1") : QStringLiteral("0")));
    optional("Ice-Name: ", m_settings.name);
    optional("Ice-Genre: ", m_settings.genre);
    optional("Ice-Description: ", m_settings.description);
    optional("Ice-URL: ", m_settings.url);
    line(QStringLiteral("Ice-Audio-Info: bitrate=%1;channels=%2;samplerate=%3")
             .arg(m_settings.bitrate)
             .arg(m_settings.channels)
             .arg(m_settings.sampleRate));
    // The empty line closes the request's headers. What follows on the socket is the MP3 itself,
    // which send() holds off until the server has accepted.
    request += "\r\n";
    m_socket->write(request);
}

void IcecastConnection::onHandshakeReply()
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
    if (lineLength > BroadcastService::statusLineLimit) {
        // The local `end` hides the method of that name, hence `this->`.
        this->end(QStringLiteral("the server's first reply line is longer than %1 bytes")
                      .arg(BroadcastService::statusLineLimit),
                  true);
        return;
    }
    if (end < 0)
        return;
    const QByteArray line = m_handshakeReply.left(end);
    m_handshakeReply.clear();
    // Only 200 opens the stream. "HTTP/1.0 401 Unauthorized" gives 401 and a line that is no
    // status line gives 0; both are refused with the line quoted in the reason.
    if (statusCode(line) == 200)
        acceptStream();
    else
        this->end(QStringLiteral("server refused source connection (") + QString::fromLatin1(line) + QLatin1Char(')'),
                  true);
}

void IcecastConnection::acceptStream()
{
    m_handshakeTimer->stop();
    // From here on the server has nothing more to say; whatever it sends is
    // read and dropped so that it cannot pile up.
    disconnect(m_socket, &QTcpSocket::readyRead, this, &IcecastConnection::onHandshakeReply);
    // The socket is its own context here, so the disconnect from this object in release() leaves
    // the draining in place until the socket is deleted.
    connect(m_socket, &QTcpSocket::readyRead, m_socket, [socket = m_socket] { socket->readAll(); });

    if (!m_settings.internalMix) {
        // The callback only queues a call, so the capture is read in this object's thread
        // whichever thread the callback runs in.
        m_capture = std::make_unique<PulseSource>(m_captureDevice.id(), m_captureFormat, [this] {
            QMetaObject::invokeMethod(this, &IcecastConnection::onCaptureReadyRead, Qt::QueuedConnection);
        });
        m_captureWasReady = m_capture->waitUntilSettled(streamCaptureSettleMs) == PulseSource::State::Ready;
        if (m_capture->state() == PulseSource::State::Failed) {
            end(QStringLiteral("the capture device could not be opened"), true);
            return;
        }
    }

    // Set before any audio source is started, because send() drops MP3 while it is false.
    m_onAir = true;
    emit accepted(m_attempt);
    if (m_settings.internalMix) {
        m_intake->start(m_feed);
        m_keepAlive->start();
    }
}

void IcecastConnection::onHandshakeTimeout()
{
    if (m_socket && !m_onAir)
        end(QStringLiteral("the server did not answer within %1 s").arg(BroadcastService::handshakeTimeoutMs / 1000),
            true);
}

void IcecastConnection::onSocketError()
{
    // The text is fetched before end(), which lets go of the socket.
    const QString text = m_socket ? m_socket->errorString() : QString();
    end(QStringLiteral("connection error: ") + text, true);
}

void IcecastConnection::onCaptureReadyRead()
{
    // A queued call can still arrive after release() has destroyed the capture.
    if (!m_capture || !m_socket)
        return;
    switch (m_capture->state()) {
    case PulseSource::State::Connecting:
        return;
    case PulseSource::State::Ready:
        m_captureWasReady = true;
        break;
    case PulseSource::State::Failed:
        // A device that once delivered has stopped; one that never became ready could not be
        // opened. m_captureWasReady keeps the two apart.
        end(m_captureWasReady ? QStringLiteral("the capture device stopped")
                              : QStringLiteral("the capture device could not be opened"),
            true);
        return;
    }
    m_encoder->encode(m_capture->take(), m_captureFormat);
}

void IcecastConnection::takeAudio(const QAudioBuffer& buffer)
{
    // Audio handed in from outside counts only for an internal mix on the air; a capture broadcast
    // ignores it.
    if (m_onAir && m_settings.internalMix)
        onAudio(buffer);
}

void IcecastConnection::onAudio(const QAudioBuffer& buffer)
{
    // Only audio the encoder accepted counts as arrived for the keep-alive.
    if (m_socket && m_encoder->encode(buffer))
        m_keepAlive->audioArrived();
}

void IcecastConnection::send(const QByteArray& mp3)
{
    if (!m_socket || !m_onAir)
        return;
    sendOrBuffer(m_socket, mp3);
    if (m_socket->bytesToWrite() > unsentLimitBytes())
        end(QStringLiteral("connection error: the server stopped taking the stream"), true);
}

qint64 IcecastConnection::unsentLimitBytes() const
{
    // Kilobits per second become bytes per second: 128 gives 16000. The floor of 8 keeps the limit
    // above zero, at 1000 bytes per second, for a bitrate of 0.
    const qint64 bytesPerSecond = qint64(qMax(m_settings.bitrate, 8)) * 1000 / 8;
    return bytesPerSecond * BroadcastService::unsentAudioSeconds;
}

void IcecastConnection::end(const QString& reason, bool isError)
{
    // The first reason wins: release() clears m_active, so further failures of the same attempt
    // are not reported.
    if (!m_active)
        return;
    const quint64 attempt = m_attempt;
    release();
    // Emitted last, so a receiver that calls start() straight from its slot doesn't have the new
    // attempt released under it.
    emit ended(attempt, reason, isError);
}

void IcecastConnection::release()
{
    // Both flags fall first, so a signal raised by the teardown below finds end() and send() doing
    // nothing. The whole method may run again on an attempt already released.
    m_active = false;
    m_onAir = false;
    m_intake->stop();
    m_keepAlive->stop();
    m_capture.reset();
    m_captureWasReady = false;
    if (m_socket) {
        // Cut off before closing, so that errors from the closing socket don't reach
        // onSocketError(). Deletion is deferred because this may run inside one of the socket's
        // own signals.
        m_socket->disconnect(this);
        m_socket->disconnectFromHost();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_handshakeReply.clear();
    m_handshakeTimer->stop();
    m_encoder->stop();
}
