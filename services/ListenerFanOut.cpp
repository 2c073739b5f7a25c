/*
 * Feeds one encoder from the air or from silence and copies its MP3 to each connected socket.
 * Audio arrives through the intake or takeAudio, passes onAudio to the encoder, and returns as
 * blocks in onMp3, which also drops listeners whose backlog is too large. The encoder starts
 * lazily, and failed starts or runs push back the next try by a growing wait. The listener list
 * steers the rest: when it becomes empty, the keep-alive, the intake and the encoder stop.
 */
#include "ListenerFanOut.h"

#include "BroadcastServer.h"
#include "InternalMixIntake.h"
#include "SilenceKeepAlive.h"
#include "SocketSend.h"
#include "StreamEncoder.h"

#include <QTcpSocket>

ListenerFanOut::ListenerFanOut(QObject* parent)
    : QObject(parent)
    , m_encoder(new StreamEncoder(QStringLiteral("Built-in server: "), this))
    , m_intake(new InternalMixIntake(QStringLiteral("Built-in server: "), this))
    , m_keepAlive(new SilenceKeepAlive(this))
    , m_encoderRetryMs(BroadcastServer::encoderRetryFirstMs)
{
    connect(m_keepAlive, &SilenceKeepAlive::silenceDue, this, &ListenerFanOut::sendSilence);
    connect(m_intake, &InternalMixIntake::audio, this, &ListenerFanOut::onAudio);
    connect(m_encoder, &StreamEncoder::mp3, this, &ListenerFanOut::onMp3);
    connect(m_encoder, &StreamEncoder::ended, this, &ListenerFanOut::onEncoderEnded);
    connect(m_encoder, &StreamEncoder::logMessage, this, &ListenerFanOut::logMessage);
    m_keepAlive->setCatchUp([this] {
        if (m_intake->isActive())
            m_intake->takeWaiting();
    });
    connect(m_intake, &InternalMixIntake::logMessage, this, &ListenerFanOut::logMessage);
}

ListenerFanOut::~ListenerFanOut()
{
    dropAll();
}

void ListenerFanOut::configure(int kbps, std::shared_ptr<const InternalMixFeed> feed)
{
    m_bitrate = kbps;
    m_feed = std::move(feed);
}

void ListenerFanOut::addListener(quint64 id, QTcpSocket* socket)
{
    socket->setParent(this);
    m_listeners.append(socket);
    m_ids.insert(socket, id);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { removeListener(socket); });
    // A listener's own data are read and dropped.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    // The socket may have closed before the connections above were made. Its disconnected signal
    // would then never arrive and the listener would stay listed, so it is removed here, which
    // also reports it gone.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        removeListener(socket);
        return;
    }
    if (!m_keepAlive->isActive())
        m_keepAlive->start();
    if (!m_intake->isActive())
        m_intake->start(m_feed);
}

void ListenerFanOut::dropAll()
{
    // The list and the numbers are emptied before any socket is closed, so nothing that runs
    // during the closing finds a listener to write to or report.
    const QList<QTcpSocket*> listeners = std::exchange(m_listeners, {});
    m_ids.clear();
    for (QTcpSocket* socket : listeners) {
        // This must come before disconnectFromHost, which can emit disconnected at once and would
        // lead into removeListener.
        socket->disconnect(this);
        socket->disconnectFromHost();
        socket->deleteLater();
    }
    m_keepAlive->stop();
    m_intake->stop();
    m_encoderRetryMs = BroadcastServer::encoderRetryFirstMs;
    // A default QDeadlineTimer has already expired, so the next listener's encoder may start
    // without a wait.
    m_encoderRetryAt = QDeadlineTimer();
    stopEncoder();
}

void ListenerFanOut::takeAudio(const QAudioBuffer& buffer)
{
    onAudio(buffer);
}

void ListenerFanOut::onAudio(const QAudioBuffer& buffer)
{
    // Audio that comes while nobody listens must not start the encoder.
    if (m_listeners.isEmpty() || !buffer.isValid())
        return;
    const QAudioFormat format = buffer.format();
    if (!m_encoderStarted && !startEncoder(format.sampleRate(), qMax(format.channelCount(), 1)))
        return;
    // Only audio the encoder accepted counts as arrived for the keep-alive.
    if (m_encoder->encode(buffer))
        m_keepAlive->audioArrived();
}

