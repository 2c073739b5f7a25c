#include "AudioFixtures.h"
#include "BroadcastServer.h"
#include "DescriptorBudget.h"
#include "FfmpegWrapper.h"
#include "IdleConnectionFlood.h"
#include "LoweredDescriptorLimit.h"
#include "MessageCapture.h"
#include "SilenceKeepAlive.h"
#include "IcecastServer.h"
#include "StreamListener.h"
#include "TestMain.h"
#include "TestSignals.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

#include <memory>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: a listener has the next stretch of the stream within 4.5 s, and a quiet
// one its first silence within ten (the encoder starts first).
constexpr int heardGuardMs = 45000;
constexpr int silenceGuardMs = 120000;

void configure(bool enabled, int port = 0, int maxListeners = 10, int bitrate = 128)
{
    QSettings settings;
    settings.remove("server");
    settings.setValue("server/enabled", enabled);
    settings.setValue("server/port", port);
    settings.setValue("server/maxListeners", maxListeners);
    settings.setValue("server/bitrate", bitrate);
}

QString lastLine(const QSignalSpy& log)
{
    return log.isEmpty() ? QString() : log.last().first().toString();
}

// Keeps feeding audio, as the engine does while it plays, until `done`.
template <typename Condition>
bool feedUntil(BroadcastServer& server, Condition done, const QAudioBuffer& buffer, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        server.pushAudio(buffer);
        QTest::qWait(20);
    }
    return true;
}

// A client that sends its request and resets the connection at once
// (SO_LINGER 0): the server finds the request and the reset together, and its
// answer meets a connection that is already gone.
bool resetAfterRequest(quint16 port, const QByteArray& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                && ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size();
    const linger hardClose{1, 0};
    sent = ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose) == 0 && sent;
    ::close(fd);
    return sent;
}

// A complete GET request head of exactly `size` bytes, blank line included.
QByteArray paddedHead(int size)
{
    const QByteArray start = "GET / HTTP/1.0\r\nX-Padding: ";
    return start + QByteArray(size - start.size() - 4, 'x') + "\r\n\r\n";
}

QString probeProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/services_probe");
}

// A listener who, like a real player, asks again when a busy server closed
// the connection on it, until the server counts it or the time is up.
bool listenerGetsIn(BroadcastServer& server, int timeoutMs)
{
    std::unique_ptr<StreamListener> listener;
    return QTest::qWaitFor([&] {
        if (server.listenerCount() > 0)
            return true;
        if (!listener || listener->wasClosed()) {
            listener = std::make_unique<StreamListener>();
            listener->open(server.port());
        }
        return false;
    }, timeoutMs);
}

const QByteArray fullAnswer = "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n"
                              "Connection: close\r\n\r\nServer full";

}  // namespace

class BroadcastServerTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void settingReadersAndDefaults();
    void startAndStopFollowTheSettings();
    void aBusyPortIsReported();
    void listenersShareOneStreamWithIcyHeaders();
    void anyTitleLeavesTheAnswerFitForListeners_data();
    void anyTitleLeavesTheAnswerFitForListeners();
    void aFullServerAnswers503_data();
    void aFullServerAnswers503();
    void requestHeadsAreReadToTheirBlankLine_data();
    void requestHeadsAreReadToTheirBlankLine();
    void silentConnectionsAreClosed();
    void idleConnectionsAreCapped_data();
    void idleConnectionsAreCapped();
    void descriptorsAreKeptForPlayout();
    void resettingClientsAreNeverCounted_data();
    void resettingClientsAreNeverCounted();
    void aStalledListenerIsDroppedWhileOthersListenOn();
    void theEncoderFollowsTheListeners();
    void quietListenersHearSilence();
    void encoderFailuresAreReported();
    void aFailingEncoderIsStartedLessAndLessOften();
};

void BroadcastServerTest::init()
{
    configure(true);
}

void BroadcastServerTest::settingReadersAndDefaults()
{
    QSettings().remove("server");
    QCOMPARE(BroadcastServer::enabledSetting(), false);
    QCOMPARE(BroadcastServer::portSetting(), quint16(8000));
    QCOMPARE(BroadcastServer::maxListenersSetting(), 10);
    QCOMPARE(BroadcastServer::bitrateSetting(), 128);
    QCOMPARE(BroadcastServer::stationNameSetting(), QStringLiteral("Ondiravox"));
    QCOMPARE(BroadcastServer::genreSetting(), QStringLiteral("Various"));

    QSettings settings;
    settings.setValue("server/enabled", true);
    settings.setValue("server/port", 65536 + 8123);  // taken as a 16-bit number
    settings.setValue("server/maxListeners", 3);
    settings.setValue("server/bitrate", 192);
    settings.setValue("server/name", "Radio Zoë");
    settings.setValue("server/genre", "");
    QCOMPARE(BroadcastServer::enabledSetting(), true);
    QCOMPARE(BroadcastServer::portSetting(), quint16(8123));
    QCOMPARE(BroadcastServer::maxListenersSetting(), 3);
    QCOMPARE(BroadcastServer::bitrateSetting(), 192);
    QCOMPARE(BroadcastServer::stationNameSetting(), QStringLiteral("Radio Zoë"));
    QCOMPARE(BroadcastServer::genreSetting(), QString());
}

