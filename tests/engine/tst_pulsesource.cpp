#include "AudioInput.h"
#include "HeardAudio.h"
#include "PulseSink.h"
#include "PulseSource.h"
#include "SoundServer.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QMediaDevices>
#include <QSignalSpy>

#include <atomic>
#include <cmath>
#include <numbers>
#include <optional>

namespace {

QAudioFormat stereo16()
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setChannelCount(2);
    format.setSampleRate(44100);
    return format;
}

// `seconds` of a sine at half of full scale, stereo 16-bit.
QByteArray tone(double seconds, double hz = 1000.0)
{
    const int frames = int(seconds * 44100);
    QByteArray pcm(frames * 4, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < frames; ++i) {
        const auto value = qint16(std::lround(0.5 * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * i / 44100.0)));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    return pcm;
}

double peakOf(const QByteArray& pcm)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    int peak = 0;
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        peak = std::max(peak, std::abs(int(samples[i])));
    return peak / 32768.0;
}

QStringList texts(const QSignalSpy& spy)
{
    QStringList lines;
    for (const QList<QVariant>& call : spy)
        lines << call.at(0).toString();
    return lines;
}

// How long a test waits for a stream to settle: a hang guard, ten times what
// that takes on two cores busy with other work (twice the stream's open
// timeout).
constexpr int settleGuardMs = 20 * PulseSource::openTimeoutMs;

// The null output's monitor: it captures what the output plays.
const QByteArray monitorSource("ov_null.monitor");
// A capture device that always delivers (silence).
const QByteArray quietSource("ov_quiet");

}  // namespace

// Capture streams on a sound server of the test program's own, which the
// tests kill or stop (a crash, a server that takes commands and answers
// none): captured audio reaches the owner, and whatever the server does, no
// call waits on it, and a stream that will not come is reported in bounded
// time. The live input on such a server is never left hanging either.
class PulseSourceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void capturesWhatTheServerPlays();
    void anOwnerThatStopsTakingKeepsTheNewest();
    void failsInBoundedTime_data();
    void failsInBoundedTime();
    void brokenWhileCapturingIsReportedAtOnce();
    void liveInputStartNeverHangs_data();
    void liveInputStartNeverHangs();
    void liveInputCapturesAgainAfterARestart();

private:
    // With an input the multimedia layer lists (it leaves monitors out).
    SoundServer::PrivateServer m_server{{QStringLiteral("module-null-source source_name=ov_quiet")}};
};

void PulseSourceTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_server.makeCurrent();  // before anything asks for an audio device
}

void PulseSourceTest::init()
{
    QVERIFY(m_server.start());
    QTRY_VERIFY_WITH_TIMEOUT(!QMediaDevices::defaultAudioInput().isNull(), 10000);
}

