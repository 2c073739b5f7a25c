#pragma once

#include "AcceptPause.h"
#include "PlaybackInfo.h"
#include "RemoteRequest.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class QIODevice;
class QTcpServer;
class QTcpSocket;

// Lets another program or a browser control the station over HTTP or HTTPS:
// one GET request per connection whose query carries the password, an
// optional user name, and either a command line of the command language
// (handed to the main window's executor through commandRequested) or the
// action "playbackinfo" (answered with an XML snapshot that the main window
// fills through playbackInfoRequested). Every answer is one complete
// HTTP/1.1 response, after which the connection closes.
//
// The rule a reader must know: both signals must be connected directly (the
// default, since everything lives in the GUI thread). The API answers "OK"
// only once commandRequested has returned, and writes the snapshot right
// after playbackInfoRequested has returned. Commands that reach beyond the
// station ("run", "reboot", "poweroff") are refused unless the operator has
// allowed them ("api/allowSystemCommands"), and so is every command that
// holds a NUL character (NulInPath: many commands take a path). Like the built-in server, the API
// takes no connection while only playout's reserve of file descriptors is
// free: new ones wait in the system's queue.
class RemoteApi : public QObject
{
    Q_OBJECT

public:
    // A request head (up to its blank line) must arrive within this size
    // and time; a connection that says nothing is closed at the time limit.
    static constexpr int requestHeadLimit = 8192;
    static constexpr int requestTimeoutMs = 5000;
    // How many connections may be waiting for their request (an HTTPS one
    // from its handshake on) at once. When more arrive, the oldest waiting one
    // makes room, but only once it has had pendingGraceMs to speak, so a burst
    // never pushes out a client whose request is already on its way.
    static constexpr int maxPendingRequests = 128;
    static constexpr int pendingGraceMs = 500;
    // How many connections the system may hold for us before we accept them
    // (as it does while every waiting one is in its grace time). Qt's default
    // of 50 is far below the cap: the system drops the rest of a burst, and
    // with SYN cookies such a client even believes it is connected while we
    // never see it, so it is neither served nor makes anyone room.
    static constexpr int listenBacklog = 1024;
    // How many connections the toolkit accepts before the API looks at them
    // (each a descriptor).
    static constexpr int acceptBatch = 8;
    // An answered connection whose peer does not take the answer is cut off.
    static constexpr int answerTimeoutMs = 5000;
    // A PEM certificate chain or key takes a few KiB; a larger file is no
    // certificate and is not read.
    static constexpr qint64 maxTlsFileBytes = 1024 * 1024;

    // The key under which the password is kept (in the credential store).
    static const QString passwordKey;

    explicit RemoteApi(QObject* parent = nullptr);
    ~RemoteApi() override;

    // start() when "api/enabled" is set, else stop().
    void applySettings();
    // Stops a running server, then listens as the settings say; true when
    // listening. Every outcome is logged.
    bool start();
    // Closes the server and every connection; logs "Remote API: stopped"
    // when a server existed.
    void stop();

    bool isListening() const;
    // The port actually listened on (a configured port 0 picks a free one),
    // 0 while stopped.
    quint16 port() const;

    static bool settingEnabled();
    static quint16 settingPort();
    static bool settingLocalhostOnly();
    static bool settingHttps();
    static bool settingAllowSystemCommands();

    // The XML document of a status answer.
    static QString playbackInfoXml(const PlaybackInfo& info);

signals:
    void commandRequested(const QString& command);
    void playbackInfoRequested(PlaybackInfo* info);
    void logMessage(const QString& text);

private:
    enum Verdict
    {
        Accepted = 0,
        BadCredentials = 1,
        UnknownCommand = 2,
        UnusableRequest = 3,
        SystemCommandRefused = 4,
        NulInCommand = 5
    };

    struct PendingRequest
    {
        QByteArray head;
        QElapsedTimer age;
    };

    QTcpServer* createServer();
    bool readTlsFile(const QString& what, const QString& path, QByteArray* bytes);
    void onNewConnection();
    bool makeRoomForConnection();
    void watchConnection(QTcpSocket* socket);
    void onReadyRead(QTcpSocket* socket);
    void forgetPending(QTcpSocket* socket);
    void closeUnanswered(QTcpSocket* socket);
    void handleRequest(QTcpSocket* socket, const QByteArray& head);
    void answer(QTcpSocket* socket, int code, const QString& reason, const QString& contentType,
                const QByteArray& body);

    static RemoteRequest parseRequestLine(const QByteArray& line);
    static int checkRequest(const RemoteRequest& request, const QString& password, const QString& username,
                            bool allowSystemCommands, QString* command, QString* action);
    static void writeResponse(QIODevice* socket, int code, const QString& reason, const QString& contentType,
                              const QByteArray& body);

    QTcpServer* m_server = nullptr;
    bool m_https = false;
    QHash<QTcpSocket*, PendingRequest> m_pending;
    QList<QTcpSocket*> m_pendingOrder;  // oldest first
    QTimer m_acceptRetry;  // takes queued connections once room is made
    AcceptPause m_acceptPause;  // accepts again once descriptors are free
};
