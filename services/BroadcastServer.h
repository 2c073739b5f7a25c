#pragma once

#include "AcceptPause.h"
#include "FfmpegEncoder.h"
#include "PcmConverter.h"
#include "SilenceKeepAlive.h"

#include <QAudioBuffer>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QTcpServer;
class QTcpSocket;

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
// Lives in the GUI thread, as do its sockets and its encoder.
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
    // An encoder that fails to start or ends by itself is started again
    // after a wait that doubles from the first to the longest; a run that
    // gave MP3 brings the wait back to the first.
    static constexpr int encoderRetryFirstMs = 1000;
    static constexpr int encoderRetryLongestMs = 60000;

    explicit BroadcastServer(QObject* parent = nullptr);
    ~BroadcastServer() override;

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
    void closeWithoutAnswer(QTcpSocket* socket);
    void sendSilence(const QByteArray& pcm);
    bool startEncoder(int sampleRate, int channels);
    void waitBeforeNextEncoder(const QString& what);
    void encodeAndBroadcast(const QByteArray& pcm);
    void broadcast(const QByteArray& mp3);
    void removeListener(QTcpSocket* socket);
    void stopEncoder();
    qint64 listenerBacklogLimit() const;

    QTcpServer* m_server = nullptr;
    QList<QTcpSocket*> m_listeners;
    // Connections whose request head is still arriving, and their order
    // (oldest first).
    QHash<QTcpSocket*, WaitingRequest> m_requestHeads;
    QList<QTcpSocket*> m_waitingOrder;
    // While too few descriptors are free, no connection is taken; the
    // system keeps new ones in its queue.
    AcceptPause m_acceptPause;
    bool m_takeScheduled = false;
    FfmpegEncoder m_encoder;
    PcmConverter m_converter;
    SilenceKeepAlive m_keepAlive;  // runs while listeners are connected
    bool m_encoderStarted = false;
    bool m_encoderRunEncoded = false;  // the running encoder has given MP3
    int m_encoderRetryMs = encoderRetryFirstMs;  // the next wait after a failure
    QDeadlineTimer m_encoderRetryAt;  // no encoder is started before it
    int m_bitrate = 128;
    QString m_currentTitle;
};
