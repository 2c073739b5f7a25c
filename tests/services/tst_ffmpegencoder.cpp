#include "AudioFixtures.h"
#include "FfmpegEncoder.h"
#include "FfmpegWrapper.h"
#include "HeldProcess.h"
#include "SeenProcess.h"
#include "TestMain.h"
#include "TestSignals.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace {

void makeExecutable(const QString& path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

class FfmpegEncoderTest : public QObject
{
    Q_OBJECT

private slots:
    void locateSearchOrder_data();
    void locateSearchOrder();
    void locateReadsTheEnvironment();
    void startsFfmpegWithTheExactArguments_data();
    void startsFfmpegWithTheExactArguments();
    void encodesPcmIntoAPlayableMp3_data();
    void encodesPcmIntoAPlayableMp3();
    void writesWholeFramesOnly();
    void callsWithoutAProcessDoNothing();
    void startReplacesTheRunningProcess();
    void failedStartIsReported();
    void aPipeFfmpegHeldUpAfterItsInputIsWaitedFor();
    void aPipeFfmpegThatMakesNoProgressIsEnded_data();
    void aPipeFfmpegThatMakesNoProgressIsEnded();
    void anEncoderThatDiedIsSeen();
    void anEncoderThatStopsReadingIsEnded();
    void aFileEncoderThatMakesNoProgressIsEnded_data();
    void aFileEncoderThatMakesNoProgressIsEnded();
    void anFfmpegShowingLifeIsWaitedFor_data();
    void anFfmpegShowingLifeIsWaitedFor();
    void aFileWriteCalledOffEndsFfmpegAtOnce_data();
    void aFileWriteCalledOffEndsFfmpegAtOnce();
};

void FfmpegEncoderTest::locateSearchOrder_data()
{
    QTest::addColumn<QString>("environment");  // relative to the test folder; "-" = unset
    QTest::addColumn<QString>("besideProgram");  // made in the program folder; "" = nothing
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("expected");  // relative to the test folder; "PATH" = the search path's

    QTest::newRow("variable naming a file wins") << "custom/ff" << "ffmpeg/ffmpeg" << true << "custom/ff";
    QTest::newRow("variable naming nothing is ignored") << "custom/missing" << "ffmpeg" << true << "program/ffmpeg";
    QTest::newRow("sub-folder beside the program") << "-" << "ffmpeg/ffmpeg" << true << "program/ffmpeg/ffmpeg";
    QTest::newRow("the program's own folder") << "-" << "ffmpeg" << true << "program/ffmpeg";
    QTest::newRow("a file beside that cannot run is passed over") << "-" << "ffmpeg" << false << "PATH";
    QTest::newRow("then the search path") << "-" << "" << true << "PATH";
}

void FfmpegEncoderTest::locateSearchOrder()
{
    QFETCH(QString, environment);
    QFETCH(QString, besideProgram);
    QFETCH(bool, executable);
    QFETCH(QString, expected);

    const QString root = TestEnvironment::makeFolder("locate");
    QDir(root).mkpath("program/ffmpeg");
    QDir(root).rmdir("program/ffmpeg");
    QDir(root).mkpath("custom");
    makeExecutable(root + "/custom/ff");
    if (!besideProgram.isEmpty()) {
        const QString path = root + "/program/" + besideProgram;
        QDir().mkpath(QFileInfo(path).absolutePath());
        makeExecutable(path);
        if (!executable)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    const QString variable = environment == "-" ? QString() : root + "/" + environment;
    const QString found = FfmpegEncoder::locateFrom(variable, root + "/program");
    const QString want = expected == "PATH" ? QStandardPaths::findExecutable("ffmpeg") : root + "/" + expected;
    QVERIFY(!want.isEmpty());
    QCOMPARE(found, want);
}

void FfmpegEncoderTest::locateReadsTheEnvironment()
{
    const QString folder = TestEnvironment::makeFolder("locate-env");
    makeExecutable(folder + "/my-ffmpeg");
    {
        FfmpegWrapper::Use use(folder + "/my-ffmpeg");
        QCOMPARE(FfmpegEncoder::locate(), folder + "/my-ffmpeg");
        QVERIFY(FfmpegEncoder::isAvailable());
    }
    {
        FfmpegWrapper::Use use(folder + "/not-there");
        QCOMPARE(FfmpegEncoder::locate(), QStandardPaths::findExecutable("ffmpeg"));
    }
}

void FfmpegEncoderTest::startsFfmpegWithTheExactArguments_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("kbps");
    QTest::addColumn<bool>("floatInput");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("16-bit stereo") << 44100 << 2 << 128 << false
                                   << QStringList{"-hide_banner", "-loglevel", "error", "-f", "s16le", "-ar", "44100",
                                                  "-ac", "2", "-i", "pipe:0", "-c:a", "libmp3lame", "-b:a", "128k",
                                                  "-f", "mp3", "-flush_packets", "1", "pipe:1"};
    QTest::newRow("float, no channels given") << 48000 << 0 << 64 << true
                                              << QStringList{"-hide_banner", "-loglevel", "error", "-f", "f32le",
                                                             "-ar", "48000", "-ac", "1", "-i", "pipe:0", "-c:a",
                                                             "libmp3lame", "-b:a", "64k", "-f", "mp3",
                                                             "-flush_packets", "1", "pipe:1"};
}

void FfmpegEncoderTest::startsFfmpegWithTheExactArguments()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(int, kbps);
    QFETCH(bool, floatInput);
    QFETCH(QStringList, expected);

    const FfmpegWrapper wrapper(TestEnvironment::makeFolder("arguments"));
    FfmpegWrapper::Use use(wrapper.path());
    FfmpegEncoder encoder;
    QVERIFY(encoder.start(sampleRate, channels, kbps, floatInput));
    QVERIFY(encoder.isRunning());
    encoder.finish();
    QCOMPARE(wrapper.arguments(), expected);
    QCOMPARE(encoder.channels(), qMax(channels, 1));
    QCOMPARE(encoder.bytesPerSample(), floatInput ? 4 : 2);
}

