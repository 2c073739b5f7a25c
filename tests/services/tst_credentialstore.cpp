#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "MessageCapture.h"
#include "PrivateSecretService.h"
#include "ProbeProcess.h"
#include "TestMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <optional>

namespace {

// The entry as the Secret Service itself gives it, asked with its own tool.
std::optional<QString> secretServiceEntry(const QString& key)
{
    QProcess lookup;
    lookup.start("secret-tool", {"lookup", "user", key, "server", CredentialStore::serviceName()});
    if (!lookup.waitForFinished(10000) || lookup.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(lookup.readAllStandardOutput());
}

QByteArray settingsFileContent()
{
    QSettings settings;
    settings.sync();
    QFile file(settings.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setPlainValue(const QString& key, const QString& value)
{
    QSettings settings;
    settings.setValue(key, value);
    settings.sync();
}

}  // namespace

class CredentialStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void passwordsLiveInTheSecretService_data();
    void passwordsLiveInTheSecretService();
    void aPlainValueIsReadAndMovedIntoTheStore();
    void anEmptyPasswordRemovesTheEntry();
    void broadcastSettingsKeepTheirPasswordInTheStore();
    void readLaterNeverWaits();
    void withoutASecretServiceNothingHangsOrLeaks();
    void aRefusedReadIsNotAskedAgainAtOnce();
    void aStoreThatAnswersLateIsHeard();
};

void CredentialStoreTest::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),
             "no session bus with a Secret Service: run the tests through scripts/test.sh");
}

// The Secret Service lives as long as this test program: what a test
// function stored there goes when it ends.
void CredentialStoreTest::cleanup()
{
    for (const char* key : {"broadcast/password", "api/password"})
        QVERIFY(CredentialStore::write(QString::fromLatin1(key), QString()));
}

void CredentialStoreTest::passwordsLiveInTheSecretService_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("password");

    QTest::newRow("Icecast source password") << "broadcast/password" << "hackme+1 é";
    QTest::newRow("remote-control password") << "api/password" << "Zq8 \"quoted\" & <tag>";
    QTest::newRow("blanks at the ends are kept") << "api/password" << "  padded  ";
}

void CredentialStoreTest::passwordsLiveInTheSecretService()
{
    QFETCH(QString, key);
    QFETCH(QString, password);

    MessageCapture log;
    QVERIFY(CredentialStore::write(key, password));
    QCOMPARE(secretServiceEntry(key), std::optional<QString>(password));
    QVERIFY(!settingsFileContent().contains(password.trimmed().toUtf8()));
    QVERIFY(!QSettings().contains(key));

    CredentialStore::forgetCachedSecrets();
    QCOMPARE(CredentialStore::read(key), password);
    QVERIFY(!log.joined().contains(password.trimmed()));
}

void CredentialStoreTest::aPlainValueIsReadAndMovedIntoTheStore()
{
    const QString key = "api/password";
    QVERIFY(CredentialStore::write(key, QString()));
    setPlainValue(key, "from-an-old-version");
    CredentialStore::forgetCachedSecrets();

    MessageCapture log;
    QCOMPARE(CredentialStore::read(key), QStringLiteral("from-an-old-version"));
    QCOMPARE(secretServiceEntry(key), std::optional<QString>("from-an-old-version"));
    QVERIFY(!QSettings().contains(key));
    QVERIFY(!settingsFileContent().contains("from-an-old-version"));
    QVERIFY(!log.joined().contains("from-an-old-version"));

    // Read from the store from now on; a copy in clear that turns up again
    // beside the entry is dropped, and the entry holds.
    setPlainValue(key, "stale copy");
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(CredentialStore::read(key), QStringLiteral("from-an-old-version"));
    QVERIFY(!QSettings().contains(key));
}

void CredentialStoreTest::anEmptyPasswordRemovesTheEntry()
{
    const QString key = "broadcast/password";
    QVERIFY(CredentialStore::write(key, "to-be-removed"));
    QVERIFY(secretServiceEntry(key).has_value());
    setPlainValue(key, "stale plain value");

    QVERIFY(CredentialStore::write(key, QString()));
    QVERIFY(!secretServiceEntry(key).has_value());
    QVERIFY(!QSettings().contains(key));
    CredentialStore::forgetCachedSecrets();
    QCOMPARE(CredentialStore::read(key), QString());
}

void CredentialStoreTest::broadcastSettingsKeepTheirPasswordInTheStore()
{
    BroadcastSettings settings;
    settings.host = "icecast.example";
    settings.password = "source pass+word";
    settings.name = "Station";
    QVERIFY(settings.save());

    const QByteArray file = settingsFileContent();
    QVERIFY(file.contains("icecast.example"));
    QVERIFY(!file.contains("pass+word"));
    QCOMPARE(secretServiceEntry("broadcast/password"), std::optional<QString>("source pass+word"));

    CredentialStore::forgetCachedSecrets();
    const BroadcastSettings loaded = BroadcastSettings::load();
    QCOMPARE(loaded.password, settings.password);
    QCOMPARE(loaded.host, settings.host);
    QCOMPARE(loaded.name, settings.name);
}

