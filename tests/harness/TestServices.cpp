#include "TestServices.h"

#include "PrivateSecretService.h"
#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace TestServices {

namespace {

// Set once the services run: the processes that inherit the environment
// use them instead of starting their own.
constexpr char startedVariable[] = "OV_TEST_SERVICES_STARTED";
// A hang guard: each service starts within a few seconds on two busy
// cores, a whole suite starting its own beside it included.
constexpr int startTimeoutMs = 120000;

struct Running
{
    std::vector<QProcess*> processes;
    PrivateSecretService* keyring = nullptr;
    QProcess* soundServer = nullptr;
    int micKeepAlive = -1;
};

// Never destroyed: the test's main ends without exit handlers.
Running& running()
{
    static auto* services = new Running;
    return *services;
}

QProcess* startProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                       const QString& logFile)
{
    auto* process = new QProcess;
    process->setProcessEnvironment(environment);
    if (!logFile.isEmpty()) {
        process->setStandardOutputFile(logFile);
        process->setStandardErrorFile(logFile, QIODevice::Append);
    }
    process->start(program, arguments);
    running().processes.push_back(process);
    return process;
}

QString logOf(const QString& path)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return QStringLiteral("(no log)");
    return QString::fromLocal8Bit(log.readAll().right(4000));
}

bool socketAccepts(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// The sound server: its modules come from a script, the socket last, so a
// socket that accepts means every device is there.
struct SoundStart
{
    QProcess* process = nullptr;
    QString folder;
    QString socket;
    QString fifo;
    QString log;
};

SoundStart startSoundServer()
{
    SoundStart sound;
    sound.folder = TestEnvironment::root() + QStringLiteral("/sound");
    QDir().mkpath(sound.folder + QStringLiteral("/home"));
    QFile::setPermissions(sound.folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    sound.socket = sound.folder + QStringLiteral("/pulse.sock");
    sound.fifo = sound.folder + QStringLiteral("/ov_mic.fifo");
    QFile script(sound.folder + QStringLiteral("/server.pa"));
    if (!script.open(QIODevice::WriteOnly))
        return sound;
    script.write(QStringLiteral("load-module module-null-sink sink_name=ov_null\n"
                                "load-module module-pipe-source source_name=ov_mic file=%1 format=s16le rate=44100 "
                                "channels=1\n"
                                "set-default-sink ov_null\n"
                                "set-default-source ov_mic\n"
                                "load-module module-native-protocol-unix auth-anonymous=1 socket=%2\n")
                     .arg(sound.fifo, sound.socket)
                     .toUtf8());
    script.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), sound.folder + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), sound.folder);
    environment.remove(QStringLiteral("PULSE_SERVER"));
    // Off every session bus: a server there claims the bus's one PulseAudio
    // name and ends when another already has it.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + sound.folder + QStringLiteral("/no-bus"));
    // OV_TEST_SOUND_LOG names a file for the server's debug log (underruns,
    // rewinds, latency changes), kept after the test.
    const QString debugLog = qEnvironmentVariable("OV_TEST_SOUND_LOG");
    sound.log = debugLog.isEmpty() ? sound.folder + QStringLiteral("/pulse.log") : debugLog;
    const QString logLevel = debugLog.isEmpty() ? QStringLiteral("2") : QStringLiteral("4");
    const QStringList arguments{QStringLiteral("--daemonize=no"),
                                QStringLiteral("--exit-idle-time=-1"),
                                QStringLiteral("--system=false"),
                                QStringLiteral("--use-pid-file=no"),
                                QStringLiteral("-n"),
                                QStringLiteral("--file=") + script.fileName(),
                                QStringLiteral("--log-target=file:") + sound.log,
                                QStringLiteral("--log-level=") + logLevel,
                                QStringLiteral("--log-time=1")};
    sound.process = startProcess(QStringLiteral("pulseaudio"), arguments, environment,
                                 sound.folder + QStringLiteral("/pulse.out"));
    return sound;
}

// The server's own real-time threads (a null output's) keep time; its main
// thread, which tells each client when to send more, and the FIFO input's
// thread run at ordinary priority. A machine busy with ordinary work then
// holds them up for a tenth of a second or more, and every output stream
// runs dry: a card's driver would not wait. They are raised to real time
// too where the system allows it, below the programs' own audio threads.
void raiseOrdinaryThreads(qint64 pid)
{
    const QByteArray tasks = QByteArray("/proc/") + QByteArray::number(pid) + "/task";
    DIR* folder = ::opendir(tasks.constData());
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        const pid_t tid = pid_t(std::atoi(entry->d_name));
        if (tid <= 0 || ::sched_getscheduler(tid) != SCHED_OTHER)
            continue;
        sched_param param{};
        param.sched_priority = 3;
        ::sched_setscheduler(tid, SCHED_RR, &param);
    }
    ::closedir(folder);
}

