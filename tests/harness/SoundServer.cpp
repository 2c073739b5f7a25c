#include "SoundServer.h"

#include "TestServices.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace SoundServer {

namespace {
// Hang guards: `pactl info` answers within a second on two busy cores, and
// a server of a test's own answers it within a few seconds of its start.
constexpr int pactlInfoLimitMs = 60000;
constexpr int serverStartLimitMs = 120000;
const QString sinkName = QStringLiteral("ov_null");
const QString sourceName = QStringLiteral("ov_mic");
const char withoutServerVariable[] = "OV_TEST_WITHOUT_SOUND_SERVER";
const char inputOnlyServerVariable[] = "OV_TEST_INPUT_ONLY_SOUND_SERVER";

// Runs `testFunction` of this test program in a child with these variables
// added to the environment; true when the child passed.
bool rerunWith(const QString& testFunction, const QList<QPair<QString, QString>>& variables, QByteArray* output)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : variables)
        environment.insert(name, value);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {testFunction});
    const bool finished = child.waitForFinished(60000);
    if (output)
        *output = child.readAll();
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

bool answers(const QString& server)
{
    QProcess pactl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), server);
    pactl.setProcessEnvironment(environment);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(pactlInfoLimitMs) && pactl.exitStatus() == QProcess::NormalExit
           && pactl.exitCode() == 0;
}

// The environment of a sound server of a test's own, its files in
// `folder`: off every session bus, as a server there claims the bus's one
// PulseAudio name and ends when another (the tests' own server, or a
// private one of a test running alongside) already has it; it logs to its
// output, which a test shows when the server does not start.
QProcessEnvironment privateServerEnvironment(const QString& folder)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + folder + QStringLiteral("/no-bus"));
    return environment;
}

}  // namespace

bool isAvailable()
{
    // A server that is not there is told at once (the connection is
    // refused); the wait is a hang guard, so that a busy machine that is
    // slow to run pactl is never taken for a missing server.
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(pactlInfoLimitMs) && pactl.exitCode() == 0;
}

namespace {

// How many holds are on now, of the test's server or a private one.
std::atomic_int holdsOn{0};

// Stops the server `pid` now and lets a thread of its own go on with it
// after `ms`.
bool stopFor(qint64 pid, int ms)
{
    ++holdsOn;
    if (pid <= 0 || ::kill(pid_t(pid), SIGSTOP) != 0) {
        --holdsOn;
        return false;
    }
    std::thread([pid, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(pid_t(pid), SIGCONT);
        --holdsOn;
    }).detach();
    return true;
}

}  // namespace

bool holdFor(int ms)
{
    return stopFor(TestServices::soundServerPid(), ms);
}

bool isHeld()
{
    return holdsOn.load() > 0;
}

QAudioDevice nullOutput()
{
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        if (device.id() == sinkName.toUtf8() || device.description() == QLatin1String("Null Output"))
            return device;
    }
    return {};
}

QAudioDevice fifoInput()
{
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (device.id() == sourceName.toUtf8())
            return device;
    }
    return {};
}

QString micFifoPath()
{
    return qEnvironmentVariable("OV_TEST_MIC_FIFO");
}

bool writeToMic(const QByteArray& pcm)
{
    const QByteArray path = QFile::encodeName(micFifoPath());
    if (path.isEmpty())
        return false;
    // The source reads the FIFO continuously; opening for writing succeeds
    // once the sound server holds its reading end.
    const int fd = ::open(path.constData(), O_WRONLY);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < pcm.size()) {
        const ssize_t n = ::write(fd, pcm.constData() + written, size_t(pcm.size() - written));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
    return written == pcm.size();
}

MicSpeaker::~MicSpeaker()
{
    stop();
}

void MicSpeaker::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    m_stop = false;
}

