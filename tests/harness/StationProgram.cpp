/*
 * Brings the program on the air in a child process and watches it from outside. Settings and
 * passwords are written before start(), since the child takes its ports and secrets from them;
 * after that ask() carries each API request over a connection of its own. A step that fails leaves
 * its reason in m_error. CPU time and memory are read from /proc under the child's process id, so
 * they need the child running.
 */
#include "StationProgram.h"

#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "IcecastServer.h"
#include "PollUntil.h"
#include "RemoteApi.h"
#include "SoundServer.h"
#include "ThreadedStreamListener.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <csignal>

#include <unistd.h>

namespace {

// Used twice in one request, for connecting and then afresh for the answer, so a request can take
// about 40 s at worst.
constexpr int requestTimeoutMs = 20000;

// One GET on 127.0.0.1:`port`, answered and closed by the server; the whole
// answer, or nothing.
QByteArray httpGet(quint16 port, const QByteArray& target)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(requestTimeoutMs))
        return {};
    socket.write("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QElapsedTimer clock;
    clock.start();
    QByteArray answer;
    // No Content-Length is looked at: the server's close marks the end of the answer. At the
    // timeout, what has come so far is returned.
    while (socket.state() == QAbstractSocket::ConnectedState && clock.elapsed() < requestTimeoutMs) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    return answer + socket.readAll();
}

}  // namespace

StationProgram::StationProgram(const QString& executable) : m_executable(executable) {}

StationProgram::~StationProgram()
{
    // The listeners go while their server still runs, so the kill below does not cut their
    // streams.
    m_listeners.clear();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void StationProgram::writeSettings(const OnAir& onAir, quint16 apiPort, quint16 serverPort)
{
    QSettings settings;
    // Keys left from an earlier run would otherwise reach the program beside those set here.
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), false);
    settings.setValue(QStringLiteral("updates/checkOnStartup"), false);
    // Both weather addresses lie on loopback, so requests to them do not leave the machine.
    settings.setValue(QStringLiteral("weather/geocodingServer"), QStringLiteral("https://127.0.0.1:9"));
    settings.setValue(QStringLiteral("weather/forecastServer"), QStringLiteral("https://127.0.0.1:9"));
    settings.setValue(QStringLiteral("api/enabled"), true);
    settings.setValue(QStringLiteral("api/port"), apiPort);
    settings.setValue(QStringLiteral("server/enabled"), true);
    settings.setValue(QStringLiteral("server/port"), serverPort);
    // Leaves room beyond the test's own listeners: 10 listeners give a limit of 20, and 3 give 10.
    settings.setValue(QStringLiteral("server/maxListeners"), std::max(onAir.listeners * 2, 10));
    settings.setValue(QStringLiteral("archive/folder"), onAir.archiveFolder);
    settings.setValue(QStringLiteral("archive/internalMix"), true);
    settings.setValue(QStringLiteral("archive/splitMinutes"), onAir.splitMinutes);
    settings.setValue(QStringLiteral("broadcast/host"), QStringLiteral("127.0.0.1"));
    settings.setValue(QStringLiteral("broadcast/port"), onAir.icecast->port());
    settings.setValue(QStringLiteral("broadcast/mount"), onAir.mount);
    settings.setValue(QStringLiteral("broadcast/internalMix"), true);
}

// onAir.icecast must be set, as it is used unchecked. A failed step leaves a started program
// running until the destructor ends it.
bool StationProgram::startOnAir(const OnAir& onAir, const QStringList& tracks)
{
    m_archiveFolder = onAir.archiveFolder;
    QDir().mkpath(m_archiveFolder);
    const quint16 apiPort = freeLoopbackPort();
    const quint16 serverPort = freeLoopbackPort();
    writeSettings(onAir, apiPort, serverPort);
    if (!CredentialStore::write(RemoteApi::passwordKey, QString::fromLatin1(apiPassword))
        || !CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), onAir.icecast->sourcePassword))
        return fail(QStringLiteral("the credential store took no password"));
    // Has to come before waitForApi() and command(), which send to this port with this password.
    setApi(apiPort, QString::fromLatin1(apiPassword));
    if (!start(tracks))
        return false;
    if (!waitForApi(30000))
        return fail(QStringLiteral("the remote API did not answer"));
    for (const QString& line : {QStringLiteral("play"), QStringLiteral("connect")}) {
        if (command(line) != 200)
            return fail(QStringLiteral("the API refused ") + line);
    }
    // The 200 for "connect" says only that the API took the command; the mount showing up at
    // Icecast proves that the source arrived.
    if (!pollUntil([&] { return !onAir.icecast->mountStatus(onAir.mount).isEmpty(); }, 20000))
        return fail(QStringLiteral("the source never reached Icecast: ") + onAir.icecast->errorLog());
    for (int i = 0; i < onAir.listeners; ++i)
        m_listeners.push_back(std::make_unique<ThreadedStreamListener>(serverPort));
    const auto allHeard = [this] {
        return std::all_of(m_listeners.cbegin(), m_listeners.cend(),
                           [](const auto& listener) { return listener->bodyBytes() > 0; });
    };
    // A hang guard: every listener has audio within 6.5 s on two busy cores.
    if (!pollUntil(allHeard, 90000))
        return fail(QStringLiteral("not every listener of the built-in server got audio"));
    // The archive starts once the air is heard, so that its first file
    // holds air from its start, as every later one does; the caller learns
    // at once that the file is there.
    if (command(QStringLiteral("streamarchive on")) != 200)
        return fail(QStringLiteral("the API refused streamarchive on"));
    if (!pollUntil([this] { return !archiveFiles().isEmpty(); }, 20000, 2))
        return fail(QStringLiteral("the archive wrote no file"));
    return true;
}