void BroadcastServerTest::startAndStopFollowTheSettings()
{
    BroadcastServer server;
    QSignalSpy log(&server, &BroadcastServer::logMessage);
    QSignalSpy listeners(&server, &BroadcastServer::listenersChanged);

    configure(false);
    QVERIFY(!server.start());
    QVERIFY(!server.isListening());
    QCOMPARE(server.port(), quint16(0));
    QCOMPARE(log.count(), 0);

    configure(true, 0, 7);
    QVERIFY(server.start());
    QVERIFY(server.isListening());
    QVERIFY(server.port() > 0);
    QCOMPARE(lastLine(log),
             QStringLiteral("Built-in server: listening on http://0.0.0.0:%1/ (up to 7 listeners)").arg(server.port()));

    // A restart by the settings drops whoever listens.
    StreamListener listener;
    listener.open(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 1, 10000);
    server.applySettings();
    QVERIFY(server.isListening());
    QTRY_VERIFY_WITH_TIMEOUT(listener.wasClosed(), 10000);
    QCOMPARE(server.listenerCount(), 0);
    QCOMPARE(listeners.last().first().toInt(), 0);
    QVERIFY(logLines(log).contains("Built-in server: stopped"));

    // Disabled: applying stops it, and a start only says that it stopped.
    configure(false);
    log.clear();
    server.applySettings();
    QVERIFY(!server.isListening());
    QCOMPARE(logLines(log), QStringList{"Built-in server: stopped"});
    QVERIFY(!server.start());
    QCOMPARE(log.count(), 1);
    server.stop();
    QCOMPARE(log.count(), 1);
}

void BroadcastServerTest::aBusyPortIsReported()
{
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    configure(true, occupant.serverPort());
    BroadcastServer server;
    QSignalSpy log(&server, &BroadcastServer::logMessage);
    QVERIFY(!server.start());
    QVERIFY(!server.isListening());
    QCOMPARE(server.port(), quint16(0));
    QVERIFY2(lastLine(log).startsWith(QStringLiteral("Built-in server: could not listen on port %1 (")
                                          .arg(occupant.serverPort())),
             qPrintable(lastLine(log)));
}

void BroadcastServerTest::listenersShareOneStreamWithIcyHeaders()
{
    QSettings().setValue("server/name", "Radio Zoë");
    QSettings().setValue("server/genre", "Jazz & Soul");
    BroadcastServer server;
    QVERIFY(server.start());
    QSignalSpy log(&server, &BroadcastServer::logMessage);
    QSignalSpy listeners(&server, &BroadcastServer::listenersChanged);

    StreamListener first;
    StreamListener second;
    first.open(server.port());
    second.open(server.port(), "GET /stream.mp3 HTTP/1.1\r\nHost: localhost\r\nIcy-MetaData: 1\r\n\r\n");
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 2, 10000);
    QCOMPARE(listeners.count(), 2);
    QCOMPARE(listeners.last().first().toInt(), 2);
    QCOMPARE(logLines(log), (QStringList{"Built-in server: listener connected (1 total)",
                                      "Built-in server: listener connected (2 total)"}));

    const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Radio Zoë\r\n"
                            "icy-genre: Jazz & Soul\r\nicy-br: 128\r\nCache-Control: no-cache\r\n"
                            "Connection: close\r\n\r\n";
    QTRY_COMPARE_WITH_TIMEOUT(first.received(), head, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), head, 10000);

    // A title reaches only those who come later.
    server.setNowPlaying("Zoë + Friends - Live");
    StreamListener later;
    later.open(server.port());
    QTRY_VERIFY_WITH_TIMEOUT(later.hasHead(), 10000);
    QVERIFY(later.head().contains("\r\nicy-notice2: Zoë + Friends - Live\r\nCache-Control: no-cache\r\n"));
    later.close();
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 2, 10000);
    QCOMPARE(lastLine(log), QStringLiteral("Built-in server: listener left (2 total)"));

    // A title from a file's tags cannot add header lines of its own.
    server.setNowPlaying("Evil\r\nX-Injected: 1\r\n\r\nbody");
    StreamListener tagged;
    tagged.open(server.port());
    QTRY_VERIFY_WITH_TIMEOUT(tagged.hasHead(), 10000);
    QVERIFY(tagged.head().contains("\r\nicy-notice2: Evil  X-Injected: 1    body\r\nCache-Control: no-cache\r\n"));
    tagged.close();
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 2, 10000);

    // Three seconds of air whose format changes midway: one MP3 stream at
    // the first buffer's format, byte for byte the same for both.
    for (int i = 0; i < 15; ++i)
        server.pushAudio(TestSignals::sineBuffer(0.1, 44100, 2));
    QVERIFY(feedUntil(server, [&] { return first.body().size() > 30000; },
                      TestSignals::sineBuffer(0.1, 22050, 1, true)));
    QTRY_VERIFY_WITH_TIMEOUT(first.body().size() == second.body().size(), 10000);
    QCOMPARE(first.body(), second.body());
    // Another request on an accepted connection gets no second answer.
    first.socket().write("GET / HTTP/1.0\r\n\r\n");
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(first.wasClosed() && second.wasClosed(), 10000);
    QCOMPARE(first.received().count("HTTP/1.0"), 1);
    QCOMPARE(listeners.last().first().toInt(), 0);
    QCOMPARE(lastLine(log), QStringLiteral("Built-in server: stopped"));

    const QString file = TestSignals::writeFile(TestEnvironment::makeFolder("shared") + "/heard.mp3", first.body());
    const auto info = AudioFixtures::probe(file);
    QCOMPARE(info.value("codec_name"), QStringLiteral("mp3"));
    QCOMPARE(info.value("sample_rate"), QStringLiteral("44100"));
    QCOMPARE(info.value("channels"), QStringLiteral("2"));
    // What ffmpeg had not returned yet when the server stopped is lost.
    QVERIFY2(info.value("duration").toDouble() > 1.5, qPrintable(info.value("duration")));
    QVERIFY(AudioFixtures::peakLevel(file) > 0.4);
}