bool MicSpeaker::speak(const QByteArray& pcm)
{
    stop();
    const QByteArray path = QFile::encodeName(micFifoPath());
    if (path.isEmpty())
        return false;
    m_finished = false;
    m_failed = false;
    m_thread = std::thread([this, path, pcm] {
        sched_param param{};
        param.sched_priority = 2;  // as the monitor's recorder: it only stands in for a person
        sched_setscheduler(0, SCHED_RR, &param);
        const int fd = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            m_failed = true;
            m_finished = true;
            return;
        }
        constexpr qsizetype pieceBytes = 44100 / 50 * 2;  // 20 ms
        constexpr std::chrono::milliseconds pieceTime(20);
        auto due = std::chrono::steady_clock::now();
        for (qsizetype at = 0; at < pcm.size() && !m_stop && !m_failed; at += pieceBytes) {
            std::this_thread::sleep_until(due);
            const qsizetype end = std::min(at + pieceBytes, pcm.size());
            for (qsizetype written = at; written < end;) {
                const ssize_t n = ::write(fd, pcm.constData() + written, size_t(end - written));
                if (n <= 0) {
                    m_failed = true;
                    break;
                }
                written += n;
            }
            due += pieceTime;
        }
        ::close(fd);
        m_finished = true;
    });
    return true;
}

bool MicSpeaker::waitUntilSpoken(int timeoutMs)
{
    const bool finished = QTest::qWaitFor([this] { return m_finished.load(); }, timeoutMs);
    if (!finished)
        stop();
    return finished && !m_failed;
}

bool speakIntoMic(const QByteArray& pcm)
{
    MicSpeaker speaker;
    return speaker.speak(pcm) && speaker.waitUntilSpoken(int(pcm.size() / 2 * 1000 / 44100) + 30000);
}

bool rerunWithoutSoundServer(const QString& testFunction, QByteArray* output)
{
    return rerunWith(testFunction,
                     {{QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/ondiravox-pulse")},
                      {QString::fromLatin1(withoutServerVariable), QStringLiteral("1")}},
                     output);
}

bool rerunWithInputOnlySoundServer(const QString& testFunction, QByteArray* output)
{
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir(folder.path()).mkpath(QStringLiteral("home")))
        return false;
    const QString socket = folder.filePath(QStringLiteral("pulse.sock"));
    const QString server = QStringLiteral("unix:") + socket;
    QProcess pulse;
    pulse.setProcessEnvironment(privateServerEnvironment(folder.path()));
    pulse.setProcessChannelMode(QProcess::MergedChannels);
    pulse.start(QStringLiteral("pulseaudio"),
                {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                 QStringLiteral("--system=false"), QStringLiteral("--log-target=stderr"), QStringLiteral("-n"),
                 QStringLiteral("--load=module-null-source source_name=ov_lone_input"),
                 QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + socket});
    if (!pulse.waitForStarted(serverStartLimitMs))
        return false;
    bool ready = false;
    const QDeadlineTimer startLimit(serverStartLimitMs);
    while (!ready && !startLimit.hasExpired() && pulse.state() == QProcess::Running) {
        ready = answers(server);
        if (!ready)
            QThread::msleep(100);
    }
    const bool passed = ready
        && rerunWith(testFunction,
                     {{QStringLiteral("PULSE_SERVER"), server},
                      {QString::fromLatin1(inputOnlyServerVariable), QStringLiteral("1")}},
                     output);
    if (!ready && output)
        *output = QByteArray("the input-only sound server did not start (")
            + (pulse.state() == QProcess::Running ? "it did not answer" : "it ended") + "): " + pulse.readAll();
    pulse.terminate();
    if (!pulse.waitForFinished(5000)) {
        pulse.kill();
        pulse.waitForFinished(2000);
    }
    return passed;
}

bool isWithInputOnlySoundServer()
{
    return qEnvironmentVariableIsSet(inputOnlyServerVariable);
}

PrivateServer::PrivateServer(const QStringList& modules) : m_modules(modules)
{
    m_folder = QDir::temp().filePath(
        QStringLiteral("ov-pulse-%1-%2").arg(QCoreApplication::applicationPid()).arg(quintptr(this), 0, 16));
    QDir().mkpath(m_folder + QStringLiteral("/home"));
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_folder + QStringLiteral("/pulse.log"), QIODevice::Append);
}

PrivateServer::~PrivateServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            kill();
    }
    QDir(m_folder).removeRecursively();
}

