/*
 * Runs an update checker against an HTTPS server held by the test itself and checks which outcome
 * signal follows from each answer, what the requests contain and when no request goes out. The
 * settings carry the endpoint, the skipped version and the time of the last check into the
 * checker, so init() resets them before each test function and each data row. A typical test sets
 * the settings and the server's answer, attaches the spies, calls checkForUpdates() and lets the
 * event loop run until an outcome arrives. Where nothing is expected, it waits a fixed time and
 * checks that the spies or the request list stayed empty.
 */
#include "HttpsFixtureServer.h"
#include "ProductIdentity.h"
#include "TestCertificate.h"
#include "TestMain.h"
#include "UpdateChecker.h"

#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>

namespace {

const QString endpointPath = "/api/latest.json";

// The four outcomes of a check, caught as they come.
struct Outcomes
{
    // A spy records only what is emitted after it connects, so the tests build this before they
    // call checkForUpdates().
    explicit Outcomes(UpdateChecker* checker)
        : available(checker, &UpdateChecker::updateAvailable)
        , upToDate(checker, &UpdateChecker::upToDate)
        , failed(checker, &UpdateChecker::checkFailed)
        , skipped(checker, &UpdateChecker::updateSkipped)
    {
    }

    // Sums all four spies, so a check that reported twice, even through different signals, shows
    // up as 2.
    int count() const { return int(available.size() + upToDate.size() + failed.size() + skipped.size()); }

    // "kind payload" of the only outcome, or "none".
    QString only() const
    {
        // Anything but exactly one outcome becomes a text no data row expects, such as "2
        // outcomes", so a failed comparison shows what happened.
        if (count() != 1)
            return count() == 0 ? QStringLiteral("none") : QStringLiteral("%1 outcomes").arg(count());
        // This signal carries a whole UpdateInfo, of which only the version is compared; the other
        // three carry a string.
        if (!available.isEmpty())
            return "available " + available.first().first().value<UpdateInfo>().version;
        if (!upToDate.isEmpty())
            return "upToDate " + upToDate.first().first().toString();
        if (!failed.isEmpty())
            return "failed " + failed.first().first().toString();
        return "skipped " + skipped.first().first().toString();
    }

    QSignalSpy available;
    QSignalSpy upToDate;
    QSignalSpy failed;
    QSignalSpy skipped;
};

// Reads through a fresh QSettings on each call. A missing key gives an invalid QDateTime, which is
// how a test can tell that no time was noted.
QDateTime lastCheck()
{
    return QSettings().value("updates/lastCheck").toDateTime();
}

}  // namespace

class UpdateCheckerTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before all tests, and init() and cleanup() around each test function
    // and each of its data rows.
    void initTestCase();
    void init();
    void cleanup();
    void versionsCompareByNumbers_data();
    void versionsCompareByNumbers();
    void checksEndInOneOutcome_data();
    void checksEndInOneOutcome();
    void theRequestNamesTheProgram();
    void anAnswerIsReadWithCare();
    void anOversizedAnswerIsNotRead();
    void silentChecksAreThrottled();
    void withoutAnHttpsEndpointNothingIsAsked_data();
    void withoutAnHttpsEndpointNothingIsAsked();
    void theLatestCallDecidesWhetherAReplyIsSilent();

private:
    // Shared by all tests, so recorded requests and answers would carry over from one to the next
    // if init() did not clear the requests and set the default answer again.
    HttpsFixtureServer m_server;
    TestCertificate m_certificate;
};

void UpdateCheckerTest::initTestCase()
{
    m_certificate = TestCertificate::create(TestEnvironment::makeFolder("updates-tls"));
    QVERIFY(m_certificate.isValid());
    // The checker connects from this same process, so the test's own certificate has to be trusted
    // here before the first request.
    m_certificate.trustInThisProcess();
    QVERIFY(m_server.startHttps(m_certificate));
}

void UpdateCheckerTest::init()
{
    QSettings settings;
    // Drops the whole group, including the time of the last check. Without this, a silent row that
    // follows another silent row would be throttled and never reach the server.
    settings.remove("updates");
    settings.setValue("updates/url", m_server.baseUrl().toString() + endpointPath);
    m_server.clearRequests();
    // Equal to the version the program runs as by default, so a test that sets no answer of its
    // own ends in upToDate.
    m_server.setJson(endpointPath, R"({"latest_version":"1.0.0"})");
}