void BroadcastServerTest::anyTitleLeavesTheAnswerFitForListeners_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("sent");  // as icy-notice2 gives it
    QTest::newRow("a NUL") << QStringLiteral("Before") + QChar(u'\0') + QStringLiteral("After")
                           << QStringLiteral("Before After");
    QTest::newRow("tab, escape, C1, DEL, line separator")
        << QStringLiteral("A\tB\x1b""C\u0085D\x7f""E\u2028F") << QStringLiteral("A B C D E F");
    QTest::newRow("300 KB of tag") << QString(300 * 1024, QLatin1Char('x')) << QString(1024, QLatin1Char('x'));
    // Cut before a character that would be split.
    QTest::newRow("a long title ending in an emoji") << QString(1023, QLatin1Char('y')) + QStringLiteral("\U0001F3B5 more")
                                                    << QString(1023, QLatin1Char('y'));
}

// Whatever a title holds, the answer head stays one a player takes: curl
// refuses a whole answer whose header holds a NUL and gives up on headers
// above 100 KB, and a huge head would count against the listener's backlog
// (dropped as "not keeping up"). Heard by curl and by a raw socket.
void BroadcastServerTest::anyTitleLeavesTheAnswerFitForListeners()
{
    QFETCH(QString, title);
    QFETCH(QString, sent);
    BroadcastServer server;
    QVERIFY(server.start());
    QSignalSpy log(&server, &BroadcastServer::logMessage);
    server.setNowPlaying(title);
    const QByteArray line = "\r\nicy-notice2: " + sent.toUtf8() + "\r\n";

    StreamListener raw;
    raw.open(server.port());
    QTRY_VERIFY_WITH_TIMEOUT(raw.hasHead(), 10000);
    QVERIFY(raw.head().contains(line));
    QVERIFY2(raw.head().size() < 2048, qPrintable(QString::number(raw.head().size())));

    // curl reads the head, then the stream until its time is up (code 28):
    // an answer it refuses ends it at once with another code.
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-D"), QStringLiteral("-"),
                                        QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--max-time"),
                                        QStringLiteral("3"),
                                        QStringLiteral("http://127.0.0.1:%1/").arg(server.port())});
    QVERIFY(curl.waitForStarted());
    QVERIFY(feedUntil(server, [&] { return curl.state() == QProcess::NotRunning; },
                      TestSignals::sineBuffer(0.1, 44100, 2), 30000));
    QCOMPARE(curl.exitCode(), 28);
    QVERIFY2(curl.readAllStandardOutput().contains(line.mid(2)), qPrintable(curl.readAllStandardError()));

    // The raw listener hears the air and was never dropped. The encoder's
    // first MP3 may come only after curl's three seconds on a busy machine.
    QVERIFY(feedUntil(server, [&] { return raw.body().size() > 0; }, TestSignals::sineBuffer(0.1, 44100, 2),
                      heardGuardMs));
    QVERIFY(raw.isConnected());
    QVERIFY2(logLines(log).filter(QStringLiteral("keeping up")).isEmpty(), qPrintable(logLines(log).join('\n')));
}

