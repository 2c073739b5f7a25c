#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <atomic>
#include <future>
#include <thread>

// An endless MP3 stream over HTTP on a loopback port, the way an Icecast
// mount sends one: a burst of audio at once, then the file's bytes at their
// own bit rate, over and over, with Icecast in-band titles for clients that
// ask (or, with hangUpAfterMs, a stream that ends: the server closes each
// connection after a while). It runs on a thread of its own. stop() drops every listener at once
// (the server died); start() again listens on the same port, so a client
// that retries the same address finds the stream back. setSending(false)
// keeps every listener connected but sends nothing more (a source that
// stalled), until setSending(true). A test that must know when the server
// answers, or how much it sends, whatever the machine's pace, holds it:
// holdsAnswer waits for letAnswer(), and sendsOnlyMs ends what each listener
// gets at a set amount of audio.
class LiveStreamServer
{
public:
    struct Options
    {
        int bytesPerSecond = 16000;  // the file's bit rate (128 kbit/s)
        int burstMs = 1500;          // audio sent at once to a new listener
        QString icyTitle;            // sent in-band when the listener asks
        bool latin1Texts = false;    // the in-band title and the header values go out in Latin-1, as older servers send them
        QList<QPair<QByteArray, QString>> headers;  // more header lines of the answer ("icy-name", "Café Radio")
        int answerAfterMs = 0;       // a slow server: the answer waits this long after the connection
        int hangUpAfterMs = 0;       // a source that ends: each listener is let go this long after its answer and its burst, once what was sent is out (0: never)
        bool holdsAnswer = false;    // the answer waits for letAnswer() (and answerAfterMs), however long that takes
        int sendsOnlyMs = 0;         // a source that stalls: each listener gets this much audio, burst included, then none, and stays connected (0: no end)
    };

    ~LiveStreamServer();

    // Serves the MP3 file (a leading ID3 tag is left out, so the loop is
    // plain MP3 frames). The first start picks a free port.
    bool start(const QString& mp3Path, const Options& options);
    bool start(const QString& mp3Path) { return start(mp3Path, Options{}); }
    void stop();
    bool isRunning() const { return m_thread.joinable(); }
    void setSending(bool sending) { m_sending = sending; }
    // With holdsAnswer: listeners connected or still to come are answered
    // from now on.
    void letAnswer() { m_answerLetGo = true; }

    // The stream's address; `userInfo` ("user:password") is put in front of
    // the host, and the server ignores it.
    QUrl url(const QString& userInfo = {}) const;
    QString address(const QString& userInfo = {}) const;
    quint16 port() const { return m_port; }
    int connectionCount() const { return m_connections.load(); }
    // The audio sent so far to all listeners, in bytes (metadata blocks and
    // answers left out).
    qint64 audioBytesSent() const { return m_audioBytesSent.load(); }
    // The first `bytes` of audio a listener is sent (the file's MP3 frames,
    // over and over).
    QByteArray audioPrefix(qint64 bytes) const;
    // Listeners connected now (those that hung up are noticed within a few
    // milliseconds).
    int openConnections() const { return m_open.load(); }

private:
    void serve(quint16 wantedPort, std::promise<quint16>* listening);

    QByteArray m_audio;
    Options m_options;
    quint16 m_port = 0;
    std::atomic_bool m_quit{false};
    std::atomic_int m_connections{0};
    std::atomic_int m_open{0};
    std::atomic<qint64> m_audioBytesSent{0};
    std::atomic_bool m_sending{true};
    std::atomic_bool m_answerLetGo{true};
    std::thread m_thread;
};

// A stream server on a loopback port that takes the connection and never answers.
class MuteStreamServer
{
public:
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1/live").arg(m_server.serverPort()); }
    QUrl url() const { return QUrl(address()); }
    // The connections taken so far, one at a time (nullptr when none is left).
    QTcpSocket* nextPendingConnection() { return m_server.nextPendingConnection(); }

private:
    QTcpServer m_server;
};
