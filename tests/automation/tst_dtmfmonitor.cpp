/*
 * Runs DtmfMonitor from its settings to its signals, on a sound server's input and on HTTP
 * streams. A test writes the source, address and level to QSettings, starts the monitor, then
 * plays keys or serves a file and waits for the digits to arrive through the event loop. The log
 * lines are checked as closely as the digits, as they tell a stop by request from a stream or
 * input that ended by itself. After such an end the monitor must be idle and ready for another
 * start().
 */
#include "AudioFixtures.h"
#include "DtmfMic.h"
#include "DtmfMonitor.h"
#include "DtmfSignals.h"
#include "HttpFileServer.h"
#include "PulseSource.h"
#include "SoundServer.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>

#include <array>

#include <memory>

using namespace DtmfSignals;

namespace {

using DtmfMic::rate;

// The key sequence as an audio file of the extension's kind.
QString sequenceFile(const QString& keys, const QString& extension)
{
    // Returns an empty string if the raw file cannot be written or ffmpeg fails, which the caller
    // has to check before serving the file.
    const QString folder = TestEnvironment::makeFolder("stream-" + extension);
    const QString raw = folder + "/tones.raw";
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly) || file.write(DtmfMic::keysPcm(keys)) < 0)
        return {};
    file.close();
    const QString path = folder + "/tones." + extension;
    // Raw samples have no header, so format, rate and channel count must be given, and before the
    // -i they apply to.
    const QStringList input{"-f", "s16le", "-ar", QString::number(rate), "-ac", "1", "-i", raw};
    return AudioFixtures::runFfmpeg(input + AudioFixtures::encoderArguments(extension) + QStringList{path}) ? path
                                                                                                          : QString();
}

QString closedPortUrl()
{
    QTcpServer server;
    // Listening without a port lets the system choose a free one. Once the server is closed
    // nothing answers there, so a connection is refused at once instead of timing out.
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return QString("http://127.0.0.1:%1/stream.mp3").arg(port);
}

// Takes the first argument of each recorded signal as text, in the order sent; for logMessage that
// is the log line.
QStringList texts(const QSignalSpy& spy)
{
    QStringList lines;
    for (const QList<QVariant>& call : spy)
        lines << call.at(0).toString();
    return lines;
}

void configure(const QString& source, const QString& url = {}, int minLevel = 2)
{
    QSettings settings;
    // Everything is cleared, so no device or address of an earlier row is left. Settings a test
    // needs besides these three must therefore be written after this call.
    settings.clear();
    settings.setValue("dtmf/source", source);
    settings.setValue("dtmf/url", url);
    // The level is stored in percent of full scale: 2 here becomes 0.02 in the detector.
    settings.setValue("dtmf/minLevel", minLevel);
}

}  // namespace

// The settings are shared by the whole process, so each test that reads them calls configure()
// first and does not rely on what ran before.
class DtmfMonitorTest : public QObject
{
    Q_OBJECT

private slots:
    void offSourcesOpenNothing_data();
    void offSourcesOpenNothing();
    void monoSamples_data();
    void monoSamples();
    void hearsASequenceOnAnInput_data();
    void hearsASequenceOnAnInput();
    void hearsASequenceOnAStream_data();
    void hearsASequenceOnAStream();
    void streamThatFailsIsLoggedAndLeftIdle_data();
    void streamThatFailsIsLoggedAndLeftIdle();
    void withoutAnyInputDeviceStaysIdle();
    void inputOnASilentSoundServerNeverHangs();
};

void DtmfMonitorTest::offSourcesOpenNothing_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("number");

    // The names are compared exactly, with neither case nor blanks evened out, and whatever is not
    // known counts as off.
    QTest::newRow("off") << "off" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("capital M") << "Mic" << 0;
    QTest::newRow("upper case") << "LINE" << 0;
    QTest::newRow("trailing blank") << "url " << 0;
    QTest::newRow("unknown") << "stream" << 0;
    QTest::newRow("microphone") << "mic" << 1;
    QTest::newRow("line input") << "line" << 2;
    QTest::newRow("network stream") << "url" << 3;
}