void FfmpegEncoderTest::encodesPcmIntoAPlayableMp3_data()
{
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<bool>("floatInput");
    QTest::addColumn<int>("kbps");

    QTest::newRow("16-bit stereo 44.1 kHz") << 44100 << 2 << false << 128;
    QTest::newRow("float mono 48 kHz") << 48000 << 1 << true << 64;
}

void FfmpegEncoderTest::encodesPcmIntoAPlayableMp3()
{
    QFETCH(int, sampleRate);
    QFETCH(int, channels);
    QFETCH(bool, floatInput);
    QFETCH(int, kbps);

    FfmpegEncoder encoder;
    QVERIFY(encoder.start(sampleRate, channels, kbps, floatInput));
    const QAudioBuffer audio = TestSignals::sineBuffer(3.0, sampleRate, channels, floatInput);
    const QByteArray pcm(audio.constData<char>(), audio.byteCount());

    // Blocks of about 0.1 s, handed over at the pace they play, like the
    // engine's buffers. MP3 comes back while feeding, not only at the end:
    // before the last block is all in, the calls have handed back the MP3
    // of all that went in but its last half second (ffmpeg's own delay is
    // a tenth of that). When ffmpeg gets to work is the machine's, a busy
    // one may not run it for seconds: the last block goes in a frame at a
    // time, for as long as ffmpeg takes to catch up, under a hang guard.
    const int frameBytes = channels * (floatInput ? 4 : 2);
    const int blockBytes = sampleRate / 10 * frameBytes;
    const qsizetype lastBlock = pcm.size() - blockBytes;
    QByteArray mp3;
    for (qsizetype offset = 0; offset < lastBlock; offset += blockBytes) {
        mp3 += encoder.encodeBytes(pcm.mid(offset, std::min<qsizetype>(blockBytes, lastBlock - offset)));
        QTest::qWait(100);
    }
    const double secondsIn = double(lastBlock) / (qsizetype(sampleRate) * frameBytes);
    const auto mp3Wanted = qsizetype((secondsIn - 0.5) * kbps * 1000 / 8);
    constexpr int catchUpGuardMs = 60000;  // ffmpeg starts in about 2 s on two busy cores
    const QDeadlineTimer catchUpGuard(catchUpGuardMs);
    qsizetype offset = lastBlock;
    for (; mp3.size() < mp3Wanted && offset < pcm.size() && !catchUpGuard.hasExpired(); offset += frameBytes) {
        mp3 += encoder.encodeBytes(pcm.mid(offset, frameBytes));
        QTest::qWait(10);
    }
    QVERIFY2(mp3.size() >= mp3Wanted, qPrintable(QString("%1 bytes of MP3 came back while feeding, %2 wanted "
                                                         "(%3 s of audio) after %4 s went in")
                                                     .arg(mp3.size())
                                                     .arg(mp3Wanted)
                                                     .arg(secondsIn - 0.5)
                                                     .arg(secondsIn)));
    mp3 += encoder.encodeBytes(pcm.mid(offset));
    mp3 += encoder.finish();
    QVERIFY(!encoder.isRunning());
    QVERIFY(encoder.finish().isEmpty());

    const QString file = TestSignals::writeFile(TestEnvironment::makeFolder("encoded") + "/out.mp3", mp3);
    const auto info = AudioFixtures::probe(file);
    QCOMPARE(info.value("codec_name"), QStringLiteral("mp3"));
    QCOMPARE(info.value("sample_rate").toInt(), sampleRate);
    QCOMPARE(info.value("channels").toInt(), channels);
    QVERIFY2(qAbs(info.value("duration").toDouble() - 3.0) < 0.15, qPrintable(info.value("duration")));
    QVERIFY2(qAbs(info.value("bit_rate").toInt() - kbps * 1000) < kbps * 100, qPrintable(info.value("bit_rate")));
    const double peak = AudioFixtures::peakLevel(file);
    QVERIFY2(peak > 0.4 && peak < 0.6, qPrintable(QString::number(peak)));
}

