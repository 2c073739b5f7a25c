#include "CredentialStore.h"
#include "DescriptorBudget.h"
#include "IdleConnectionFlood.h"
#include "LoweredDescriptorLimit.h"
#include "MessageCapture.h"
#include "PrivateSecretService.h"
#include "RawHttpClient.h"
#include "RemoteApi.h"
#include "TestCertificate.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

const QString password = QStringLiteral("s3cret Pw");
const QByteArray passQuery = "pass=s3cret%20Pw";

void configure(bool https = false, bool localhostOnly = true)
{
    QSettings settings;
    settings.remove("api");
    settings.setValue("api/enabled", true);
    settings.setValue("api/port", 0);
    settings.setValue("api/localhostOnly", localhostOnly);
    settings.setValue("api/https", https);
}

// Turns HTTPS on with a new certificate (not valid when openssl failed).
TestCertificate configureHttps(const QString& folderName)
{
    const TestCertificate certificate = TestCertificate::create(TestEnvironment::makeFolder(folderName));
    configure(true);
    QSettings().setValue("api/certFile", certificate.certFile);
    QSettings().setValue("api/keyFile", certificate.keyFile);
    return certificate;
}

void setUsername(const QString& username)
{
    QSettings().setValue("api/username", username);
}

QByteArray get(const QByteArray& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n";
}

// The exact bytes of a plain-text answer.
QByteArray plainAnswer(int status, const QByteArray& reason, const QByteArray& body)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
           + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size())
           + "\r\nConnection: close\r\n\r\n" + body;
}

const QByteArray usage = "Use ?pass=...&cmd=... or ?pass=...&action=playbackinfo";
const QByteArray unknown = "Unknown command or action";

// TCP connections to the API that never say a word.
class IdleConnections
{
public:
    IdleConnections(quint16 port, int count)
    {
        for (int i = 0; i < count; ++i) {
            m_sockets.push_back(std::make_unique<QTcpSocket>());
            m_sockets.back()->connectToHost(QHostAddress::LocalHost, port);
        }
    }

    // How many the API has closed (or never took).
    int closedCount() const
    {
        return int(std::count_if(m_sockets.begin(), m_sockets.end(), [](const auto& socket) {
            return socket->state() == QAbstractSocket::UnconnectedState;
        }));
    }

    bool allConnected() const
    {
        return std::all_of(m_sockets.begin(), m_sockets.end(), [](const auto& socket) {
            return socket->state() == QAbstractSocket::ConnectedState;
        });
    }

private:
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};

QStringList lines(const QSignalSpy& spy)
{
    QStringList texts;
    for (const QList<QVariant>& arguments : spy)
        texts << arguments.first().toString();
    return texts;
}

// The snapshot XML with the time element's text taken out.
QString withoutTime(const QByteArray& body)
{
    return QString::fromUtf8(body).replace(QRegularExpression("<Time>[^<]*</Time>"), "<Time/>");
}

}  // namespace

class RemoteApiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void requestsAreChecked_data();
    void requestsAreChecked();
    void aRelayPasswordStaysOutOfTheLog();
    void systemCommandsNeedTheOperatorsConsent_data();
    void systemCommandsNeedTheOperatorsConsent();
    void withoutAPasswordNothingPasses();
    void aChangedPasswordCountsFromTheNextRequest();
    void aHungCredentialStoreDoesNotHoldTheStart();
    void requestsMayArriveInPieces_data();
    void requestsMayArriveInPieces();
    void silentAndUnfinishedConnectionsAreClosed();
    void waitingConnectionsAreCapped();
    void descriptorsAreKeptForPlayout();
    void theSnapshotIsAnsweredAsXml();
    void anEmptySnapshotHasEmptyElements();
    void aCommandThatStopsTheApiLeavesNothingBroken();
    void startAndStopFollowTheSettings();
    void anOpenApiWithoutHttpsWarnsOfTheClearPassword();
    void aBusyPortIsReported();
    void httpsServesWithTheConfiguredCertificate();
    void idleConnectionsDoNotLockOutHttpsClients();
    void httpsFailuresAreReported_data();
    void httpsFailuresAreReported();

private:
    std::unique_ptr<RemoteApi> startedApi();

    QString m_folder;
};

void RemoteApiTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "no session bus with a Secret Service: run the tests through scripts/test.sh");
    m_folder = TestEnvironment::makeFolder("remoteapi");
}

void RemoteApiTest::init()
{
    configure();
    QVERIFY(CredentialStore::write(RemoteApi::passwordKey, password));
}