void DtmfMonitorTest::offSourcesOpenNothing()
{
    QFETCH(QString, source);
    QFETCH(int, number);
    configure(source);
    QCOMPARE(DtmfMonitor::configuredSource(), number);
    // For the sources that are on, only the number is checked here; starting them would need an
    // input or a stream.
    if (number != DtmfMonitor::Off)
        return;

    DtmfMonitor monitor;
    QSignalSpy log(&monitor, &DtmfMonitor::logMessage);
    monitor.start();
    QVERIFY(!monitor.isRunning());
    // Stopping a monitor that never ran must add no line either, so the log stays empty through
    // both calls.
    monitor.stop();
    QCOMPARE(log.size(), 0);
}

void DtmfMonitorTest::monoSamples_data()
{
    QTest::addColumn<QAudioFormat::SampleFormat>("sampleFormat");
    QTest::addColumn<int>("channels");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<double>>("mono");

    const auto bytesOf = [](const auto& values) {
        // Copies the values' memory as it stands, in the machine's own byte order, as QAudioBuffer
        // expects it. The copy is needed because the arrays are temporaries.
        return QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * sizeof(values[0])));
    };
    // A frame becomes the mean of its channels divided by 32768: 1000 and 3000 give 2000 / 32768,
    // and -32768 and 0 give -0.5.
    QTest::newRow("16-bit stereo") << QAudioFormat::Int16 << 2 << bytesOf(std::array<qint16, 4>{1000, 3000, -32768, 0})
                                   << QList<double>{4000.0 / 32768 / 2, -0.5};
    QTest::newRow("16-bit mono") << QAudioFormat::Int16 << 1 << bytesOf(std::array<qint16, 2>{-16384, 32767})
                                 << QList<double>{-0.5, 32767.0 / 32768};
    // Other formats pass through 16 bits: x 32767, halves away from zero.
    QTest::newRow("float stereo") << QAudioFormat::Float << 2 << bytesOf(std::array<float, 2>{0.5f, -0.25f})
                                  << QList<double>{(16384.0 - 8192.0) / 32768 / 2};
    // Unsigned samples have their zero at 128, so 192 is 64 of 128 above it, or 0.5.
    QTest::newRow("unsigned 8-bit mono") << QAudioFormat::UInt8 << 1 << bytesOf(std::array<quint8, 2>{192, 128})
                                         << QList<double>{16384.0 / 32768, 0.0};
    QTest::newRow("32-bit mono") << QAudioFormat::Int32 << 1 << bytesOf(std::array<qint32, 1>{1 << 30})
                                 << QList<double>{16384.0 / 32768};
    // A stereo frame takes two values, so the 5000 is left without a partner and must not be read
    // as a frame of its own.
    QTest::newRow("a partial frame gives no sample")
        << QAudioFormat::Int16 << 2 << bytesOf(std::array<qint16, 3>{1000, 3000, 5000}) << QList<double>{4000.0 / 32768 / 2};
}

void DtmfMonitorTest::monoSamples()
{
    QFETCH(QAudioFormat::SampleFormat, sampleFormat);
    QFETCH(int, channels);
    QFETCH(QByteArray, bytes);
    QFETCH(QList<double>, mono);
    QAudioFormat format;
    format.setSampleFormat(sampleFormat);
    format.setChannelCount(channels);
    format.setSampleRate(48000);
    QCOMPARE(DtmfMonitor::monoSamples(QAudioBuffer(bytes, format)), mono);
}

void DtmfMonitorTest::hearsASequenceOnAnInput_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("deviceKey");
    QTest::addColumn<int>("minLevel");
    QTest::addColumn<bool>("heard");
    QTest::addColumn<QString>("listening");

    QTest::newRow("microphone") << "mic" << "audio/micDevice" << 2 << true << "DTMF: listening on the microphone input";
    QTest::newRow("line input") << "line" << "audio/lineInDevice" << 2 << true << "DTMF: listening on the line-in input";
    // The tones peak at 0.5: a minimum level above that hears nothing.
    QTest::newRow("tones below the minimum level")
        << "mic" << "audio/micDevice" << 60 << false << "DTMF: listening on the microphone input";
}

