// The report after a scripted test run (scripts/lib/test-report.sh, which
// test.sh and tsan.sh share) names every test function and data row that
// ended skipped, with its reason, and how many there were, none too: CTest
// counts a skip as passed, and a test that skipped on every run would
// otherwise never be seen. It reads ctest's log, where what a test printed
// may look like anything: another test's skips, ctest's own markers. The
// logs are small ones made here.
#include "TestMain.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

// A test's block in ctest's log (LastTest.log), as ctest 3.25 writes it,
// with `output` as what the test printed.
QByteArray ctestBlock(int number, const QByteArray& name, const QByteArrayList& output, bool passed = true,
                      const QByteArray& seconds = "1.25")
{
    QByteArray block;
    block += QByteArray::number(number) + "/9 Testing: " + name + "\n";
    block += QByteArray::number(number) + "/9 Test: " + name + "\n";
    block += "Command: \"/build/" + name + "\"\nDirectory: /build\n";
    block += "\"" + name + "\" start time: Dec 17 06:49 UTC\nOutput:\n";
    block += "----------------------------------------------------------\n";
    for (const QByteArray& line : output)
        block += line + "\n";
    block += "<end of output>\nTest time =   " + seconds + " sec\n";
    block += "----------------------------------------------------------\n";
    block += passed ? "Test Passed.\n" : "Test Failed.\n";
    block += "\"" + name + "\" end time: Dec 17 06:49 UTC\n";
    block += "\"" + name + "\" time elapsed: 00:00:01\n";
    block += "----------------------------------------------------------\n\n";
    return block;
}

QByteArray ctestLog(const QByteArrayList& blocks)
{
    return "Start testing: Dec 17 06:49 UTC\n----------------------------------------------------------\n"
           + blocks.join() + "End testing: Dec 17 06:49 UTC\n";
}

// What Qt Test prints for a test class whose functions print `lines`.
QByteArrayList qtTestOutput(const QByteArray& testClass, const QByteArrayList& lines)
{
    QByteArrayList output{"********* Start testing of " + testClass + " *********",
                          "Config: Using QtTest library 6.4.2, Qt 6.4.2",
                          "PASS   : " + testClass + "::initTestCase()"};
    output += lines;
    output << "PASS   : " + testClass + "::cleanupTestCase()"
           << "Totals: 1 passed, 0 failed, 1 skipped, 0 blacklisted, 12ms"
           << "********* Finished testing of " + testClass + " *********";
    return output;
}

// Qt Test's lines for a skipped function (with its row in parentheses).
QByteArrayList skipped(const QByteArray& testClass, const QByteArray& function, const QByteArray& reason)
{
    return {"SKIP   : " + testClass + "::" + function + " " + reason, "   Loc: [/src/tst_x.cpp(120)]"};
}

const QByteArray quietBlock = ctestBlock(1, "tst_quiet", qtTestOutput("QuietTest", {"PASS   : QuietTest::plays()"}));

// A test that prints another test's report (a child program's, a log it
// read) and ctest's own markers, and skips one function of its own after
// them.
QByteArray printingTestBlock(int number, const QByteArray& seconds = "1.25")
{
    QByteArrayList printing = skipped("OtherTest", "faked()", "a child's report");
    printing << "QDEBUG : PrintingTest::readsALog() SKIP   : PrintingTest::inALine() not at its start"
             << "5/9 Testing: tst_fake"
             << "<end of output>"
             << "Output:"
             << "********* Start testing of FakeTest *********";
    printing += skipped("FakeTest", "faked()", "after a marker");
    printing += skipped("PrintingTest", "itsOwn()", "after the markers");
    return ctestBlock(number, "tst_printing", qtTestOutput("PrintingTest", printing), true, seconds);
}

// A build folder whose ctest log is `log`; empty if it could not be made.
QString buildFolderWithLog(const QByteArray& log)
{
    const QString build = TestEnvironment::makeRowFolder(QStringLiteral("build-"));
    QDir().mkpath(build + QStringLiteral("/Testing/Temporary"));
    QFile file(build + QStringLiteral("/Testing/Temporary/LastTest.log"));
    if (!file.open(QIODevice::WriteOnly) || file.write(log) != log.size())
        return {};
    return build;
}