// The Secret Service lives as long as this test program: the password
// stored for a test function goes when it ends.
void RemoteApiTest::cleanup()
{
    QVERIFY(CredentialStore::write(RemoteApi::passwordKey, QString()));
}

std::unique_ptr<RemoteApi> RemoteApiTest::startedApi()
{
    auto api = std::make_unique<RemoteApi>();
    if (!api->start())
        return nullptr;
    return api;
}

void RemoteApiTest::requestsAreChecked_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");  // "<xml>" for a snapshot
    QTest::addColumn<QString>("command");  // what reaches the executor

    const QByteArray pass = passQuery;
    QTest::newRow("a command on the root path")
        << "" << get("/?" + pass + "&cmd=play%201") << 200 << QByteArray("OK") << "play 1";
    QTest::newRow("the method in lower case") << "" << QByteArray("get /?" + pass + "&cmd=stop HTTP/1.1\r\n\r\n")
                                              << 200 << QByteArray("OK") << "stop";
    QTest::newRow("any path serves") << "" << get("/anything/else?" + pass + "&cmd=next") << 200
                                     << QByteArray("OK") << "next";
    QTest::newRow("keys in any letter case")
        << "" << get("/?PASS=s3cret%20Pw&Cmd=pause") << 200 << QByteArray("OK") << "pause";
    QTest::newRow("the action in any letter case")
        << "" << get("/?" + pass + "&ACTION=PlaybackInfo") << 200 << QByteArray("<xml>") << "";
    QTest::newRow("the command line is trimmed")
        << "" << get("/?" + pass + "&cmd=%20%20volume%2050%20") << 200 << QByteArray("OK") << "volume 50";
    QTest::newRow("an encoded ampersand stays in the value")
        << "" << get("/?" + pass + "&cmd=setcasttitle%20Rock%20%26%20Roll") << 200 << QByteArray("OK")
        << "setcasttitle Rock & Roll";
    QTest::newRow("a repeated key keeps its last value")
        << "" << get("/?" + pass + "&cmd=dance&cmd=stop") << 200 << QByteArray("OK") << "stop";
    QTest::newRow("the command wins over the action")
        << "" << get("/?" + pass + "&action=playbackinfo&cmd=stop") << 200 << QByteArray("OK") << "stop";
    QTest::newRow("a blank command leaves the action")
        << "" << get("/?" + pass + "&cmd=%20%20&action=playbackinfo") << 200 << QByteArray("<xml>") << "";
    QTest::newRow("the right user name") << "operator" << get("/?" + pass + "&user=operator&cmd=stop") << 200
                                         << QByteArray("OK") << "stop";

    QTest::newRow("POST") << "" << QByteArray("POST /?" + pass + "&cmd=stop HTTP/1.1\r\n\r\n") << 400 << usage
                          << "";
    QTest::newRow("HEAD") << "" << QByteArray("HEAD /?" + pass + "&cmd=stop HTTP/1.1\r\n\r\n") << 400 << usage
                          << "";
    QTest::newRow("no target") << "" << QByteArray("GET\r\n\r\n") << 400 << usage << "";
    QTest::newRow("neither command nor action") << "" << get("/?" + pass) << 400 << usage << "";
    QTest::newRow("lines ended by bare line feeds")
        << "" << QByteArray("GET /?" + pass + "&cmd=stop HTTP/1.1\nHost: x\n\n") << 400 << usage << "";
    QTest::newRow("a head past its size limit")
        << "" << QByteArray("GET /?" + pass + "&cmd=stop HTTP/1.1\r\nX-Filler: " + QByteArray(9000, 'a') + "\r\n\r\n")
        << 400 << usage << "";

    QTest::newRow("a plus sign is no blank")
        << "" << get("/?" + pass + "&cmd=play+1") << 400 << unknown << "";
    QTest::newRow("an unknown command") << "" << get("/?" + pass + "&cmd=dance") << 400 << unknown << "";
    QTest::newRow("an unknown action") << "" << get("/?" + pass + "&action=status") << 400 << unknown << "";
    QTest::newRow("getrandomplaylist is refused")
        << "" << get("/?" + pass + "&cmd=getrandomplaylist%20%2Fmusic") << 400 << unknown << "";
    QTest::newRow("getrandomplaylist in quotes is refused")
        << "" << get("/?" + pass + "&cmd=%22getrandomplaylist%22%20%2Fmusic") << 400 << unknown << "";
    QTest::newRow("getfile is refused") << "" << get("/?" + pass + "&cmd=getfile%20a.mp3") << 400 << unknown
                                        << "";
    QTest::newRow("playrequestedsong is refused")
        << "" << get("/?" + pass + "&cmd=playrequestedsong%201") << 400 << unknown << "";

    const QByteArray forbidden = "Invalid password";
    QTest::newRow("the password in other letter case")
        << "" << get("/?pass=S3CRET%20Pw&cmd=stop") << 403 << forbidden << "";
    QTest::newRow("no password") << "" << get("/?cmd=stop") << 403 << forbidden << "";
    QTest::newRow("a longer password") << "" << get("/?" + pass + "x&cmd=stop") << 403 << forbidden << "";
    QTest::newRow("the user name missing")
        << "operator" << get("/?" + pass + "&cmd=stop") << 403 << forbidden << "";
    QTest::newRow("a wrong user name")
        << "operator" << get("/?" + pass + "&user=Operator&cmd=stop") << 403 << forbidden << "";
    QTest::newRow("bad credentials before an unknown command")
        << "" << get("/?pass=wrong&cmd=dance") << 403 << forbidden << "";
}

