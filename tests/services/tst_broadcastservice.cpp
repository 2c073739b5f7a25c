#include "AudioFixtures.h"
#include "BroadcastService.h"
#include "CredentialStore.h"
#include "FfmpegWrapper.h"
#include "IcecastServer.h"
#include "MessageCapture.h"
#include "ProbeProcess.h"
#include "PulseSource.h"
#include "SoundServer.h"
#include "StreamListener.h"
#include "TestMain.h"
#include "TestSignals.h"

#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: what goes out reaches the peer or the server within five seconds.
constexpr int sentGuardMs = 60000;

// A loopback peer that speaks the server's side of the source protocol by
// hand, for the replies a real server cannot be made to give (a status line
// split over two packets, a "200" outside the status code, no answer at all,
// a server that stops reading). Later connections (status polls) are
// accepted and never answered.
class ScriptedPeer : public QObject
{
public:
    explicit ScriptedPeer(QList<QByteArray> replyPackets = {})
        : m_packets(std::move(replyPackets))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++m_connections;
                if (m_connections > 1 && m_laterAnswer) {
                    takeLaterRequest(socket);
                    continue;
                }
                m_socket = socket;
                m_received.clear();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onData(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++m_closed; });
            }
        });
    }

    // The server's sockets outlive the members below them and report their
    // closing as they go: nothing of theirs may reach this peer any more.
    ~ScriptedPeer() override
    {
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
            socket->disconnect(this);
    }

    quint16 port() const { return m_server.serverPort(); }
    QByteArray received() const { return m_received; }
    // What had come in when the peer replied: the request, and nothing of
    // the stream that may follow the reply at once.
    QByteArray receivedBeforeReply() const { return m_receivedBeforeReply; }
    int connections() const { return m_connections; }
    int closedConnections() const { return m_closed; }
    // After its reply the peer reads nothing more of that connection.
    void stopReadingAfterReply() { m_stopReadingAfterReply = true; }
    void closeConnection()
    {
        if (m_socket)
            m_socket->disconnectFromHost();
    }

    // How later connections (status polls, title updates) are answered once
    // their request head is in; without it they are never answered.
    using LaterAnswer = std::function<void(QTcpSocket*)>;
    void answerLaterRequests(LaterAnswer answer) { m_laterAnswer = std::move(answer); }
    // The path of each later request, and those whose connection has ended.
    QStringList laterRequests() const { return m_laterRequests; }
    QStringList endedLaterRequests() const { return m_endedLaterRequests; }
    // How long each ended later request lasted, by path: from its head being
    // in to its connection's end, as this peer saw them.
    QHash<QString, qint64> laterRequestLifetimesMs() const { return m_laterLifetimesMs; }

private:
    void takeLaterRequest(QTcpSocket* socket)
    {
        auto head = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, head] {
            const bool answered = head->contains("\r\n\r\n");
            *head += socket->readAll();
            if (answered || !head->contains("\r\n\r\n"))
                return;
            const QString path = QString::fromLatin1(head->split(' ').value(1)).section('?', 0, 0);
            m_laterRequests.append(path);
            QElapsedTimer asked;
            asked.start();
            connect(socket, &QTcpSocket::disconnected, this, [this, path, asked] {
                m_endedLaterRequests.append(path);
                m_laterLifetimesMs.insert(path, asked.elapsed());
            });
            m_laterAnswer(socket);
        });
    }

    void onData(QTcpSocket* socket)
    {
        if (m_stalled.contains(socket))
            return;
        m_received += socket->readAll();
        if (m_replied || !m_received.contains("\r\n\r\n") || m_packets.isEmpty())
            return;
        m_replied = true;
        m_receivedBeforeReply = m_received;
        if (m_stopReadingAfterReply) {
            m_stalled.insert(socket);
            socket->setReadBufferSize(1);
            socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
        }
        // Each packet on its own, a moment apart.
        for (int i = 0; i < m_packets.size(); ++i) {
            QTimer::singleShot(300 * i, socket, [socket, packet = m_packets.at(i)] {
                socket->write(packet);
                socket->flush();
            });
        }
    }

    QTcpServer m_server;
    QList<QByteArray> m_packets;
    QPointer<QTcpSocket> m_socket;
    QByteArray m_received;
    QByteArray m_receivedBeforeReply;
    bool m_replied = false;
    bool m_stopReadingAfterReply = false;
    QSet<QTcpSocket*> m_stalled;
    int m_connections = 0;
    int m_closed = 0;
    LaterAnswer m_laterAnswer;
    QStringList m_laterRequests;
    QStringList m_endedLaterRequests;
    QHash<QString, qint64> m_laterLifetimesMs;
};

// An HTTP answer that never ends, written by the peer at its own pace: a head,
// then `blockSize` bytes every `intervalMs` while the client takes them.
void answerEndlessly(QTcpSocket* socket, const QByteArray& head, int blockSize, int intervalMs)
{
    socket->write(head);
    auto* timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, blockSize] {
        if (socket->bytesToWrite() < 1024 * 1024)
            socket->write(QByteArray(blockSize, ' '));
    });
    QObject::connect(socket, &QTcpSocket::disconnected, timer, &QTimer::stop);
    timer->start(intervalMs);
}

BroadcastSettings settingsFor(quint16 port, const QString& password)
{
    BroadcastSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.mount = "/live";
    settings.password = password;
    settings.internalMix = true;
    return settings;
}