void FfmpegEncoderTest::writesWholeFramesOnly()
{
    const FfmpegWrapper wrapper(TestEnvironment::makeFolder("frames"));
    FfmpegWrapper::Use use(wrapper.path());
    FfmpegEncoder encoder;
    QVERIFY(encoder.start(44100, 2, 128, false));
    encoder.encodeBytes(QByteArray("0123456789"));  // two frames of four bytes and two bytes over
    encoder.encode("abcdefgh", 1);
    encoder.finish();
    QCOMPARE(wrapper.input(), QByteArray("01234567abcd"));
}

void FfmpegEncoderTest::callsWithoutAProcessDoNothing()
{
    FfmpegEncoder idle;
    QVERIFY(!idle.isRunning());
    QVERIFY(!idle.hasExited());
    QVERIFY(idle.encode("abcd", 1).isEmpty());
    QVERIFY(idle.encodeBytes(QByteArray(400, 'x')).isEmpty());
    QVERIFY(idle.readOutput().isEmpty());
    QVERIFY(idle.finish().isEmpty());
    idle.stop();

    const FfmpegWrapper wrapper(TestEnvironment::makeFolder("nothing-written"));
    FfmpegWrapper::Use use(wrapper.path());
    FfmpegEncoder running;
    QVERIFY(running.start(44100, 2, 128, false));
    QVERIFY(running.encode(nullptr, 10).isEmpty());
    QVERIFY(running.encode("abcd", 0).isEmpty());
    QVERIFY(running.encode("abcd", -1).isEmpty());
    QVERIFY(running.encodeBytes({}).isEmpty());
    running.finish();
    QVERIFY(wrapper.input().isEmpty());
}

void FfmpegEncoderTest::startReplacesTheRunningProcess()
{
    FfmpegEncoder encoder;
    QVERIFY(encoder.start(44100, 2, 128, false));
    const SeenProcess first = SeenProcess::look(encoder.processId());
    encoder.encodeBytes(TestSignals::sinePcm(1.0, 44100, 2));
    QVERIFY(encoder.start(22050, 1, 64, false));
    const SeenProcess second = SeenProcess::look(encoder.processId());
    QVERIFY(first.pid > 0 && second.pid > 0 && first.pid != second.pid);
    QVERIFY(!first.isRunning());
    // The new process knows nothing of the old one's input.
    QVERIFY(encoder.finish().size() < 2000);
    QVERIFY(!second.isRunning());
}