// Runs `function` of the report with `arguments` as test.sh does, under
// `set -euo pipefail`: what it printed, once it ended well and said nothing
// on its error output.
QByteArray runReport(const QString& function, const QStringList& arguments)
{
    QProcess run;
    run.start(QStringLiteral("bash"),
              QStringList{QStringLiteral("-c"),
                          QStringLiteral("set -euo pipefail; . \"$1/scripts/lib/test-report.sh\"; shift; %1 \"$@\"")
                              .arg(function),
                          QStringLiteral("report"), QStringLiteral(OV_SOURCE_DIR)}
                  + arguments);
    if (!run.waitForFinished(60000))  // a hang guard
        return "the report did not end";
    const QByteArray errors = run.readAllStandardError();
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0 || !errors.isEmpty())
        return "the report ended with status " + QByteArray::number(run.exitCode()) + ": " + errors;
    return run.readAllStandardOutput();
}

}  // namespace

class TestReportScriptTest : public QObject
{
    Q_OBJECT

private slots:
    void everySkipIsNamedWithItsReason_data();
    void everySkipIsNamedWithItsReason();
    void theSlowestAreNamedByTheirOwnBlocks();
};

void TestReportScriptTest::everySkipIsNamedWithItsReason_data()
{
    QTest::addColumn<bool>("hasLog");
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<QByteArray>("report");

    QTest::newRow("no skip, and the count says so")
        << true << ctestLog({quietBlock}) << QByteArray("Skipped in this run: 0\n");
    QTest::newRow("no log: ctest did not run")
        << false << QByteArray() << QByteArray("Skipped in this run: unknown (ctest wrote no log)\n");

    QByteArrayList rows = skipped("RowsTest", "heard(mp3 (VBR) at 48 kHz)",
                                  "what was heard cannot judge the program: a hold-up (of 130 ms)");
    rows += skipped("RowsTest", "noRows()", "no ffmpeg here");
    rows += skipped("RowsTest", "unpaired(a (b)", "its row opens more than it closes");
    QByteArrayList failing = skipped("FailedTest", "initTestCase()", "no sound server");
    failing << "FAIL!  : FailedTest::other() 'x' returned FALSE.";
    QTest::newRow("rows with parentheses, in passed and failed tests")
        << true
        << ctestLog({quietBlock, ctestBlock(2, "tst_rows-2", qtTestOutput("RowsTest", rows)),
                     ctestBlock(3, "tst_failed", qtTestOutput("FailedTest", failing), false)})
        << QByteArray("Skipped in this run: 4\n"
                      "  tst_rows-2 heard(mp3 (VBR) at 48 kHz): what was heard cannot judge the program: a hold-up "
                      "(of 130 ms)\n"
                      "  tst_rows-2 noRows(): no ffmpeg here\n"
                      "  tst_rows-2 unpaired(a (b): its row opens more than it closes\n"
                      "  tst_failed initTestCase() (the whole test): no sound server\n");

    QTest::newRow("a test that prints another's skips")
        << true << ctestLog({printingTestBlock(4), quietBlock})
        << QByteArray("Skipped in this run: 1\n  tst_printing itsOwn(): after the markers\n");

    // Printed whole, however long.
    QByteArrayList many;
    QByteArray manyReport = "Skipped in this run: 5000\n";
    for (int row = 0; row < 5000; ++row) {
        many += skipped("ManyTest", "row(" + QByteArray::number(row) + ")", "skipped");
        manyReport += "  tst_many row(" + QByteArray::number(row) + "): skipped\n";
    }
    QTest::newRow("thousands of skips")
        << true << ctestLog({ctestBlock(5, "tst_many", qtTestOutput("ManyTest", many))}) << manyReport;
}

void TestReportScriptTest::everySkipIsNamedWithItsReason()
{
    QFETCH(bool, hasLog);
    QFETCH(QByteArray, log);
    QFETCH(QByteArray, report);
    const QString build =
        hasLog ? buildFolderWithLog(log) : TestEnvironment::makeRowFolder(QStringLiteral("build-"));
    QVERIFY(!build.isEmpty());
    QCOMPARE(runReport(QStringLiteral("ov_print_skipped_tests"), {build}), report);
}

// The slowest tests are named by the blocks ctest wrote, whatever a test
// printed that looks like one.
void TestReportScriptTest::theSlowestAreNamedByTheirOwnBlocks()
{
    const QByteArray failed =
        ctestBlock(2, "tst_failed", qtTestOutput("FailedTest", {"FAIL!  : FailedTest::plays()"}), false, "0.50");
    const QString build = buildFolderWithLog(ctestLog({printingTestBlock(1, "2.25"), failed}));
    QVERIFY(!build.isEmpty());
    QCOMPARE(runReport(QStringLiteral("ov_print_slowest_tests"), {build, QStringLiteral("10")}),
             QByteArray("The slowest tests of this run:\n"
                        "      2.25 s  passed  tst_printing\n"
                        "      0.50 s  failed  tst_failed\n"));
}

OV_TEST_MAIN(TestReportScriptTest)
#include "tst_testreportscript.moc"