void BroadcastServerTest::aFullServerAnswers503_data()
{
    QTest::addColumn<int>("maxListeners");
    QTest::newRow("no listeners allowed") << 0;
    QTest::newRow("one allowed, the second is refused") << 1;
}

void BroadcastServerTest::aFullServerAnswers503()
{
    QFETCH(int, maxListeners);
    configure(true, 0, maxListeners);
    BroadcastServer server;
    QVERIFY(server.start());

    std::vector<std::unique_ptr<StreamListener>> accepted;
    for (int i = 0; i < maxListeners; ++i) {
        accepted.push_back(std::make_unique<StreamListener>());
        accepted.back()->open(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), i + 1, 10000);
    }
    QSignalSpy listeners(&server, &BroadcastServer::listenersChanged);
    StreamListener refused;
    refused.open(server.port());
    QTRY_VERIFY_WITH_TIMEOUT(refused.wasClosed(), 10000);
    QCOMPARE(refused.received(), fullAnswer);
    QCOMPARE(server.listenerCount(), maxListeners);
    QCOMPARE(listeners.count(), 0);
}

void BroadcastServerTest::requestHeadsAreReadToTheirBlankLine_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<bool>("streamed");

    QTest::newRow("plain GET") << QList<QByteArray>{"GET / HTTP/1.0\r\n\r\n"} << true;
    QTest::newRow("any path, HTTP/1.1 with headers")
        << QList<QByteArray>{"GET /any/path.mp3?x=1 HTTP/1.1\r\nHost: h\r\nUser-Agent: player\r\n\r\n"} << true;
    QTest::newRow("head in small pieces")
        << QList<QByteArray>{"G", "ET /live HT", "TP/1.0\r\nHost:", " h\r\n", "\r\n"} << true;
    QTest::newRow("bare line feeds") << QList<QByteArray>{"GET / HTTP/1.0\n\n"} << true;
    QTest::newRow("POST") << QList<QByteArray>{"POST / HTTP/1.0\r\n\r\n"} << false;
    QTest::newRow("method in small letters") << QList<QByteArray>{"get / HTTP/1.0\r\n\r\n"} << false;
    QTest::newRow("head beyond the size limit")
        << QList<QByteArray>{"GET / HTTP/1.0\r\n", "X-Padding: " + QByteArray(BroadcastServer::requestHeadLimit, 'x')}
        << false;
    QTest::newRow("complete head beyond the size limit in one piece")
        << QList<QByteArray>{paddedHead(BroadcastServer::requestHeadLimit + 1)} << false;
    QTest::newRow("head within the limit until its blank line")
        << QList<QByteArray>{paddedHead(BroadcastServer::requestHeadLimit + 2).chopped(2), "\r\n"} << false;
    QTest::newRow("head of exactly the size limit")
        << QList<QByteArray>{paddedHead(BroadcastServer::requestHeadLimit)} << true;
    QTest::newRow("small head with more data behind it")
        << QList<QByteArray>{"GET / HTTP/1.0\r\n\r\n" + QByteArray(2 * BroadcastServer::requestHeadLimit, 'x')} << true;
    QTest::newRow("request line without a version") << QList<QByteArray>{"GET /\r\n\r\n"} << true;
    QTest::newRow("longer method") << QList<QByteArray>{"GETX / HTTP/1.0\r\n\r\n"} << false;
    QTest::newRow("longer method in pieces") << QList<QByteArray>{"GE", "TS / HTTP/1.0\r\n\r\n"} << false;
    QTest::newRow("method alone, bare line feeds") << QList<QByteArray>{"GET\n\n"} << false;
    QTest::newRow("method alone") << QList<QByteArray>{"GET\r\n\r\n"} << false;
    QTest::newRow("method without a path") << QList<QByteArray>{"GET \r\n\r\n"} << false;
    QTest::newRow("method and a tab") << QList<QByteArray>{"GET\t/ HTTP/1.0\r\n\r\n"} << false;
}

