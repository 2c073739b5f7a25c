/*
 * Runs the GUI-thread side of a stream to an Icecast server. start() queues the settings, device
 * and feed to a connection object on its own thread, whose news comes back through onSaid,
 * onAccepted and onEnded, tagged with an attempt number that lets stale news be dropped. Once on
 * the air, a timer polls the server's status document for the listener count, and title updates go
 * out as separate HTTP requests. Stopping, restarting and failing all end in shutdown(), which
 * resets the shared state and emits the signals.
 */
#include "BroadcastService.h"

#include "BoundedReply.h"
#include "CaptureDeviceChoice.h"
#include "FfmpegEncoder.h"
#include "IcecastConnection.h"
#include "InternalMixFeed.h"
#include "OutgoingTitle.h"
#include "WorkerThread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace {

// A "listeners" value: a decimal string or a whole JSON number; anything else
// counts as 0.
int listenersValue(const QJsonObject& entry)
{
    const QJsonValue value = entry.value(QStringLiteral("listeners"));
    if (value.isString()) {
        bool ok = false;
        const int count = value.toString().toInt(&ok);
        // Text that is no int, or overflows one, gives 0; "-1" passes as -1, so callers deal with
        // negative counts.
        return ok ? count : 0;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The range is tested first because converting a double outside int's range is undefined.
        // 12.0 gives 12; 12.5 fails the last comparison and gives 0.
        if (number >= double(INT_MIN) && number <= double(INT_MAX) && number == double(int(number)))
            return int(number);
    }
    return 0;
}

// A mount given in the entry decides alone, even when listenurl would fit. Without one, the end of
// listenurl is compared, so one ending in ":8000/stream" fits "/stream".
bool entryMatches(const QJsonObject& entry, const QString& mount)
{
    const QString entryMount = entry.value(QStringLiteral("mount")).toString();
    if (!entryMount.isEmpty())
        return entryMount == mount;
    return entry.value(QStringLiteral("listenurl")).toString().endsWith(mount);
}

}  // namespace

BroadcastService::BroadcastService(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

BroadcastService::~BroadcastService()
{
    beginShutdown();
}

// m_thread ends the connection on its thread as it goes.
void BroadcastService::beginShutdown()
{
    if (m_onAir || m_pending)
        shutdown(QStringLiteral("stopped"), false);
    m_shutDown = true;
    // Cleared only after shutdown() above, which needs the pointer to queue the connection's stop.
    // With m_shutDown set, start() returns before it could make a new connection.
    m_connection = nullptr;
    if (m_thread)
        m_thread->end();
}

bool BroadcastService::encoderAvailable()
{
    return FfmpegEncoder::isAvailable();
}

// The connection's thread is made at the first start.
void BroadcastService::ensureConnection()
{
    if (m_connection)
        return;
    m_thread = std::make_unique<WorkerThread>(QStringLiteral("Broadcast"));
    m_connection = new IcecastConnection;
    m_thread->adopt(m_connection);
    // The two objects live on different threads, so these signals arrive queued: a handler may run
    // after its attempt was stopped or replaced.
    connect(m_connection, &IcecastConnection::said, this, &BroadcastService::onSaid);
    connect(m_connection, &IcecastConnection::accepted, this, &BroadcastService::onAccepted);
    connect(m_connection, &IcecastConnection::ended, this, &BroadcastService::onEnded);
}

void BroadcastService::start()
{
    if (m_onAir || m_shutDown)
        return;
    // Nothing is announced here, since the attempt was neither on the air nor failed. The stop is
    // queued before the new start below, so the connection handles them in that order.
    if (m_pending)
        shutdown(QStringLiteral("stopped"), false);  // abandon the pending attempt, silently

    ensureConnection();
    // A new number makes late news of the abandoned attempt harmless: if attempt 3 gives way to 4,
    // an accepted signal tagged 3 is ignored.
    const quint64 attempt = ++m_attempt;
    m_pending = true;
    // Devices are looked up here, where the toolkit keeps their list.
    const QAudioDevice device =
        settings.internalMix ? QAudioDevice() : CaptureDeviceChoice::device(settings.inputDevice);
    // Everything is captured by value, so the connection's thread never reads this object's
    // members, and later changes to settings wait for the next start.
    QMetaObject::invokeMethod(
        m_connection,
        [connection = m_connection, attempt, settings = settings, device, feed = m_feed] {
            connection->start(attempt, settings, device, feed);
        },
        Qt::QueuedConnection);
}

void BroadcastService::stop()
{
    if (m_onAir || m_pending)
        shutdown(QStringLiteral("stopped"), false);
}

QByteArray BroadcastService::basicCredentials(const BroadcastSettings& settings)
{
    // The member calls bind tighter than the plus, so only the joined credentials are encoded:
    // user "a" with password "b" gives "Basic YTpi".
    return "Basic " + (settings.username + QLatin1Char(':') + settings.password).toUtf8().toBase64();
}

QByteArray BroadcastService::userAgent()
{
    return QByteArrayLiteral("Ondiravox/1.0");
}

void BroadcastService::onSaid(quint64 attempt, const QString& text)
{
    // The number alone is not enough: after stop() m_attempt still holds the last one, and only
    // m_pending shows that the attempt is over.
    if (attempt == m_attempt && m_pending)
        emit logMessage(text);
}

void BroadcastService::onAccepted(quint64 attempt)
{
    if (attempt != m_attempt || !m_pending)
        return;
    // m_pending stays true on the air, so that onEnded() still accepts the end of the stream and
    // shutdown() still tells the connection to stop.
    m_onAir = true;
    emit streamingChanged(true);
    emit logMessage(QStringLiteral("Broadcast: connected to server — you are on the air"));

    if (!m_pollTimer) {
        m_pollTimer = new QTimer(this);
        m_pollTimer->setInterval(pollIntervalMs);
        connect(m_pollTimer, &QTimer::timeout, this, &BroadcastService::pollListeners);
    }
    m_listenerCount = 0;
    m_pollTimer->start();
    // The first count is asked for at once instead of after a full interval. m_onAir must be set
    // by now, or the poll would return without asking.
    pollListeners();
}

void BroadcastService::onEnded(quint64 attempt, const QString& reason, bool isError)
{
    if (attempt != m_attempt || !m_pending)
        return;
    // The connection has let go of everything already.
    m_pending = false;
    // An encoder that did not start was said already, and nothing else changes.
    if (!reason.isEmpty() || isError)
        shutdown(reason, isError);
}

void BroadcastService::pushAudio(const QAudioBuffer& buffer)
{
    // m_onAir also guards the pointer used below: beginShutdown() takes the stream off the air
    // before it clears m_connection.
    if (!m_onAir || !settings.internalMix || !buffer.isValid())
        return;
    QMetaObject::invokeMethod(
        m_connection, [connection = m_connection, buffer] { connection->takeAudio(buffer); }, Qt::QueuedConnection);
}

QUrl BroadcastService::metadataUrl(const BroadcastSettings& settings, const QString& title)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(settings.host);
    url.setPort(settings.port);
    url.setPath(QStringLiteral("/admin/metadata"));
    const auto encoded = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    // Values are encoded before joining, so a title "A&B" travels as "A%26B" and its ampersand
    // cannot begin another parameter. StrictMode takes the query as already encoded.
    url.setQuery(QStringLiteral("mount=") + encoded(settings.mount) + QStringLiteral("&mode=updinfo&song=")
                     + encoded(title) + QStringLiteral("&charset=UTF-8"),
                 QUrl::StrictMode);
    return url;
}