// Audio as the engine delivers it: buffers of about 0.1 s whose format
// changes from track to track.
void pushSeconds(BroadcastService& service, double seconds)
{
    for (int i = 0; i < int(seconds * 10); ++i) {
        service.pushAudio(i % 20 < 10 ? TestSignals::sineBuffer(0.1, 44100, 2)
                                      : TestSignals::sineBuffer(0.1, 48000, 1, true));
    }
}

}  // namespace

class BroadcastServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void settingsKeysAndDefaults();
    void sourceRequestCarriesCredentialsAndIceHeaders_data();
    void sourceRequestCarriesCredentialsAndIceHeaders();
    void handshakeIsJudgedByTheCompleteStatusLine_data();
    void handshakeIsJudgedByTheCompleteStatusLine();
    void nothingIsSentOrSaidBeforeTheStreamIsAccepted();
    void unansweredHandshakesTimeOut_data();
    void unansweredHandshakesTimeOut();
    void aSecondStartAbandonsThePendingAttempt();
    void streamsTheInternalMixToIcecast();
    void realServerRefusals_data();
    void realServerRefusals();
    void losingTheServerEndsTheStream();
    void aQuietEngineKeepsTheSourceOnTheAir();
    void aServerThatStopsReadingEndsTheStream();
    void aHungStatusPollIsAbortedAndNotPiledUp();
    void endlessStatusAndTitleRepliesAreCut_data();
    void endlessStatusAndTitleRepliesAreCut();
    void aLargeStatusDocumentStillCounts();
    void capturedAudioReachesIcecast();
    void aCaptureThatNeverComesEndsTheAttempt();
    void encoderFailuresAreNeverOnAir();
    void noCaptureDeviceEndsTheAttempt();
    void listenerCountFromStatusDocuments_data();
    void listenerCountFromStatusDocuments();
};

// The Secret Service lives as long as this test program: nothing a test
// function stored there may stay for the next one (a window would count
// broadcasting as configured).
void BroadcastServiceTest::cleanup()
{
    QVERIFY(CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString()));
}

void BroadcastServiceTest::settingsKeysAndDefaults()
{
    QVERIFY(CredentialStore::write("broadcast/password", {}));
    const BroadcastSettings defaults = BroadcastSettings::load();
    QCOMPARE(defaults.host, QStringLiteral("localhost"));
    QCOMPARE(defaults.port, 8000);
    QCOMPARE(defaults.mount, QStringLiteral("/stream"));
    QCOMPARE(defaults.username, QStringLiteral("source"));
    QCOMPARE(defaults.password, QString());
    QCOMPARE(defaults.sampleRate, 44100);
    QCOMPARE(defaults.bitrate, 128);
    QCOMPARE(defaults.channels, 2);
    QVERIFY(defaults.name.isEmpty() && defaults.genre.isEmpty() && defaults.url.isEmpty()
            && defaults.description.isEmpty() && defaults.inputDevice.isEmpty());
    QVERIFY(!defaults.isPublic);
    QVERIFY(!defaults.internalMix);

    BroadcastSettings changed;
    changed.host = "stream.example";
    changed.port = 8010;
    changed.mount = "/air";
    changed.username = "dj";
    changed.sampleRate = 48000;
    changed.bitrate = 192;
    changed.channels = 1;
    changed.name = "Name";
    changed.genre = "Genre";
    changed.url = "http://station.example";
    changed.description = "Description";
    changed.isPublic = true;
    changed.inputDevice = "Line In";
    changed.internalMix = true;
    changed.save();

    QSettings store;
    const QList<std::pair<const char*, QVariant>> stored = {
        {"broadcast/host", "stream.example"}, {"broadcast/port", 8010}, {"broadcast/mount", "/air"},
        {"broadcast/username", "dj"}, {"broadcast/sampleRate", 48000}, {"broadcast/bitrate", 192},
        {"broadcast/channels", 1}, {"broadcast/name", "Name"}, {"broadcast/genre", "Genre"},
        {"broadcast/url", "http://station.example"}, {"broadcast/description", "Description"},
        {"broadcast/public", true}, {"broadcast/inputDevice", "Line In"}, {"broadcast/internalMix", true}};
    for (const auto& [key, value] : stored)
        QCOMPARE(store.value(key).toString(), value.toString());

    const BroadcastSettings loaded = BroadcastSettings::load();
    QCOMPARE(loaded.host, changed.host);
    QCOMPARE(loaded.port, changed.port);
    QCOMPARE(loaded.channels, changed.channels);
    QVERIFY(loaded.isPublic && loaded.internalMix);
    QCOMPARE(loaded.inputDevice, changed.inputDevice);

    // The plain value an old version left under the key is still read.
    store.setValue("broadcast/password", "plain-old");
    store.sync();
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(BroadcastSettings::load().password, QStringLiteral("plain-old"));
    store.remove("broadcast");
}

void BroadcastServiceTest::sourceRequestCarriesCredentialsAndIceHeaders_data()
{
    QTest::addColumn<bool>("stationInfo");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray audioInfo = "Ice-Audio-Info: bitrate=128;channels=2;samplerate=44100\r\n\r\n";
    QTest::newRow("every header") << true << "pä:ss"
                                  << "SOURCE /live HTTP/1.0\r\n"
                                     "Authorization: Basic " + QByteArray("source:pä:ss").toBase64() + "\r\n"
                                     "User-Agent: Ondiravox/1.0\r\n"
                                     "Content-Type: audio/mpeg\r\n"
                                     "Ice-Public: 1\r\n"
                                     "Ice-Name: Radio Zoë\r\n"
                                     "Ice-Genre: Jazz\r\n"
                                     "Ice-Description: Late night\r\n"
                                     "Ice-URL: http://radio.example\r\n"
                                     + audioInfo;
    QTest::newRow("empty station info and password") << false << ""
                                                     << "SOURCE /live HTTP/1.0\r\n"
                                                        "Authorization: Basic c291cmNlOg==\r\n"
                                                        "User-Agent: Ondiravox/1.0\r\n"
                                                        "Content-Type: audio/mpeg\r\n"
                                                        "Ice-Public: 0\r\n"
                                                        + audioInfo;
}

