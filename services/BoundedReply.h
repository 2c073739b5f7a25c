#pragma once

#include <QByteArray>

#include <memory>

class QNetworkReply;

// Takes an HTTP reply in as it arrives, within a size and a time. The
// network's own time-out only notices a transfer that stalls, and a server
// (or anything between) that keeps sending would be buffered without end; so
// a reply may bring `maxBytes` at most, announced or sent, and must end
// within `deadlineMs`, or it is aborted and ends as failed (its finished()
// still comes). The read buffer holds the network back while the reply's
// thread is busy.
//
// Used on the thread that owns the reply; the body is filled there.
namespace BoundedReply {

// What a reply has brought so far.
struct Body
{
    QByteArray bytes;    // the body as far as it is kept (see read)
    qint64 received = 0;
    bool tooLarge = false;  // aborted for announcing or bringing more than the limit
    bool timedOut = false;  // aborted at the deadline

    // The whole body, when it came whole within the limit.
    bool complete(qint64 maxBytes) const { return !tooLarge && !timedOut && received <= maxBytes; }
};

// Starts taking the reply in; connect to its finished() after this call, so
// that whatever came with the end is in the body when that runs. With
// keepBody false only the size is counted.
std::shared_ptr<Body> read(QNetworkReply* reply, qint64 maxBytes, int deadlineMs, bool keepBody = true);

}  // namespace BoundedReply
