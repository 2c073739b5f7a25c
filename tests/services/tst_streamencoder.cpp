#include "AudioFixtures.h"
#include "FfmpegWrapper.h"
#include "MessageCapture.h"
#include "StreamEncoder.h"
#include "TestMain.h"
#include "TestSignals.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>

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

OV_TEST_MAIN(StreamEncoderTest)
#include "tst_streamencoder.moc"