void FfmpegEncoderTest::failedStartIsReported()
{
    // Found, but not a program that can be started.
    const QString folder = TestEnvironment::makeFolder("not-executable");
    const QString unstartable = FfmpegWrapper::unstartable(folder);
    FfmpegWrapper::Use use(unstartable);

    FfmpegEncoder encoder;
    QVERIFY(FfmpegEncoder::isAvailable());
    QVERIFY(!encoder.start(44100, 2, 128, false));
    QVERIFY(!encoder.isRunning());
    QVERIFY(encoder.encodeBytes(QByteArray(400, 'x')).isEmpty());
}

// A stream's archive file is finished through finish(): an ffmpeg starved
// of processor time on a busy machine may make nothing for many seconds
// after the end of its input, and all that time it is still the recording.
// Held still here all through its input and for seven seconds of the wait,
// it is waited for, and the MP3 holds all of the audio it was given.
void FfmpegEncoderTest::aPipeFfmpegHeldUpAfterItsInputIsWaitedFor()
{
    FfmpegEncoder encoder;
    QVERIFY(encoder.start(44100, 2, 128, false));
    HeldProcess ffmpeg(encoder.processId());
    QVERIFY(ffmpeg.isHeld());
    QByteArray mp3 = encoder.encodeBytes(TestSignals::sinePcm(2.0, 44100, 2));

    ffmpeg.resumeAfter(7000);
    mp3 += encoder.finish();
    QVERIFY2(ffmpeg.resumed(), "finish() gave up on ffmpeg while it was held");
    QVERIFY2(encoder.finishedCleanly(), qPrintable(encoder.failureReason()));
    QVERIFY(!encoder.isRunning());

    const QString file = TestSignals::writeFile(TestEnvironment::makeFolder("held") + "/out.mp3", mp3);
    const double duration = AudioFixtures::probe(file).value("duration").toDouble();
    QVERIFY2(qAbs(duration - 2.0) < 0.15, qPrintable(QString::number(duration)));
}

void FfmpegEncoderTest::aPipeFfmpegThatMakesNoProgressIsEnded_data()
{
    QTest::addColumn<QString>("body");     // of the wrapper around ffmpeg
    QTest::addColumn<bool>("calledOff");   // the stop check answers true
    QTest::addColumn<QString>("reason");

    // With a stall limit of 2 s: quiet for it, or busy for five without
    // taking input or writing.
    QTest::newRow("neither reads nor ends") << QStringLiteral("exec sleep 60") << false
                                            << QStringLiteral("ffmpeg made no progress for 2 s");
    QTest::newRow("stopped for good") << QStringLiteral("kill -STOP $$; exec /usr/bin/ffmpeg \"$@\"") << false
                                      << QStringLiteral("ffmpeg made no progress for 2 s");
    QTest::newRow("caught in a loop") << QStringLiteral("while :; do :; done") << false
                                      << QStringLiteral("ffmpeg made no progress for 10 s");
    // With the stall limit of a station: the stop check does not wait it out.
    QTest::newRow("called off") << QStringLiteral("exec sleep 60") << true
                                << QStringLiteral("the write was stopped before ffmpeg had finished");
}