void BroadcastServiceTest::sourceRequestCarriesCredentialsAndIceHeaders()
{
    QFETCH(bool, stationInfo);
    QFETCH(QString, password);
    QFETCH(QByteArray, expected);

    ScriptedPeer peer;
    BroadcastService service;
    service.settings = settingsFor(peer.port(), password);
    if (stationInfo) {
        service.settings.name = "Radio Zoë";
        service.settings.genre = "Jazz";
        service.settings.description = "Late night";
        service.settings.url = "http://radio.example";
        service.settings.isPublic = true;
    }
    QSignalSpy log(&service, &BroadcastService::logMessage);
    service.start();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), expected, 10000);
    QCOMPARE(log.first().first().toString(),
             QStringLiteral("Broadcast: connecting to 127.0.0.1:%1/live …").arg(peer.port()));
}

void BroadcastServiceTest::handshakeIsJudgedByTheCompleteStatusLine_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("refusal");

    const auto refused = [](const QString& line) {
        return QStringLiteral("Broadcast: error — server refused source connection (%1)").arg(line);
    };
    const QString tooLong = QStringLiteral("Broadcast: error — the server's first reply line is longer than %1 bytes")
                                .arg(BroadcastService::statusLineLimit);
    const QByteArray okLine = "HTTP/1.0 200 OK";
    const QByteArray longestOk = okLine + QByteArray(BroadcastService::statusLineLimit - okLine.size(), ' ');

    QTest::newRow("200 in one packet") << QList<QByteArray>{"HTTP/1.0 200 OK\r\n\r\n"} << true << QString();
    QTest::newRow("status line split over packets")
        << QList<QByteArray>{"HTTP/1.0 2", "00 OK\r", "\n\r\n"} << true << QString();
    QTest::newRow("ICY status line") << QList<QByteArray>{"ICY 200 OK\r\n\r\n"} << true << QString();
    QTest::newRow("status line of exactly the limit")
        << QList<QByteArray>{longestOk + "\r\n\r\n"} << true << QString();
    QTest::newRow("401 that mentions 200")
        << QList<QByteArray>{"HTTP/1.0 401 Unauthorized (200 expected)\r\n\r\n"} << false
        << refused("HTTP/1.0 401 Unauthorized (200 expected)");
    QTest::newRow("200 only in a later header")
        << QList<QByteArray>{"HTTP/1.0 403 Forbidden\r\nX-Note: 200\r\n\r\n"} << false
        << refused("HTTP/1.0 403 Forbidden");
    QTest::newRow("not a status line") << QList<QByteArray>{"Error 200 or so\r\n"} << false
                                       << refused("Error 200 or so");
    QTest::newRow("200 line beyond the limit, ended")
        << QList<QByteArray>{longestOk + "x\r\n\r\n"} << false << tooLong;
    QTest::newRow("200 line beyond the limit, still going")
        << QList<QByteArray>{longestOk, QByteArray(100, ' ')} << false << tooLong;
}

void BroadcastServiceTest::handshakeIsJudgedByTheCompleteStatusLine()
{
    QFETCH(QList<QByteArray>, packets);
    QFETCH(bool, accepted);
    QFETCH(QString, refusal);

    ScriptedPeer peer(packets);
    BroadcastService service;
    service.settings = settingsFor(peer.port(), "pw");
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    QSignalSpy log(&service, &BroadcastService::logMessage);
    service.start();
    QTRY_COMPARE_WITH_TIMEOUT(streaming.count(), 1, 10000);
    QCOMPARE(streaming.first().first().toBool(), accepted);
    QCOMPARE(service.isStreaming(), accepted);
    if (accepted) {
        QCOMPARE(log.last().first().toString(), QStringLiteral("Broadcast: connected to server — you are on the air"));
        QVERIFY(peer.receivedBeforeReply().endsWith("\r\n\r\n"));
        // Audio now goes out on the same connection (ffmpeg answers after
        // about a second of input).
        const qsizetype before = peer.received().size();
        QTRY_VERIFY_WITH_TIMEOUT((pushSeconds(service, 0.2), peer.received().size() > before + 8000), sentGuardMs);
        service.stop();
        QCOMPARE(streaming.count(), 2);
        QCOMPARE(log.last().first().toString(), QStringLiteral("Broadcast: stopped"));
    } else {
        QCOMPARE(log.last().first().toString(), refusal);
        QTRY_COMPARE_WITH_TIMEOUT(peer.closedConnections(), 1, 10000);
    }
}

