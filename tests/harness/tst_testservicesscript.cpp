// The services of a scripted test run (scripts/lib/test-services.sh, which
// test.sh, tsan.sh and bench.sh share) stop however the run is stopped: a
// second signal while they are being stopped leaves none of them running,
// nor the runner, the watchdog or their folder, even when the first went to
// the run's whole process group and the second kills the run outright.
#include "PollUntil.h"
#include "SeenProcess.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMultiHash>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>

#include <unistd.h>

namespace {

// A run as test.sh makes one: the services, then a runner in the
// background. The runner is slow to stop: asked to end, it says so and goes
// on, until it is killed three seconds later (a signal to the whole group
// that ends its sleep does not end it either). What the run started is
// written to the report ($2), one "<what> <value>" line each.
constexpr char scriptedRun[] = R"(set -euo pipefail
. "$1/scripts/lib/test-services.sh"
report="$2"
slow_runner() {
    trap 'echo asked $BASHPID >>"$report"' TERM
    echo "runner $BASHPID" >>"$report"
    while :; do sleep 0.1 || true; done
}
ov_stop_services_on_exit
ov_start_services
echo "folder $OV_SERVICES_DIR" >>"$report"
echo "watchdog $OV_WATCHDOG_PID" >>"$report"
for pid in "${OV_SERVICE_PIDS[@]}"; do echo "service $pid" >>"$report"; done
ov_run_runner slow_runner
)";

QMultiHash<QByteArray, QByteArray> readReport(const QString& path)
{
    QMultiHash<QByteArray, QByteArray> reported;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                reported.insert(line.left(space), line.mid(space + 1));
        }
    }
    return reported;
}

}  // namespace

class TestServicesScriptTest : public QObject
{
    Q_OBJECT

private slots:
    void aSecondSignalWhileStoppingLeavesNothingRunning_data();
    void aSecondSignalWhileStoppingLeavesNothingRunning();
};

void TestServicesScriptTest::aSecondSignalWhileStoppingLeavesNothingRunning_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<bool>("firstToGroup");  // to the run's whole process group, else to its shell
    QTest::addColumn<int>("second");         // to its shell
    QTest::addColumn<int>("status");         // the run's exit status; -1: killed by the second signal
    QTest::newRow("TERM, then TERM") << int(SIGTERM) << false << int(SIGTERM) << 143;
    QTest::newRow("INT, then INT (Ctrl-C twice)") << int(SIGINT) << false << int(SIGINT) << 130;
    QTest::newRow("HUP, then TERM") << int(SIGHUP) << false << int(SIGTERM) << 129;
    // As a time limit ("timeout -k") or a CI runner ends a run: the
    // watchdog is sent the TERM too, and the shell is killed while it stops
    // the runner, before it stops the services. The dbus-daemon, which
    // forked out of the group, is left to the watchdog.
    QTest::newRow("TERM to the whole group, then KILL") << int(SIGTERM) << true << int(SIGKILL) << -1;
}

void TestServicesScriptTest::aSecondSignalWhileStoppingLeavesNothingRunning()
{
    QFETCH(int, first);
    QFETCH(bool, firstToGroup);
    QFETCH(int, second);
    QFETCH(int, status);
    const QString report = TestEnvironment::makeRowFolder(QStringLiteral("run-")) + QStringLiteral("/report");
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own, as a run started from a terminal or by a time
    // limit has: a signal to it does not reach this test.
    run.setChildProcessModifier([] { ::setpgid(0, 0); });
    run.start(QStringLiteral("bash"), {QStringLiteral("-c"), QString::fromLatin1(scriptedRun), QStringLiteral("run"),
                                       QStringLiteral(OV_SOURCE_DIR), report});
    QVERIFY(run.waitForStarted(10000));

    // Whatever the run leaves is ended when the test function ends.
    QList<SeenProcess> started;
    QString servicesFolder;
    const auto cleanUp = qScopeGuard([&] {
        for (const SeenProcess& process : SeenProcess::running(started))
            ::kill(pid_t(process.pid), SIGKILL);
        run.kill();
        run.waitForFinished(10000);
        if (servicesFolder.startsWith(QStringLiteral("/tmp/ondiravox-services-")))
            QDir(servicesFolder).removeRecursively();
    });
    // A hang guard: the services start within seconds on a busy machine.
    QMultiHash<QByteArray, QByteArray> reported;
    const bool ready = pollUntil([&] {
        reported = readReport(report);
        return reported.contains("runner") || run.state() == QProcess::NotRunning;
    }, 60000);
    QVERIFY2(ready && run.state() == QProcess::Running, run.readAll().right(4000).constData());
    servicesFolder = QString::fromLocal8Bit(reported.value("folder"));
    for (const QByteArray& what : {"service", "watchdog", "runner"}) {
        for (const QByteArray& pid : reported.values(what))
            started << SeenProcess::look(pid.toLongLong());
    }
    QCOMPARE(SeenProcess::running(started).size(), reported.values("service").size() + 2);

    // The second signal comes while the run is stopping the runner, which
    // takes three seconds.
    const pid_t shell = pid_t(run.processId());
    QVERIFY(::kill(firstToGroup ? -shell : shell, first) == 0);
    QVERIFY2(pollUntil([&] { return readReport(report).contains("asked"); }, 30000), "the runner was not stopped");
    QVERIFY(::kill(shell, second) == 0);
    // Hang guards: the run stops the runner and then the services in three
    // seconds each at most, and what it killed ends at once.
    QVERIFY2(run.waitForFinished(60000), "the run did not end");
    if (status < 0) {
        QCOMPARE(run.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), status);
    }
    QVERIFY2(pollUntil([&] { return SeenProcess::running(started).isEmpty(); }, 30000),
             qPrintable(QStringLiteral("still running: ") + SeenProcess::describe(SeenProcess::running(started))));
    QVERIFY2(!QFileInfo::exists(servicesFolder), qPrintable(servicesFolder));
}

OV_TEST_MAIN(TestServicesScriptTest)
#include "tst_testservicesscript.moc"
