#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

class QTcpServer;
class QTcpSocket;
struct TestCertificate;

// A small web server on loopback that stands in for the outside services
// (weather, geocoding, updates): it answers GET requests by path with
// programmed answers and remembers every request. Runs on the test's own
// event loop, over HTTPS with a test certificate or over plain HTTP.
class HttpsFixtureServer : public QObject
{
    Q_OBJECT

public:
    struct Answer
    {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray location;  // a Location header when not empty
        bool held = false;    // kept back until release()
    };

    struct Request
    {
        QString path;
        QUrlQuery query;
        QByteArray rawQuery;  // as it came, still encoded
        QHash<QByteArray, QByteArray> headers;  // names lower-cased
    };

    ~HttpsFixtureServer() override;

    bool startHttps(const TestCertificate& certificate);
    bool startHttp();

    // https://127.0.0.1:port (or http://) without a path.
    QUrl baseUrl() const;

    void setAnswer(const QString& path, const Answer& answer);
    void setJson(const QString& path, const QByteArray& json) { setAnswer(path, Answer{200, json}); }

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsFor(const QString& path) const;
    void clearRequests() { m_requests.clear(); }

    // Answers the requests held so far, oldest first, with what is
    // programmed for their paths now.
    void release();

private:
    bool listen();
    void onConnection();
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const QString& path);

    QTcpServer* m_server = nullptr;
    bool m_https = false;
    QMap<QString, Answer> m_answers;
    QHash<QTcpSocket*, QByteArray> m_heads;
    QList<Request> m_requests;
    QList<QPair<QPointer<QTcpSocket>, QString>> m_held;
};