void BroadcastServiceTest::nothingIsSentOrSaidBeforeTheStreamIsAccepted()
{
    BroadcastService idle;
    QSignalSpy idleLog(&idle, &BroadcastService::logMessage);
    QSignalSpy idleStreaming(&idle, &BroadcastService::streamingChanged);
    idle.updateMetadata("Title");
    idle.pushAudio(TestSignals::sineBuffer(0.1, 44100, 2));
    idle.stop();
    QCOMPARE(idleLog.count(), 0);
    QCOMPARE(idleStreaming.count(), 0);

    ScriptedPeer silentPeer;  // accepts the connection, never answers
    BroadcastService service;
    service.settings = settingsFor(silentPeer.port(), "pw");
    QSignalSpy log(&service, &BroadcastService::logMessage);
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(silentPeer.received().endsWith("\r\n\r\n"), 10000);
    const QByteArray request = silentPeer.received();
    pushSeconds(service, 0.5);
    service.updateMetadata("A title");
    service.updateMetadata("   ");
    QTest::qWait(300);
    QCOMPARE(silentPeer.received(), request);
    QCOMPARE(log.count(), 1);  // the "connecting" line only

    service.stop();
    QTRY_COMPARE_WITH_TIMEOUT(silentPeer.closedConnections(), 1, 10000);
    QCOMPARE(log.count(), 1);
    QCOMPARE(streaming.count(), 0);
}

void BroadcastServiceTest::unansweredHandshakesTimeOut_data()
{
    QTest::addColumn<QList<QByteArray>>("packets");
    QTest::newRow("no answer at all") << QList<QByteArray>{};
    QTest::newRow("status line never completed") << QList<QByteArray>{"HTTP/1.0 200 OK"};
}

void BroadcastServiceTest::unansweredHandshakesTimeOut()
{
    QFETCH(QList<QByteArray>, packets);

    ScriptedPeer peer(packets);
    BroadcastService service;
    service.settings = settingsFor(peer.port(), "pw");
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    QSignalSpy log(&service, &BroadcastService::logMessage);
    QElapsedTimer clock;
    clock.start();
    service.start();
    // A hang guard: ten times the service's own time limit and more.
    QTRY_COMPARE_WITH_TIMEOUT(streaming.count(), 1, 12 * BroadcastService::handshakeTimeoutMs);
    QVERIFY(clock.elapsed() >= BroadcastService::handshakeTimeoutMs - 500);
    QCOMPARE(streaming.first().first().toBool(), false);
    QVERIFY(!service.isStreaming());
    QCOMPARE(log.last().first().toString(),
             QStringLiteral("Broadcast: error — the server did not answer within 10 s"));
    QTRY_COMPARE_WITH_TIMEOUT(peer.closedConnections(), 1, 10000);

    // Idle again: audio is not taken, and a new start connects anew.
    pushSeconds(service, 0.2);
    service.start();
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections(), 2, 10000);
    service.stop();
    QCOMPARE(streaming.count(), 1);
}