// A tone played on the null output is what its monitor's capture hands
// over, in whole frames, with the owner told as audio comes.
void PulseSourceTest::capturesWhatTheServerPlays()
{
    std::atomic_int told{0};
    PulseSource source(monitorSource, stereo16(), [&told] { ++told; });
    QCOMPARE(source.waitUntilSettled(PulseSource::openTimeoutMs), PulseSource::State::Ready);

    PulseSink sink("ov_null", stereo16(), stereo16().bytesForDuration(200'000));
    const QByteArray played = tone(3.0);
    qsizetype at = 0;
    QByteArray heard;
    double heardPeak = 0.0;
    // Until the whole tone is written and the tone is heard, or a hang
    // guard runs out.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        if (sink.status().state == PulseSink::State::Ready && at < played.size())
            at += sink.write(played.constData() + at, played.size() - at);
        const QByteArray piece = source.take();
        QCOMPARE(piece.size() % 4, 0);
        heard += piece;
        heardPeak = std::max(heardPeak, peakOf(piece));
        if (at == played.size() && heardPeak > 0.45 && heard.size() >= stereo16().bytesForDuration(1'500'000))
            break;
        QTest::qWait(10);
    }
    QCOMPARE(source.state(), PulseSource::State::Ready);
    QVERIFY(told.load() > 10);
    // The monitor delivers while the output plays: most of the tone.
    QVERIFY2(heard.size() >= stereo16().bytesForDuration(1'500'000), qPrintable(QString::number(heard.size())));
    QVERIFY2(std::abs(peakOf(heard) - 0.5) < 0.05, qPrintable(QString::number(peakOf(heard))));
}

// An owner that stops taking for longer than the stream keeps (a few
// seconds) loses the oldest audio, never the newest; what it reads then,
// piece by piece into a buffer of its own, is whole frames in the order
// played.
void PulseSourceTest::anOwnerThatStopsTakingKeepsTheNewest()
{
    PulseSource source(monitorSource, stereo16());
    // A second capture of the same output, emptied as the owner reads: it
    // tells what came while the owner read (more, the slower the machine).
    PulseSource witness(monitorSource, stereo16());
    QCOMPARE(source.waitUntilSettled(PulseSource::openTimeoutMs), PulseSource::State::Ready);
    QCOMPARE(witness.waitUntilSettled(PulseSource::openTimeoutMs), PulseSource::State::Ready);
    // The player is this test's own loop on a busy runner's main thread: it
    // keeps four seconds ahead, so what the server plays has no hole however
    // late the loop comes round, nor while the owner reads, and a hole in
    // what is kept is the source's. (Its stream holds all four only with a
    // request size: without one, the server gives half of it to the null
    // output, which the monitor's short latency then keeps from holding it.)
    const qsizetype aheadBytes = stereo16().bytesForDuration(4'000'000);
    PulseSink sink("ov_null", stereo16(), aheadBytes, stereo16().bytesForDuration(100'000));
    // Four seconds of one pitch, then another that goes on until the owner
    // looks, so what is kept never runs into the silence after the end of
    // what was played, however late the owner looks. The source heard
    // silence before the first pitch: a source that kept the oldest audio
    // would hold it.
    const QByteArray first = tone(4.0, 1000.0);
    const QByteArray played = first + tone(30.0, 500.0);
    qsizetype at = 0;
    const auto feed = [&] {
        if (sink.status().state == PulseSink::State::Ready && at < played.size())
            at += sink.write(played.constData() + at, played.size() - at);
        QTest::qWait(10);
    };
    // Until the server has taken two seconds of the second pitch, then a
    // while more, so the first pitch has been heard to its end.
    const qsizetype twoSecondsIn = first.size() + stereo16().bytesForDuration(2'000'000);
    QElapsedTimer clock;
    clock.start();
    while (sink.status().readBytes < twoSecondsIn && clock.elapsed() < 30000)
        feed();
    QVERIFY(sink.status().readBytes >= twoSecondsIn);
    for (QElapsedTimer more; !more.isValid() || more.elapsed() < 1000;) {
        if (!more.isValid())
            more.start();
        feed();
    }
    QVERIFY(at < played.size());

    QByteArray kept;
    QByteArray cameMeanwhile;
    witness.take();
    char piece[4410 + 2];  // 25 ms and half a frame
    for (qsizetype got = 1; got > 0;) {
        got = source.read(piece, sizeof piece);
        QCOMPARE(got % 4, 0);
        kept.append(piece, got);
        cameMeanwhile += witness.take();
    }
    // Four seconds are kept, the newest, and what came while they were
    // read: as much as the witness heard meanwhile, give or take a piece of
    // the server's at either end (the two captures' pieces come one after
    // the other). Then the second pitch up to the last moment, after the
    // end of the first one when it is still in them, without a break.
    const qint64 keptMs = kept.size() / 4 * 1000 / 44100;
    const qint64 meanwhileMs = cameMeanwhile.size() / 4 * 1000 / 44100;
    constexpr qint64 piecesAtTheEndsMs = 100;
    QVERIFY2(keptMs >= 3900 && keptMs <= 4000 + meanwhileMs + piecesAtTheEndsMs,
             qPrintable(QString("%1 ms kept, %2 ms came while they were read").arg(keptMs).arg(meanwhileMs)));
    const QString player = sink.underflows() > 0 ? QString(" (the test's player ran dry %1 times: "
                                                           "the hole was in what the server played)")
                                                       .arg(sink.underflows())
                                                 : QString(" (the player never ran dry)");
    QVERIFY2(HeardAudio::silencesMs(kept).isEmpty(), qPrintable(HeardAudio::silencesText(kept) + player));
    const qsizetype keptFrames = kept.size() / 4;
    QVERIFY2(HeardAudio::toneLevel(kept, keptFrames - 4410, 441, 500.0) > 0.4,
             qPrintable(QString("the newest 100 ms are not the second pitch; silent at the end for %1 ms")
                            .arg(HeardAudio::silenceAtEndMs(kept))
                        + player));
    const qsizetype secondStarts = HeardAudio::firstFrameWithTone(kept, 0, 500.0, 0.4);
    QVERIFY(secondStarts >= 0);
    if (secondStarts > 4410)
        QVERIFY(HeardAudio::toneLevel(kept, secondStarts - 4410, 441, 1000.0) > 0.4);
    QVERIFY(HeardAudio::firstFrameWithTone(kept, secondStarts + 441, 1000.0, 0.4) < 0);
}

void PulseSourceTest::failsInBoundedTime_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<int>("failure");

    // Told by the server at once: the failure says why, not that the
    // stream ran out of time. A server gone is an outage whether or not
    // the client had seen it go when the stream was asked for.
    QTest::newRow("no such device") << "running" << QByteArray("ov_nothing") << int(PulseSource::Failure::NoDevice);
    QTest::newRow("server gone") << "killed" << monitorSource << int(PulseSource::Failure::NoServer);
    // The server takes the stream's request and never answers it: the
    // stream's own time runs out, while the server is still held (it goes
    // on once the failure is seen, and would then answer).
    QTest::newRow("server not answering") << "stopped" << monitorSource << int(PulseSource::Failure::TimedOut);
}

void PulseSourceTest::failsInBoundedTime()
{
    QFETCH(QString, server);
    QFETCH(QByteArray, device);
    QFETCH(int, failure);
    {
        // The program's client is connected before the server goes.
        PulseSource first(monitorSource, stereo16());
        QCOMPARE(first.waitUntilSettled(PulseSource::openTimeoutMs), PulseSource::State::Ready);
    }
    if (server == "killed")
        m_server.kill();
    std::optional<SoundServer::Hold> held;
    if (server == "stopped") {
        held.emplace(m_server);
        QVERIFY(held->isOn());
    }

    std::atomic_int told{0};
    QElapsedTimer clock;
    clock.start();
    PulseSource source(device, stereo16(), [&told] { ++told; });
    // Made without a word from the server: one that waited for it would
    // have come back with the stream ready or failed. The time is a hang
    // guard (the stream's open timeout).
    if (server == "stopped")
        QCOMPARE(source.state(), PulseSource::State::Connecting);
    QVERIFY2(clock.elapsed() < PulseSource::openTimeoutMs, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(source.take().isEmpty());
    QCOMPARE(source.waitUntilSettled(settleGuardMs), PulseSource::State::Failed);
    QCOMPARE(int(source.failure()), failure);
    // The owner is told on the client's thread just after the state is
    // set, so a waiter may see the state a moment before.
    QTRY_VERIFY_WITH_TIMEOUT(told.load() >= 1, 10000);
    if (held)
        QVERIFY(held->isOn());  // the failure came while the server was silent
    held.reset();  // the server goes on before the source goes, to be killed in order
}

// A server that goes away under a running capture: the stream fails, the
// owner is told, and reading on never waits.
void PulseSourceTest::brokenWhileCapturingIsReportedAtOnce()
{
    std::atomic_int told{0};
    PulseSource source(quietSource, stereo16(), [&told] { ++told; });
    QCOMPARE(source.waitUntilSettled(PulseSource::openTimeoutMs), PulseSource::State::Ready);
    QByteArray captured;
    QTRY_VERIFY((captured += source.take()).size() > 0);
    m_server.kill();
    QTRY_COMPARE_WITH_TIMEOUT(source.state(), PulseSource::State::Failed, settleGuardMs);
    // Told by the broken connection, as an outage.
    QCOMPARE(source.failure(), PulseSource::Failure::NoServer);
    // Reading a broken stream gives what was left and returns: one that
    // waited on the dead server would never return (a hang guard).
    QElapsedTimer clock;
    clock.start();
    source.take();
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QTRY_VERIFY_WITH_TIMEOUT(told.load() >= 1, 10000);
}

void PulseSourceTest::liveInputStartNeverHangs_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QStringList>("log");

    QTest::newRow("server gone") << "killed" << QStringList{"Line-in: could not start capture"};
    // Not known to fail at first: on, then off once the capture has had its
    // time.
    QTest::newRow("server not answering")
        << "stopped"
        << QStringList{"Line-in / MIC ON (", "Line-in: could not start capture", "Line-in / MIC OFF"};
}

// Pressing MIC while the sound server is gone or does not answer costs the
// GUI thread a moment, and the input ends up off, saying the capture could
// not start.
void PulseSourceTest::liveInputStartNeverHangs()
{
    QFETCH(QString, server);
    QFETCH(QStringList, log);
    AudioInput input;
    input.start();  // the devices are known, the client connected
    QTRY_VERIFY(input.isActive());
    input.stop();
    if (server == "killed")
        m_server.kill();
    std::optional<SoundServer::Hold> held;
    if (server == "stopped") {
        held.emplace(m_server);
        QVERIFY(held->isOn());
    }

    QSignalSpy lines(&input, &AudioInput::logMessage);
    QSignalSpy active(&input, &AudioInput::activeChanged);
    QElapsedTimer clock;
    clock.start();
    input.toggle();
    // Back with what a moment told: on with a server that does not answer
    // (one that waited for its answer would have come back off, the
    // capture failed), off at once with none. The time is a hang guard:
    // less than the capture's open timeout.
    QVERIFY2(clock.elapsed() < PulseSource::openTimeoutMs, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(texts(lines).first().startsWith(log.first()), qPrintable(texts(lines).join('\n')));
    QCOMPARE(input.isActive(), server == "stopped");
    QTRY_VERIFY_WITH_TIMEOUT(!input.isActive() && lines.size() == log.size(), settleGuardMs);
    const QStringList said = texts(lines);
    for (qsizetype i = 0; i < log.size(); ++i)
        QVERIFY2(said.at(i).startsWith(log.at(i)), qPrintable(said.join('\n')));
    QCOMPARE(active.isEmpty(), server == "killed");
    if (held)
        QVERIFY(held->isOn());  // the capture gave up while the server was silent
    held.reset();  // the server goes on, to be killed in order
}

// The sound server restarts while the input is on: the input stays on and
// hears again once the server is back.
void PulseSourceTest::liveInputCapturesAgainAfterARestart()
{
    AudioInput input;
    input.setInputDeviceName(QString());
    QSignalSpy levels(&input, &AudioInput::level);
    input.start();
    QVERIFY(input.isActive());
    QTRY_VERIFY(!levels.isEmpty());
    m_server.kill();
    QTest::qWait(1500);
    QVERIFY(m_server.start());
    levels.clear();
    QTRY_VERIFY_WITH_TIMEOUT(levels.size() > 10, 10000);
    QVERIFY(input.isActive());
}

OV_TEST_MAIN(PulseSourceTest)
#include "tst_pulsesource.moc"