void BroadcastServerTest::requestHeadsAreReadToTheirBlankLine()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(bool, streamed);

    BroadcastServer server;
    QVERIFY(server.start());
    StreamListener client;
    client.open(server.port(), {});
    QTRY_VERIFY_WITH_TIMEOUT(client.isConnected(), 10000);
    for (const QByteArray& packet : packets) {
        client.socket().write(packet);
        client.socket().flush();
        QTest::qWait(100);
        if (streamed && &packet != &packets.last())
            QVERIFY(!client.hasHead());  // nothing before the blank line
    }
    if (streamed) {
        QTRY_VERIFY_WITH_TIMEOUT(client.head().startsWith("HTTP/1.0 200 OK\r\n"), 10000);
        QCOMPARE(server.listenerCount(), 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(client.wasClosed(), 10000);
        QVERIFY(client.received().isEmpty());
        QCOMPARE(server.listenerCount(), 0);
    }
}

void BroadcastServerTest::silentConnectionsAreClosed()
{
    BroadcastServer server;
    QVERIFY(server.start());
    // Started before the clients connect: a test woken late can only see
    // them closed later, never sooner.
    QElapsedTimer clock;
    clock.start();
    StreamListener silent;
    silent.open(server.port(), {});
    StreamListener unfinished;
    unfinished.open(server.port(), "GET / HTTP/1.0\r\nHost: h\r\n");
    // A hang guard: ten times the server's own time limit and more.
    QTRY_VERIFY_WITH_TIMEOUT(silent.wasClosed() && unfinished.wasClosed(), 12 * BroadcastServer::requestTimeoutMs);
    QVERIFY(clock.elapsed() >= BroadcastServer::requestTimeoutMs - 1000);
    QVERIFY(silent.received().isEmpty());
    QVERIFY(unfinished.received().isEmpty());
    QCOMPARE(server.listenerCount(), 0);
}

void BroadcastServerTest::idleConnectionsAreCapped_data()
{
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("held");  // the most the server may hold of them
    QTest::addColumn<bool>("servedDuring");  // another address gets in during the flood

    QTest::newRow("one address") << 1 << BroadcastServer::maxWaitingPerAddress << true;
    QTest::newRow("every one from its own address") << 400 << BroadcastServer::maxWaitingRequests << false;
}

// Connections that never finish their request are each a descriptor: a
// flood of them, opened again as soon as the server closes them, is held
// to a cap. A flood from one address leaves room for everyone else; one
// from everywhere may keep listeners out while it lasts (the air is what it
// must not take), but not afterwards.
void BroadcastServerTest::idleConnectionsAreCapped()
{
    QFETCH(int, addresses);
    QFETCH(int, held);
    QFETCH(bool, servedDuring);

    BroadcastServer server;
    QVERIFY(server.start());
    const int before = DescriptorBudget::openCount();
    QVERIFY(before > 0);
    IdleConnectionFlood flood;
    QVERIFY(flood.start(probeProgram(), server.port(), 400, addresses));
    // The server has taken as many as it may hold; the flood keeps opening
    // again what it closes, and a while more gives a server without a cap
    // the time to take more.
    QTRY_VERIFY2_WITH_TIMEOUT(DescriptorBudget::openCount() - before >= held,
                              qPrintable(QString::number(DescriptorBudget::openCount() - before)), 20000);
    QTest::qWait(300);
    // Besides the server's side of the connections: those accepted but not
    // yet looked at, and the pipes to the child.
    const int heldByServer = DescriptorBudget::openCount() - before;
    QVERIFY2(heldByServer <= held + BroadcastServer::acceptBatch + 6, qPrintable(QString::number(heldByServer)));

    if (!servedDuring)
        flood.stop();
    // A hang guard: a listener gets in within two seconds on two busy cores.
    QVERIFY(listenerGetsIn(server, 30000));
}

// However many clients come, the server leaves playout enough descriptors
// to open its next track; once the flood is gone it takes listeners again.
void BroadcastServerTest::descriptorsAreKeptForPlayout()
{
    BroadcastServer server;
    QVERIFY(server.start());
    QSignalSpy log(&server, &BroadcastServer::logMessage);
    const int reserve = DescriptorBudget::playoutReserve;
    {
        // Room for only a few connections beyond the reserve.
        const LoweredDescriptorLimit limit(rlim_t(DescriptorBudget::openCount() + reserve + 20));
        QVERIFY(limit.isLowered());
        IdleConnectionFlood flood;
        QVERIFY(flood.start(probeProgram(), server.port(), 400, 400));
        // The server stops taking connections once it would eat into the reserve.
        QTRY_VERIFY_WITH_TIMEOUT(logLines(log).contains("Built-in server: too few file descriptors are free; new "
                                                        "connections wait, so that playout keeps what it needs"),
                                 20000);
        QVERIFY2(LoweredDescriptorLimit::filesThatCanBeOpened(reserve - 8) == reserve - 8, qPrintable(QString::number(DescriptorBudget::freeCount())));
        flood.stop();
    }
    // The flood is gone; the server takes listeners again (the wait is a hang
    // guard).
    QVERIFY(listenerGetsIn(server, BroadcastServer::requestTimeoutMs * 6));
}

