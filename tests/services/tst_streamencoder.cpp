#include "AudioFixtures.h"
#include "AudioThreadPriority.h"
#include "FfmpegWrapper.h"
#include "MessageCapture.h"
#include "ProbeProcess.h"
#include "StreamEncoder.h"
#include "TestMain.h"
#include "TestSignals.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QDir>
#include <QSignalSpy>

#include <sched.h>

#include <thread>

namespace {

// Everything an encoder handed on, with its tail once finished.
struct Collected
{
    explicit Collected(StreamEncoder& encoder)
    {
        QObject::connect(&encoder, &StreamEncoder::mp3, [this](const QByteArray& bytes) { mp3 += bytes; });
    }
    QByteArray mp3;
};

double secondsOf(const QByteArray& mp3, const QString& name)
{
    const QString file = TestSignals::writeFile(TestEnvironment::makeFolder(name) + "/" + name + ".mp3", mp3);
    return AudioFixtures::probe(file).value("duration").toDouble();
}

}  // namespace

// The MP3 of a stream output made without waiting: the audio goes to ffmpeg
// as it comes, the MP3 comes back through the event loop, and an ffmpeg that
// cannot keep up costs skipped audio, said, never a queue without end.
class StreamEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void encodesAudioOfAnyFormatAsItComes();
    void aSlowEncoderSkipsAudioAndSaysSo();
    void anEncoderThatEndsOrHangsIsReported_data();
    void anEncoderThatEndsOrHangsIsReported();
    void theEncoderRunsRaisedBelowTheAir();
    void theEncoderFallsBackAsTheAirDoes_data();
    void theEncoderFallsBackAsTheAirDoes();
};

// Two seconds handed over at once, half in the encoder's format and half in
// another: all of it comes back as one MP3 stream in the encoder's format,
// part of it through the event loop and the rest with the tail.
void StreamEncoderTest::encodesAudioOfAnyFormatAsItComes()
{
    StreamEncoder encoder(QStringLiteral("Test: "));
    Collected collected(encoder);
    QSignalSpy log(&encoder, &StreamEncoder::logMessage);
    QVERIFY(encoder.start(44100, 2, 128));
    for (int i = 0; i < 10; ++i)
        QVERIFY(encoder.encode(TestSignals::sineBuffer(0.1, 44100, 2)));
    for (int i = 0; i < 10; ++i)
        QVERIFY(encoder.encode(TestSignals::sineBuffer(0.1, 48000, 1, true)));
    // A hang guard: the MP3 comes within 1.5 s on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(collected.mp3.size() > 16000, 15000);
    const QByteArray all = collected.mp3 + encoder.finish();
    QVERIFY(!encoder.isRunning());

    const QString file = TestSignals::writeFile(TestEnvironment::makeFolder("formats") + "/formats.mp3", all);
    const auto info = AudioFixtures::probe(file);
    QCOMPARE(info.value("sample_rate"), QStringLiteral("44100"));
    QCOMPARE(info.value("channels"), QStringLiteral("2"));
    QVERIFY2(qAbs(info.value("duration").toDouble() - 2.0) < 0.15, qPrintable(info.value("duration")));
    QVERIFY(AudioFixtures::peakLevel(file) > 0.4);
    QVERIFY(log.isEmpty());
}

// An ffmpeg that takes nothing for its first two seconds: of six seconds
// handed over at once, what is beyond the encoder's allowance is skipped and
// said once; when it has caught up, how much was skipped is said, and the
// stream holds the rest.
void StreamEncoderTest::aSlowEncoderSkipsAudioAndSaysSo()
{
    const FfmpegWrapper slow(TestEnvironment::makeFolder("slow-encoder"), "sleep 2\nexec /usr/bin/ffmpeg \"$@\"");
    FfmpegWrapper::Use use(slow.path());
    StreamEncoder encoder(QStringLiteral("Test: "));
    Collected collected(encoder);
    QSignalSpy log(&encoder, &StreamEncoder::logMessage);
    QVERIFY(encoder.start(44100, 2, 128));
    for (int i = 0; i < 60; ++i)
        encoder.encode(TestSignals::sineBuffer(0.1, 44100, 2));
    QCOMPARE(logLines(log), QStringList{"Test: the MP3 encoder falls behind; skipping audio"});

    // A hang guard: the MP3 comes within 4.5 s on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(collected.mp3.size() > 40000, 45000);
    encoder.encode(TestSignals::sineBuffer(0.1, 44100, 2));
    QCOMPARE(log.count(), 2);
    const QString caughtUp = logLines(log).last();
    const QRegularExpression said(QStringLiteral("^Test: the MP3 encoder caught up; (\\d+\\.\\d) s of audio skipped$"));
    const QRegularExpressionMatch match = said.match(caughtUp);
    QVERIFY2(match.hasMatch(), qPrintable(caughtUp));
    const double skipped = match.captured(1).toDouble();
    QVERIFY2(skipped > 2.0 && skipped < 3.2, qPrintable(caughtUp));

    const double kept = secondsOf(collected.mp3 + encoder.finish(), "slow");
    QVERIFY2(qAbs(kept - (6.1 - skipped)) < 0.3, qPrintable(QStringLiteral("%1 s kept").arg(kept)));
}

