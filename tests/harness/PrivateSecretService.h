#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A Secret Service of a test's own: a private D-Bus daemon (without service
// activation, so nothing else answers in its place) with gnome-keyring on
// it, unlocked, in a folder of its own; passwords go to its session
// collection, which lives in memory. Unlike the session's shared one it
// can be paused, to play a credential store that hangs (as one waiting for
// its unlock prompt, or stuck, does), and resumed: what it was asked
// meanwhile is then answered late. Programs reach it through environment().
//
// Both processes are started here and ended here, by their ids.
class PrivateSecretService
{
public:
    PrivateSecretService() = default;
    ~PrivateSecretService();
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    // Starts the bus and the keyring; true once the keyring serves.
    bool start(int timeoutMs = 15000);
    // This process's environment with the private bus as the session bus.
    QProcessEnvironment environment() const;

    // Stops the keyring where it is (SIGSTOP) / lets it go on (SIGCONT).
    void pause();
    void resume();

private:
    bool startBus(int timeoutMs);
    bool startKeyring(int timeoutMs);
    bool keyringServes() const;
    bool dbusSend(const QStringList& arguments) const;
    void end(QProcess& process);

    QTemporaryDir m_folder{QStringLiteral("/tmp/ov-secrets-XXXXXX")};
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
};