void BroadcastServerTest::resettingClientsAreNeverCounted_data()
{
    QTest::addColumn<bool>("audioFlows");
    QTest::addColumn<int>("maxListeners");
    QTest::newRow("idle server") << false << 1000;
    QTest::newRow("while audio flows to a listener") << true << 1000;
    QTest::newRow("full server, answered 503") << true << 1;
}

void BroadcastServerTest::resettingClientsAreNeverCounted()
{
    QFETCH(bool, audioFlows);
    QFETCH(int, maxListeners);
    configure(true, 0, maxListeners);
    BroadcastServer server;
    QVERIFY(server.start());
    QSignalSpy listeners(&server, &BroadcastServer::listenersChanged);
    const auto lastReported = [&listeners] { return listeners.isEmpty() ? 0 : listeners.last().first().toInt(); };

    StreamListener steady;
    if (audioFlows) {
        steady.open(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 1, 10000);
    }
    const int expected = audioFlows ? 1 : 0;
    const QAudioBuffer block = TestSignals::sineBuffer(0.05, 44100, 2);
    for (int i = 0; i < 300; ++i) {
        QVERIFY(resetAfterRequest(server.port(), "GET / HTTP/1.0\r\n\r\n"));
        // Every few clients the server gets to read before the reset lands.
        if (i % 3 == 0)
            QTest::qWait(1);
        if (audioFlows)
            server.pushAudio(block);
        QCoreApplication::processEvents();
    }
    // On a loaded machine a reset can reach the server only after its answer
    // went out, or never: such a client is closed once nothing of what it
    // was sent is acknowledged, long before its backlog would drop it.
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), expected, 4 * BroadcastServer::listenerUnacknowledgedMs);
    QCOMPARE(lastReported(), expected);

    // Audio and the silence that follows it go only to those still there.
    const qsizetype before = steady.body().size();
    for (int i = 0; i < 10; ++i)
        server.pushAudio(TestSignals::sineBuffer(0.1, 44100, 2));
    QTest::qWait(SilenceKeepAlive::idleMs + 1000);
    QCOMPARE(server.listenerCount(), expected);
    QCOMPARE(lastReported(), expected);
    if (audioFlows) {
        QTRY_VERIFY_WITH_TIMEOUT(steady.body().size() > before, heardGuardMs);
        QVERIFY(steady.isConnected());
    }
    server.stop();
}

void BroadcastServerTest::aStalledListenerIsDroppedWhileOthersListenOn()
{
    configure(true, 0, 10, 320);
    BroadcastServer server;
    QVERIFY(server.start());
    QSignalSpy log(&server, &BroadcastServer::logMessage);

    StreamListener healthy;
    StreamListener stalled;
    healthy.open(server.port());
    stalled.open(server.port());
    QTRY_VERIFY_WITH_TIMEOUT(healthy.hasHead() && stalled.hasHead(), 10000);
    stalled.stallReading();

    const QAudioBuffer second = TestSignals::sineBuffer(1.0, 44100, 2);
    QVERIFY(feedUntil(server, [&] { return server.listenerCount() == 1; }, second, 60000));
    // The encoder's own lines (falling behind, catching up) come from its
    // thread and may land anywhere among these.
    const QStringList lines = logLines(log);
    const qsizetype dropped = lines.indexOf("Built-in server: dropping a listener that is not keeping up");
    QVERIFY2(dropped >= 0, qPrintable(lines.join('\n')));
    QVERIFY2(lines.indexOf("Built-in server: listener left (1 total)", dropped) > dropped, qPrintable(lines.join('\n')));
    QCOMPARE(lines.filter("Built-in server: listener left").size(), 1);

    // The other one goes on receiving.
    const qsizetype before = healthy.body().size();
    QVERIFY(feedUntil(server, [&] { return healthy.body().size() > before + 100000; }, second));
    QVERIFY(healthy.isConnected());
}

void BroadcastServerTest::theEncoderFollowsTheListeners()
{
    BroadcastServer server;
    QVERIFY(server.start());

    // Without listeners nothing is encoded.
    server.pushAudio(TestSignals::sineBuffer(0.5, 44100, 2));

    auto first = std::make_unique<StreamListener>();
    first->open(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 1, 10000);
    QVERIFY(feedUntil(server, [&] { return first->body().size() > 20000; }, TestSignals::sineBuffer(0.1, 44100, 2)));
    first->close();
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 0, 10000);

    // The next listener's first buffer starts a new encoder in its format.
    StreamListener next;
    next.open(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 1, 10000);
    QVERIFY(feedUntil(server, [&] { return next.body().size() > 20000; }, TestSignals::sineBuffer(0.1, 48000, 1, true)));
    server.stop();
    const QString file = TestSignals::writeFile(TestEnvironment::makeFolder("next") + "/next.mp3", next.body());
    const auto info = AudioFixtures::probe(file);
    QCOMPARE(info.value("sample_rate"), QStringLiteral("48000"));
    QCOMPARE(info.value("channels"), QStringLiteral("1"));
}