void ListenerFanOut::sendSilence(const QByteArray& pcm)
{
    // No audio since the listeners came: the silence is in the last format used.
    if (!m_encoderStarted && !startEncoder(m_keepAlive->sampleRate(), m_keepAlive->channels()))
        return;
    // The bytes carry no format of their own; they have to match the rate and channels that
    // startEncoder gave to setFormat.
    m_encoder->encodePcm(pcm);
}

bool ListenerFanOut::startEncoder(int sampleRate, int channels)
{
    // Audio keeps coming during a wait: it is not encoded.
    if (!m_encoderRetryAt.hasExpired())
        return false;
    if (!m_encoder->start(sampleRate, channels, m_bitrate)) {
        waitBeforeNextEncoder(QStringLiteral("failed to initialise the MP3 encoder; trying again"));
        return false;
    }
    m_encoderStarted = true;
    m_encoderRunEncoded = false;
    // Later audio of another format is brought to this one.
    m_keepAlive->setFormat(sampleRate, m_encoder->channels());
    return true;
}

void ListenerFanOut::onEncoderEnded()
{
    stopEncoder();
    waitBeforeNextEncoder(QStringLiteral("the MP3 encoder stopped; starting it again"));
}

// Logs and sets the present wait, then doubles it for the next failure up to the longest allowed.
// A wait of 3000 ms is logged as 3 s, and the following one is 6000 ms unless the cap is lower.
void ListenerFanOut::waitBeforeNextEncoder(const QString& what)
{
    emit logMessage(QStringLiteral("Built-in server: %1 in %2 s").arg(what).arg(m_encoderRetryMs / 1000));
    m_encoderRetryAt.setRemainingTime(m_encoderRetryMs);
    m_encoderRetryMs = qMin(m_encoderRetryMs * 2, BroadcastServer::encoderRetryLongestMs);
}

// At 128 kbps one second is 128 * 1000 / 8 = 16000 bytes, times the allowed seconds. The minimum
// keeps a low bitrate from giving too tight a limit.
qint64 ListenerFanOut::backlogLimit() const
{
    return qMax(BroadcastServer::listenerBacklogMinimumBytes,
                qint64(m_bitrate) * 1000 / 8 * BroadcastServer::listenerBacklogSeconds);
}

void ListenerFanOut::onMp3(const QByteArray& mp3)
{
    if (!m_encoderRunEncoded) {
        // A working encoder: the next failure is waited for from the start.
        m_encoderRunEncoded = true;
        // The wait is reset here and not in startEncoder, so an encoder that starts but ends
        // before giving any MP3 still meets longer and longer waits.
        m_encoderRetryMs = BroadcastServer::encoderRetryFirstMs;
    }
    QList<QTcpSocket*> gone;
    for (QTcpSocket* socket : std::as_const(m_listeners)) {
        if (!sendOrBuffer(socket, mp3)) {
            gone.append(socket);
        } else if (socket->bytesToWrite() > backlogLimit()) {
            // A listener that stopped reading would hold ever more audio.
            emit logMessage(QStringLiteral("Built-in server: dropping a listener that is not keeping up"));
            // Disconnecting first keeps the signal from abort from calling removeListener, which
            // would change m_listeners while the loop walks it.
            socket->disconnect(this);
            socket->abort();
            gone.append(socket);
        }
    }
    for (QTcpSocket* socket : gone)
        removeListener(socket);
}

void ListenerFanOut::removeListener(QTcpSocket* socket)
{
    // A socket can come here a second time; only the call that finds it in the list reports it, so
    // the news goes out once.
    if (m_listeners.removeOne(socket))
        emit listenerGone(m_ids.take(socket));
    socket->disconnect(this);
    // This may run inside one of the socket's own signals, so the socket is deleted later, from
    // the event loop.
    socket->deleteLater();
    if (m_listeners.isEmpty()) {
        m_keepAlive->stop();
        m_intake->stop();
        // Unlike dropAll, this leaves the retry wait as it is, so a listener who comes soon after
        // a failure still waits it out.
        stopEncoder();
    }
}

void ListenerFanOut::stopEncoder()
{
    m_encoder->stop();
    m_encoderStarted = false;
}