void BroadcastServiceTest::aSecondStartAbandonsThePendingAttempt()
{
    ScriptedPeer silentPeer;
    BroadcastService service;
    service.settings = settingsFor(silentPeer.port(), "pw");
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    service.start();
    QTRY_COMPARE_WITH_TIMEOUT(silentPeer.connections(), 1, 10000);
    service.start();
    QTRY_COMPARE_WITH_TIMEOUT(silentPeer.connections(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(silentPeer.closedConnections(), 1, 10000);
    QCOMPARE(streaming.count(), 0);
}

void BroadcastServiceTest::streamsTheInternalMixToIcecast()
{
    IcecastServer icecast;
    QVERIFY(icecast.start());
    MessageCapture messages;
    BroadcastService service;
    service.settings = settingsFor(icecast.port(), icecast.sourcePassword);
    service.settings.name = "Ondiravox Test FM";
    service.settings.genre = "Tests";
    service.settings.description = "Air from the tests";
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    QSignalSpy listeners(&service, &BroadcastService::listenersChanged);
    QSignalSpy log(&service, &BroadcastService::logMessage);

    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(service.isStreaming(), 10000);
    QCOMPARE(streaming.count(), 1);
    pushSeconds(service, 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(!icecast.mountStatus("/live").isEmpty(), 10000);
    const QJsonObject mount = icecast.mountStatus("/live");
    QCOMPARE(mount.value("server_name").toString(), service.settings.name);
    QCOMPARE(mount.value("genre").toString(), service.settings.genre);
    QCOMPARE(mount.value("server_description").toString(), service.settings.description);

    // A listener of the mount hears the MP3 that the service sends.
    StreamListener listener;
    listener.open(icecast.port(), "GET /live HTTP/1.0\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(listener.hasHead(), 10000);
    QVERIFY(listener.head().startsWith("HTTP/1.0 200"));
    // Fed at the pace of the air until the listener has heard enough; a
    // busy machine may take its time, the hang guard is far off.
    QElapsedTimer feeding;
    feeding.start();
    while (listener.body().size() < 60000 && feeding.elapsed() < 60000) {
        pushSeconds(service, 0.5);
        QTest::qWait(500);
    }
    QVERIFY2(listener.body().size() >= 60000, qPrintable(QString::number(listener.body().size())));
    const QString heard = TestSignals::writeFile(TestEnvironment::makeFolder("icecast") + "/heard.mp3", listener.body());
    const auto info = AudioFixtures::probe(heard);
    QCOMPARE(info.value("codec_name"), QStringLiteral("mp3"));
    QCOMPARE(info.value("sample_rate"), QStringLiteral("44100"));
    QCOMPARE(info.value("channels"), QStringLiteral("2"));
    QVERIFY(AudioFixtures::peakLevel(heard) > 0.3);

    // The listener count comes from the status document; the same count
    // twice is reported once.
    service.pollListeners();
    QTRY_COMPARE_WITH_TIMEOUT(listeners.count(), 1, 10000);
    QCOMPARE(listeners.last().first().toInt(), 1);
    QCOMPARE(service.listenerCount(), 1);
    service.pollListeners();
    QTest::qWait(500);
    QCOMPARE(listeners.count(), 1);

    // Titles arrive intact.
    const QString title = QStringLiteral("AC/DC + Zoë - Café & Crème 100% = \"ok\"");
    service.updateMetadata(title);
    // The server applies a title as the stream goes on.
    QTRY_COMPARE_WITH_TIMEOUT((pushSeconds(service, 0.2), icecast.mountStatus("/live").value("title").toString()),
                              title, sentGuardMs);
    QCOMPARE(log.last().first().toString(), QStringLiteral("Broadcast: metadata → ") + title);

    // A title goes out as every title does: control characters as blanks
    // and a tag of any size cut to 1,024 characters.
    const QString unruly = QStringLiteral("Line\nbreak\tand") + QChar(u'\0') + QStringLiteral("NUL ")
                           + QString(300 * 1024, QLatin1Char('z'));
    const QString fitted = (QStringLiteral("Line break and NUL ") + QString(2000, QLatin1Char('z'))).left(1024);
    service.updateMetadata(unruly);
    QTRY_COMPARE_WITH_TIMEOUT((pushSeconds(service, 0.2), icecast.mountStatus("/live").value("title").toString()),
                              fitted, 10000);
    QCOMPARE(log.last().first().toString(), QStringLiteral("Broadcast: metadata → ") + fitted);

    service.stop();
    QVERIFY(!service.isStreaming());
    QCOMPARE(streaming.count(), 2);
    QCOMPARE(streaming.last().first().toBool(), false);
    QCOMPARE(listeners.last().first().toInt(), 0);
    QCOMPARE(log.last().first().toString(), QStringLiteral("Broadcast: stopped"));
    QTRY_VERIFY_WITH_TIMEOUT(icecast.mountStatus("/live").isEmpty(), 10000);

    // The password went out only as the server's credentials.
    for (const QList<QVariant>& line : log)
        QVERIFY(!line.first().toString().contains(icecast.sourcePassword));
    QVERIFY(!messages.joined().contains(icecast.sourcePassword));
}

void BroadcastServiceTest::realServerRefusals_data()
{
    QTest::addColumn<bool>("wrongPassword");
    QTest::addColumn<QString>("statusCode");

    QTest::newRow("wrong password") << true << "401";
    QTest::newRow("mount already in use") << false << "403";
}

void BroadcastServiceTest::realServerRefusals()
{
    QFETCH(bool, wrongPassword);
    QFETCH(QString, statusCode);

    IcecastServer icecast;
    QVERIFY(icecast.start());
    BroadcastService first;
    if (!wrongPassword) {
        first.settings = settingsFor(icecast.port(), icecast.sourcePassword);
        first.start();
        QTRY_VERIFY_WITH_TIMEOUT(first.isStreaming(), 10000);
        pushSeconds(first, 0.5);
    }

    BroadcastService service;
    service.settings = settingsFor(icecast.port(), wrongPassword ? "wrong" : icecast.sourcePassword);
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    QSignalSpy log(&service, &BroadcastService::logMessage);
    service.start();
    QTRY_COMPARE_WITH_TIMEOUT(streaming.count(), 1, 10000);
    QCOMPARE(streaming.first().first().toBool(), false);
    QVERIFY(!service.isStreaming());
    const QString line = log.last().first().toString();
    QVERIFY2(line.startsWith("Broadcast: error — server refused source connection (HTTP/1.") && line.endsWith(")")
                 && line.contains(" " + statusCode + " "),
             qPrintable(line));
    if (!wrongPassword)
        QVERIFY(first.isStreaming());
}

void BroadcastServiceTest::losingTheServerEndsTheStream()
{
    IcecastServer icecast;
    QVERIFY(icecast.start());
    BroadcastService service;
    service.settings = settingsFor(icecast.port(), icecast.sourcePassword);
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    QSignalSpy log(&service, &BroadcastService::logMessage);
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(service.isStreaming(), 10000);
    pushSeconds(service, 0.5);

    icecast.stop();
    // The engine keeps delivering audio meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT((pushSeconds(service, 0.1), !service.isStreaming()), 10000);
    QCOMPARE(streaming.count(), 2);
    QCOMPARE(streaming.last().first().toBool(), false);
    QVERIFY2(log.last().first().toString().startsWith("Broadcast: error — connection error: "),
             qPrintable(log.last().first().toString()));
    pushSeconds(service, 0.5);
    service.updateMetadata("after the end");
    QCOMPARE(streaming.count(), 2);
}

void BroadcastServiceTest::aQuietEngineKeepsTheSourceOnTheAir()
{
    IcecastServer icecast;
    icecast.sourceTimeoutSeconds = 3;
    QVERIFY(icecast.start());
    BroadcastService service;
    service.settings = settingsFor(icecast.port(), icecast.sourcePassword);
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    QSignalSpy log(&service, &BroadcastService::logMessage);
    const auto said = [&log] {
        QStringList lines;
        for (const QList<QVariant>& call : log)
            lines << call.at(0).toString();
        return lines.join(QLatin1Char('\n'));
    };
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(service.isStreaming(), 10000);
    pushSeconds(service, 1.0);
    StreamListener listener;
    listener.open(icecast.port(), "GET /live HTTP/1.0\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(listener.hasHead() && listener.head().startsWith("HTTP/1.0 200"), 10000);

    // The engine delivers nothing (a STOP row) for three times the server's
    // source timeout.
    const qsizetype before = listener.body().size();
    QElapsedTimer paused;
    paused.start();
    QTest::qWait(3 * icecast.sourceTimeoutSeconds * 1000);
    // The pause went out as silence, at about the stream's own pace (16 kB
    // a second), judged against the time that really passed: a busy machine
    // may wake the test late.
    const qsizetype pauseBytes = listener.body().size() - before;
    const qint64 pausedMs = paused.elapsed();
    QVERIFY2(service.isStreaming(), qPrintable(said()));
    QCOMPARE(streaming.count(), 1);
    QVERIFY(!icecast.mountStatus("/live").isEmpty());
    QVERIFY(listener.isConnected());
    QVERIFY2(pauseBytes > 16 * pausedMs / 2 && pauseBytes < 16 * pausedMs * 3 / 2 + 65536,
             qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(pauseBytes).arg(pausedMs)));
    // Measured once the stream is over: a level measurement runs ffmpeg and
    // holds the event loop, which on a loaded machine can outlast the
    // server's source timeout while nothing is sent.
    const QByteArray pauseTail = AudioFixtures::fromFirstWholeFrame(listener.body().right(40000));

    // When audio comes again (at the air's pace, as the engine gives it; an
    // encoder handed more than it can take skips it) it goes out in place of
    // the silence.
    // Paced by the time that really passed, not by how often this test is
    // woken to look.
    const qsizetype beforeMusic = listener.body().size();
    QElapsedTimer playing;
    playing.start();
    qint64 playedMs = 0;
    const auto playOn = [&] {
        for (; playedMs < playing.elapsed(); playedMs += 100)
            pushSeconds(service, 0.1);
    };
    QTRY_VERIFY_WITH_TIMEOUT((playOn(), listener.body().size() > beforeMusic + 100000), 30000);
    const QByteArray musicTail = AudioFixtures::fromFirstWholeFrame(listener.body().right(30000));
    service.stop();
    QCOMPARE(streaming.count(), 2);

    QString failure;
    const double pausePeak = AudioFixtures::peakLevel(
        TestSignals::writeFile(TestEnvironment::makeFolder("pause") + "/pause.mp3", pauseTail), &failure);
    QVERIFY2(pausePeak >= 0.0 && pausePeak < 0.01, qPrintable(QString::number(pausePeak) + ' ' + failure));
    const double musicPeak = AudioFixtures::peakLevel(
        TestSignals::writeFile(TestEnvironment::makeFolder("music") + "/music.mp3", musicTail), &failure);
    QVERIFY2(musicPeak > 0.3, qPrintable(QString::number(musicPeak) + ' ' + failure));
}

void BroadcastServiceTest::aServerThatStopsReadingEndsTheStream()
{
    ScriptedPeer peer({"HTTP/1.0 200 OK\r\n\r\n"});
    peer.stopReadingAfterReply();
    BroadcastService service;
    service.settings = settingsFor(peer.port(), "pw");
    service.settings.bitrate = 320;
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    QSignalSpy log(&service, &BroadcastService::logMessage);
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(service.isStreaming(), 10000);

    int secondsSent = 0;
    const QAudioBuffer second = TestSignals::sineBuffer(1.0, 44100, 2);
    // A hang guard: the unsent audio passes the limit within 13 s on two busy
    // cores.
    QTRY_VERIFY_WITH_TIMEOUT((service.pushAudio(second), ++secondsSent, !service.isStreaming()), 180000);
    // Not before the unsent audio passed the limit.
    QVERIFY2(secondsSent > BroadcastService::unsentAudioSeconds, qPrintable(QString::number(secondsSent)));
    QCOMPARE(streaming.count(), 2);
    QCOMPARE(streaming.last().first().toBool(), false);
    QCOMPARE(log.last().first().toString(),
             QStringLiteral("Broadcast: error — connection error: the server stopped taking the stream"));
}

void BroadcastServiceTest::aHungStatusPollIsAbortedAndNotPiledUp()
{
    // The peer takes the stream and never answers a status request.
    ScriptedPeer peer({"HTTP/1.0 200 OK\r\n\r\n"});
    BroadcastService service;
    service.settings = settingsFor(peer.port(), "pw");
    QSignalSpy listeners(&service, &BroadcastService::listenersChanged);
    // Started before the first poll goes out: a test woken late can only
    // see it given up later, never sooner.
    QElapsedTimer clock;
    clock.start();
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(service.isStreaming(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections(), 2, 10000);  // the first poll

    for (int i = 0; i < 5; ++i) {
        service.pollListeners();
        QTest::qWait(100);
    }
    QCOMPARE(peer.connections(), 2);
    // A hang guard: ten times the service's own time limit and more.
    QTRY_COMPARE_WITH_TIMEOUT(peer.closedConnections(), 1, 12 * BroadcastService::requestTimeoutMs);
    QVERIFY(clock.elapsed() >= BroadcastService::requestTimeoutMs - 2000);
    QVERIFY(service.isStreaming());
    QCOMPARE(listeners.count(), 0);

    // The next poll goes out again.
    service.pollListeners();
    QTRY_COMPARE_WITH_TIMEOUT(peer.connections(), 3, 10000);
    service.stop();
}

void BroadcastServiceTest::endlessStatusAndTitleRepliesAreCut_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<bool>("cutByDeadline");

    const QByteArray plainHead = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n";
    // About 6 MB/s: the whole reply would be gigabytes within minutes.
    QTest::newRow("endless reply") << plainHead << 64 * 1024 << 10 << false;
    QTest::newRow("reply announcing a length beyond any limit")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000000000\r\n\r\n")
        << 64 * 1024 << 10 << false;
    // A byte now and then: never stalled, never complete.
    QTest::newRow("reply that trickles on") << plainHead << 1 << 300 << true;
}

void BroadcastServiceTest::endlessStatusAndTitleRepliesAreCut()
{
    QFETCH(QByteArray, head);
    QFETCH(int, blockSize);
    QFETCH(int, intervalMs);
    QFETCH(bool, cutByDeadline);

    ScriptedPeer peer({"HTTP/1.0 200 OK\r\n\r\n"});
    peer.answerLaterRequests([=](QTcpSocket* socket) { answerEndlessly(socket, head, blockSize, intervalMs); });
    BroadcastService service;
    service.settings = settingsFor(peer.port(), "pw");
    QSignalSpy listeners(&service, &BroadcastService::listenersChanged);
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    // Started before either request goes out: a cut by the deadline cannot
    // be seen sooner than it came. A cut for the size is judged by each
    // request's own life instead, which starting the stream does not stretch.
    QElapsedTimer clock;
    clock.start();
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(service.isStreaming(), 10000);
    service.updateMetadata("A title");
    QTRY_COMPARE_WITH_TIMEOUT(peer.laterRequests().size(), 2, 10000);

    // The service gives up on both, the stream goes on, the count stays. A
    // reply cut for its size ends long before the deadline would have cut
    // it (a megabyte comes in a fraction of a second). The wait is a hang
    // guard, ten times the deadline and more.
    QTRY_COMPARE_WITH_TIMEOUT(peer.endedLaterRequests().size(), 2, 12 * BroadcastService::requestTimeoutMs);
    if (cutByDeadline) {
        QVERIFY(clock.elapsed() >= BroadcastService::requestTimeoutMs - 2000);
    } else {
        const QHash<QString, qint64> lifetimes = peer.laterRequestLifetimesMs();
        for (auto it = lifetimes.cbegin(); it != lifetimes.cend(); ++it)
            QVERIFY2(it.value() < BroadcastService::requestTimeoutMs - 1000,
                     qPrintable(QString("%1: %2 ms").arg(it.key()).arg(it.value())));
    }
    QCOMPARE(QSet<QString>(peer.endedLaterRequests().cbegin(), peer.endedLaterRequests().cend()),
             (QSet<QString>{"/status-json.xsl", "/admin/metadata"}));
    QVERIFY(service.isStreaming());
    QCOMPARE(streaming.count(), 1);
    QCOMPARE(listeners.count(), 0);

    // Polling goes on.
    service.pollListeners();
    QTRY_COMPARE_WITH_TIMEOUT(peer.laterRequests().size(), 3, 10000);
    service.stop();
}

void BroadcastServiceTest::aLargeStatusDocumentStillCounts()
{
    // A server with a great many mount points sends a big document.
    QByteArray document = R"({"icestats":{"source":[)";
    for (int i = 0; document.size() < BroadcastService::statusReplyLimit - 2000; ++i)
        document += R"({"mount":"/other)" + QByteArray::number(i) + R"(","listeners":1,"title":")"
                    + QByteArray(400, 'x') + R"("},)";
    document += R"({"mount":"/live","listeners":3}]}})";
    QVERIFY(document.size() <= BroadcastService::statusReplyLimit);

    ScriptedPeer peer({"HTTP/1.0 200 OK\r\n\r\n"});
    peer.answerLaterRequests([document](QTcpSocket* socket) {
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + document);
        socket->disconnectFromHost();
    });
    BroadcastService service;
    service.settings = settingsFor(peer.port(), "pw");
    QSignalSpy listeners(&service, &BroadcastService::listenersChanged);
    service.start();
    QTRY_COMPARE_WITH_TIMEOUT(listeners.count(), 1, 10000);
    QCOMPARE(listeners.first().first().toInt(), 3);
    service.stop();
}