void RemoteApiTest::requestsAreChecked()
{
    QFETCH(QString, username);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, command);

    setUsername(username);
    auto api = startedApi();
    QVERIFY(api);
    QSignalSpy commands(api.get(), &RemoteApi::commandRequested);
    QSignalSpy log(api.get(), &RemoteApi::logMessage);
    int snapshots = 0;
    connect(api.get(), &RemoteApi::playbackInfoRequested, this, [&](PlaybackInfo*) { ++snapshots; });

    const RawHttpClient::Answer answer = RawHttpClient(api->port()).send(request);
    QVERIFY(answer.closed);
    QCOMPARE(answer.status, status);
    if (body == "<xml>") {
        QVERIFY(answer.body.startsWith("<?xml version=\"1.0\"?>\n<Info>"));
        QCOMPARE(snapshots, 1);
    } else {
        const QByteArray reason = status == 200 ? "OK" : status == 403 ? "Forbidden" : "Bad Request";
        QCOMPARE(answer.raw, plainAnswer(status, reason, body));
        QCOMPARE(snapshots, 0);
    }

    QCOMPARE(commands.size(), command.isEmpty() ? 0 : 1);
    if (!command.isEmpty()) {
        QCOMPARE(commands.first().first().toString(), command);
        QCOMPARE(lines(log), QStringList{"Remote API: " + command});
    } else if (status == 403) {
        QCOMPARE(lines(log), QStringList{"Remote API: rejected a request with a bad password"});
    } else {
        QVERIFY2(log.isEmpty(), qPrintable(lines(log).join('\n')));
    }
}

// The executor gets the address whole; the log line shows it masked.
void RemoteApiTest::aRelayPasswordStaysOutOfTheLog()
{
    setUsername(QString());
    auto api = startedApi();
    QVERIFY(api);
    QSignalSpy commands(api.get(), &RemoteApi::commandRequested);
    QSignalSpy log(api.get(), &RemoteApi::logMessage);
    const RawHttpClient::Answer answer =
        RawHttpClient(api->port())
            .send(get("/?" + passQuery + "&cmd=relaystart%20http%3A%2F%2Fdj%3Adeckpw%40radio.example%2Flive"));
    QCOMPARE(answer.status, 200);
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().first().toString(), QStringLiteral("relaystart http://dj:deckpw@radio.example/live"));
    QCOMPARE(lines(log), QStringList{"Remote API: relaystart http://dj:****@radio.example/live"});
}

void RemoteApiTest::systemCommandsNeedTheOperatorsConsent_data()
{
    QTest::addColumn<QByteArray>("command");  // as sent, encoded
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("allowed");  // "api/allowSystemCommands"; invalid: absent

    const QVariant absentSetting;
    QTest::newRow("run by default") << QByteArray("run%20%2Fbin%2Fsh%20-c%20id") << "run" << absentSetting;
    QTest::newRow("reboot by default") << QByteArray("reboot") << "reboot" << absentSetting;
    QTest::newRow("poweroff in capitals") << QByteArray("POWEROFF") << "poweroff" << absentSetting;
    QTest::newRow("run in quotes") << QByteArray("%22run%22%20%2Fbin%2Ftrue") << "run" << absentSetting;
    QTest::newRow("run when turned off") << QByteArray("run%20%2Fbin%2Ftrue") << "run" << QVariant(false);
    QTest::newRow("run when allowed") << QByteArray("run%20%2Fbin%2Ftrue") << "run" << QVariant(true);
    QTest::newRow("poweroff when allowed") << QByteArray("poweroff") << "poweroff" << QVariant(true);
}