void BroadcastService::updateMetadata(const QString& onAirTitle)
{
    const QString title = OutgoingTitle::fitted(onAirTitle);
    // Tested after fitting, so a title with nothing but spaces left sends no request.
    if (!m_onAir || title.trimmed().isEmpty())
        return;
    QNetworkRequest request(metadataUrl(settings, title));
    request.setRawHeader("Authorization", basicCredentials(settings));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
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
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    QNetworkReply* reply = m_network->get(request);
    const std::shared_ptr<BoundedReply::Body> body = BoundedReply::read(reply, statusReplyLimit, requestTimeoutMs);
    m_statusReply = reply;
    // The lambda's copy of body keeps the collected bytes alive until the reply finishes. An
    // oversized document is passed on as empty, which does not parse, so the last count stays.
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
    // An unreadable document keeps the last count, and an unchanged count emits no signal.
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

    // A source given as a single object is counted without comparing its mount; a negative count
    // becomes 0.
    if (source.isObject())
        return qMax(listenersValue(source.toObject()), 0);
    // A JSON object without any source means 0 listeners, unlike the empty optional for a document
    // that is not an object.
    if (!source.isArray())
        return 0;

    const QJsonArray entries = source.toArray();
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        if (!entryMatches(entry, mount))
            continue;
        const int count = listenersValue(entry);
        // The first matching entry decides. A negative count there ends the search, and the code
        // below then gives 0.
        if (count >= 0)
            return count;
        break;
    }
    // A list of one is treated like a single object: its count is used even when its mount did not
    // match.
    if (entries.size() == 1)
        return qMax(listenersValue(entries.first().toObject()), 0);
    return 0;
}

// Ends the attempt or the stream here at once; the connection lets go of its
// socket and encoder on its own thread (it is told, unless it ended by
// itself).
void BroadcastService::shutdown(const QString& reason, bool isError)
{
    if (m_pending && m_connection)
        QMetaObject::invokeMethod(m_connection, &IcecastConnection::stop, Qt::QueuedConnection);
    m_pending = false;
    if (m_pollTimer)
        m_pollTimer->stop();
    // Aborting finishes the reply with an error, and that error keeps onStatusReply() from taking
    // a count even while m_onAir is still true.
    if (m_statusReply)
        m_statusReply->abort();
    if (m_listenerCount != 0) {
        m_listenerCount = 0;
        emit listenersChanged(0);
    }
    // Remembered before the flag is cleared, so that slots of streamingChanged already see
    // isStreaming() as false. An attempt that never got on the air is reported only when it ended
    // in an error.
    const bool wasOnAir = m_onAir;
    m_onAir = false;
    if (wasOnAir || isError) {
        emit streamingChanged(false);
        emit logMessage(QStringLiteral("Broadcast: %1%2").arg(isError ? QStringLiteral("error — ") : QString(),
                                                               reason));
    }
}