void StationProgram::forgetSecrets()
{
    // These are the two keys startOnAir() writes; a secret added there has to be cleared here too.
    CredentialStore::write(RemoteApi::passwordKey, QString());
    CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString());
}

QStringList StationProgram::archiveFiles() const
{
    // Sorted by name, which is oldest first only as long as the file names sort by time. The
    // entries are bare names, hence the folder put before each.
    QStringList files = QDir(m_archiveFolder).entryList({QStringLiteral("*.mp3")}, QDir::Files, QDir::Name);
    for (QString& file : files)
        file = m_archiveFolder + QLatin1Char('/') + file;
    return files;
}

bool StationProgram::fail(const QString& text)
{
    m_error = text;
    return false;
}

bool StationProgram::start(const QStringList& arguments)
{
    const QString display = qEnvironmentVariable("OV_TEST_DISPLAY");
    if (display.isEmpty()) {
        m_error = QStringLiteral("OV_TEST_DISPLAY is not set: run through scripts/test.sh, which starts Xvfb");
        return false;
    }
    // Starts from this process's environment, so the child finds the same folders and with them
    // the settings written here.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("QT_MEDIA_BACKEND"));
    m_process.setProcessEnvironment(environment);
    // The child's output goes straight to the test's own, so no pipe has to be read to keep the
    // child from blocking.
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(m_executable, arguments);
    // Tells only that the process was launched; waitForApi() tells when it can take commands.
    if (!m_process.waitForStarted(10000)) {
        m_error = m_process.errorString();
        return false;
    }
    return true;
}

void StationProgram::setApi(quint16 port, const QString& password)
{
    m_apiPort = port;
    m_apiPassword = password;
}

bool StationProgram::waitForApi(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (ask(QByteArrayLiteral("action=playbackinfo")) != 200) {
        // Checked only between requests, so the wait can run past `timeoutMs` by the length of one
        // request.
        if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(200);
    }
    return true;
}

int StationProgram::command(const QString& line, QString* body)
{
    // Encoding keeps the line in one piece inside the request: "streamarchive on" goes out as
    // "streamarchive%20on", where a bare space would end the target.
    return ask("cmd=" + QUrl::toPercentEncoding(line), body);
}

// The query is sent as it stands, so the caller encodes its values; only the password is encoded
// here.
int StationProgram::ask(const QByteArray& query, QString* body)
{
    const QByteArray answer = httpGet(m_apiPort, "/?pass=" + QUrl::toPercentEncoding(m_apiPassword) + '&' + query);
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    // "HTTP/1.0 200 OK" splits into three parts, and the second gives 200. An empty answer has no
    // second part and gives 0.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    if (body)
        *body = headEnd < 0 ? QString() : QString::fromUtf8(answer.mid(headEnd + 4));
    return statusLine.size() >= 2 ? statusLine.at(1).toInt() : 0;
}

// Fields 14 and 15 of /proc/<pid>/stat, after the command name in
// parentheses: user and system time in clock ticks, children not counted.
double StationProgram::cpuSeconds() const
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid()));
    if (!stat.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray text = stat.readAll();
    // The command name may itself hold spaces or parentheses, so counting starts after the last
    // one. That makes field 3 index 0, and fields 14 and 15 indexes 11 and 12.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0.0;
    // At 100 ticks a second, 250 user and 50 system ticks give 3.0 seconds.
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

double StationProgram::residentMegabytes() const
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
    if (!status.open(QIODevice::ReadOnly))
        return 0.0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The kernel gives kB: "VmRSS: 204800 kB" becomes 204800 / 1024 = 200.0.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).simplified().split(' ').first().toDouble() / 1024.0;
    }
    return 0.0;
}

bool StationProgram::sendSignal(int signalNumber)
{
    // The state is checked first because the process id is 0 when nothing runs, and kill() with 0
    // would signal this test's own process group.
    return m_process.state() == QProcess::Running && ::kill(pid_t(pid()), signalNumber) == 0;
}

bool StationProgram::waitForExit(int timeoutMs)
{
    // waitForFinished() gives false for a process that has already ended, so that case is answered
    // first.
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
}