// Whoever holds the API password may steer the station, but starting a
// program or switching the computer off takes the operator's consent.
void RemoteApiTest::systemCommandsNeedTheOperatorsConsent()
{
    QFETCH(QByteArray, command);
    QFETCH(QString, name);
    QFETCH(QVariant, allowed);

    if (allowed.isValid())
        QSettings().setValue("api/allowSystemCommands", allowed);
    auto api = startedApi();
    QVERIFY(api);
    QSignalSpy commands(api.get(), &RemoteApi::commandRequested);
    QSignalSpy log(api.get(), &RemoteApi::logMessage);
    const RawHttpClient::Answer answer = RawHttpClient(api->port()).send(get("/?" + passQuery + "&cmd=" + command));
    QVERIFY(answer.closed);

    if (allowed.toBool()) {
        QCOMPARE(answer.status, 200);
        QCOMPARE(commands.size(), 1);
        return;
    }
    QCOMPARE(answer.raw, plainAnswer(403, "Forbidden",
                                     "System commands (run, reboot, poweroff) are not allowed from the remote API"));
    QCOMPARE(commands.size(), 0);
    QCOMPARE(lines(log), QStringList{QStringLiteral("Remote API: refused \"%1\": system commands from the API are "
                                                    "turned off (API page of the settings)")
                                         .arg(name)});
    // Without the password the answer stays the usual one.
    const RawHttpClient::Answer stranger =
        RawHttpClient(api->port()).send(get("/?pass=wrong&cmd=" + command));
    QCOMPARE(stranger.status, 403);
    QCOMPARE(stranger.body, QByteArray("Invalid password"));
}

void RemoteApiTest::withoutAPasswordNothingPasses()
{
    QVERIFY(CredentialStore::write(RemoteApi::passwordKey, QString()));
    auto api = startedApi();
    QVERIFY(api);
    QSignalSpy commands(api.get(), &RemoteApi::commandRequested);
    for (const QByteArray& target : {QByteArray("/?cmd=stop"), QByteArray("/?pass=&cmd=stop"),
                                     QByteArray("/?pass=&action=playbackinfo")}) {
        const RawHttpClient::Answer answer = RawHttpClient(api->port()).send(get(target));
        QCOMPARE(answer.status, 403);
    }
    QCOMPARE(commands.size(), 0);
}

void RemoteApiTest::aChangedPasswordCountsFromTheNextRequest()
{
    auto api = startedApi();
    QVERIFY(api);
    const RawHttpClient client(api->port());
    QCOMPARE(client.send(get("/?" + passQuery + "&cmd=stop")).status, 200);

    QVERIFY(CredentialStore::write(RemoteApi::passwordKey, "new one"));
    QCOMPARE(client.send(get("/?" + passQuery + "&cmd=stop")).status, 403);
    QCOMPARE(client.send(get("/?pass=new%20one&cmd=stop")).status, 200);

    // A password an older version kept in clear in the settings still works.
    QVERIFY(CredentialStore::write(RemoteApi::passwordKey, QString()));
    QSettings().setValue(RemoteApi::passwordKey, "from the old days");
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(client.send(get("/?pass=from%20the%20old%20days&cmd=stop")).status, 200);
}

// The credential store hangs as the program starts (stuck, or waiting for
// its unlock): the API listens at once instead of holding the start while
// it waits for the password, and once the store answers the password works.
void RemoteApiTest::aHungCredentialStoreDoesNotHoldTheStart()
{
    PrivateSecretService store;
    QVERIFY2(store.start(), "no private Secret Service (dbus-daemon and gnome-keyring-daemon are needed)");
    QProcess probe;
    probe.setProcessEnvironment(store.environment());
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/services_probe"), {"api-start", password});
    QByteArray output;
    const auto readUntil = [&](const QByteArray& name, int timeoutMs) {
        return QTest::qWaitFor([&] {
            output += probe.readAllStandardOutput();
            return output.contains(name);
        }, timeoutMs);
    };
    QVERIFY2(readUntil("stored=", 30000), output.constData());
    QVERIFY2(output.contains("stored=1\n"), output.constData());

    store.pause();
    probe.write("go\n");
    const bool started = readUntil("passwordSettledAtStart=", 10 * CredentialStore::timeoutMs + 20000);
    store.resume();
    QVERIFY2(started, output.constData());
    QVERIFY2(output.contains("listening=1\n"), output.constData());
    const qsizetype at = output.indexOf("startMs=") + 8;
    const int startMs = output.mid(at, output.indexOf('\n', at) - at).toInt();
    // The start did not wait for the store, which gave no answer meanwhile:
    // the password was neither read nor given up on when it returned (a start
    // that waited would have seen the read fail). The time is only a guard
    // against a start that hangs.
    QVERIFY2(output.contains("passwordSettledAtStart=0\n"), output.constData());
    QVERIFY2(startMs < 10 * CredentialStore::timeoutMs, output.constData());

    probe.write("go\n");
    QVERIFY(probe.waitForFinished(60000));
    output += probe.readAllStandardOutput();
    QVERIFY2(output.contains("status=200\n"), output.constData());
}

