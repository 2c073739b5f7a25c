#include "AudioFixtures.h"
#include "AudioThreadPriority.h"
#include "FfmpegWrapper.h"
#include "MessageCapture.h"
#include "ProbeProcess.h"
#include "StreamEncoder.h"
#include "TestMain.h"
#include "TestServices.h"
#include "TestSignals.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <memory>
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

QList<pid_t> threadsOf(qint64 pid)
{
    QList<pid_t> threads;
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks)
        threads << pid_t(task.toInt());
    return threads;
}

bool isRealTime(pid_t tid)
{
    const int policy = ::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
    return policy == SCHED_RR || policy == SCHED_FIFO;
}

int niceOf(pid_t tid)
{
    return ::getpriority(PRIO_PROCESS, id_t(tid));
}

// Which of two threads the system runs first when both want a processor:
// a real-time thread by its priority, before every ordinary thread; an
// ordinary one by its nice value, a lower one first.
int precedence(pid_t tid)
{
    if (isRealTime(tid)) {
        sched_param param{};
        ::sched_getparam(tid, &param);
        return 100 + param.sched_priority;
    }
    return -niceOf(tid);
}

// A sound server as a station runs it: PulseAudio with its own defaults
// (its main thread ordinary at nice -11, its output's thread real-time),
// none of the test services' raising. It ends with the test at the latest.
class StationSoundServer
{
public:
    StationSoundServer()
    {
        const QString folder = TestEnvironment::makeFolder(QStringLiteral("station-sound"));
        QDir().mkpath(folder + QStringLiteral("/home"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + folder + "/no-bus");
        environment.remove(QStringLiteral("PULSE_SERVER"));
        m_process.setProcessEnvironment(environment);
        m_process.setStandardOutputFile(folder + QStringLiteral("/pulse.out"));
        m_process.setStandardErrorFile(folder + QStringLiteral("/pulse.err"));
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--system=false"), QStringLiteral("--use-pid-file=no"), QStringLiteral("-n"),
                         QStringLiteral("--load=module-null-sink sink_name=station"),
                         QStringLiteral("--log-target=file:") + folder + QStringLiteral("/pulse.log")});
    }
    ~StationSoundServer()
    {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    // Once its output's thread has started beside the main one; false when
    // that takes longer than `guardMs`.
    bool waitUntilUp(int guardMs)
    {
        QElapsedTimer clock;
        clock.start();
        if (!m_process.waitForStarted(guardMs))
            return false;
        while (clock.elapsed() < guardMs && m_process.state() == QProcess::Running) {
            if (threadsOf(m_process.processId()).size() > 1)
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
};

}  // namespace

// The MP3 of a stream output made without waiting: the audio goes to ffmpeg
// as it comes, the MP3 comes back through the event loop, and an ffmpeg that
// cannot keep up costs skipped audio, said, never a queue without end.
class StreamEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void encodesAudioOfAnyFormatAsItComes();
    void aSlowStartLosesNothing();
    void aHeldUpEncoderSkipsAudioAndSaysSo();
    void anEncoderThatEndsOrHangsIsReported_data();
    void anEncoderThatEndsOrHangsIsReported();
    void theEncoderRunsBelowTheSoundAboveOrdinaryPrograms_data();
    void theEncoderRunsBelowTheSoundAboveOrdinaryPrograms();
    void anEncoderStartedByARealTimeThreadRunsOrdinary();
    void theEncoderNeedsNoRealTime_data();
    void theEncoderNeedsNoRealTime();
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

// An ffmpeg that takes two seconds to start, as one does beside the
// station's others on a busy machine: six seconds handed over at once while
// it starts all wait for it, and the stream holds every one of them.
void StreamEncoderTest::aSlowStartLosesNothing()
{
    const FfmpegWrapper slow(TestEnvironment::makeFolder("slow-start"), "sleep 2\nexec /usr/bin/ffmpeg \"$@\"");
    FfmpegWrapper::Use use(slow.path());
    StreamEncoder encoder(QStringLiteral("Test: "));
    Collected collected(encoder);
    QSignalSpy log(&encoder, &StreamEncoder::logMessage);
    QVERIFY(encoder.start(44100, 2, 128));
    for (int i = 0; i < 60; ++i)
        encoder.encode(TestSignals::sineBuffer(0.1, 44100, 2));
    // A hang guard: the MP3 comes within 4.5 s on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(collected.mp3.size() > 40000, 45000);
    encoder.encode(TestSignals::sineBuffer(0.1, 44100, 2));

    const double kept = secondsOf(collected.mp3 + encoder.finish(), "slow-start");
    QVERIFY2(qAbs(kept - 6.1) < 0.15, qPrintable(QStringLiteral("%1 s kept").arg(kept)));
    QVERIFY2(log.isEmpty(), qPrintable(logLines(log).join('\n')));
}

// A running ffmpeg held up (stopped) while six seconds are handed over at
// once: what is beyond the encoder's allowance is skipped and said once;
// when it has caught up, how much was skipped is said, and the stream
// holds the rest.
void StreamEncoderTest::aHeldUpEncoderSkipsAudioAndSaysSo()
{
    StreamEncoder encoder(QStringLiteral("Test: "));
    Collected collected(encoder);
    QSignalSpy log(&encoder, &StreamEncoder::logMessage);
    QVERIFY(encoder.start(44100, 2, 128));
    // ffmpeg hands on its first MP3 once it has taken about 1.3 s.
    for (int i = 0; i < 15; ++i)
        encoder.encode(TestSignals::sineBuffer(0.1, 44100, 2));
    // A hang guard: ffmpeg starts and encodes within 1.5 s on two busy cores.
    QTRY_VERIFY_WITH_TIMEOUT(!collected.mp3.isEmpty(), 15000);

    const pid_t ffmpeg = pid_t(encoder.processId());
    QCOMPARE(::kill(ffmpeg, SIGSTOP), 0);
    auto resume = qScopeGuard([ffmpeg] { ::kill(ffmpeg, SIGCONT); });
    for (int i = 0; i < 60; ++i)
        encoder.encode(TestSignals::sineBuffer(0.1, 44100, 2));
    QCOMPARE(logLines(log), QStringList{"Test: the MP3 encoder falls behind; skipping audio"});
    QTest::qWait(1000);
    resume.dismiss();
    QCOMPARE(::kill(ffmpeg, SIGCONT), 0);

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

    const double kept = secondsOf(collected.mp3 + encoder.finish(), "held-up");
    QVERIFY2(qAbs(kept - (7.6 - skipped)) < 0.3, qPrintable(QStringLiteral("%1 s kept").arg(kept)));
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

void StreamEncoderTest::theEncoderRunsBelowTheSoundAboveOrdinaryPrograms_data()
{
    QTest::addColumn<QString>("above");  // whose threads must run before the encoder's

    QTest::newRow("the air's threads") << "air";
    QTest::newRow("the tests' sound server") << "test server";
    QTest::newRow("a station's sound server") << "station server";
}

// Fed live from the air, ffmpeg runs in the ordinary class a few steps
// above ordinary programs, every thread of it: below the air's own threads
// and below every thread of the sound server, as the test services run it
// (its main thread raised to real time) and as a station runs it (its main
// thread ordinary at PulseAudio's nice -11), so that an encoder catching up
// never holds up the thread that asks the air for more.
void StreamEncoderTest::theEncoderRunsBelowTheSoundAboveOrdinaryPrograms()
{
    QFETCH(QString, above);

    QList<int> precedencesAbove;
    std::unique_ptr<StationSoundServer> station;
    if (above == QLatin1String("air")) {
        std::thread air([&precedencesAbove] {
            if (AudioThreadPriority::raiseCurrentThread() == AudioThreadPriority::Level::RealTime)
                precedencesAbove << precedence(pid_t(::gettid()));
        });
        air.join();
        if (precedencesAbove.isEmpty())
            QSKIP("the system allows this test no real-time threads (the fallback is tested apart)");
    } else {
        qint64 server = TestServices::soundServerPid();
        if (above == QLatin1String("station server")) {
            station = std::make_unique<StationSoundServer>();
            QVERIFY2(station->waitUntilUp(15000), "the station's sound server starts");
            server = station->processId();
        }
        QVERIFY2(server > 0, "the sound server runs");
        if (!isRealTime(pid_t(server)) && niceOf(pid_t(server)) >= 0)
            QSKIP("the system gives this sound server no raise (the order then rests on the station's limits)");
        for (const pid_t tid : threadsOf(server))
            precedencesAbove << precedence(tid);
    }

    StreamEncoder encoder(QStringLiteral("Test: "));
    Collected collected(encoder);
    QVERIFY(encoder.start(44100, 2, 128));
    const QList<pid_t> encoderThreads = threadsOf(encoder.processId());
    QVERIFY(!encoderThreads.isEmpty());
    const int lowestAbove = *std::min_element(precedencesAbove.begin(), precedencesAbove.end());
    for (const pid_t tid : encoderThreads) {
        const QString where = QStringLiteral("ffmpeg at precedence %1, %2 at %3")
                                  .arg(precedence(tid))
                                  .arg(above)
                                  .arg(lowestAbove);
        QVERIFY2(precedence(tid) < lowestAbove, qPrintable(where));
        QVERIFY2(!isRealTime(tid) && niceOf(tid) < 0, qPrintable(where));
    }
    QVERIFY(encoder.encode(TestSignals::sineBuffer(1.0, 44100, 2)));
    const QByteArray all = collected.mp3 + encoder.finish();
    QVERIFY2(std::abs(secondsOf(all, QStringLiteral("raised")) - 1.0) < 0.1, "the raised encoder still encodes");
}

// A program inherits the class of the thread that starts it: an encoder
// started by a real-time thread runs ordinary all the same, at the
// encoders' nice value.
void StreamEncoderTest::anEncoderStartedByARealTimeThreadRunsOrdinary()
{
    bool realTime = false;
    QList<int> policies;
    QList<int> niceValues;
    std::thread starter([&] {
        realTime = AudioThreadPriority::raiseCurrentThread() == AudioThreadPriority::Level::RealTime;
        if (!realTime)
            return;
        FfmpegEncoder encoder;
        encoder.setKeepsPaceWithAir(true);
        if (!encoder.start(44100, 2, 128, false))
            return;
        for (const pid_t tid : threadsOf(encoder.processId())) {
            policies << (::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK);
            niceValues << niceOf(tid);
        }
        encoder.stop();
    });
    starter.join();
    if (!realTime)
        QSKIP("the system allows this test no real-time threads");
    QVERIFY2(!policies.isEmpty(), "the encoder started");
    for (int i = 0; i < policies.size(); ++i) {
        QCOMPARE(policies[i], SCHED_OTHER);
        QCOMPARE(niceValues[i], niceValues.first());
        QVERIFY2(niceValues[i] < 0, qPrintable(QString::number(niceValues[i])));
    }
}

void StreamEncoderTest::theEncoderNeedsNoRealTime_data()
{
    QTest::addColumn<QString>("refused");  // what the probe's system refuses
    QTest::addColumn<QString>("nice");
    QTest::addColumn<bool>("warned");

    QTest::newRow("no real time allowed") << "no-real-time" << "-5" << false;
    QTest::newRow("no raise allowed") << "no-raise" << "0" << true;
}

// The encoders ask for no real time: where the system refuses it, ffmpeg
// runs at its nice value all the same and nothing is said; where the system
// refuses every raise, ffmpeg runs at normal priority and the console is
// warned once, however many encoders start.
void StreamEncoderTest::theEncoderNeedsNoRealTime()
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