bool finishSoundServer(const SoundStart& sound, QString* error)
{
    if (!sound.process || !sound.process->waitForStarted(startTimeoutMs)) {
        *error = QStringLiteral("the sound server (pulseaudio) could not be started");
        return false;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    const QByteArray socket = QFile::encodeName(sound.socket);
    while (!socketAccepts(socket)) {
        if (sound.process->state() != QProcess::Running || deadline.hasExpired()) {
            *error = QStringLiteral("the sound server did not start: ") + logOf(sound.log)
                     + logOf(sound.folder + "/pulse.out");
            return false;
        }
        QThread::msleep(5);
    }
    running().soundServer = sound.process;
    raiseOrdinaryThreads(sound.process->processId());
    qputenv("PULSE_SERVER", "unix:" + socket);
    qputenv("OV_TEST_MIC_FIFO", QFile::encodeName(sound.fifo));
    // The FIFO's write side stays open as long as the server runs, so the
    // capture device never sees an end of file between two writers.
    running().micKeepAlive = ::open(QFile::encodeName(sound.fifo).constData(), O_RDWR | O_CLOEXEC);
    return true;
}

// The X server picks a free display number itself and writes it out once it
// listens. Without -noreset it resets whenever its last client leaves and
// refuses the next one that connects meanwhile.
QProcess* startDisplay()
{
    auto* process = new QProcess;
    process->setStandardErrorFile(TestEnvironment::root() + QStringLiteral("/xvfb.log"));
    process->start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                            QStringLiteral("-noreset"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("1600x1000x24")});
    running().processes.push_back(process);
    return process;
}

bool finishDisplay(QProcess* process, QString* error)
{
    QByteArray number;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!number.contains('\n') && !deadline.hasExpired() && process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(50);
        number += process->readAllStandardOutput();
    }
    number = number.trimmed();
    if (number.isEmpty()) {
        *error = QStringLiteral("no X server (Xvfb) could be started: ")
                 + logOf(TestEnvironment::root() + QStringLiteral("/xvfb.log"));
        return false;
    }
    qputenv("OV_TEST_DISPLAY", ":" + number);
    return true;
}

bool startKeyring(QString* error)
{
    auto* keyring = new PrivateSecretService;
    running().keyring = keyring;
    if (!keyring->start(startTimeoutMs)) {
        *error = QStringLiteral("no Secret Service could be started (dbus-daemon, gnome-keyring-daemon)");
        return false;
    }
    const QString address = keyring->environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    return true;
}

}  // namespace

qint64 soundServerPid()
{
    const QProcess* server = running().soundServer;
    return server && server->state() == QProcess::Running ? server->processId() : -1;
}

QStringList known()
{
    return {QStringLiteral("sound"), QStringLiteral("mic"), QStringLiteral("keyring"), QStringLiteral("display")};
}

bool start(const QString& names, QString* error)
{
    QStringList wanted = names.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (QString& name : wanted)
        name = name.trimmed();
    if (wanted.isEmpty() || qEnvironmentVariableIsSet(startedVariable))
        return true;
    for (const QString& name : wanted) {
        if (!known().contains(name)) {
            *error = QStringLiteral("unknown test service \"%1\" (known: %2)").arg(name, known().join(", "));
            return false;
        }
    }
    // The slow ones start side by side: the sound and X servers come up
    // while the keyring is being unlocked.
    const bool sound = wanted.contains(QStringLiteral("sound")) || wanted.contains(QStringLiteral("mic"));
    const SoundStart soundStart = sound ? startSoundServer() : SoundStart();
    QProcess* display = wanted.contains(QStringLiteral("display")) ? startDisplay() : nullptr;
    bool ok = true;
    if (wanted.contains(QStringLiteral("keyring")))
        ok = startKeyring(error);
    if (ok && sound)
        ok = finishSoundServer(soundStart, error);
    if (ok && display)
        ok = finishDisplay(display, error);
    if (!ok) {
        stop();
        return false;
    }
    qputenv(startedVariable, wanted.join(QLatin1Char(',')).toUtf8());
    return true;
}

void stop()
{
    Running& services = running();
    if (services.micKeepAlive >= 0)
        ::close(std::exchange(services.micKeepAlive, -1));
    for (QProcess* process : services.processes) {
        if (process->processId() > 0) {
            ::kill(pid_t(process->processId()), SIGCONT);  // one a test held up
            ::kill(pid_t(process->processId()), SIGTERM);
        }
    }
    for (QProcess* process : services.processes) {
        process->waitForFinished(2000);
        delete process;  // kills what did not end
    }
    services.processes.clear();
    services.soundServer = nullptr;
    delete std::exchange(services.keyring, nullptr);
}

}  // namespace TestServices