void UpdateCheckerTest::cleanup()
{
    // Some tests pose as another version; the request test relies on the real one being back.
    QCoreApplication::setApplicationVersion(ProductIdentity::version());
}

void UpdateCheckerTest::versionsCompareByNumbers_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    // The sign of the comparison: 1 when a is newer, -1 when it is older, 0 when they count as
    // equal.
    QTest::addColumn<int>("expected");

    QTest::newRow("missing parts are 0") << "1.0" << "1.0.0" << 0;
    // The second parts compare as 10 and 9; compared as text, "1.10" would come before "1.9".
    QTest::newRow("numbers, not text") << "1.10" << "1.9" << 1;
    QTest::newRow("older") << "1.2.3" << "1.2.4" << -1;
    QTest::newRow("the first difference decides") << "3" << "2.99.99" << 1;
    // Split at the dots, the second part is "0-beta", which is no number and counts as 0. A beta
    // therefore equals its release and is not older.
    QTest::newRow("a suffix makes a part 0") << "2.0-beta" << "2.0" << 0;
    // The part "1-rc1" becomes 0, not 1, so the whole reads as 2.0.
    QTest::newRow("a suffixed part counts as 0 altogether") << "2.1-rc1" << "2.0" << 0;
    QTest::newRow("empty parts are dropped") << "1..2" << "1.2" << 0;
    // The number does not fit a 32-bit int, whose largest value is 2147483647.
    QTest::newRow("out of range counts as 0") << "99999999999" << "0" << 0;
    QTest::newRow("negative numbers") << "-1" << "0" << -1;
    QTest::newRow("both empty") << "" << "" << 0;
}

void UpdateCheckerTest::versionsCompareByNumbers()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(UpdateChecker::compareVersions(a, b), expected);
    // Swapping the arguments must turn the sign, so each row also covers the opposite order.
    QCOMPARE(UpdateChecker::compareVersions(b, a), -expected);
}

void UpdateCheckerTest::checksEndInOneOutcome_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("running");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Written to the settings as the version the user chose to skip.
    QTest::addColumn<QString>("skippedVersion");
    // In the form Outcomes::only() returns; "none" means the check must stay quiet.
    QTest::addColumn<QString>("outcome");

    const QByteArray skippable = R"({"latest_version":"1.2.0"})";
    const QByteArray critical = R"({"latest_version":"1.2.0","critical":true})";
    // The outcome names the running version as it is spelled here, not the server's "1.0".
    QTest::newRow("a shorter equal version") << false << "1.0.0" << 200 << QByteArray(R"({"latest_version":"1.0"})")
                                             << "" << "upToDate 1.0.0";
    QTest::newRow("up to date, silently") << true << "1.0.0" << 200 << QByteArray(R"({"latest_version":"0.9.9"})")
                                          << "" << "upToDate 1.0.0";
    QTest::newRow("1.10 follows 1.9") << false << "1.9" << 200 << QByteArray(R"({"latest_version":"1.10"})") << ""
                                      << "available 1.10";
    QTest::newRow("a skipped version, silently") << true << "1.0.0" << 200 << skippable << "1.2.0" << "skipped 1.2.0";
    // The critical flag outweighs the skip, even in a silent check.
    QTest::newRow("a skipped critical version") << true << "1.0.0" << 200 << critical << "1.2.0" << "available 1.2.0";
    // A manual check ignores the skip: the same answer and setting give "skipped" only when
    // silent.
    QTest::newRow("a skipped version, asked for") << false << "1.0.0" << 200 << skippable << "1.2.0"
                                                  << "available 1.2.0";
    // A skip holds for that one version, so skipping 1.1.0 does not hide 1.2.0.
    QTest::newRow("another version was skipped") << true << "1.0.0" << 200 << skippable << "1.1.0"
                                                 << "available 1.2.0";
    // The version must be a JSON string; the number 2 is treated as if the version were missing.
    QTest::newRow("the version as a number") << false << "1.0.0" << 200 << QByteArray(R"({"latest_version":2})") << ""
                                             << "failed The update server returned no version.";
    QTest::newRow("no JSON") << false << "1.0.0" << 200 << QByteArray("<html>maintenance</html>") << ""
                             << "failed The update server returned no version.";
    QTest::newRow("a JSON array") << false << "1.0.0" << 200 << QByteArray(R"(["1.2.0"])") << ""
                                  << "failed The update server returned no version.";
    // A silent check keeps its failures to itself, whether the answer lacks a version or, as
    // below, the server returns an error.
    QTest::newRow("no version, silently") << true << "1.0.0" << 200 << QByteArray("{}") << "" << "none";
    QTest::newRow("404") << false << "1.0.0" << 404 << QByteArray("{}") << ""
                         << "failed Could not reach the update server.";
    QTest::newRow("500, silently") << true << "1.0.0" << 500 << QByteArray("{}") << "" << "none";
}

