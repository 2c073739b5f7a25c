#pragma once

#include "FfmpegEncoder.h"
#include "PcmConverter.h"
#include "SilenceKeepAlive.h"

#include <QAudioBuffer>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

// A small HTTP server that lets listeners take the engine's audio as MP3
// straight from this computer: each GET request is answered with icy headers
// and then every MP3 block of the server's one encoder, the same bytes for
// every listener. Meant for a local network or relaying between stations.
// While listeners are connected and the engine delivers nothing, they get
// silence, so that their players keep going.
class BroadcastServer : public QObject
{
    Q_OBJECT

public:
    // A request head must be complete within this size and time.
    static constexpr int requestHeadLimit = 8192;
    static constexpr int requestTimeoutMs = 5000;
    // A listener whose unsent data passes this much audio is dropped.
    static constexpr int listenerBacklogSeconds = 15;
    static constexpr qint64 listenerBacklogMinimumBytes = 64 * 1024;
    static constexpr int listenerSendBufferBytes = 128 * 1024;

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
    void onNewConnection();
    void onListenerReadyRead(QTcpSocket* socket);
    void onListenerDisconnected(QTcpSocket* socket);
    void handleRequest(QTcpSocket* socket, const QByteArray& bytes);
    void answerRequest(QTcpSocket* socket);
    void closeWithoutAnswer(QTcpSocket* socket);
    void sendSilence(const QByteArray& pcm);
    bool startEncoder(int sampleRate, int channels);
    void encodeAndBroadcast(const QByteArray& pcm);
    void broadcast(const QByteArray& mp3);
    void removeListener(QTcpSocket* socket);
    void stopEncoder();
    qint64 listenerBacklogLimit() const;

    QTcpServer* m_server = nullptr;
    QList<QTcpSocket*> m_listeners;
    // Connections whose request head is still arriving, with what came so far.
    QHash<QTcpSocket*, QByteArray> m_requestHeads;
    FfmpegEncoder m_encoder;
    PcmConverter m_converter;
    SilenceKeepAlive m_keepAlive;  // runs while listeners are connected
    bool m_encoderStarted = false;
    bool m_encoderFailureLogged = false;
    int m_bitrate = 128;
    QString m_currentTitle;
};
