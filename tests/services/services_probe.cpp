// Runs one service in an environment the test process cannot switch to on
// its own (no Secret Service, no sound server) and prints what happened as
// "name=value" lines. Started by the tests with that environment.
#include "BroadcastService.h"
#include "CredentialStore.h"
#include "IdleConnectionFlood.h"
#include "ProbeLines.h"
#include "ProductIdentity.h"
#include "RealTimeRefusal.h"
#include "RawHttpClient.h"
#include "RemoteApi.h"
#include "StreamArchive.h"
#include "StreamEncoder.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <optional>

#include <linux/capability.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace {

using ProbeLines::report;
using ProbeLines::waitForInputLine;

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

// The answer of readLater, once it has come (at most 40 s).
std::optional<CredentialStore::Lookup> readWithoutWaiting(const QString& key)
{
    std::optional<CredentialStore::Lookup> later;
    CredentialStore::readLater(key, QCoreApplication::instance(),
                               [&later](const CredentialStore::Lookup& stored) { later = stored; });
    QElapsedTimer clock;
    clock.start();
    while (!later && clock.elapsed() < 40000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return later;
}

// repeated-reads <key> <plain>: leaves a plain value under the key, reads
// the secret three times (as three remote-control requests would), then
// once more after forgetting what this run knows, and after forgetting
// again twice without waiting and once more waiting.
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
    const std::optional<CredentialStore::Lookup> later = readWithoutWaiting(key);
    report("laterAnswered", later ? "1" : "0");
    report("laterReadable", later && later->readable ? "1" : "0");
    report("laterMatches", later && later->secret == plain ? "1" : "0");
    // Asked again (as a caller that retries does), then with waiting.
    const std::optional<CredentialStore::Lookup> again = readWithoutWaiting(key);
    report("againAnswered", again ? "1" : "0");
    report("againReadable", again && again->readable ? "1" : "0");
    const CredentialStore::Lookup waited = CredentialStore::lookup(key);
    report("waitedReadable", waited.readable ? "1" : "0");
    report("waitedMatches", waited.secret == plain ? "1" : "0");
    return 0;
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

// api-start <password>: stores the API password while the store works,
// reports "stored", waits for a line on its input (the test pauses the
// store meanwhile), starts the remote-control API as at the program's start
// and reports how long that took and whether the password was settled (read
// or failed) by then, waits for a line again (the test lets the
// store go on), then reports the status of a request with the password.
int apiStart(const QStringList& args)
{
    const QString password = args.value(0);
    report("stored", CredentialStore::write(RemoteApi::passwordKey, password) ? "1" : "0");
    CredentialStore::forgetCachedSecrets();  // as after a restart
    QSettings settings;
    settings.remove(QStringLiteral("api"));
    settings.setValue(QStringLiteral("api/enabled"), true);
    settings.setValue(QStringLiteral("api/port"), 0);
    settings.sync();
    waitForInputLine();

    bool answeredAtOnce = false;
    RemoteApi api;
    QElapsedTimer clock;
    clock.start();
    report("listening", api.start() ? "1" : "0");
    report("startMs", QString::number(clock.elapsed()));
    // What this run already knows of the password (read, or failed to read)
    // is answered inside the call: after a start that waited for the store.
    CredentialStore::lookupLater(RemoteApi::passwordKey, &api,
                                 [&answeredAtOnce](const CredentialStore::Lookup&) { answeredAtOnce = true; });
    report("passwordSettledAtStart", answeredAtOnce ? "1" : "0");
    waitForInputLine();

    const QByteArray request = "GET /?pass=" + QUrl::toPercentEncoding(password) + "&cmd=stop HTTP/1.1\r\n\r\n";
    report("status", QString::number(RawHttpClient(api.port()).send(request, 30000).status));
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
int noCaptureDevice(const QStringList&)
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

// Gives up the privilege to raise scheduling at will (CAP_SYS_NICE), for
// this process and every program it starts: the limits (RLIMIT_RTPRIO and
// RLIMIT_NICE, which the tests run with at 0) then refuse any raise.
bool refuseEveryRaise()
{
    if (::prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const quint32 mask = ~(quint32(1) << CAP_SYS_NICE);
    data[0].effective &= mask;
    data[0].permitted &= mask;
    data[0].inheritable &= mask;
    return ::syscall(SYS_capset, &header, data) == 0;
}

// encoder-priority no-real-time|no-raise: starts a stream encoder twice,
// with real time refused or every raise refused, and reports how its ffmpeg
// runs each time: "policy" (rr or other), "priority" (real-time) and
// "nice".
int encoderPriority(const QStringList& args)
{
    const bool refused = args.value(0) == QLatin1String("no-raise") ? refuseEveryRaise() : RealTimeRefusal::refuse();
    if (!refused) {
        report("refused", "0");
        return 1;
    }
    for (int run = 0; run < 2; ++run) {
        StreamEncoder encoder(QStringLiteral("Probe: "));
        if (!encoder.start(44100, 2, 128)) {
            report("started", "0");
            return 1;
        }
        const pid_t pid = pid_t(encoder.processId());
        report("policy", ::sched_getscheduler(pid) == SCHED_RR ? "rr" : "other");
        sched_param param{};
        ::sched_getparam(pid, &param);
        report("priority", QString::number(param.sched_priority));
        errno = 0;
        report("nice", QString::number(::getpriority(PRIO_PROCESS, id_t(pid))));
        encoder.stop();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QCoreApplication app(argc, argv);
    ProductIdentity::apply();
    return ProbeLines::run(app.arguments(), {{QStringLiteral("credentials"), credentials},
                                             {QStringLiteral("repeated-reads"), repeatedReads},
                                             {QStringLiteral("late-answer"), lateAnswer},
                                             {QStringLiteral("api-start"), apiStart},
                                             {QStringLiteral("no-capture-device"), noCaptureDevice},
                                             {QStringLiteral("encoder-priority"), encoderPriority},
                                             {IdleConnectionFlood::holderCommand, IdleConnectionFlood::runHolder}});
}