// An ffmpeg fed through its pipes that shows no sign of life after its
// input has ended (or only uses processor time) is not waited for forever:
// finish() ends it once the stall limit has passed, or at once when its
// owner calls the write off, and the reason says which.
void FfmpegEncoderTest::aPipeFfmpegThatMakesNoProgressIsEnded()
{
    QFETCH(QString, body);
    QFETCH(bool, calledOff);
    QFETCH(QString, reason);

    const FfmpegWrapper wrapper(TestEnvironment::makeRowFolder(QStringLiteral("no-progress-pipe-")), body);
    FfmpegWrapper::Use use(wrapper.path());
    constexpr int stallLimitMs = 2000;
    FfmpegEncoder encoder;
    if (calledOff)
        encoder.setStopCheck([] { return true; });
    else
        encoder.setStallLimitMs(stallLimitMs);
    QVERIFY(encoder.start(44100, 2, 128, false));
    const SeenProcess ffmpeg = SeenProcess::look(encoder.processId());
    QVERIFY(ffmpeg.pid > 0);
    encoder.encodeBytes(TestSignals::sinePcm(0.01, 44100, 2));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(encoder.finish().isEmpty());
    if (calledOff) {
        // A hang guard: it gave up at its first look, not after the minute
        // of quiet a station's encoder is allowed.
        QVERIFY2(clock.elapsed() < FfmpegEncoder::stallLimitMs / 2, qPrintable(QString::number(clock.elapsed())));
    } else {
        QVERIFY2(clock.elapsed() >= stallLimitMs, qPrintable(QString::number(clock.elapsed())));
    }
    QVERIFY(!encoder.finishedCleanly());
    QCOMPARE(encoder.failureReason(), reason);
    QVERIFY(!encoder.isRunning());
    QVERIFY(!ffmpeg.isRunning());
}

void FfmpegEncoderTest::anEncoderThatDiedIsSeen()
{
    FfmpegEncoder encoder;
    QVERIFY(encoder.start(44100, 2, 128, false));
    QVERIFY(!encoder.hasExited());
    ::kill(pid_t(encoder.processId()), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT((encoder.encodeBytes(TestSignals::sinePcm(0.05, 44100, 2)), encoder.hasExited()), 10000);
    // Still counted as started until released, and releasing it does not
    // wait out the stall limit that a live but quiet encoder gets.
    QVERIFY(encoder.isRunning());
    QElapsedTimer clock;
    clock.start();
    encoder.finish();
    QVERIFY2(clock.elapsed() < FfmpegEncoder::stallLimitMs / 2, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!encoder.isRunning());
}

void FfmpegEncoderTest::anEncoderThatStopsReadingIsEnded()
{
    // An encoder that is alive but never reads: the PCM must not pile up.
    const FfmpegWrapper wrapper(TestEnvironment::makeFolder("deaf"), "exec sleep 60");
    FfmpegWrapper::Use use(wrapper.path());
    FfmpegEncoder encoder;
    QVERIFY(encoder.start(44100, 2, 128, false));
    const SeenProcess ffmpeg = SeenProcess::look(encoder.processId());
    QVERIFY(ffmpeg.pid > 0);

    const QByteArray second(44100 * 4, '\0');
    int calls = 0;
    while (!encoder.hasExited() && calls < 200) {
        encoder.encodeBytes(second);
        ++calls;
    }
    QVERIFY2(encoder.hasExited(), "an encoder that never reads was kept");
    QVERIFY2(calls > 5, qPrintable(QString::number(calls)));  // not before its pipe and buffer filled
    QVERIFY(!ffmpeg.isRunning());
    encoder.stop();
    QVERIFY(!encoder.isRunning());
}

void FfmpegEncoderTest::aFileEncoderThatMakesNoProgressIsEnded_data()
{
    QTest::addColumn<double>("seconds");  // of float stereo audio given to it
    QTest::addColumn<QString>("body");    // of the wrapper around ffmpeg
    QTest::addColumn<int>("quietSeconds");  // the reason names, with a stall limit of 2 s

    const QString stopped = QStringLiteral("kill -STOP $$; exec /usr/bin/ffmpeg \"$@\"");
    // Two seconds are more than its pipe holds: the wait is for its input.
    QTest::newRow("stopped while it is given its input") << 2.0 << stopped << 2;
    // A few frames fit in the pipe: the wait is for the end of its file.
    QTest::newRow("stopped before it ends") << 0.01 << stopped << 2;
    // Processor time but no input taken and nothing written: five stall limits.
    const QString looping = QStringLiteral("while :; do :; done");
    QTest::newRow("caught in a loop while it is given its input") << 2.0 << looping << 10;
    QTest::newRow("caught in a loop before it ends") << 0.01 << looping << 10;
}

// An ffmpeg writing its own file is waited for however slow it is, but one
// that shows no sign of life at all (here stopped for good as it starts) is
// ended once the stall limit has passed, and one that only uses processor
// time, taking no input and writing nothing, once five have; the reason
// says so.
void FfmpegEncoderTest::aFileEncoderThatMakesNoProgressIsEnded()
{
    QFETCH(double, seconds);
    QFETCH(QString, body);
    QFETCH(int, quietSeconds);

    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("no-progress-"));
    const FfmpegWrapper wrapper(folder, body);
    FfmpegWrapper::Use use(wrapper.path());
    QFile file(folder + "/out.mp3");
    QVERIFY(file.open(QIODevice::ReadWrite));

    constexpr int stallLimitMs = 2000;
    FfmpegEncoder encoder;
    encoder.setStallLimitMs(stallLimitMs);
    QVERIFY(encoder.startToDescriptor(44100, 2, 128, true, file.handle()));
    const SeenProcess ffmpeg = SeenProcess::look(encoder.processId());
    QVERIFY(ffmpeg.pid > 0);
    const QAudioBuffer audio = TestSignals::sineBuffer(seconds, 44100, 2, true);
    QElapsedTimer clock;
    clock.start();
    encoder.encode(audio.constData<char>(), int(audio.frameCount()));
    encoder.finish();

    QVERIFY2(clock.elapsed() >= quietSeconds * 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!encoder.finishedCleanly());
    QCOMPARE(encoder.failureReason(), QStringLiteral("ffmpeg made no progress for %1 s").arg(quietSeconds));
    QVERIFY(!encoder.isRunning());
    QVERIFY(!ffmpeg.isRunning());
}

