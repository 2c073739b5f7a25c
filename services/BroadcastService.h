#pragma once

#include "BroadcastSettings.h"
#include "FfmpegEncoder.h"
#include "PcmConverter.h"
#include "SilenceKeepAlive.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <optional>

class QAudioSource;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QTcpSocket;

// Streams the station's audio as MP3 to an Icecast-compatible server with the
// source protocol: a "SOURCE" request with Basic credentials and Ice headers,
// then the MP3 bytes on the same connection. Sends the current title through
// the server's metadata request and polls its status document for the
// listeners of the mount. The audio is either a capture device or the
// engine's own decoded audio given to pushAudio ("internal mix").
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

    // Filled by the owner before start(); a new service holds the defaults.
    BroadcastSettings settings;

    bool isStreaming() const { return m_onAir; }
    // Started and not on air yet: the connection and the server's answer
    // are under way.
    bool isConnecting() const { return !m_onAir && m_socket; }
    int listenerCount() const { return m_listenerCount; }
    static bool encoderAvailable();

    // The listener count of `mount` in a status document of the server, or
    // nothing when the document is not a JSON object.
    static std::optional<int> listenersInStatus(const QByteArray& statusJson, const QString& mount);

    // The address of the metadata request for `title`: the title goes as
    // UTF-8, fully percent-encoded (a "+" stays a plus), and says so with
    // charset=UTF-8.
    static QUrl metadataUrl(const BroadcastSettings& settings, const QString& title);

public slots:
    // Starts streaming with `settings`. Returns at once; the outcome comes
    // through streamingChanged and logMessage. A connection attempt that is
    // still pending is abandoned and made anew.
    void start();
    void stop();
    void updateMetadata(const QString& title);
    void pushAudio(const QAudioBuffer& buffer);
    // Asks the server for the listener count now (also every 15 s on air).
    void pollListeners();

signals:
    void streamingChanged(bool streaming);
    void logMessage(const QString& text);
    void listenersChanged(int count);

private:
    void sendSourceRequest();
    void onHandshakeReply();
    void acceptStream();
    void onSocketError();
    void onCaptureReadyRead();
    void onStatusReply(QNetworkReply* reply, const QByteArray& body);
    void onHandshakeTimeout();
    void sendEncoded(const QByteArray& pcm);
    qint64 unsentLimitBytes() const;
    QByteArray basicCredentials() const;
    void shutdown(const QString& reason, bool isError);

    QAudioSource* m_captureSource = nullptr;
    QAudioFormat m_captureFormat;
    QIODevice* m_captureDevice = nullptr;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_handshakeReply;
    QTimer m_handshakeTimer;
    QNetworkAccessManager* m_network = nullptr;
    QTimer* m_pollTimer = nullptr;
    QPointer<QNetworkReply> m_statusReply;  // the poll under way, if any
    int m_listenerCount = 0;
    FfmpegEncoder m_encoder;
    PcmConverter m_converter;
    SilenceKeepAlive m_keepAlive;  // internal mix on the air only
    bool m_onAir = false;
};
