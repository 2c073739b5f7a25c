#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class IcecastServer;
class ThreadedStreamListener;

// The playout program as a process of its own on the test X server (the one
// OV_TEST_DISPLAY names), for the tests and benches that judge the whole
// program: it starts with the settings this process wrote (the test
// environment's folders are its folders too), is driven through its remote
// API with plain HTTP requests from the caller's thread, and is ended by a
// signal as a service manager ends it. A program still running when this
// goes is killed.
class StationProgram
{
public:
    // A station with every output for the stream audience on.
    struct OnAir
    {
        IcecastServer* icecast = nullptr;  // started; the source goes to its mount
        QString mount = QStringLiteral("/station");
        QString archiveFolder;
        int splitMinutes = 0;
        int listeners = 10;  // of the built-in server, each on a thread of its own
    };

    static constexpr const char* apiPassword = "station pass";

    explicit StationProgram(const QString& executable);
    ~StationProgram();
    StationProgram(const StationProgram&) = delete;
    StationProgram& operator=(const StationProgram&) = delete;

    // Writes the settings and secrets of `onAir` (the null output, the
    // remote API, the built-in server, the archive of the internal mix and
    // the Icecast source of it), starts the program playing `tracks`, then
    // switches the source on and connects the listeners, and once every
    // listener has had audio switches the archive on. True as soon as the
    // archive has a file (the source is on Icecast by then); else
    // errorText() says what did not come.
    bool startOnAir(const OnAir& onAir, const QStringList& tracks);
    // Takes back the secrets of startOnAir from the credential store.
    static void forgetSecrets();
    const std::vector<std::unique_ptr<ThreadedStreamListener>>& listeners() const { return m_listeners; }
    // The archive's files, oldest first, with their paths.
    QStringList archiveFiles() const;

    // Starts the program with `arguments` (files for its playlist); false
    // (and errorText() says why) when it did not start.
    bool start(const QStringList& arguments = {});
    QString errorText() const { return m_error; }
    qint64 pid() const { return m_process.processId(); }

    // The remote API the program was configured with (startOnAir sets it).
    void setApi(quint16 port, const QString& password);
    // Waits until the API answers a status read (at most `timeoutMs`).
    bool waitForApi(int timeoutMs);
    // Sends a command line ("play", "connect") to the API; returns the
    // answer's HTTP status, 0 when none came, and its body in `body`.
    int command(const QString& line, QString* body = nullptr);

    // User and system CPU seconds of the program's own threads so far (its
    // ffmpeg children are not counted), and its resident memory in MB.
    double cpuSeconds() const;
    double residentMegabytes() const;

    // Sends the signal; false when the program is not running.
    bool sendSignal(int signalNumber);
    // Waits until the program has ended, at most `timeoutMs`.
    bool waitForExit(int timeoutMs);
    int exitCode() const { return m_process.exitCode(); }
    bool exitedNormally() const { return m_process.exitStatus() == QProcess::NormalExit; }

private:
    static void writeSettings(const OnAir& onAir, quint16 apiPort, quint16 serverPort);
    // One request with this query after the password; as command().
    int ask(const QByteArray& query, QString* body = nullptr);
    bool fail(const QString& text);

    QString m_executable;
    QProcess m_process;
    QString m_error;
    quint16 m_apiPort = 0;
    QString m_apiPassword;
    QString m_archiveFolder;
    std::vector<std::unique_ptr<ThreadedStreamListener>> m_listeners;
};