void StreamEncoderTest::anEncoderThatEndsOrHangsIsReported_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("ends after some input") << FfmpegWrapper::endingAfterInput(100000);
    QTest::newRow("never reads its input") << QStringLiteral("exec sleep 60");
}

// An ffmpeg that ends by itself, or takes no input at all for
// FfmpegEncoder::stalledFeedMs, is reported as ended once, so that its
// owner can start another; until then the audio handed over costs nothing.
void StreamEncoderTest::anEncoderThatEndsOrHangsIsReported()
{
    QFETCH(QString, script);
    const FfmpegWrapper broken(TestEnvironment::makeFolder("broken-encoder"), script);
    FfmpegWrapper::Use use(broken.path());
    StreamEncoder encoder(QStringLiteral("Test: "));
    QSignalSpy ended(&encoder, &StreamEncoder::ended);
    QVERIFY(encoder.start(44100, 2, 128));
    QElapsedTimer clock;
    clock.start();
    while (ended.isEmpty() && clock.elapsed() < 10 * FfmpegEncoder::stalledFeedMs) {
        encoder.encode(TestSignals::sineBuffer(0.1, 44100, 2));
        QTest::qWait(20);
    }
    QCOMPARE(ended.count(), 1);
    encoder.stop();
    QTest::qWait(300);
    QCOMPARE(ended.count(), 1);
}

// Fed live from the air, ffmpeg runs in the real-time class where the
// system allows it, every thread of it, at a priority below the air's own
// threads.
void StreamEncoderTest::theEncoderRunsRaisedBelowTheAir()
{
    int airPriority = 0;
    std::thread air([&airPriority] {
        if (AudioThreadPriority::raiseCurrentThread() == AudioThreadPriority::Level::RealTime) {
            sched_param param{};
            sched_getparam(0, &param);
            airPriority = param.sched_priority;
        }
    });
    air.join();
    if (airPriority == 0)
        QSKIP("the system allows this test no real-time threads (the fallback is tested apart)");

    StreamEncoder encoder(QStringLiteral("Test: "));
    Collected collected(encoder);
    QVERIFY(encoder.start(44100, 2, 128));
    const qint64 pid = encoder.processId();
    const QStringList threads = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY(!threads.isEmpty());
    for (const QString& thread : threads) {
        const pid_t tid = pid_t(thread.toInt());
        QCOMPARE(sched_getscheduler(tid), SCHED_RR);
        sched_param param{};
        QCOMPARE(sched_getparam(tid, &param), 0);
        QVERIFY2(param.sched_priority > 0 && param.sched_priority < airPriority,
                 qPrintable(QStringLiteral("%1 beside the air's %2").arg(param.sched_priority).arg(airPriority)));
    }
    QVERIFY(encoder.encode(TestSignals::sineBuffer(1.0, 44100, 2)));
    const QByteArray all = collected.mp3 + encoder.finish();
    QVERIFY2(std::abs(secondsOf(all, QStringLiteral("raised")) - 1.0) < 0.1, "the raised encoder still encodes");
}

void StreamEncoderTest::theEncoderFallsBackAsTheAirDoes_data()
{
    QTest::addColumn<QString>("refused");  // what the probe's system refuses
    QTest::addColumn<QString>("nice");
    QTest::addColumn<bool>("warned");

    QTest::newRow("no real time allowed") << "no-real-time" << "-10" << false;
    QTest::newRow("no raise allowed") << "no-raise" << "0" << true;
}

// Where the system refuses real time, ffmpeg gets the raised nice value the
// air's threads get; where it refuses that too, ffmpeg runs at normal
// priority and the console is warned once, however many encoders start.
void StreamEncoderTest::theEncoderFallsBackAsTheAirDoes()
{
    QFETCH(QString, refused);
    QFETCH(QString, nice);
    QFETCH(bool, warned);

    const ProbeResult probe = runProbe({"encoder-priority", refused}, QProcessEnvironment::systemEnvironment());
    QVERIFY2(probe.finished && probe.exitCode == 0, qPrintable(probe.errorOutput));
    QCOMPARE(probe.all("policy"), QStringList(2, QStringLiteral("other")));
    QCOMPARE(probe.all("nice"), QStringList(2, nice));
    const QString warning = AudioThreadPriority::describeEncoder(AudioThreadPriority::Level::Normal);
    QCOMPARE(probe.errorOutput.count(warning), warned ? 1 : 0);
}

OV_TEST_MAIN(StreamEncoderTest)
#include "tst_streamencoder.moc"
