// Runs one service in an environment the test process cannot switch to on
// its own (no Secret Service, no sound server) and prints what happened as
// "name=value" lines. Started by the tests with that environment.
#include "BroadcastService.h"
#include "CredentialStore.h"
#include "IdleConnectionFlood.h"
#include "ProductIdentity.h"
#include "StreamArchive.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QSettings>
#include <QTextStream>
#include <QTimer>

#include <optional>

#include <poll.h>

namespace {

QTextStream out(stdout);

void report(const QString& name, const QString& value)
{
    out << name << '=' << value << Qt::endl;
}

// credentials <key> <secret> [plain]: stores a secret (or with "plain" first
// leaves it in clear under the key, as an old version did) and reads it back.
int credentials(const QStringList& args)
{
    const QString key = args.value(0);
    const QString secret = args.value(1);
    QElapsedTimer clock;
    clock.start();
    if (args.value(2) == QLatin1String("plain")) {
        QSettings().setValue(key, secret);
        QSettings().sync();
    } else {
        report("written", CredentialStore::write(key, secret) ? "1" : "0");
    }
    report("readMatches", CredentialStore::read(key) == secret ? "1" : "0");
    report("plainKept", QSettings().contains(key) ? "1" : "0");
    report("settingsFile", QSettings().fileName());
    report("elapsedMs", QString::number(clock.elapsed()));
    return 0;
}

// repeated-reads <key> <plain>: leaves a plain value under the key, reads
// the secret three times (as three remote-control requests would), then
// once more after forgetting what this run knows, and once without waiting.
int repeatedReads(const QStringList& args)
{
    const QString key = args.value(0);
    const QString plain = args.value(1);
    QSettings().setValue(key, plain);
    QSettings().sync();
    QElapsedTimer clock;
    clock.start();
    int matches = 0;
    for (int i = 0; i < 3; ++i)
        matches += CredentialStore::read(key) == plain ? 1 : 0;
    report("readsMatching", QString::number(matches));
    report("repeatedMs", QString::number(clock.elapsed()));
    CredentialStore::forgetCachedSecrets();
    report("afterForgetting", CredentialStore::read(key) == plain ? "1" : "0");

    // Asked without waiting, the failure is told as such.
    CredentialStore::forgetCachedSecrets();
    std::optional<CredentialStore::Lookup> later;
    CredentialStore::readLater(key, QCoreApplication::instance(),
                               [&later](const CredentialStore::Lookup& stored) { later = stored; });
    clock.restart();
    while (!later && clock.elapsed() < 40000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    report("laterAnswered", later ? "1" : "0");
    report("laterReadable", later && later->readable ? "1" : "0");
    report("laterMatches", later && later->secret == plain ? "1" : "0");
    return 0;
}

// Runs the event loop until a line arrives on standard input (or it closes).
void waitForInputLine()
{
    pollfd watch{0, POLLIN, 0};
    while (::poll(&watch, 1, 0) == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
}

// late-answer <key> <expected>: reads the secret while the store hangs
// (the caller has paused it), reports that read, waits for a line on its
// input (the caller resumes the store meanwhile), then reads again for at
// most 20 s until the expected secret comes.
int lateAnswer(const QStringList& args)
{
    const QString key = args.value(0);
    const QString expected = args.value(1);
    const CredentialStore::Lookup first = CredentialStore::lookup(key);
    report("firstEmpty", first.secret.isEmpty() ? "1" : "0");
    report("firstReadable", first.readable ? "1" : "0");
    waitForInputLine();
    QElapsedTimer clock;
    clock.start();
    while (CredentialStore::read(key) != expected && clock.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    report("secondMatches", CredentialStore::read(key) == expected ? "1" : "0");
    report("secondReadable", CredentialStore::lookup(key).readable ? "1" : "0");
    return 0;
}

// Serves events until `done` or ten seconds have passed.
template <typename Condition>
void serveUntil(Condition done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// no-capture-device: the archive and the Icecast client in capture mode.
int noCaptureDevice()
{
    StreamArchive archive;
    bool everRecording = false;
    QObject::connect(&archive, &StreamArchive::recordingChanged, [&](bool on) { everRecording |= on; });
    QObject::connect(&archive, &StreamArchive::logMessage, [](const QString& line) { report("archiveLog", line); });
    ArchiveSettings config;
    config.folder = TestEnvironment::makeFolder("probe-archive");
    archive.setConfig(config);
    archive.start();
    serveUntil([&] { return !archive.isStarting(); });
    report("archiveRecording", archive.isRecording() || everRecording ? "1" : "0");

    BroadcastService broadcast;
    QObject::connect(&broadcast, &BroadcastService::logMessage, [](const QString& line) { report("broadcastLog", line); });
    QObject::connect(&broadcast, &BroadcastService::streamingChanged,
                     [](bool on) { report("streamingChanged", on ? "1" : "0"); });
    broadcast.start();
    serveUntil([&] { return !broadcast.isConnecting(); });
    report("broadcastStreaming", broadcast.isStreaming() ? "1" : "0");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    ProductIdentity::apply();
    QStringList args = app.arguments().mid(1);
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    if (command == QLatin1String("credentials"))
        return credentials(args);
    if (command == QLatin1String("repeated-reads"))
        return repeatedReads(args);
    if (command == QLatin1String("late-answer"))
        return lateAnswer(args);
    if (command == QLatin1String("no-capture-device"))
        return noCaptureDevice();
    if (command == IdleConnectionFlood::holderCommand)
        return IdleConnectionFlood::runHolder(args);
    out << "unknown command" << Qt::endl;
    return 2;
}