void DtmfMonitorTest::hearsASequenceOnAnInput()
{
    QFETCH(QString, source);
    QFETCH(QString, deviceKey);
    QFETCH(int, minLevel);
    QFETCH(bool, heard);
    QFETCH(QString, listening);
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    configure(source, {}, minLevel);
    // Written after configure(), which would clear it. The monitor is to find the test's own input
    // by this description.
    QSettings().setValue(deviceKey, SoundServer::fifoInput().description());

    // Held by pointer so that it can be destroyed while the spies live on; they keep what they
    // recorded, and the last lines are read after that.
    auto monitor = std::make_unique<DtmfMonitor>();
    QSignalSpy log(monitor.get(), &DtmfMonitor::logMessage);
    QSignalSpy sequences(monitor.get(), &DtmfMonitor::sequenceReceived);
    QSignalSpy digits(monitor.get(), &DtmfMonitor::digitDetected);
    // Digits from before a start never complete a code afterwards.
    monitor->detector().processSamples(DtmfSignals::sequence("12", 0.08, 0.08, rate));
    QCOMPARE(monitor->detector().received(), QString("12"));

    monitor->start();
    // A second start while running does nothing: there is still just one line in the log.
    monitor->start();
    QVERIFY(monitor->isRunning());
    QCOMPARE(texts(log), QStringList{listening});
    QCOMPARE(monitor->detector().received(), QString());
    QCOMPARE(monitor->detector().minLevel(), minLevel / 100.0);
    // The 1 and 2 fed before the start must not count among the three digits expected below.
    sequences.clear();
    digits.clear();

    DtmfMic::play(DtmfMic::keysPcm("#7A"));
    if (heard) {
        // The sound arrives in real time through the event loop, so the end of the digits is
        // polled and not read once.
        QTRY_VERIFY_WITH_TIMEOUT(DtmfMonitor::sequenceMatches(monitor->detector().received(), "#7A"), 10000);
        QCOMPARE(sequences.last().at(0).toString(), monitor->detector().received());
        QCOMPARE(digits.size(), 3);
        QCOMPARE(digits.at(0).at(0).value<char>(), '#');
    } else {
        // There is no event to wait for when nothing is to be heard, so a fixed second has to do.
        QTest::qWait(1000);
        QCOMPARE(monitor->detector().received(), QString());
        QCOMPARE(sequences.size(), 0);
    }

    monitor->stop();
    QVERIFY(!monitor->isRunning());
    QCOMPARE(texts(log).last(), QString("DTMF: stopped listening"));
    monitor->stop();
    // One line for listening and one for stopping; the second stop adds none. The next start and
    // the destruction bring the total to four.
    QCOMPARE(log.size(), 2);

    // Destroying a listening monitor stops it, with its line.
    monitor->start();
    QVERIFY(monitor->isRunning());
    monitor.reset();
    QCOMPARE(texts(log).last(), QString("DTMF: stopped listening"));
    QCOMPARE(log.size(), 4);
}

void DtmfMonitorTest::hearsASequenceOnAStream_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("live");
    QTest::addColumn<QString>("endLog");

    // A file that plays to its end is reported as an error as well, since a stream is meant to go
    // on.
    QTest::newRow("MP3 file") << "mp3" << false << "DTMF: stream error: the stream ended";
    QTest::newRow("WAV file") << "wav" << false << "DTMF: stream error: the stream ended";
    // A live stream whose server closes the connection right after the
    // tones: what was decoded before is still heard, and the stream has
    // ended (a server that closes a stream of no announced length is done
    // sending, not failing).
    QTest::newRow("live MP3 stream that closes") << "mp3" << true << "DTMF: stream error: the stream ended";
}