void FfmpegEncoderTest::anFfmpegShowingLifeIsWaitedFor_data()
{
    QTest::addColumn<QString>("body");        // of the wrapper around ffmpeg; <dir> is its folder
    QTest::addColumn<int>("stallLimitMs");
    QTest::addColumn<double>("seconds");       // of audio given to it
    QTest::addColumn<int>("callerBusyMs");     // the caller elsewhere before it finishes

    // The caller of an ffmpeg that writes its own file may be busy
    // elsewhere for longer than the stall limit between two calls (a render
    // decoding its next stretch): the quiet is counted from the start of
    // each wait, so a healthy ffmpeg that had nothing to do meanwhile is not
    // taken for hung at the first look. This one takes its input at once,
    // then is quiet for a second after the input has ended (well within the
    // stall limit) before it writes.
    QTest::newRow("its caller busy elsewhere for longer than the limit")
        << QStringLiteral("cat > \"<dir>/held.raw\"; sleep 1; exec /usr/bin/ffmpeg \"$@\" < \"<dir>/held.raw\"")
        << 5000 << 0.5 << 6000;
    // A wrapper script that starts a process of its own and waits for it
    // shows its life through that process: the script itself uses no
    // processor time meanwhile, and no input is taken and nothing written
    // for over twice the stall limit. A few frames fit in the pipe: the wait
    // is for the end of the file.
    QTest::newRow("working through a child of its wrapper")
        << QStringLiteral("( until=$(( $(date +%s) + 5 )); while [ \"$(date +%s)\" -lt \"$until\" ]; do :; done ); "
                          "exec /usr/bin/ffmpeg \"$@\"")
        << 2000 << 0.01 << 0;
}

