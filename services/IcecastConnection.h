#pragma once

#include "BroadcastSettings.h"
#include "InternalMixFeed.h"

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <memory>

class InternalMixIntake;
class PulseSource;
class QIODevice;
class QTcpSocket;
class SilenceKeepAlive;
class StreamEncoder;

// The source connection of BroadcastService to an Icecast server, on a
// thread of its own (WorkerThread): it starts the encoder, connects, sends
// the "SOURCE" request, judges the server's answer, and then sends the MP3
// that its encoder makes of the air (the internal mix from the engine's
// feed, or a capture device) as it comes, whatever the GUI thread is doing.
// A server that leaves more than BroadcastService::unsentAudioSeconds of
// audio unsent has stopped taking the stream; since the sending never
// waits for the window, that limit measures the server alone.
//
// Each start is an attempt with a number; everything reported carries it,
// so that BroadcastService can tell an abandoned attempt's news. It says
// nothing when it is stopped: the service speaks for a stop.
//
// A capture device is a stream of the program's own sound-server client
// (PulseSource), opened once the server has accepted: given a moment to
// show it opens, then followed; one that never becomes ready, or that
// breaks on the air, ends the attempt.
class IcecastConnection : public QObject
{
    Q_OBJECT

public:
    explicit IcecastConnection(QObject* parent = nullptr);
    ~IcecastConnection() override;

    // Attempt `attempt` with `settings`: capture from `captureDevice` unless
    // the internal mix is set, in which case it is taken from `feed` (and
    // from takeAudio).
    void start(quint64 attempt, const BroadcastSettings& settings, const QAudioDevice& captureDevice,
               std::shared_ptr<const InternalMixFeed> feed);
    // Ends the attempt (or the stream) without a word.
    void stop();
    // Internal-mix audio handed over by the GUI thread (pushAudio).
    void takeAudio(const QAudioBuffer& buffer);

signals:
    void said(quint64 attempt, const QString& text);
    void accepted(quint64 attempt);
    // The attempt or the stream ended; `reason` is empty for an attempt
    // that never began (its encoder did not start: `said` told why).
    void ended(quint64 attempt, const QString& reason, bool isError);

private:
    void sendSourceRequest();
    void onHandshakeReply();
    void acceptStream();
    void onSocketError();
    void onHandshakeTimeout();
    void onCaptureReadyRead();
    void onAudio(const QAudioBuffer& buffer);
    void send(const QByteArray& mp3);
    void end(const QString& reason, bool isError);
    void release();
    qint64 unsentLimitBytes() const;

    quint64 m_attempt = 0;
    bool m_active = false;
    bool m_onAir = false;
    BroadcastSettings m_settings;
    QAudioDevice m_captureDevice;
    std::shared_ptr<const InternalMixFeed> m_feed;
    std::unique_ptr<PulseSource> m_capture;
    bool m_captureWasReady = false;
    QAudioFormat m_captureFormat;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_handshakeReply;
    QTimer* m_handshakeTimer;
    StreamEncoder* m_encoder;
    InternalMixIntake* m_intake;
    SilenceKeepAlive* m_keepAlive;  // internal mix on the air only
};
