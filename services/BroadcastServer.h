#pragma once

#include "AcceptPause.h"

#include <QAudioBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

class InternalMixFeed;
class ListenerFanOut;
class QTcpServer;
class QTcpSocket;
class WorkerThread;

// A small HTTP server that lets listeners take the engine's audio as MP3
// straight from this computer: each GET request is answered with icy headers
// and then every MP3 block of the server's one encoder, the same bytes for
// every listener. Meant for a local network or relaying between stations.
// While listeners are connected and the engine delivers nothing, they get
// silence, so that their players keep going. An ffmpeg that keeps failing
// is started again less and less often, never in a tight loop.
//
// The rule a reader must know: no number of clients may take the station's
// file descriptors. Connections that have not finished their request are
// capped, in all and per address, and no connection is taken while the
// descriptors left are only playout's reserve (DescriptorBudget).
//
// Threads: the server, the requests and this object's state and signals
// belong to the GUI thread. A listener, once answered, is handed over to a
// ListenerFanOut on a thread of its own, which encodes the air and writes it
// to every listener whatever the window does; it says when a listener has
// gone. What crosses: the admitted sockets, pushed audio, the bitrate and
// the feed, and the listeners' departures and log lines back.
class BroadcastServer : public QObject
{
    Q_OBJECT

public:
    // A request head must be complete within this size and time.
    static constexpr int requestHeadLimit = 8192;
    static constexpr int requestTimeoutMs = 5000;
    // How many connections may wait for their request at once, in all and
    // from one address. Beyond that a new connection is closed at once,
    // unless the oldest waiting one (of that address) has had waitingGraceMs
    // to speak: that one then makes room. Every connection is a file
    // descriptor, which playout needs as much (see DescriptorBudget).
    static constexpr int maxWaitingRequests = 64;
    static constexpr int maxWaitingPerAddress = 16;
    static constexpr int waitingGraceMs = 500;
    // The system's queue of connections not yet taken. Qt's default of 50
    // is filled by one address reconnecting as fast as it is closed, and the
    // system then drops everyone else's connection attempts; a queue longer
    // than any flood we hold leaves room for them.
    static constexpr int listenBacklog = 1024;
    // How many connections the toolkit accepts before the server looks at
    // them: each is a descriptor held on top of the caps above.
    static constexpr int acceptBatch = 8;
    // A listener whose unsent data passes this much audio is dropped.
    static constexpr int listenerBacklogSeconds = 15;
    static constexpr qint64 listenerBacklogMinimumBytes = 64 * 1024;
    static constexpr int listenerSendBufferBytes = 128 * 1024;
    // A listener whose system acknowledges none of what was sent for this
    // long is gone: a peer that vanished without its reset reaching us
    // would otherwise be listed until its backlog passed the limit above,
    // which on a fast link takes well beyond the backlog's own length. A
    // listener on a link that only pauses is given as long as the backlog
    // rule gives it. A player that only stopped reading still acknowledges
    // (its window is shut), so that one is left to the backlog rule.
    static constexpr int listenerUnacknowledgedMs = listenerBacklogSeconds * 1000;
    // An encoder that fails to start or ends by itself is started again
    // after a wait that doubles from the first to the longest; a run that
    // gave MP3 brings the wait back to the first.
    static constexpr int encoderRetryFirstMs = 1000;
    static constexpr int encoderRetryLongestMs = 60000;

    explicit BroadcastServer(QObject* parent = nullptr);
    ~BroadcastServer() override;

    // Stops, and ends the listeners' thread (their sockets, the encoder)
    // without waiting for it: the destructor waits. A program that ends
    // lets its services finish side by side this way. It does not start
    // again afterwards.
    void beginShutdown();

    // (Re)starts listening: drops every listener first; true when listening.
    bool start();
    void stop();
    // start() when "server/enabled" is set, else stop().
    void applySettings();
    bool isListening() const;
    quint16 port() const;
    int listenerCount() const { return int(m_listeners.size()); }

    static bool enabledSetting();
    static quint16 portSetting();
    static int maxListenersSetting();
    static int bitrateSetting();
    static QString stationNameSetting();
    static QString genreSetting();

    // Where the internal mix comes from (the engine's feed): read on the
    // listeners' thread while any are connected. Counts from the next start.
    void setInternalMixFeed(std::shared_ptr<const InternalMixFeed> feed) { m_feed = std::move(feed); }

public slots:
    void pushAudio(const QAudioBuffer& buffer);
    // Announced to listeners that connect from now on.
    void setNowPlaying(const QString& title);

signals:
    void listenersChanged(int count);
    void logMessage(const QString& text);

private:
    struct WaitingRequest
    {
        QByteArray head;  // what came so far
        QHostAddress peer;
        QElapsedTimer age;
        quint64 serial = 0;  // tells this connection from a later one at the same address
    };

    void onNewConnection();
    void takePendingConnections();
    bool admit(QTcpSocket* socket);
    // Closes the oldest waiting connection (from `peer` when given) once it
    // has had its grace time; false when none may go yet.
    bool makeRoomForRequest(const QHostAddress* peer);
    void watchRequest(QTcpSocket* socket, const QHostAddress& peer);
    void forgetWaiting(QTcpSocket* socket);
    void onListenerReadyRead(QTcpSocket* socket);
    void onListenerDisconnected(QTcpSocket* socket);
    void handleRequest(QTcpSocket* socket, const QByteArray& bytes);
    void answerRequest(QTcpSocket* socket);
    void giveUpOnSilentPeer(QTcpSocket* socket);
    void handOver(QTcpSocket* socket);
    void closeWithoutAnswer(QTcpSocket* socket);
    void onListenerGone(quint64 id);
    void ensureFanOut();

    QTcpServer* m_server = nullptr;
    // The listeners handed over, by the number each was given.
    QSet<quint64> m_listeners;
    quint64 m_lastListenerId = 0;
    // Connections whose request head is still arriving, and their order
    // (oldest first).
    QHash<QTcpSocket*, WaitingRequest> m_requestHeads;
    QList<QTcpSocket*> m_waitingOrder;
    quint64 m_lastRequestSerial = 0;
    // While too few descriptors are free, no connection is taken; the
    // system keeps new ones in its queue.
    AcceptPause m_acceptPause;
    bool m_takeScheduled = false;
    std::shared_ptr<const InternalMixFeed> m_feed;
    std::unique_ptr<WorkerThread> m_thread;
    ListenerFanOut* m_fanOut = nullptr;  // lives on m_thread; null once it is told to end
    bool m_shutDown = false;
    int m_bitrate = 128;
    QString m_currentTitle;
};
