#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <thread>

// Serves one file over plain HTTP on a loopback port, from a thread of its
// own (so a test may block on a synchronous client). Each request gets the
// whole file, or only its first `cutAfterBytes` bytes before the connection
// drops (a stream that fails mid-play). A live stream has no length and, when
// the client asks for it, Icecast-style in-band titles.
class HttpFileServer
{
public:
    struct Options
    {
        QByteArray contentType = "audio/mpeg";
        qint64 cutAfterBytes = -1;  // < 0: the whole file
        bool live = false;          // no Content-Length, no range requests
        QString icyTitle;           // sent in-band when the client asks (live only)
    };

    ~HttpFileServer();

    bool start(const QString& filePath, const Options& options);
    bool start(const QString& filePath) { return start(filePath, Options{}); }
    void stop();
    QUrl url() const;
    int requestCount() const { return m_requests.load(); }

private:
    QByteArray m_body;
    Options m_options;
    quint16 m_port = 0;
    std::atomic_bool m_quit{false};
    std::atomic_int m_requests{0};
    std::thread m_thread;
};