QString PrivateServer::address() const
{
    return QStringLiteral("unix:") + m_folder + QStringLiteral("/pulse.sock");
}

void PrivateServer::makeCurrent() const
{
    qputenv("PULSE_SERVER", address().toUtf8());
}

bool PrivateServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

bool PrivateServer::start()
{
    if (isRunning())
        return true;
    m_process.setProcessEnvironment(privateServerEnvironment(m_folder));
    // A killed server leaves its socket behind; the new one makes it afresh.
    QFile::remove(m_folder + QStringLiteral("/pulse.sock"));
    QStringList arguments{QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--system=false"), QStringLiteral("-n"),
                          QStringLiteral("--load=module-null-sink sink_name=ov_null")};
    for (const QString& module : m_modules)
        arguments << QStringLiteral("--load=") + module;
    // The socket last: a client that reaches the server finds every device.
    arguments << QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_folder
                     + QStringLiteral("/pulse.sock");
    m_process.start(QStringLiteral("pulseaudio"), arguments);
    if (!m_process.waitForStarted(serverStartLimitMs))
        return false;
    const QDeadlineTimer startLimit(serverStartLimitMs);
    while (!startLimit.hasExpired() && isRunning()) {
        if (answers(address()))
            return true;
        QThread::msleep(50);
    }
    return false;
}

void PrivateServer::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

bool PrivateServer::holdFor(int ms)
{
    return isRunning() && stopFor(m_process.processId(), ms);
}

Hold::Hold(int guardMs)
{
    hold(TestServices::soundServerPid(), guardMs);
}

Hold::Hold(const PrivateServer& server, int guardMs)
{
    if (server.isRunning())
        hold(server.processId(), guardMs);
}

void Hold::hold(qint64 pid, int guardMs)
{
    if (pid <= 0)
        return;
    ++holdsOn;
    if (::kill(pid_t(pid), SIGSTOP) != 0) {
        --holdsOn;
        return;
    }
    m_on = true;
    m_letGo = std::thread([this, pid, guardMs] {
        {
            std::unique_lock lock(m_mutex);
            m_released.wait_for(lock, std::chrono::milliseconds(guardMs), [this] { return m_releasing; });
        }
        ::kill(pid_t(pid), SIGCONT);
        m_on = false;
        --holdsOn;
    });
}

void Hold::release()
{
    {
        const std::lock_guard lock(m_mutex);
        m_releasing = true;
    }
    m_released.notify_all();
    if (m_letGo.joinable())
        m_letGo.join();
}

bool isWithoutSoundServer()
{
    return qEnvironmentVariableIsSet(withoutServerVariable);
}

bool MonitorRecorder::start()
{
    return m_monitor.start();
}

QByteArray MonitorRecorder::stop()
{
    m_monitor.stop();
    // A recording that lost audio tells wrong lengths and gaps where there
    // were none: said here, so a test that fails on it is seen for what it is.
    if (const qint64 lost = m_monitor.lostMs(); std::abs(lost) > 20)
        qWarning("The monitor recording lost %lld ms of audio: what it measures cannot be trusted", lost);
    return m_monitor.pcm();
}

int windowsWithPeak(const QByteArray& stereo, double low, double high)
{
    const auto* samples = reinterpret_cast<const qint16*>(stereo.constData());
    const qsizetype frames = stereo.size() / 4;
    const qsizetype window = 441;
    int count = 0;
    for (qsizetype start = 0; start + window <= frames; start += window) {
        int peak = 0;
        for (qsizetype i = start * 2; i < (start + window) * 2; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        count += peak >= low * 32768 && peak <= high * 32768;
    }
    return count;
}

LoadedModule::LoadedModule(const QStringList& arguments)
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), QStringList{QStringLiteral("load-module")} + arguments);
    if (pactl.waitForFinished(10000) && pactl.exitCode() == 0)
        m_index = QString::fromUtf8(pactl.readAllStandardOutput()).trimmed();
}

void LoadedModule::unload()
{
    if (m_index.isEmpty())
        return;
    QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("unload-module"), m_index});
    m_index.clear();
}

}  // namespace SoundServer
