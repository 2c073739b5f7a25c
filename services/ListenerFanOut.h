#pragma once

#include "InternalMixFeed.h"

#include <QAudioBuffer>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QObject>

#include <memory>

class InternalMixIntake;
class QTcpSocket;
class SilenceKeepAlive;
class StreamEncoder;

// The listeners of BroadcastServer once they have their answer, on a thread
// of their own (WorkerThread): one encoder for all of them, started at the
// first audio after a listener came and stopped when the last one leaves,
// and every MP3 block written to every listener as it comes, whatever the
// GUI thread is doing. The audio is the internal mix, from the engine's feed
// or handed over by the server (pushAudio); while none comes the listeners
// get silence. A listener whose unsent data passes what it should have
// taken meanwhile is dropped: since the sending never waits for the window,
// that measures the listener alone.
//
// The server hands each admitted socket over (moved to this thread); this
// says when one has gone, by the number the server gave it.
class ListenerFanOut : public QObject
{
    Q_OBJECT

public:
    explicit ListenerFanOut(QObject* parent = nullptr);
    ~ListenerFanOut() override;

    // The bitrate of encoders started from now on, and the feed read while
    // listeners are connected.
    void configure(int kbps, std::shared_ptr<const InternalMixFeed> feed);
    // `socket` now belongs to this thread and to this object.
    void addListener(quint64 id, QTcpSocket* socket);
    // Closes every listener (no news of them) and stops the encoder.
    void dropAll();
    void takeAudio(const QAudioBuffer& buffer);

signals:
    void listenerGone(quint64 id);
    void logMessage(const QString& text);

private:
    void onAudio(const QAudioBuffer& buffer);
    void sendSilence(const QByteArray& pcm);
    bool startEncoder(int sampleRate, int channels);
    void waitBeforeNextEncoder(const QString& what);
    void onMp3(const QByteArray& mp3);
    void onEncoderEnded();
    void removeListener(QTcpSocket* socket);
    void stopEncoder();
    qint64 backlogLimit() const;

    QList<QTcpSocket*> m_listeners;
    QHash<QTcpSocket*, quint64> m_ids;
    std::shared_ptr<const InternalMixFeed> m_feed;
    StreamEncoder* m_encoder;
    InternalMixIntake* m_intake;
    SilenceKeepAlive* m_keepAlive;  // runs while listeners are connected
    int m_bitrate = 128;
    bool m_encoderStarted = false;
    bool m_encoderRunEncoded = false;  // the running encoder has given MP3
    int m_encoderRetryMs;              // the next wait after a failure
    QDeadlineTimer m_encoderRetryAt;   // no encoder is started before it
};