void UpdateCheckerTest::checksEndInOneOutcome()
{
    QFETCH(bool, silent);
    QFETCH(QString, running);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, skippedVersion);
    QFETCH(QString, outcome);

    QCoreApplication::setApplicationVersion(running);
    QSettings().setValue("updates/skippedVersion", skippedVersion);
    m_server.setAnswer(endpointPath, HttpsFixtureServer::Answer{status, body});

    UpdateChecker checker;
    Outcomes outcomes(&checker);
    checker.checkForUpdates(silent);
    // Waits for the request first, so that "none" stands for an answer passed over in silence and
    // not for a check that never went out.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server.requests().isEmpty(), 15000);
    if (outcome == "none")
        QTest::qWait(500);
    else
        QTRY_VERIFY_WITH_TIMEOUT(outcomes.count() > 0, 15000);
    // Leaves time for a second outcome, which only() would then report.
    QTest::qWait(50);
    QCOMPARE(outcomes.only(), outcome);
    QCOMPARE(m_server.requests().size(), 1);
}

// An answer above 1 MiB is not read, however well formed: the check fails
// as it does for a server out of reach, and the log says why.
void UpdateCheckerTest::anOversizedAnswerIsNotRead()
{
    QCoreApplication::setApplicationVersion("1.0.0");
    // The notes alone are as long as the limit, so the JSON around them takes the answer over it.
    const QByteArray notes(UpdateChecker::answerLimitBytes, 'x');
    m_server.setJson(endpointPath, R"({"latest_version":"1.2.0","release_notes":")" + notes + R"("})");
    UpdateChecker checker;
    Outcomes outcomes(&checker);
    // Must come before the check. Qt Test also fails the test if this message never appears, so
    // the log line itself is checked.
    QTest::ignoreMessage(QtWarningMsg, "Updates: the answer of 127.0.0.1 is larger than 1024 KiB; not read");
    checker.checkForUpdates(false);
    QTRY_VERIFY_WITH_TIMEOUT(outcomes.count() > 0, 15000);
    QTest::qWait(50);
    QCOMPARE(outcomes.only(), QStringLiteral("failed Could not reach the update server."));
}

void UpdateCheckerTest::theRequestNamesTheProgram()
{
    // The endpoint has a query of its own, which the expected list below leaves out: the checker's
    // parameters replace it.
    QSettings().setValue("updates/url", m_server.baseUrl().toString() + endpointPath + "?channel=beta&x=1");
    UpdateChecker checker;
    Outcomes outcomes(&checker);
    checker.checkForUpdates();
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 15000);

    // value(0) gives an empty request if none was recorded, so the comparisons fail without an
    // index out of range.
    const HttpsFixtureServer::Request request = m_server.requests().value(0);
    QCOMPARE(request.path, endpointPath);
    const QList<QPair<QString, QString>> expected = {
        {"app", "Ondiravox"},
        {"current", "1.0.0"},
        {"platform", QSysInfo::productType()},
        {"arch", QSysInfo::currentCpuArchitecture()},
    };
    QCOMPARE(request.query.queryItems(QUrl::FullyDecoded), expected);
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Ondiravox/1.0.0"));
}

