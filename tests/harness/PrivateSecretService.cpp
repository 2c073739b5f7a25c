/*
 * Runs a private D-Bus daemon and a keyring daemon as child processes in a temporary folder.
 * start() brings up the bus first and reads its address, because the keyring and every dbus-send
 * call need it; it then asks over the bus until the keyring answers. pause() and resume() act on
 * the keyring by signal, and the destructor ends both processes.
 */
#include "PrivateSecretService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <csignal>

namespace {

// A session bus that only routes: anyone may own any name, and no service
// is started on demand.
const char* busConfiguration = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateSecretService::~PrivateSecretService()
{
    // The keyring goes first, while the bus it is connected to still runs.
    end(m_keyring);
    end(m_bus);
}

// The timeout applies to each wait in turn, so a slow start can take several times as long in
// total.
bool PrivateSecretService::start(int timeoutMs)
{
    if (!m_folder.isValid()) {
        qWarning("PrivateSecretService: no folder");
        return false;
    }
    if (!startBus(timeoutMs)) {
        qWarning("PrivateSecretService: the bus did not start: %s", m_bus.readAllStandardError().constData());
        return false;
    }
    if (!startKeyring(timeoutMs)) {
        QFile log(m_folder.filePath(QStringLiteral("keyring.log")));
        log.open(QIODevice::ReadOnly);
        qWarning("PrivateSecretService: the keyring did not start: %s", log.readAll().constData());
        return false;
    }
    return true;
}

bool PrivateSecretService::startBus(int timeoutMs)
{
    const QString configPath = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfiguration) < 0)
        return false;
    // Closing flushes the text to disk before the daemon reads it.
    config.close();
    // Without forking, the daemon stays the child that m_bus watches and can end. It prints its
    // address on descriptor 1, its standard output.
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath,
                                                QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(timeoutMs))
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QByteArray output;
    // The address is complete only at the line break and may come in parts. The loop also ends
    // when the daemon dies, so a bad start need not use up the timeout.
    while (!output.contains('\n') && !deadline.hasExpired() && m_bus.state() == QProcess::Running) {
        m_bus.waitForReadyRead(100);
        output += m_bus.readAllStandardOutput();
    }
    m_address = QString::fromUtf8(output.left(output.indexOf('\n')).trimmed());
    return !m_address.isEmpty();
}

bool PrivateSecretService::startKeyring(int timeoutMs)
{
    const QString home = m_folder.filePath(QStringLiteral("home"));
    const QString runtime = m_folder.filePath(QStringLiteral("run"));
    QDir().mkpath(home + QStringLiteral("/.local/share/keyrings"));
    QDir().mkpath(runtime);
    // A runtime directory is expected to be open to its owner alone.
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Starts from environment(), so startBus() must have set m_address by now.
    QProcessEnvironment keyringEnvironment = environment();
    // With the home and runtime directories inside the temporary folder, the keyring keeps away
    // from the user's own.
    keyringEnvironment.insert(QStringLiteral("HOME"), home);
    keyringEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    m_keyring.setProcessEnvironment(keyringEnvironment);
    m_keyring.setStandardOutputFile(m_folder.filePath(QStringLiteral("keyring.log")));
    // Appends because standard output goes to the same file; start() quotes this log when the
    // keyring fails.
    m_keyring.setStandardErrorFile(m_folder.filePath(QStringLiteral("keyring.log")), QIODevice::Append);
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                    {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!m_keyring.waitForStarted(timeoutMs))
        return false;
    // Its unlock password, read to the end of its input. No event loop runs
    // here: the bytes are pushed out before the input is closed.
    m_keyring.write("ondiravox-tests");
    m_keyring.waitForBytesWritten(timeoutMs);
    // The end of input tells the keyring that the password is complete.
    m_keyring.closeWriteChannel();
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired() && m_keyring.state() == QProcess::Running) {
        // A started process is not yet on the bus, so it is asked again every 100 ms until it
        // answers, exits or runs out of time.
        if (keyringServes())
            return true;
        QThread::msleep(100);
    }
    return false;
}

// Serving means the bus knows the keyring, and passwords stored without a
// collection named go to its session collection: the login collection
// gnome-keyring keeps in a file loses track of items when a password is
// removed and stored again at once, and a fresh one does so often enough
// to fail a test ("Object does not exist at path .../login/1").
bool PrivateSecretService::keyringServes() const
{
    // More than a question: once the name has an owner, the second call points the "default" alias
    // at the session collection. It is skipped while the first one fails, and both must succeed.
    return dbusSend({QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                     QStringLiteral("org.freedesktop.DBus.GetNameOwner"), QStringLiteral("string:org.freedesktop.secrets")})
           && dbusSend({QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                        QStringLiteral("org.freedesktop.Secret.Service.SetAlias"), QStringLiteral("string:default"),
                        QStringLiteral("objpath:/org/freedesktop/secrets/collection/session")});
}

bool PrivateSecretService::dbusSend(const QStringList& arguments) const
{
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
              QStringList{QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply")} + arguments);
    // With --print-reply dbus-send waits for the answer and exits with an error code if the call
    // failed, so the exit code tells whether the service accepted it.
    return ask.waitForFinished(5000) && ask.exitStatus() == QProcess::NormalExit && ask.exitCode() == 0;
}

QProcessEnvironment PrivateSecretService::environment() const
{
    QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
    // Replaces the inherited address, so programs given this environment do not reach the user's
    // session bus.
    result.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return result;
}

void PrivateSecretService::pause()
{
    // The id is 0 when the process is not running, and kill() with 0 would signal this process's
    // whole group.
    if (m_keyring.processId() > 0)
        ::kill(pid_t(m_keyring.processId()), SIGSTOP);
}

void PrivateSecretService::resume()
{
    if (m_keyring.processId() > 0)
        ::kill(pid_t(m_keyring.processId()), SIGCONT);
}

void PrivateSecretService::end(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // A paused process would not act on the request to terminate until it continues, so it is
    // woken first.
    if (process.processId() > 0)
        ::kill(pid_t(process.processId()), SIGCONT);
    process.terminate();
    // A process that ignores the request for three seconds is killed; the second wait collects it.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}