void BroadcastServiceTest::capturedAudioReachesIcecast()
{
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    const QAudioDevice mic = SoundServer::fifoInput();
    QVERIFY(!mic.isNull());

    IcecastServer icecast;
    QVERIFY(icecast.start());
    BroadcastService service;
    service.settings = settingsFor(icecast.port(), icecast.sourcePassword);
    service.settings.internalMix = false;
    service.settings.inputDevice = mic.description();
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(service.isStreaming(), 10000);
    // In capture mode the engine's audio is not taken.
    pushSeconds(service, 0.2);

    StreamListener listener;
    listener.open(icecast.port(), "GET /live HTTP/1.0\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(listener.hasHead(), 10000);
    for (int i = 0; i < 40 && listener.body().size() < 40000; ++i) {
        QVERIFY(SoundServer::writeToMic(TestSignals::sinePcm(0.5, 44100, 1, 1000.0, 0.6)));
        QTest::qWait(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(listener.body().size() >= 40000, 10000);
    const QString heard =
        TestSignals::writeFile(TestEnvironment::makeFolder("captured") + "/heard.mp3", listener.body());
    QVERIFY(AudioFixtures::peakLevel(heard) > 0.3);
    service.stop();
}

// The sound server takes the capture's request and answers nothing for a
// while: the stream ends with word of it once the capture has had its time,
// rather than the connection's thread waiting with it.
void BroadcastServiceTest::aCaptureThatNeverComesEndsTheAttempt()
{
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    IcecastServer icecast;
    QVERIFY(icecast.start());
    BroadcastService service;
    service.settings = settingsFor(icecast.port(), icecast.sourcePassword);
    service.settings.internalMix = false;
    service.settings.inputDevice = SoundServer::fifoInput().description();
    QSignalSpy log(&service, &BroadcastService::logMessage);
    // Held until the capture has failed, so it fails while the server still
    // answers nothing, however slow the machine.
    SoundServer::Hold held;
    QVERIFY(held.isOn());
    service.start();
    const auto said = [&log] {
        QStringList lines;
        for (const QList<QVariant>& call : log)
            lines << call.at(0).toString();
        return lines;
    };
    // A hang guard: ten times the capture's open timeout.
    QTRY_VERIFY_WITH_TIMEOUT(said().contains("Broadcast: error — the capture device could not be opened"),
                             10 * PulseSource::openTimeoutMs);
    QVERIFY(held.isOn());
    service.stop();
}

void BroadcastServiceTest::encoderFailuresAreNeverOnAir()
{
    ScriptedPeer peer({"HTTP/1.0 200 OK\r\n\r\n"});

    // An encoder that cannot start: reported, nothing connects.
    const QString folder = TestEnvironment::makeFolder("broken-encoder");
    const QString unstartable = FfmpegWrapper::unstartable(folder);
    {
        FfmpegWrapper::Use use(unstartable);
        BroadcastService service;
        service.settings = settingsFor(peer.port(), "pw");
        QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
        QSignalSpy log(&service, &BroadcastService::logMessage);
        service.start();
        QTRY_VERIFY_WITH_TIMEOUT(!service.isConnecting(), 10000);
        QCOMPARE(log.count(), 1);
        QCOMPARE(log.first().first().toString(), QStringLiteral("Broadcast: failed to initialise MP3 encoder"));
        QTest::qWait(300);
        QCOMPARE(streaming.count(), 0);
        QCOMPARE(peer.connections(), 0);
    }

    // An encoder that ends by itself on the air ends the stream.
    const FfmpegWrapper dying(TestEnvironment::makeFolder("dying-encoder"),
                              FfmpegWrapper::endingAfterInput(200000));
    FfmpegWrapper::Use use(dying.path());
    BroadcastService service;
    service.settings = settingsFor(peer.port(), "pw");
    QSignalSpy streaming(&service, &BroadcastService::streamingChanged);
    QSignalSpy log(&service, &BroadcastService::logMessage);
    service.start();
    QTRY_VERIFY_WITH_TIMEOUT(service.isStreaming(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT((pushSeconds(service, 0.2), !service.isStreaming()), sentGuardMs);
    QCOMPARE(streaming.count(), 2);
    QCOMPARE(log.last().first().toString(), QStringLiteral("Broadcast: error — the MP3 encoder stopped"));
}

void BroadcastServiceTest::noCaptureDeviceEndsTheAttempt()
{
    const ProbeResult probe = runProbe({"no-capture-device"}, withoutSoundServer());
    QVERIFY2(probe.finished && probe.exitCode == 0, qPrintable(probe.errorOutput));
    QCOMPARE(probe.all("streamingChanged"), QStringList{"0"});
    QCOMPARE(probe.value("broadcastStreaming"), QStringLiteral("0"));
    QCOMPARE(probe.all("broadcastLog"), QStringList{"Broadcast: error — no capture device"});
}

void BroadcastServiceTest::listenerCountFromStatusDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("expected");  // -1: the count stays as it was

    QTest::newRow("not JSON") << QByteArray("<html>") << -1;
    QTest::newRow("JSON array at the top") << QByteArray("[1]") << -1;
    QTest::newRow("no source") << QByteArray(R"({"icestats":{}})") << 0;
    QTest::newRow("one source object, any mount")
        << QByteArray(R"({"icestats":{"source":{"mount":"/other","listeners":7}}})") << 7;
    QTest::newRow("single object with a negative count")
        << QByteArray(R"({"icestats":{"source":{"listeners":-3}}})") << 0;
    QTest::newRow("matching mount in an array")
        << QByteArray(R"({"icestats":{"source":[{"mount":"/a","listeners":1},{"mount":"/live","listeners":4}]}})")
        << 4;
    QTest::newRow("matched by the end of listenurl")
        << QByteArray(R"({"icestats":{"source":[{"listenurl":"http://h:8000/a","listeners":1},)"
                      R"({"listenurl":"http://h:8000/live","listeners":5}]}})")
        << 5;
    QTest::newRow("listeners as a decimal string")
        << QByteArray(R"({"icestats":{"source":[{"mount":"/live","listeners":"12"}]}})") << 12;
    QTest::newRow("listeners as text that is no number")
        << QByteArray(R"({"icestats":{"source":[{"mount":"/live","listeners":"many"}]}})") << 0;
    QTest::newRow("fractional listeners count as 0")
        << QByteArray(R"({"icestats":{"source":[{"mount":"/live","listeners":2.5}]}})") << 0;
    QTest::newRow("no match among two entries")
        << QByteArray(R"({"icestats":{"source":[{"mount":"/a","listeners":1},{"mount":"/b","listeners":2}]}})")
        << 0;
    QTest::newRow("the only entry counts without a match")
        << QByteArray(R"({"icestats":{"source":[{"mount":"/a","listeners":6}]}})") << 6;
    QTest::newRow("negative count of the matching entry, single entry")
        << QByteArray(R"({"icestats":{"source":[{"mount":"/live","listeners":-2}]}})") << 0;
    QTest::newRow("mount compared with letter case")
        << QByteArray(R"({"icestats":{"source":[{"mount":"/LIVE","listeners":3},{"mount":"/x","listeners":1}]}})")
        << 0;
}

void BroadcastServiceTest::listenerCountFromStatusDocuments()
{
    QFETCH(QByteArray, json);
    QFETCH(int, expected);
    const std::optional<int> count = BroadcastService::listenersInStatus(json, "/live");
    QCOMPARE(count.value_or(-1), expected);
}

OV_TEST_MAIN(BroadcastServiceTest)
#include "tst_broadcastservice.moc"
