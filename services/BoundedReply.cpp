/*
 * Drains a network reply through one handler shared by three of its signals, counting bytes and
 * aborting past the size limit, while a timer aborts at the deadline.
 */
#include "BoundedReply.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace BoundedReply {

std::shared_ptr<Body> read(QNetworkReply* reply, qint64 maxBytes, int deadlineMs, bool keepBody)
{
    auto body = std::make_shared<Body>();
    reply->setReadBufferSize(maxBytes + 1);
    const auto take = [reply, body, maxBytes, keepBody] {
        // An aborted reply is closed and has nothing more to give.
        if (!reply->isOpen())
            return;
        const QByteArray chunk = reply->readAll();
        body->received += chunk.size();
        // A chunk that crosses the limit is dropped whole: with a limit of 100, 60 then 50 bytes
        // keeps 60.
        if (keepBody && body->received <= maxBytes)
            body->bytes += chunk;
        // Without the header this is 0, leaving the received count to decide.
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (reply->isRunning() && (announced > maxBytes || body->received > maxBytes)) {
            // Set before abort(), which emits finished() before it returns, so handlers there see
            // the reason.
            body->tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, take);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // Whatever came with the end, before the owner looks at the reply.
    QObject::connect(reply, &QNetworkReply::finished, reply, take);
    QTimer::singleShot(deadlineMs, reply, [reply, body] {
        if (!reply->isRunning())
            return;
        body->timedOut = true;
        reply->abort();
    });
    return body;
}

}  // namespace BoundedReply