void BroadcastServerTest::quietListenersHearSilence()
{
    BroadcastServer server;
    QVERIFY(server.start());
    const auto probeOf = [](const QByteArray& mp3, const QString& name) {
        return TestSignals::writeFile(TestEnvironment::makeFolder(name) + "/" + name + ".mp3", mp3);
    };

    // Nothing has played yet: silence comes after about a second, in 44.1 kHz
    // stereo, at the stream's own pace (128 kbit/s).
    // The clock starts before the listener connects, so a test woken late
    // can only see the silence come later, never sooner.
    QElapsedTimer clock;
    clock.start();
    StreamListener first;
    first.open(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(first.body().size() > 0, silenceGuardMs);
    QVERIFY(clock.elapsed() >= SilenceKeepAlive::idleMs - 200);
    // The pace is judged against the time that really passed (a busy
    // machine may wake the test late from its wait), and may make up for
    // a hold of the server's thread by as much silence as it catches up.
    const qsizetype before = first.body().size();
    QElapsedTimer listened;
    listened.start();
    QTest::qWait(4000);
    const qsizetype bytes = first.body().size() - before;
    const qint64 listenedMs = listened.elapsed();
    const double fewest = 0.5 * 16 * double(listenedMs);
    const double most = 1.5 * 16 * double(listenedMs + SilenceKeepAlive::mostCatchUpMs);
    QVERIFY2(bytes > fewest && bytes < most, qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(bytes).arg(listenedMs)));
    const QString quiet = probeOf(first.body(), "quiet");
    QCOMPARE(AudioFixtures::probe(quiet).value("sample_rate"), QStringLiteral("44100"));
    QCOMPARE(AudioFixtures::probe(quiet).value("channels"), QStringLiteral("2"));
    const double quietPeak = AudioFixtures::peakLevel(quiet);
    QVERIFY2(quietPeak >= 0.0 && quietPeak < 0.01, qPrintable(QString::number(quietPeak)));
    first.close();
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 0, 10000);

    // Music, then the engine stops: the same stream goes on with silence.
    StreamListener second;
    second.open(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 1, 10000);
    // Fed at the air's pace, as the engine feeds it: fed faster, a busy
    // machine's encoder is left with seconds of music to send after the feed.
    const QAudioBuffer music = TestSignals::sineBuffer(0.1, 48000, 1, true);
    QElapsedTimer fed;
    fed.start();
    for (qint64 pushedMs = 0; second.body().size() <= 20000 && fed.elapsed() < 30000; QTest::qWait(20)) {
        for (; pushedMs < fed.elapsed(); pushedMs += 100)
            server.pushAudio(music);
    }
    QVERIFY2(second.body().size() > 20000, qPrintable(QString::number(second.body().size())));
    const qsizetype afterMusic = second.body().size();
    QTRY_VERIFY_WITH_TIMEOUT(second.body().size() > afterMusic + 60000, heardGuardMs);
    QVERIFY(AudioFixtures::peakLevel(probeOf(second.body(), "music")) > 0.3);
    // What music was still on its way comes first, however long a busy
    // encoder held it; then the stream goes on with silence, and never
    // with music again.
    double afterPeak = AudioFixtures::peakLevel(probeOf(AudioFixtures::fromFirstWholeFrame(second.body().right(20000)), "after"));
    for (int more = 0; more < 20 && !(afterPeak >= 0.0 && afterPeak < 0.01); ++more) {
        const qsizetype seen = second.body().size();
        QTRY_VERIFY_WITH_TIMEOUT(second.body().size() > seen + 20000, 20000);
        afterPeak = AudioFixtures::peakLevel(probeOf(AudioFixtures::fromFirstWholeFrame(second.body().right(20000)), "after"));
    }
    QVERIFY2(afterPeak >= 0.0 && afterPeak < 0.01, qPrintable(QString::number(afterPeak)));
    const qsizetype silentFrom = second.body().size();
    QTRY_VERIFY_WITH_TIMEOUT(second.body().size() > silentFrom + 40000, 20000);
    const double laterPeak = AudioFixtures::peakLevel(probeOf(second.body().mid(silentFrom), "later"));
    QVERIFY2(laterPeak >= 0.0 && laterPeak < 0.01, qPrintable(QString::number(laterPeak)));
    second.close();
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 0, 10000);

    // The next quiet listener hears silence in the format last played.
    StreamListener third;
    third.open(server.port());
    QTRY_VERIFY_WITH_TIMEOUT(third.body().size() > 20000, silenceGuardMs);
    const QString last = probeOf(third.body(), "last");
    QCOMPARE(AudioFixtures::probe(last).value("sample_rate"), QStringLiteral("48000"));
    QCOMPARE(AudioFixtures::probe(last).value("channels"), QStringLiteral("1"));
}