void UpdateCheckerTest::anAnswerIsReadWithCare()
{
    const QJsonObject full = QJsonDocument::fromJson(R"json({
        "latest_version": "2.1.0", "notes": "Faster <b>start</b>", "download_url": "https://example.org/get",
        "release_date": "2026-11-30", "notes_url": "https://example.org/notes?a=1&b=\"2\"",
        "min_supported_version": "1.5", "critical": true, "extra": 1})json")
                                 .object();
    const UpdateInfo info = UpdateInfo::fromJson(full);
    QCOMPARE(info.version, QStringLiteral("2.1.0"));
    QCOMPARE(info.notes, QStringLiteral("Faster <b>start</b>"));
    QCOMPARE(info.downloadUrl, QStringLiteral("https://example.org/get"));
    QCOMPARE(info.releaseDate, QStringLiteral("2026-11-30"));
    // The field keeps the address unescaped; escaping happens only when the HTML is built.
    QCOMPARE(info.notesUrl, QStringLiteral("https://example.org/notes?a=1&b=\"2\""));
    QCOMPARE(info.minSupportedVersion, QStringLiteral("1.5"));
    QVERIFY(info.critical);
    QCOMPARE(info.headingHtml(),
             QStringLiteral("<b style='color:#c0392b;'>Important update available: Ondiravox 2.1.0</b>"));
    // The quotes in the address become &quot;, so they cannot end the href attribute early.
    QCOMPARE(info.releaseNotesLinkHtml(),
             QStringLiteral("<a href=\"https://example.org/notes?a=1&amp;b=&quot;2&quot;\">Full release notes</a>"));

    // Addresses the browser must not be sent to, texts that are no strings,
    // and markup in the version.
    const UpdateInfo doubtful = UpdateInfo::fromJson(QJsonDocument::fromJson(R"json({
        "latest_version": "3.0<img src=x onerror=alert(1)>", "notes": 5,
        "download_url": "http://example.org/get.exe", "notes_url": "javascript:alert(1)",
        "critical": "true"})json")
                                                         .object());
    // Values of the wrong type fall back to the default: the number 5 gives no notes, and the text
    // "true" does not make the update critical.
    QCOMPARE(doubtful.notes, QString());
    QCOMPARE(doubtful.downloadUrl, QString());
    QCOMPARE(doubtful.notesUrl, QString());
    QVERIFY(!doubtful.critical);
    QCOMPARE(doubtful.headingHtml(),
             QStringLiteral("<b>Ondiravox 3.0&lt;img src=x onerror=alert(1)&gt; is available</b>"));
    // No accepted address means no link at all, not a link without a target.
    QCOMPARE(doubtful.releaseNotesLinkHtml(), QString());

    // The same care on the way through the checker.
    m_server.setJson(endpointPath, R"({"latest_version":"9.0","download_url":"ftp://example.org/x",)"
                                   R"("notes_url":"https://example.org/n"})");
    UpdateChecker checker;
    Outcomes outcomes(&checker);
    checker.checkForUpdates(false);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.available.size(), 1, 15000);
    // An address that is refused empties only its own field; the update is still announced.
    const UpdateInfo received = outcomes.available.first().first().value<UpdateInfo>();
    QCOMPARE(received.version, QStringLiteral("9.0"));
    QCOMPARE(received.downloadUrl, QString());
    QCOMPARE(received.notesUrl, QStringLiteral("https://example.org/n"));
}

void UpdateCheckerTest::silentChecksAreThrottled()
{
    UpdateChecker checker;
    Outcomes outcomes(&checker);
    const QDateTime nineteenHoursAgo = QDateTime::currentDateTime().addSecs(-19 * 3600);
    QSettings().setValue("updates/lastCheck", nineteenHoursAgo);
    checker.checkForUpdates(true);
    QTest::qWait(500);
    QVERIFY(m_server.requests().isEmpty());
    QCOMPARE(outcomes.count(), 0);
    // A throttled check must not move the stored time, or frequent silent checks would keep
    // putting off the next real one.
    QCOMPARE(lastCheck(), nineteenHoursAgo);

    // A time in the future counts as recent.
    const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
    QSettings().setValue("updates/lastCheck", tomorrow);
    checker.checkForUpdates(true);
    QTest::qWait(300);
    QVERIFY(m_server.requests().isEmpty());
    QCOMPARE(lastCheck(), tomorrow);

    // After 20 hours a silent check goes out and notes its time.
    QSettings().setValue("updates/lastCheck", QDateTime::currentDateTime().addSecs(-20 * 3600 - 5));
    // The stored time is now 72005 s old, 5 s past the 72000 s of the limit. The lower bound
    // allows a second of slack.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    checker.checkForUpdates(true);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.upToDate.size(), 1, 15000);
    QCOMPARE(m_server.requests().size(), 1);
    const QDateTime noted = lastCheck();
    QVERIFY(noted >= before && noted <= QDateTime::currentDateTime());

    // A manual check goes out at once and leaves the time alone.
    checker.checkForUpdates();
    // The spies and the request list keep counting through the whole test, so the manual check
    // makes it 2 and 2.
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.upToDate.size(), 2, 15000);
    QCOMPARE(m_server.requests().size(), 2);
    QCOMPARE(lastCheck(), noted);

    // ... and a second silent one does not.
    checker.checkForUpdates(true);
    QTest::qWait(300);
    QCOMPARE(m_server.requests().size(), 2);
}