void DtmfMonitorTest::hearsASequenceOnAStream()
{
    QFETCH(QString, extension);
    QFETCH(bool, live);
    QFETCH(QString, endLog);
    const QString file = sequenceFile("*0#", extension);
    QVERIFY(!file.isEmpty());
    HttpFileServer server;
    HttpFileServer::Options options;
    options.contentType = extension == "wav" ? "audio/wav" : "audio/mpeg";
    options.live = live;
    QVERIFY(server.start(file, options));
    // The blanks around the address must be trimmed: the log line below shows it without them.
    configure("url", "  " + server.url().toString() + " ");

    DtmfMonitor monitor;
    QSignalSpy log(&monitor, &DtmfMonitor::logMessage);
    QSignalSpy sequences(&monitor, &DtmfMonitor::sequenceReceived);
    monitor.start();
    QVERIFY(monitor.isRunning());
    QCOMPARE(texts(log), QStringList{"DTMF: listening on the network stream " + server.url().toString()});
    QTRY_VERIFY2_WITH_TIMEOUT(DtmfMonitor::sequenceMatches(monitor.detector().received(), "*0#"),
                              qPrintable(texts(log).join('\n')), 15000);
    // Matching only looks at the end of the digits; this makes sure that no extra digit came
    // before them.
    QCOMPARE(monitor.detector().received(), QString("*0#"));

    // The stream ends: the monitor says so and is idle, so the next window
    // check opens the stream again and hears it again.
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.isRunning(), 15000);
    QCOMPARE(texts(log).last(), endLog);
    monitor.start();
    QVERIFY(monitor.isRunning());
    // Starting clears the received digits, so this can be met only by hearing the stream a second
    // time.
    QTRY_COMPARE_WITH_TIMEOUT(monitor.detector().received(), QString("*0#"), 15000);
    // Each digit sends the string so far: *, *0 and *0#, in both passes.
    QCOMPARE(sequences.size(), 6);
}

void DtmfMonitorTest::streamThatFailsIsLoggedAndLeftIdle_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expectedLog");
    QTest::addColumn<bool>("listensFirst");

    // The expected text is only the beginning of the line, as the port differs from run to run.
    QTest::newRow("nothing listens at the address") << "closed" << "DTMF: stream error: Cannot open http://127.0.0.1:"
                                                     << true;
    // The password of an address never reaches the log.
    QTest::newRow("an address with a password") << "password" << "DTMF: stream error: Cannot open http://dtmf@127.0.0.1:"
                                                << true;
    QTest::newRow("the server sends no audio") << "text" << "DTMF: stream error: " << true;
    // No branch of the test handles this kind, so the address stays empty. This row and the next
    // are turned down within start(), before any line about listening.
    QTest::newRow("no address") << "empty" << "DTMF: no stream URL configured" << false;
    QTest::newRow("a local file, not a stream")
        << "local" << "DTMF: stream error: not a network stream address: /tmp/tones.mp3" << false;
}