// An ffmpeg writing its own file that shows a sign of life within each
// stall limit is waited for, and its file written whole.
void FfmpegEncoderTest::anFfmpegShowingLifeIsWaitedFor()
{
    QFETCH(QString, body);
    QFETCH(int, stallLimitMs);
    QFETCH(double, seconds);
    QFETCH(int, callerBusyMs);

    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("alive-"));
    const FfmpegWrapper wrapper(folder, QString(body).replace(QLatin1String("<dir>"), folder));
    FfmpegWrapper::Use use(wrapper.path());
    QFile file(folder + "/out.mp3");
    QVERIFY(file.open(QIODevice::ReadWrite));

    FfmpegEncoder encoder;
    encoder.setStallLimitMs(stallLimitMs);
    QVERIFY(encoder.startToDescriptor(44100, 2, 128, true, file.handle()));
    const QAudioBuffer audio = TestSignals::sineBuffer(seconds, 44100, 2, true);
    encoder.encode(audio.constData<char>(), int(audio.frameCount()));
    // Busy elsewhere, not looking at the encoder.
    QThread::msleep(callerBusyMs);
    encoder.finish();

    QVERIFY2(encoder.finishedCleanly(), qPrintable(encoder.failureReason()));
    file.close();
    const auto info = AudioFixtures::probe(file.fileName());
    QCOMPARE(info.value("codec_name"), QStringLiteral("mp3"));
    QVERIFY2(qAbs(info.value("duration").toDouble() - seconds) < 0.06, qPrintable(info.value("duration")));
}

void FfmpegEncoderTest::aFileWriteCalledOffEndsFfmpegAtOnce_data()
{
    QTest::addColumn<QString>("body");          // of the wrapper around ffmpeg; <dir> is its folder
    QTest::addColumn<double>("firstSeconds");  // of audio given before the write is called off
    QTest::addColumn<double>("restSeconds");   // given after it (none: finish() at once)

    // Both write at the pace the audio plays, for two minutes: alive and
    // busy all along, so only the stop check ends the wait early.
    // ffmpeg takes its input slowly: the wait is for it to take more.
    QTest::newRow("called off while it is given its input")
        << QStringLiteral("exec /usr/bin/ffmpeg -re \"$@\"") << 0.1 << 120.0;
    // All of the input is taken at once: the wait is for the end of its file.
    QTest::newRow("called off before it ends")
        << QStringLiteral("cat > \"<dir>/held.raw\"; exec /usr/bin/ffmpeg -re \"$@\" < \"<dir>/held.raw\"") << 120.0
        << 0.0;
}

// A render that is stopped calls its file's write off (setStopCheck): the
// encoder's wait for ffmpeg, however long ffmpeg would still take, gives up
// at its next look, ffmpeg is ended, and the reason says that the write was
// stopped.
void FfmpegEncoderTest::aFileWriteCalledOffEndsFfmpegAtOnce()
{
    QFETCH(QString, body);
    QFETCH(double, firstSeconds);
    QFETCH(double, restSeconds);

    const QString folder = TestEnvironment::makeRowFolder(QStringLiteral("called-off-"));
    const FfmpegWrapper wrapper(folder, QString(body).replace(QLatin1String("<dir>"), folder));
    FfmpegWrapper::Use use(wrapper.path());
    QFile file(folder + "/out.mp3");
    QVERIFY(file.open(QIODevice::ReadWrite));

    bool stopping = false;
    FfmpegEncoder encoder;
    encoder.setStopCheck([&stopping] { return stopping; });
    QVERIFY(encoder.startToDescriptor(22050, 1, 64, false, file.handle()));
    const SeenProcess ffmpeg = SeenProcess::look(encoder.processId());
    QVERIFY(ffmpeg.pid > 0);
    const QAudioBuffer first = TestSignals::sineBuffer(firstSeconds, 22050, 1, false);
    encoder.encode(first.constData<char>(), int(first.frameCount()));
    QVERIFY(ffmpeg.isRunning());

    stopping = true;
    QElapsedTimer clock;
    clock.start();
    if (restSeconds > 0) {
        const QAudioBuffer rest = TestSignals::sineBuffer(restSeconds, 22050, 1, false);
        encoder.encode(rest.constData<char>(), int(rest.frameCount()));
    }
    encoder.finish();

    // A hang guard: the wait gives up within a look or two, where ffmpeg
    // would have gone on for two minutes.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!encoder.finishedCleanly());
    QCOMPARE(encoder.failureReason(), QStringLiteral("the write was stopped before ffmpeg had finished"));
    QVERIFY(!encoder.isRunning());
    QVERIFY2(!ffmpeg.isRunning(), "ffmpeg outlived the write");
}

OV_TEST_MAIN(FfmpegEncoderTest)
#include "tst_ffmpegencoder.moc"