void UpdateCheckerTest::withoutAnHttpsEndpointNothingIsAsked_data()
{
    QTest::addColumn<QString>("endpoint");  // "none": no key; "http": a plain server
    QTest::addColumn<QString>("outcome");   // of the manual check
    QTest::newRow("no endpoint configured") << "none" << "failed Could not reach the update server.";
    QTest::newRow("a plain http endpoint")
        << "http" << "failed Could not reach the update server: its address must start with https://";
}

void UpdateCheckerTest::withoutAnHttpsEndpointNothingIsAsked()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, outcome);

    HttpsFixtureServer plain;
    QVERIFY(plain.startHttp());
    // Were this server asked, its 9.9 would count as an update; the empty request list at the end
    // shows that it never was.
    plain.setJson(endpointPath, R"({"latest_version":"9.9"})");
    if (endpoint == "none")
        QSettings().remove("updates/url");
    else
        QSettings().setValue("updates/url", plain.baseUrl().toString() + endpointPath);

    UpdateChecker checker;
    Outcomes outcomes(&checker);
    checker.checkForUpdates(false);
    QCOMPARE(outcomes.count(), 0);  // reported later, like any answer
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 15000);
    QCOMPARE(outcomes.only(), outcome);

    // The same refusal in a silent check is not reported, so the count stays at the manual check's
    // 1.
    checker.checkForUpdates(true);
    QTest::qWait(300);
    QCOMPARE(outcomes.count(), 1);
    // init() removed the time, and a check that asks nobody must not note one; otherwise the next
    // silent check would be throttled for nothing.
    QVERIFY(!lastCheck().isValid());
    QVERIFY(plain.requests().isEmpty());
    QVERIFY(m_server.requests().isEmpty());
}

void UpdateCheckerTest::theLatestCallDecidesWhetherAReplyIsSilent()
{
    // The last value holds the answer back until release(), so that both checks are under way at
    // the same time.
    m_server.setAnswer(endpointPath, HttpsFixtureServer::Answer{404, "{}", "application/json", {}, true});
    UpdateChecker checker;
    Outcomes outcomes(&checker);
    checker.checkForUpdates(false);
    // The first request must have arrived before the second call, or the two checks would not
    // overlap.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 1, 15000);
    // Not throttled, since init() cleared the last time and the manual check noted none.
    checker.checkForUpdates(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requests().size(), 2, 15000);

    // Both failures are handled as the silent check's: nothing is said.
    m_server.release();
    // The first check was manual and its 404 would normally be reported; the later silent call
    // changes how its reply is treated as well.
    QTest::qWait(1000);
    QCOMPARE(outcomes.count(), 0);

    // A redirect from https to plain http is not followed.
    m_server.setAnswer(endpointPath,
                       HttpsFixtureServer::Answer{302, {}, "text/plain", "http://127.0.0.1:9/api/latest.json"});
    // Being manual, this call also makes failures reported again, so the refused redirect shows up
    // as an outcome.
    checker.checkForUpdates(false);
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.count(), 1, 15000);
    QCOMPARE(outcomes.only(), QStringLiteral("failed Could not reach the update server."));
}

OV_TEST_MAIN(UpdateCheckerTest)
#include "tst_updatechecker.moc"