void RemoteApiTest::requestsMayArriveInPieces_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");

    QTest::newRow("the request line split")
        << QList<QByteArray>{"GET /?pass=s3cr", "et%20Pw&cmd=st", "op HTTP/1.1\r\nHost: a\r\n\r\n"};
    QTest::newRow("the blank line comes later")
        << QList<QByteArray>{"GET /?" + passQuery + "&cmd=stop HTTP/1.1\r\nHost: a\r\n", "Accept: */*\r\n", "\r\n"};
    QTest::newRow("split inside the line end")
        << QList<QByteArray>{"GET /?" + passQuery + "&cmd=stop HTTP/1.1\r", "\n\r", "\n"};
}

void RemoteApiTest::requestsMayArriveInPieces()
{
    QFETCH(QList<QByteArray>, pieces);

    auto api = startedApi();
    QVERIFY(api);
    QSignalSpy commands(api.get(), &RemoteApi::commandRequested);
    const RawHttpClient::Answer answer = RawHttpClient(api->port()).sendInPieces(pieces, 150);
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.body, QByteArray("OK"));
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands.first().first().toString(), QStringLiteral("stop"));
}

void RemoteApiTest::silentAndUnfinishedConnectionsAreClosed()
{
    auto api = startedApi();
    QVERIFY(api);
    QSignalSpy commands(api.get(), &RemoteApi::commandRequested);

    QTcpSocket silent;
    QTcpSocket unfinished;
    QElapsedTimer clock;
    clock.start();
    silent.connectToHost(QHostAddress::LocalHost, api->port());
    unfinished.connectToHost(QHostAddress::LocalHost, api->port());
    QVERIFY(silent.waitForConnected(5000));
    QVERIFY(unfinished.waitForConnected(5000));
    unfinished.write("GET /?" + passQuery + "&cmd=stop HTTP/1.1\r\n");

    // A hang guard: ten times the server's own time limit and more.
    QTRY_VERIFY_WITH_TIMEOUT(silent.state() == QAbstractSocket::UnconnectedState
                                 && unfinished.state() == QAbstractSocket::UnconnectedState,
                             RemoteApi::requestTimeoutMs * 12);
    QVERIFY(clock.elapsed() >= RemoteApi::requestTimeoutMs - 500);
    QVERIFY(silent.readAll().isEmpty());
    QVERIFY(unfinished.readAll().isEmpty());
    QCOMPARE(commands.size(), 0);
}

void RemoteApiTest::waitingConnectionsAreCapped()
{
    auto api = startedApi();
    QVERIFY(api);
    // The whole flood is opened before the API's event loop runs once, so
    // it all waits in the system's backlog at first.
    const int extra = 20;
    const IdleConnections idle(api->port(), RemoteApi::maxPendingRequests + extra);

    // The oldest waiting connections make room once they have had their
    // grace time, exactly as many as needed. (The time limit would close
    // every early one at once.)
    QTRY_VERIFY_WITH_TIMEOUT(idle.closedCount() >= extra, RemoteApi::requestTimeoutMs);
    QCOMPARE(idle.closedCount(), extra);
    const RawHttpClient::Answer answer = RawHttpClient(api->port()).send(get("/?" + passQuery + "&cmd=stop"));
    QCOMPARE(answer.status, 200);
}