void DtmfMonitorTest::streamThatFailsIsLoggedAndLeftIdle()
{
    QFETCH(QString, kind);
    QFETCH(QString, expectedLog);
    QFETCH(bool, listensFirst);
    HttpFileServer server;
    QString url;
    if (kind == "closed") {
        url = closedPortUrl();
    } else if (kind == "password") {
        url = closedPortUrl().replace("http://", "http://dtmf:s3cret@");
    } else if (kind == "text") {
        const QString page = TestEnvironment::makeFolder("page") + "/index.html";
        QFile file(page);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("<html><body>") + QByteArray(20000, 'x') + "</body></html>");
        file.close();
        HttpFileServer::Options options;
        options.contentType = "text/html";
        QVERIFY(server.start(page, options));
        url = server.url().toString();
    } else if (kind == "local") {
        url = "/tmp/tones.mp3";
    }
    configure("url", url);

    DtmfMonitor monitor;
    QSignalSpy log(&monitor, &DtmfMonitor::logMessage);
    // Twice, as the main window's window check retries every 2 s.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        monitor.start();
        if (listensFirst) {
            // toDisplayString() leaves out the password but keeps the user name, the same form the
            // log has to use.
            QCOMPARE(texts(log).last(), "DTMF: listening on the network stream " + QUrl(url).toDisplayString());
            // Opening goes on after start() has returned, so the failure arrives later through the
            // event loop.
            QTRY_VERIFY_WITH_TIMEOUT(!monitor.isRunning(), 20000);
        }
        QVERIFY(!monitor.isRunning());
        QVERIFY2(texts(log).last().startsWith(expectedLog), qPrintable(texts(log).join('\n')));
        // A failure ends with its error line alone; the line about stopping belongs to stop() and
        // to destroying a running monitor.
        QVERIFY(!texts(log).contains("DTMF: stopped listening"));
    }
    QVERIFY(!texts(log).join('\n').contains("s3cret"));
    // Each of the two attempts logs one line about listening and one error, or just the refusal
    // when it never got to listen.
    QCOMPARE(log.size(), listensFirst ? 4 : 2);
}

void DtmfMonitorTest::withoutAnyInputDeviceStaysIdle()
{
    // With a sound server present, the test starts itself again without one and takes over that
    // result. The second run skips this branch and does the real check below.
    if (!SoundServer::isWithoutSoundServer()) {
        QByteArray output;
        QVERIFY2(SoundServer::rerunWithoutSoundServer("withoutAnyInputDeviceStaysIdle", &output), output.constData());
        return;
    }
    for (const QString source : {"mic", "line"}) {
        configure(source);
        DtmfMonitor monitor;
        QSignalSpy log(&monitor, &DtmfMonitor::logMessage);
        monitor.start();
        // Having no input is no lasting fault: the monitor says so and stays idle, so a later
        // start() can try again.
        QVERIFY(!monitor.isRunning());
        QCOMPARE(texts(log), QStringList{"DTMF: no input device available"});
    }
}

// The sound server takes the capture's request and answers nothing for a
// while: start() is over in a moment, and the input that never comes is
// reported like one that stops, leaving the monitor idle for the next
// window check, which then listens again.
void DtmfMonitorTest::inputOnASilentSoundServerNeverHangs()
{
    configure("mic");
    QSettings().setValue("audio/micDevice", SoundServer::fifoInput().description());
    DtmfMonitor monitor;
    QSignalSpy log(&monitor, &DtmfMonitor::logMessage);
    // Held until the stream has failed, so it fails while the server still
    // answers nothing, however slow the machine.
    SoundServer::Hold held;
    QVERIFY(held.isOn());
    monitor.start();
    // start() came back while the server was still held, and before the
    // stream's open timeout ran out (that failure is not reported yet): it
    // waited on neither.
    QVERIFY(held.isOn());
    QCOMPARE(texts(log), QStringList{"DTMF: listening on the microphone input"});
    // Ten times the open timeout leaves room for a slow machine; the wait ends as soon as the
    // monitor is idle.
    QTRY_VERIFY_WITH_TIMEOUT(!monitor.isRunning(), 10 * PulseSource::openTimeoutMs);
    QCOMPARE(texts(log), QStringList({"DTMF: listening on the microphone input",
                                      "DTMF: input error: the capture device stopped"}));
    // The server was silent right up to the failure, so it was the missing answer that ended the
    // input, not a late one.
    QVERIFY(held.isOn());

    // Released before the next start, or the new capture would go unanswered like the first.
    // Hearing the keys then shows that the failed attempt left nothing behind that blocks a new
    // one.
    held.release();
    monitor.start();
    QVERIFY(monitor.isRunning());
    DtmfMic::play(DtmfMic::keysPcm("#7A"));
    QTRY_VERIFY_WITH_TIMEOUT(DtmfMonitor::sequenceMatches(monitor.detector().received(), "#7A"), 10000);
}

OV_TEST_MAIN(DtmfMonitorTest)
#include "tst_dtmfmonitor.moc"