// For callers that must not wait: nothing runs a local event loop, the
// answer comes from the event loop, and only to a receiver still there.
void CredentialStoreTest::readLaterNeverWaits()
{
    const QString key = "api/password";
    QVERIFY(CredentialStore::write(key, "kept for later"));
    CredentialStore::forgetCachedSecrets();

    QObject receiver;
    QStringList answers;
    bool inCall = true;
    const auto ask = [&](QObject* context) {
        inCall = true;
        CredentialStore::readLater(key, context, [&](const CredentialStore::Lookup& stored) {
            QVERIFY(stored.readable);
            answers << stored.secret + (inCall ? QStringLiteral(" (in the call)") : QString());
        });
        inCall = false;
    };
    ask(&receiver);
    QVERIFY(answers.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(answers, QStringList{"kept for later"}, 2 * CredentialStore::timeoutMs);
    // Known to this run now: answered at once.
    ask(&receiver);
    QCOMPARE(answers.last(), QStringLiteral("kept for later (in the call)"));

    // A receiver gone before the store answers hears nothing.
    CredentialStore::forgetCachedSecrets();
    ask(new QObject(&receiver));
    qDeleteAll(receiver.children());
    QTest::qWait(500);
    QCOMPARE(answers.size(), 2);

    // A plain value of an old version is answered and left for read() to
    // move into the store.
    QVERIFY(CredentialStore::write(key, QString()));
    setPlainValue(key, "from-an-old-version");
    CredentialStore::forgetCachedSecrets();
    ask(&receiver);
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 2 * CredentialStore::timeoutMs);
    QCOMPARE(answers.last(), QStringLiteral("from-an-old-version"));
    QVERIFY(QSettings().contains(key));
    QCOMPARE(CredentialStore::read(key), QStringLiteral("from-an-old-version"));
    QVERIFY(!QSettings().contains(key));
}

void CredentialStoreTest::withoutASecretServiceNothingHangsOrLeaks()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ondiravox-bus");

    // A new password: refused by the missing store, kept for the run only.
    const ProbeResult stored = runProbe({"credentials", "broadcast/password", "never-in-clear"}, environment);
    QVERIFY2(stored.finished, "the credential store kept the program waiting");
    QVERIFY(stored.elapsedMs < CredentialStore::timeoutMs * 2 + 5000);
    QCOMPARE(stored.value("written"), QStringLiteral("0"));
    QCOMPARE(stored.value("readMatches"), QStringLiteral("1"));
    QCOMPARE(stored.value("plainKept"), QStringLiteral("0"));
    QVERIFY(stored.errorOutput.contains("credential store"));
    QVERIFY(!stored.errorOutput.contains("never-in-clear"));
    QFile file(stored.value("settingsFile"));
    if (file.open(QIODevice::ReadOnly))
        QVERIFY(!file.readAll().contains("never-in-clear"));

    // A plain value of an old version still works, and stays until the
    // store can take it.
    const ProbeResult plain = runProbe({"credentials", "api/password", "old-plain", "plain"}, environment);
    QVERIFY(plain.finished);
    QCOMPARE(plain.value("readMatches"), QStringLiteral("1"));
    QCOMPARE(plain.value("plainKept"), QStringLiteral("1"));
    QVERIFY(!plain.errorOutput.contains("old-plain"));
}

// One refused read is one log line: the reads that follow within a minute
// (one per remote-control request, or a caller that asks again without
// waiting) take the plain value without another line, and a read without
// waiting that failed spares the waiting read after it the store.
void CredentialStoreTest::aRefusedReadIsNotAskedAgainAtOnce()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ondiravox-bus");

    const ProbeResult result = runProbe({"repeated-reads", "api/password", "old-plain"}, environment);
    QVERIFY(result.finished);
    QCOMPARE(result.value("readsMatching"), QStringLiteral("3"));
    QCOMPARE(result.value("afterForgetting"), QStringLiteral("1"));
    // A read that does not wait says the store failed, with the plain value.
    QCOMPARE(result.value("laterAnswered"), QStringLiteral("1"));
    QCOMPARE(result.value("laterReadable"), QStringLiteral("0"));
    QCOMPARE(result.value("laterMatches"), QStringLiteral("1"));
    QCOMPARE(result.value("againAnswered"), QStringLiteral("1"));
    QCOMPARE(result.value("againReadable"), QStringLiteral("0"));
    QCOMPARE(result.value("waitedReadable"), QStringLiteral("0"));
    QCOMPARE(result.value("waitedMatches"), QStringLiteral("1"));
    // One line for the first read, one after forgetting, and one for the
    // first read without waiting after forgetting again.
    QCOMPARE(result.errorOutput.count(QStringLiteral("could not be read for api/password")), 3);
    QVERIFY(!result.errorOutput.contains("old-plain"));
}

// A store that hangs as the program starts (stuck, or waiting for its
// unlock) costs one wait, and the password is not taken for an empty one:
// the answer that comes late is heard, and from then on the password works.
void CredentialStoreTest::aStoreThatAnswersLateIsHeard()
{
    PrivateSecretService store;
    QVERIFY2(store.start(), "no private Secret Service (dbus-daemon and gnome-keyring-daemon are needed)");
    const ProbeResult stored = runProbe({"credentials", "api/password", "late but right"}, store.environment());
    QCOMPARE(stored.value("written"), QStringLiteral("1"));

    store.pause();
    QProcess probe;
    probe.setProcessEnvironment(store.environment());
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/services_probe"),
                {"late-answer", "api/password", "late but right"});
    QByteArray output;
    // A hang guard: ten times the store's own time limit and more.
    const bool firstDone = QTest::qWaitFor([&] {
        output += probe.readAllStandardOutput();
        return output.contains("firstReadable=");
    }, 12 * CredentialStore::timeoutMs);
    store.resume();
    QVERIFY2(firstDone, output.constData());
    QVERIFY(output.contains("firstEmpty=1"));
    QVERIFY(output.contains("firstReadable=0"));

    probe.write("go\n");
    QVERIFY(probe.waitForFinished(40000));
    output += probe.readAllStandardOutput();
    QVERIFY2(output.contains("secondMatches=1"), output.constData());
    QVERIFY(output.contains("secondReadable=1"));
}

OV_TEST_MAIN(CredentialStoreTest)
#include "tst_credentialstore.moc"