// However many clients connect, the API leaves playout its reserve of file
// descriptors: it stops taking connections (once saying why) and takes
// them again when descriptors are free.
void RemoteApiTest::descriptorsAreKeptForPlayout()
{
    const std::unique_ptr<RemoteApi> api = startedApi();
    QVERIFY(api);
    QSignalSpy log(api.get(), &RemoteApi::logMessage);
    const QString shortage = "Remote API: too few file descriptors are free; new connections wait, so that "
                             "playout keeps what it needs";
    const int reserve = DescriptorBudget::playoutReserve;
    {
        // Room for only a few connections beyond the reserve.
        const LoweredDescriptorLimit limit(rlim_t(DescriptorBudget::openCount() + reserve + 20));
        QVERIFY(limit.isLowered());
        IdleConnectionFlood flood;
        QVERIFY(flood.start(QCoreApplication::applicationDirPath() + "/services_probe", api->port(), 400, 400));
        // The API stops taking connections once it would eat into the reserve.
        QTRY_VERIFY_WITH_TIMEOUT(lines(log).contains(shortage), 20000);
        QVERIFY2(LoweredDescriptorLimit::filesThatCanBeOpened(reserve - 8) == reserve - 8,
                 qPrintable(QString::number(DescriptorBudget::freeCount())));
        QCOMPARE(lines(log).count(shortage), 1);
        flood.stop();
    }
    // The flood is gone; requests are answered again.
    QTRY_COMPARE_WITH_TIMEOUT(RawHttpClient(api->port()).send(get("/?" + passQuery + "&cmd=stop")).status, 200,
                              RemoteApi::requestTimeoutMs * 3);
}

void RemoteApiTest::theSnapshotIsAnsweredAsXml()
{
    auto api = startedApi();
    QVERIFY(api);
    connect(api.get(), &RemoteApi::playbackInfoRequested, this, [](PlaybackInfo* info) {
        info->state = "playing";
        info->title = QStringLiteral("Señorita – Café");
        info->artist = "AC/DC & <Friends>";
        info->album = "Live";
        info->file = "/music/a b.mp3";
        info->positionMs = 61234;
        info->durationMs = 245000;
        info->volume = 73;
        info->nextTitle = "Next One";
        info->nextArtist = "Someone";
        info->playlistCount = 12;
        info->currentIndex = 3;
    });

    const RawHttpClient::Answer answer = RawHttpClient(api->port()).send(get("/?" + passQuery + "&action=playbackinfo"));
    QCOMPARE(answer.status, 200);
    QCOMPARE(answer.headerNames, (QList<QByteArray>{"Content-Type", "Content-Length", "Connection"}));
    QCOMPARE(answer.headers.value("Content-Type"), QByteArray("text/xml; charset=utf-8"));
    QCOMPARE(answer.headers.value("Content-Length").toInt(), answer.body.size());
    QVERIFY(answer.body.size() > QString::fromUtf8(answer.body).size());

    const QString expected = QStringLiteral(
        "<?xml version=\"1.0\"?>\n"
        "<Info>\n"
        "    <Version>1.0</Version>\n"
        "    <Time/>\n"
        "    <State>playing</State>\n"
        "    <Volume>73</Volume>\n"
        "    <PlaylistCount>12</PlaylistCount>\n"
        "    <CurrentIndex>3</CurrentIndex>\n"
        "    <CurrentTrack>\n"
        "        <Title>Señorita – Café</Title>\n"
        "        <Artist>AC/DC &amp; &lt;Friends&gt;</Artist>\n"
        "        <Album>Live</Album>\n"
        "        <File>/music/a b.mp3</File>\n"
        "        <Duration>245000</Duration>\n"
        "        <Position>61234</Position>\n"
        "    </CurrentTrack>\n"
        "    <NextTrack>\n"
        "        <Title>Next One</Title>\n"
        "        <Artist>Someone</Artist>\n"
        "    </NextTrack>\n"
        "</Info>\n");
    QCOMPARE(withoutTime(answer.body), expected);

    const QRegularExpressionMatch time = QRegularExpression("<Time>([^<]*)</Time>").match(answer.body);
    const QDateTime stamp = QDateTime::fromString(time.captured(1), Qt::ISODate);
    QVERIFY(stamp.isValid());
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60);
}

void RemoteApiTest::anEmptySnapshotHasEmptyElements()
{
    // As the main window answers while no playlist is on air.
    auto api = startedApi();
    QVERIFY(api);
    connect(api.get(), &RemoteApi::playbackInfoRequested, this, [](PlaybackInfo* info) {
        info->volume = 80;
        info->positionMs = 0;
    });
    const RawHttpClient::Answer answer = RawHttpClient(api->port()).send(get("/?" + passQuery + "&action=playbackinfo"));
    const QString body = withoutTime(answer.body);
    for (const char* element : {"<State>stopped</State>", "<Volume>80</Volume>", "<PlaylistCount>0</PlaylistCount>",
                                "<CurrentIndex>-1</CurrentIndex>", "<Title></Title>", "<Artist></Artist>",
                                "<File></File>", "<Duration>0</Duration>", "<Position>0</Position>"})
        QVERIFY2(body.contains(QLatin1String(element)), element);
}

