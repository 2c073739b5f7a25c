#pragma once

#include "BroadcastSettings.h"

#include <QAudioBuffer>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

class IcecastConnection;
class InternalMixFeed;
class QNetworkAccessManager;
class QNetworkReply;
class WorkerThread;

// Streams the station's audio as MP3 to an Icecast-compatible server with the
// source protocol: a "SOURCE" request with Basic credentials and Ice headers,
// then the MP3 bytes on the same connection. Sends the current title through
// the server's metadata request and polls its status document for the
// listeners of the mount. The audio is either a capture device or the
// engine's own decoded audio ("internal mix"): taken from the engine's feed
// (setInternalMixFeed) or given to pushAudio.
//
// Threads: this object, its state, its signals, the title updates and the
// listener polls belong to the GUI thread. The connection itself (encoder,
// socket, capture) is an IcecastConnection on a thread of its own, so the
// stream keeps pace with the air whatever the window does; what crosses is
// queued: the settings at each start, pushed audio, and the connection's
// news back, tagged with the attempt it belongs to.
class BroadcastService : public QObject
{
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 15000;
    // A first reply line longer than this is not a status line.
    static constexpr int statusLineLimit = 8192;
    // From the start of a connection attempt to a complete status line.
    static constexpr int handshakeTimeoutMs = 10000;
    // A status poll or title update still running this long after it was
    // sent is aborted, whether or not data still come.
    static constexpr int requestTimeoutMs = 10000;
    // The most a status document or a title update's reply may hold; a
    // larger one is aborted. A status page is a few kilobytes, a title
    // update's answer less.
    static constexpr qint64 statusReplyLimit = 1024 * 1024;
    static constexpr qint64 metadataReplyLimit = 64 * 1024;
    // A server that leaves this much audio unsent has stopped taking the
    // stream: the connection counts as lost rather than growing memory.
    static constexpr int unsentAudioSeconds = 30;

    explicit BroadcastService(QObject* parent = nullptr);
    ~BroadcastService() override;

    // Stops, and ends the connection's thread (its socket, its encoder)
    // without waiting for it: the destructor waits. A program that ends
    // lets its services finish side by side this way. It does not start
    // again afterwards.
    void beginShutdown();

    // Filled by the owner before start(); a new service holds the defaults.
    BroadcastSettings settings;

    bool isStreaming() const { return m_onAir; }
    // Started and not on air yet: the encoder, the connection and the
    // server's answer are under way.
    bool isConnecting() const { return !m_onAir && m_pending; }
    int listenerCount() const { return m_listenerCount; }
    static bool encoderAvailable();

    // The listener count of `mount` in a status document of the server, or
    // nothing when the document is not a JSON object.
    static std::optional<int> listenersInStatus(const QByteArray& statusJson, const QString& mount);

    // The address of the metadata request for `title`: the title goes as
    // UTF-8, fully percent-encoded (a "+" stays a plus), and says so with
    // charset=UTF-8.
    static QUrl metadataUrl(const BroadcastSettings& settings, const QString& title);
    // "Basic " and the Base64 of user name, colon and password.
    static QByteArray basicCredentials(const BroadcastSettings& settings);
    // What the program calls itself to the servers it speaks to.
    static QByteArray userAgent();

    // Where the internal mix comes from (the engine's feed): read on the
    // connection's thread while on the air with the internal mix.
    void setInternalMixFeed(std::shared_ptr<const InternalMixFeed> feed) { m_feed = std::move(feed); }

public slots:
    // Starts streaming with `settings`. Returns at once; the outcome comes
    // through streamingChanged and logMessage. A connection attempt that is
    // still pending is abandoned and made anew.
    void start();
    void stop();
    // The title goes out fitted (OutgoingTitle): no control characters, cut
    // to a sensible length.
    void updateMetadata(const QString& title);
    void pushAudio(const QAudioBuffer& buffer);
    // Asks the server for the listener count now (also every 15 s on air).
    void pollListeners();

signals:
    void streamingChanged(bool streaming);
    void logMessage(const QString& text);
    void listenersChanged(int count);

private:
    void onSaid(quint64 attempt, const QString& text);
    void onAccepted(quint64 attempt);
    void onEnded(quint64 attempt, const QString& reason, bool isError);
    void onStatusReply(QNetworkReply* reply, const QByteArray& body);
    void ensureConnection();
    void shutdown(const QString& reason, bool isError);

    std::shared_ptr<const InternalMixFeed> m_feed;
    std::unique_ptr<WorkerThread> m_thread;
    IcecastConnection* m_connection = nullptr;  // lives on m_thread; null once it is told to end
    bool m_shutDown = false;
    quint64 m_attempt = 0;  // the attempt under way, or the last
    bool m_pending = false;  // started, not ended yet
    QNetworkAccessManager* m_network = nullptr;
    QTimer* m_pollTimer = nullptr;
    QPointer<QNetworkReply> m_statusReply;  // the poll under way, if any
    int m_listenerCount = 0;
    bool m_onAir = false;
};