void BroadcastServerTest::encoderFailuresAreReported()
{
    const QString folder = TestEnvironment::makeFolder("server-encoder");
    const QString unstartable = FfmpegWrapper::unstartable(folder);
    {
        // Found but not startable: said once, listeners stay.
        FfmpegWrapper::Use use(unstartable);
        BroadcastServer server;
        QVERIFY(server.start());
        QSignalSpy log(&server, &BroadcastServer::logMessage);
        StreamListener listener;
        listener.open(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 1, 10000);
        for (int i = 0; i < 3; ++i)
            server.pushAudio(TestSignals::sineBuffer(0.1, 44100, 2));
        const QString failed = QStringLiteral("Built-in server: failed to initialise the MP3 encoder; trying again in 1 s");
        QTRY_COMPARE_WITH_TIMEOUT(logLines(log).count(failed), 1, 10000);
        QTest::qWait(200);
        QCOMPARE(logLines(log).count(failed), 1);
        QVERIFY(listener.isConnected());
    }
    {
        // An encoder that ends by itself is started again.
        const FfmpegWrapper dying(folder, FfmpegWrapper::endingAfterInput(400000));
        FfmpegWrapper::Use use(dying.path());
        BroadcastServer server;
        QVERIFY(server.start());
        QSignalSpy log(&server, &BroadcastServer::logMessage);
        StreamListener listener;
        listener.open(server.port());
        QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 1, 10000);
        // Each run gave MP3, so each wait is the first, shortest one.
        const QString restart = QStringLiteral("Built-in server: the MP3 encoder stopped; starting it again in 1 s");
        QVERIFY(feedUntil(server, [&] { return logLines(log).count(restart) >= 2; },
                          TestSignals::sineBuffer(0.2, 44100, 2)));
        const QStringList stops = logLines(log).filter(QStringLiteral("the MP3 encoder stopped"));
        QCOMPARE(stops.count(restart), stops.size());
        QVERIFY(listener.isConnected());
        QVERIFY(listener.body().size() > 1000);
    }
}

// An ffmpeg that ends at once, run after run, is started again after waits
// of 1, 2, 4 ... seconds, each said once, instead of some twenty times in
// ten seconds; the listener stays connected meanwhile.
void BroadcastServerTest::aFailingEncoderIsStartedLessAndLessOften()
{
    const QString folder = TestEnvironment::makeFolder("server-encoder-backoff");
    const FfmpegWrapper failing(folder, QStringLiteral("echo run >> \"%1/runs\"\nexit 1").arg(folder));
    FfmpegWrapper::Use use(failing.path());
    BroadcastServer server;
    QVERIFY(server.start());
    QSignalSpy log(&server, &BroadcastServer::logMessage);
    StreamListener listener;
    listener.open(server.port());
    QTRY_COMPARE_WITH_TIMEOUT(server.listenerCount(), 1, 10000);

    // Fed until the fourth failure is answered with its wait (about 7 s in:
    // started at 0 s, then after 1, 2 and 4 s of waiting), however long a
    // busy machine takes to start each run.
    const auto waitsSaid = [&] { return logLines(log).filter(QStringLiteral("the MP3 encoder")); };
    QVERIFY2(feedUntil(server, [&] { return waitsSaid().size() >= 4; }, TestSignals::sineBuffer(0.05, 44100, 2),
                       60000),
             qPrintable(waitsSaid().join('\n')));
    // Each wait followed one run and no more (the fifth may have begun if
    // this test was woken seconds late).
    QFile runsFile(folder + QStringLiteral("/runs"));
    QVERIFY(runsFile.open(QIODevice::ReadOnly));
    const qsizetype runs = runsFile.readAll().count('\n');
    QVERIFY2(runs >= 4 && runs <= 5, qPrintable(QString::number(runs)));
    const QStringList waits = waitsSaid();
    const QString restart = QStringLiteral("Built-in server: the MP3 encoder stopped; starting it again in %1 s");
    QCOMPARE(waits.mid(0, 4), QStringList({restart.arg(1), restart.arg(2), restart.arg(4), restart.arg(8)}));
    QVERIFY(listener.isConnected());
}

OV_TEST_MAIN(BroadcastServerTest)
#include "tst_broadcastserver.moc"
