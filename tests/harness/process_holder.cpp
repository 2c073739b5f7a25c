// A test program that tst_harness starts and then kills, to show that
// nothing a test starts outlives it. holdEveryKind starts every kind of
// process the harness starts for a test (its main has started the test's
// own services before), runs itself again beside an input-only sound
// server, and holds all of it; the run again (holdInputOnly) says when
// everything is up. What the harness test cannot find among the holder's
// children (the reapers, a daemon) is written to the file that
// OV_TEST_HOLDER_REPORT names, one "<what> <pid>" line each.
// outliveTheStartingThread, run through thread_runner, says when it runs
// and whether it outlived the runner's thread that started it. CTest does
// not run it itself.
#include "IcecastServer.h"
#include "PollUntil.h"
#include "SoundServer.h"
#include "StationProgram.h"
#include "TestMain.h"
#include "TestReaper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <unistd.h>

namespace {

void report(const char* what, qint64 pid)
{
    QFile file(qEnvironmentVariable("OV_TEST_HOLDER_REPORT"));
    if (file.open(QIODevice::Append))
        file.write(QByteArray(what) + ' ' + QByteArray::number(pid) + '\n');
}

// The settings the program needs to start quietly on the null output.
void writeStationSettings()
{
    QSettings settings;
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("updates/checkOnStartup"), false);
    settings.setValue(QStringLiteral("weather/geocodingServer"), QStringLiteral("https://127.0.0.1:9"));
    settings.setValue(QStringLiteral("weather/forecastServer"), QStringLiteral("https://127.0.0.1:9"));
}

}  // namespace

class ProcessHolder : public QObject
{
    Q_OBJECT

private slots:
    void holdEveryKind();
    void holdInputOnly();
    void outliveTheStartingThread();
};

void ProcessHolder::holdEveryKind()
{
    if (SoundServer::isWithInputOnlySoundServer())
        QSKIP("this run holds the input-only server's side (holdInputOnly)");
    report("holder", QCoreApplication::applicationPid());
    report("reaper", TestReaper::pid());
    SoundServer::PrivateServer privateServer;
    QVERIFY(privateServer.start());
    IcecastServer icecast;
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));
    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    writeStationSettings();
    StationProgram program(QStringLiteral(OV_PLAYOUT_EXECUTABLE));
    QVERIFY2(program.start(), qPrintable(program.errorText()));
    // A tool as a test runs one (ffmpeg, curl, a probe), still running.
    QProcess tool;
    tool.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    QVERIFY(tool.waitForStarted());
    // A process whose environment the reaper cannot read (Icecast's, once
    // it has become "nobody", in a container without CAP_SYS_PTRACE): told
    // of by its id.
    QProcess hidden;
    hidden.setProcessEnvironment(QProcessEnvironment());
    hidden.start(QStringLiteral("/usr/bin/sleep"), {QStringLiteral("600")});
    QVERIFY(hidden.waitForStarted());
    TestReaper::watch(hidden.processId());
    // A daemon, which leaves this process's tree at once.
    QProcess daemon;
    daemon.start(QStringLiteral("sh"),
                 {QStringLiteral("-c"), QStringLiteral("setsid sleep 600 </dev/null >/dev/null 2>&1 & echo $!")});
    QVERIFY(daemon.waitForFinished(10000));
    report("daemon", daemon.readAllStandardOutput().trimmed().toLongLong());
    // Blocks until the run again ends: it holds until it is killed, or for
    // a minute at most (then everything here ends as usual).
    QByteArray output;
    SoundServer::rerunWithInputOnlySoundServer(QStringLiteral("holdInputOnly"), &output);
    QFAIL(qPrintable("the holder was not killed: " + output));
}

void ProcessHolder::holdInputOnly()
{
    if (!SoundServer::isWithInputOnlySoundServer())
        QSKIP("run again by holdEveryKind");
    report("rerun", QCoreApplication::applicationPid());
    report("rerun-reaper", TestReaper::pid());
    report("ready", QCoreApplication::applicationPid());
    QThread::sleep(120);
}

// The runner is left with its main thread once the thread that started
// this process has ended.
void ProcessHolder::outliveTheStartingThread()
{
    report("ready", QCoreApplication::applicationPid());
    const QString runnerThreads = QStringLiteral("/proc/%1/task").arg(::getppid());
    // A hang guard: tst_harness ends the thread once it has read "ready".
    QVERIFY2(pollUntil([&] { return QDir(runnerThreads).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() == 1; },
                       60000),
             "the runner's starting thread did not end");
    report("outlived", QCoreApplication::applicationPid());
}

OV_TEST_MAIN(ProcessHolder)
#include "process_holder.moc"