void RemoteApiTest::aCommandThatStopsTheApiLeavesNothingBroken()
{
    auto api = startedApi();
    QVERIFY(api);
    QSignalSpy log(api.get(), &RemoteApi::logMessage);
    connect(api.get(), &RemoteApi::commandRequested, api.get(), &RemoteApi::stop);

    const RawHttpClient::Answer answer = RawHttpClient(api->port()).send(get("/?" + passQuery + "&cmd=stop"));
    QVERIFY(answer.closed);
    QVERIFY(!api->isListening());
    QCOMPARE(lines(log), (QStringList{"Remote API: stop", "Remote API: stopped"}));
}

void RemoteApiTest::startAndStopFollowTheSettings()
{
    QSettings().setValue("api/enabled", false);
    auto api = std::make_unique<RemoteApi>();
    QSignalSpy log(api.get(), &RemoteApi::logMessage);
    QVERIFY(!api->start());
    api->applySettings();
    api->stop();
    QVERIFY(log.isEmpty());
    QCOMPARE(api->port(), quint16(0));

    QSettings().setValue("api/enabled", true);
    api->applySettings();
    QVERIFY(api->isListening());
    const QString listening = QStringLiteral("Remote API: listening on http://127.0.0.1:%1").arg(api->port());
    QCOMPARE(lines(log), QStringList{listening});

    // Saving the settings restarts the listener.
    log.clear();
    api->applySettings();
    const QStringList restarted = lines(log);
    QCOMPARE(restarted.size(), 2);
    QCOMPARE(restarted.first(), QStringLiteral("Remote API: stopped"));
    QVERIFY(restarted.last().startsWith("Remote API: listening on http://127.0.0.1:"));

    log.clear();
    QSettings().setValue("api/enabled", false);
    api->applySettings();
    QVERIFY(!api->isListening());
    QCOMPARE(lines(log), QStringList{"Remote API: stopped"});

    // Destroying a listening API stops it, with its log line.
    QSettings().setValue("api/enabled", true);
    QVERIFY(api->start());
    log.clear();
    RemoteApi* raw = api.get();
    QSignalSpy finalLog(raw, &RemoteApi::logMessage);
    api.reset();
    QCOMPARE(lines(finalLog), QStringList{"Remote API: stopped"});
}

void RemoteApiTest::anOpenApiWithoutHttpsWarnsOfTheClearPassword()
{
    const QString warning = "Remote API: HTTPS is off and the API listens on every address, "
                            "so the password travels over the network in clear";
    configure(false, false);
    RemoteApi api;
    QSignalSpy log(&api, &RemoteApi::logMessage);
    QVERIFY(api.start());
    QCOMPARE(lines(log),
             (QStringList{QStringLiteral("Remote API: listening on http://0.0.0.0:%1").arg(api.port()), warning}));

    configure(false, true);
    log.clear();
    QVERIFY(api.start());
    QVERIFY(!lines(log).contains(warning));
}

void RemoteApiTest::aBusyPortIsReported()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    QSettings().setValue("api/port", occupant.serverPort());
    RemoteApi api;
    QSignalSpy log(&api, &RemoteApi::logMessage);
    QVERIFY(!api.start());
    QVERIFY(!api.isListening());
    QCOMPARE(log.size(), 1);
    const QString line = log.first().first().toString();
    QVERIFY2(line.startsWith(QStringLiteral("Remote API: could not listen on port %1 (").arg(occupant.serverPort())),
             qPrintable(line));
}

void RemoteApiTest::httpsServesWithTheConfiguredCertificate()
{
    const TestCertificate certificate = configureHttps("https-ok");
    QVERIFY(certificate.isValid());

    RemoteApi api;
    QSignalSpy log(&api, &RemoteApi::logMessage);
    QSignalSpy commands(&api, &RemoteApi::commandRequested);
    QVERIFY(api.start());
    QCOMPARE(lines(log), QStringList{QStringLiteral("Remote API: listening on https://127.0.0.1:%1").arg(api.port())});

    const RawHttpClient::Answer answer =
        RawHttpClient(api.port(), certificate.certificate()).send(get("/?" + passQuery + "&cmd=next"));
    QCOMPARE(answer.raw, plainAnswer(200, "OK", "OK"));
    QCOMPARE(commands.size(), 1);

    // Plain HTTP to the TLS port gets no answer of the API.
    const RawHttpClient::Answer plain = RawHttpClient(api.port()).send(get("/?" + passQuery + "&cmd=next"), 8000);
    QVERIFY(!plain.raw.startsWith("HTTP/1.1 200"));
    QCOMPARE(commands.size(), 1);
}

void RemoteApiTest::idleConnectionsDoNotLockOutHttpsClients()
{
    const TestCertificate certificate = configureHttps("https-idle");
    QVERIFY(certificate.isValid());
    auto api = startedApi();
    QVERIFY(api);

    // More connections than a TLS server takes into handshakes at once by
    // default, none of which ever starts its handshake.
    const IdleConnections idle(api->port(), 40);
    QTRY_VERIFY(idle.allConnected());
    QTest::qWait(200);  // lets the API take them all

    const RawHttpClient::Answer answer =
        RawHttpClient(api->port(), certificate.certificate()).send(get("/?" + passQuery + "&cmd=stop"));
    QCOMPARE(answer.status, 200);
    // Served while the idle ones still wait, not once the time limit has
    // cleared them away.
    QCOMPARE(idle.closedCount(), 0);
    // They are held to the same time limit as any other connection (the wait is
    // a hang guard, ten times that limit and more).
    QTRY_COMPARE_WITH_TIMEOUT(idle.closedCount(), 40, RemoteApi::requestTimeoutMs * 12);
}

void RemoteApiTest::httpsFailuresAreReported_data()
{
    QTest::addColumn<QString>("certText");  // empty: no such file
    QTest::addColumn<QString>("keyText");
    QTest::addColumn<QString>("expected");

    const QString unreadable = "Remote API: HTTPS enabled but the certificate or key file could not be opened";
    const QString invalid = "Remote API: HTTPS certificate or key is invalid (expected PEM, RSA key)";
    QTest::newRow("no certificate file") << "" << "valid" << unreadable;
    QTest::newRow("no key file") << "valid" << "" << unreadable;
    QTest::newRow("the certificate is no PEM") << "not a certificate" << "valid" << invalid;
    QTest::newRow("the key is no PEM") << "valid" << "not a key" << invalid;
    // Neither waits for a writer nor reads without end; %1 is the path.
    const QString notRegular = "Remote API: HTTPS enabled but the %1 file %2 is not read (not a regular file)";
    QTest::newRow("the certificate is a FIFO") << "<fifo>" << "valid" << notRegular.arg("certificate", "%1");
    QTest::newRow("the certificate is /dev/zero") << "/dev/zero" << "valid" << notRegular.arg("certificate", "%1");
    QTest::newRow("the key is a FIFO") << "valid" << "<fifo>" << notRegular.arg("key", "%1");
    QTest::newRow("the certificate is too large")
        << "<large>" << "valid" << "Remote API: HTTPS enabled but the certificate file %1 is not read (larger than 1 MiB)";
}

void RemoteApiTest::httpsFailuresAreReported()
{
    QFETCH(QString, certText);
    QFETCH(QString, keyText);
    QFETCH(QString, expected);

    static const TestCertificate good = TestCertificate::create(TestEnvironment::makeFolder("https-good"));
    QVERIFY(good.isValid());
    const QString folder = TestEnvironment::makeFolder(QString("https-bad-%1").arg(QTest::currentDataTag()));
    const auto fileFor = [&](const QString& text, const QString& goodFile, const QString& name) {
        if (text == "valid")
            return goodFile;
        if (text.startsWith('/'))
            return text;
        const QString path = folder + '/' + name;
        if (text == "<fifo>") {
            if (mkfifo(QFile::encodeName(path).constData(), 0600) != 0)
                qFatal("could not make a FIFO");
        } else if (text == "<large>") {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(RemoteApi::maxTlsFileBytes + 1, '-'));
        } else if (!text.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(text.toUtf8());
        }
        return path;
    };
    configure(true);
    const QString certFile = fileFor(certText, good.certFile, "cert.pem");
    const QString keyFile = fileFor(keyText, good.keyFile, "key.pem");
    QSettings().setValue("api/certFile", certFile);
    QSettings().setValue("api/keyFile", keyFile);
    if (expected.contains("%1"))
        expected = expected.arg(certText == "valid" ? keyFile : certFile);

    RemoteApi api;
    QSignalSpy log(&api, &RemoteApi::logMessage);
    QVERIFY(!api.start());
    QVERIFY(!api.isListening());
    QCOMPARE(lines(log), QStringList{expected});
}

OV_TEST_MAIN(RemoteApiTest)
#include "tst_remoteapi.moc"
