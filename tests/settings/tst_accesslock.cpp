/*
 * Checks the password locks of the settings and scheduler areas, both through AccessLock's calls
 * and through the raw text it keeps in QSettings. Two states are kept apart throughout: the stored
 * form, which lives in the settings, and whether an area is unlocked, which lockAll takes back.
 * setPassword leaves its area unlocked, so a test that needs a locked one calls lockAll
 * afterwards. init brings both states back to the start before a test function or data row runs.
 */
#include "AccessLock.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>

namespace {

QString stored(int area)
{
    return QSettings().value(AccessLock::settingsKey(area)).toString();
}

// Plants a form directly, past AccessLock, so that tests can start from older or damaged text that
// setPassword would not write.
void store(int area, const QString& form)
{
    QSettings settings;
    settings.setValue(AccessLock::settingsKey(area), form);
    settings.sync();
}

QByteArray settingsFileBytes()
{
    // Pending changes are written out first, so that the bytes read below match what the settings
    // hold.
    QSettings settings;
    settings.sync();
    QFile file(settings.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The salt is 32 hex digits (16 bytes) and is captured for comparison with the stored salt; the
// key is 64 digits (32 bytes). The anchors refuse text before or after the form.
const QRegularExpression currentForm(QStringLiteral("^v2\\$pbkdf2-sha256\\$100000\\$([0-9a-f]{32})\\$[0-9a-f]{64}$"));

}  // namespace

class AccessLockTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void storedForms();
    void aPasswordOpensOnlyItsArea_data();
    void aPasswordOpensOnlyItsArea();
    void newPasswordsAreSaltedAndNeverKeptInClear();
    void olderDigestsAreAcceptedAndRewritten();
    void aLockedAreaKeepsItsPassword();
    void malformedFormsOpenNothing_data();
    void malformedFormsOpenNothing();
    void onlyTheTwoAreasExist();
    void anUnwritableSettingsFileIsReported();
};

void AccessLockTest::init()
{
    // Removing the group takes the salt and both areas' forms with it, since their keys begin with
    // "security/". Locking comes last, so that an area opened by the previous test does not stay
    // open.
    QSettings settings;
    settings.remove(QStringLiteral("security"));
    settings.sync();
    AccessLock::lockAll();
}

// The two forms against values computed elsewhere (sha256sum, Python's
// hashlib.pbkdf2_hmac), so a change of either form cannot go unnoticed.
void AccessLockTest::storedForms()
{
    QCOMPARE(AccessLock::legacyDigest(QStringLiteral("secret")),
             QStringLiteral("bdb4912fe3c00382ac31e88459f37d0b84d2fb0f1374ba24f7fa90cb21ede335"));
    // The leading blank counts: the digest is taken of the text as typed, without trimming.
    QCOMPARE(AccessLock::legacyDigest(QStringLiteral(" lead")),
             QStringLiteral("75e389dbcde7c4448747943f82f250d03bb95e0024c2200e1fb1764c2dda9515"));
    // No password gives no form at all, not the digest of an empty text.
    QCOMPARE(AccessLock::legacyDigest(QString()), QString());
    // A fixed salt and a count of 1000 make the result repeatable; both reappear as parts of the
    // form, so a stored form carries what is needed to check it.
    QCOMPARE(AccessLock::saltedDigest(QStringLiteral("secret"), QByteArray::fromHex("00112233445566778899aabbccddeeff"),
                                      1000),
             QStringLiteral("v2$pbkdf2-sha256$1000$00112233445566778899aabbccddeeff$"
                            "588372775fb38b5711b6f36b465e293dc7b793e008550ee8a10bb26a8e7f85b8"));
    QCOMPARE(AccessLock::saltedDigest(QString(), "salt"), QString());
}

// In these rows "password" is what gets set and "typed" is what is entered later; "opens" is the
// expected answer of both checkPassword and unlock.
void AccessLockTest::aPasswordOpensOnlyItsArea_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");

    QTest::newRow("exact") << "s3cret" << "s3cret" << true;
    QTest::newRow("letter case counts") << "s3cret" << "S3cret" << false;
    QTest::newRow("a leading blank must be typed") << " lead" << " lead" << true;
    QTest::newRow("without the leading blank") << " lead" << "lead" << false;
    QTest::newRow("one blank is a password") << " " << " " << true;
    QTest::newRow("an empty entry never opens") << "s3cret" << "" << false;
    QTest::newRow("non-ASCII") << "pässwörd€" << "pässwörd€" << true;
}

void AccessLockTest::aPasswordOpensOnlyItsArea()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(bool, opens);

    QVERIFY(AccessLock::setPassword(AccessLock::SchedulerArea, password));
    QVERIFY(AccessLock::hasPassword(AccessLock::SchedulerArea));
    QVERIFY(!AccessLock::hasPassword(AccessLock::SettingsArea));
    // Without this the area would still be open from setPassword, and the test that checking
    // leaves it locked would mean nothing.
    AccessLock::lockAll();

    QCOMPARE(AccessLock::checkPassword(AccessLock::SchedulerArea, typed), opens);
    // checkPassword only compares: even after a right answer the area stays locked until unlock is
    // called.
    QVERIFY(!AccessLock::isUnlocked(AccessLock::SchedulerArea));
    QCOMPARE(AccessLock::unlock(AccessLock::SchedulerArea, typed), opens);
    QCOMPARE(AccessLock::isUnlocked(AccessLock::SchedulerArea), opens);
    // The settings area has no password here, and having none must not make a typed text count as
    // right.
    QVERIFY(!AccessLock::checkPassword(AccessLock::SettingsArea, typed));
}

void AccessLockTest::newPasswordsAreSaltedAndNeverKeptInClear()
{
    const QString password = QStringLiteral("Correct-Horse-7");
    QVERIFY(AccessLock::setPassword(AccessLock::SettingsArea, password));
    const QRegularExpressionMatch form = currentForm.match(stored(AccessLock::SettingsArea));
    QVERIFY2(form.hasMatch(), qPrintable(stored(AccessLock::SettingsArea)));
    // The salt inside the form is the one kept under security/salt, not a separate one per
    // password.
    QCOMPARE(form.captured(1), QSettings().value(QStringLiteral("security/salt")).toString());

    const QByteArray file = settingsFileBytes();
    QVERIFY(!file.contains(password.toUtf8()));
    // The unsalted digest must not be left in the file either, since it is the same wherever the
    // same password is used.
    QVERIFY(!file.contains(AccessLock::legacyDigest(password).toLatin1()));

    // Another installation draws another salt: the same password gives
    // another stored form.
    const QString first = stored(AccessLock::SettingsArea);
    // Dropping the salt makes the next setPassword draw a new one. The area is still unlocked from
    // the first call, so the second change is accepted.
    QSettings().remove(QStringLiteral("security/salt"));
    QVERIFY(AccessLock::setPassword(AccessLock::SettingsArea, password));
    QVERIFY(stored(AccessLock::SettingsArea) != first);
    QVERIFY(AccessLock::checkPassword(AccessLock::SettingsArea, password));
}

void AccessLockTest::olderDigestsAreAcceptedAndRewritten()
{
    const QString legacy = AccessLock::legacyDigest(QStringLiteral("secret"));
    store(AccessLock::SchedulerArea, legacy);
    QVERIFY(AccessLock::isLocked(AccessLock::SchedulerArea));

    QVERIFY(AccessLock::checkPassword(AccessLock::SchedulerArea, QStringLiteral("secret")));
    QCOMPARE(stored(AccessLock::SchedulerArea), legacy);  // checking changes nothing
    QVERIFY(!AccessLock::unlock(AccessLock::SchedulerArea, QStringLiteral("Secret")));
    QCOMPARE(stored(AccessLock::SchedulerArea), legacy);
    // Rewriting needs the right password, because the new form is derived from the password and
    // cannot be made from the old digest.
    QVERIFY(!AccessLock::upgradeStoredForm(AccessLock::SchedulerArea, QStringLiteral("wrong")));
    QCOMPARE(stored(AccessLock::SchedulerArea), legacy);

    // A successful unlock is the moment the form is replaced: the password has just been typed and
    // found right. The same password must then work against the new form.
    QVERIFY(AccessLock::unlock(AccessLock::SchedulerArea, QStringLiteral("secret")));
    QVERIFY(AccessLock::isUnlocked(AccessLock::SchedulerArea));
    QVERIFY(currentForm.match(stored(AccessLock::SchedulerArea)).hasMatch());
    QVERIFY(AccessLock::checkPassword(AccessLock::SchedulerArea, QStringLiteral("secret")));
    // Already in the current form: nothing more to rewrite.
    QVERIFY(!AccessLock::upgradeStoredForm(AccessLock::SchedulerArea, QStringLiteral("secret")));
}

void AccessLockTest::aLockedAreaKeepsItsPassword()
{
    // An unprotected area takes a password without being asked.
    QVERIFY(AccessLock::setPassword(AccessLock::SettingsArea, QStringLiteral("first")));
    QVERIFY(AccessLock::isUnlocked(AccessLock::SettingsArea));
    const QString form = stored(AccessLock::SettingsArea);

    AccessLock::lockAll();
    QVERIFY(AccessLock::isLocked(AccessLock::SettingsArea));
    // The expected warning has to be announced before the call that logs it, once per call; QtTest
    // also fails the test if the message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Settings password was not changed")));
    QVERIFY(!AccessLock::setPassword(AccessLock::SettingsArea, QStringLiteral("second")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Settings password was not changed")));
    QVERIFY(!AccessLock::clearPassword(AccessLock::SettingsArea));
    QCOMPARE(stored(AccessLock::SettingsArea), form);

    QVERIFY(AccessLock::unlock(AccessLock::SettingsArea, QStringLiteral("first")));
    QVERIFY(AccessLock::setPassword(AccessLock::SettingsArea, QStringLiteral("second")));
    QVERIFY(AccessLock::checkPassword(AccessLock::SettingsArea, QStringLiteral("second")));
    // On an unlocked area an empty password removes the key itself, so the area counts as
    // unprotected and no longer as locked.
    QVERIFY(AccessLock::setPassword(AccessLock::SettingsArea, QString()));
    QVERIFY(!QSettings().contains(AccessLock::settingsKey(AccessLock::SettingsArea)));
    QVERIFY(!AccessLock::isLocked(AccessLock::SettingsArea));
}

void AccessLockTest::malformedFormsOpenNothing_data()
{
    QTest::addColumn<QString>("form");

    // The rows start from a form that would match "secret" and spoil one part each, so a refusal
    // can only come from that part. QString(good) makes a copy because replace() changes the
    // string it is called on.
    const QString good = AccessLock::saltedDigest(QStringLiteral("secret"), QByteArray(16, 'x'), 1000);
    QTest::newRow("another version") << QString(good).replace(0, 2, QStringLiteral("v3"));
    QTest::newRow("another algorithm") << QString(good).replace(QStringLiteral("sha256"), QStringLiteral("sha1"));
    QTest::newRow("no iterations") << QString(good).replace(QStringLiteral("$1000$"), QStringLiteral("$0$"));
    QTest::newRow("iterations not a number")
        << QString(good).replace(QStringLiteral("$1000$"), QStringLiteral("$1e3$"));
    // Two hex digits are one whole byte, so the rest still decodes as hex and only the length, 62
    // digits instead of 64, is wrong.
    QTest::newRow("key cut short") << good.chopped(2);
    QTest::newRow("a part too many") << good + QStringLiteral("$00");
    QTest::newRow("older digest in capitals") << AccessLock::legacyDigest(QStringLiteral("secret")).toUpper();
    QTest::newRow("older digest cut short") << AccessLock::legacyDigest(QStringLiteral("secret")).chopped(1);
    QTest::newRow("the password itself") << "secret";
}

void AccessLockTest::malformedFormsOpenNothing()
{
    QFETCH(QString, form);
    store(AccessLock::SettingsArea, form);
    // A form that cannot be understood still counts as a password, so the area stays protected
    // instead of falling open.
    QVERIFY(AccessLock::hasPassword(AccessLock::SettingsArea));
    QVERIFY(!AccessLock::checkPassword(AccessLock::SettingsArea, QStringLiteral("secret")));
    QVERIFY(!AccessLock::unlock(AccessLock::SettingsArea, QStringLiteral("secret")));
    // Typing the stored text itself must not open the area, or whoever can read the settings could
    // get in. The last line checks that the failed attempts left the form as it was.
    QVERIFY(!AccessLock::unlock(AccessLock::SettingsArea, form));
    QCOMPARE(stored(AccessLock::SettingsArea), form);
}

void AccessLockTest::onlyTheTwoAreasExist()
{
    QCOMPARE(AccessLock::areaName(AccessLock::SettingsArea), QStringLiteral("Settings"));
    QCOMPARE(AccessLock::areaName(AccessLock::SchedulerArea), QStringLiteral("Event Scheduler"));
    QCOMPARE(AccessLock::settingsKey(AccessLock::SettingsArea), QStringLiteral("security/settingsHash"));
    QCOMPARE(AccessLock::settingsKey(AccessLock::SchedulerArea), QStringLiteral("security/schedulerHash"));
    // Numbers that name neither area are refused by these calls and are not mapped to one of the
    // two.
    for (const int area : {-1, 2}) {
        QVERIFY(AccessLock::areaName(area).isEmpty());
        QVERIFY(!AccessLock::setPassword(area, QStringLiteral("x")));
        QVERIFY(!AccessLock::hasPassword(area));
        QVERIFY(!AccessLock::unlock(area, QStringLiteral("x")));
    }
}

// Last: a folder takes the settings file's place, so nothing can be saved.
void AccessLockTest::anUnwritableSettingsFileIsReported()
{
    const QString path = QSettings().fileName();
    // The file has to go first, since mkpath cannot make a folder where a file of that name
    // exists.
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Settings password could not be written")));
    QVERIFY(!AccessLock::setPassword(AccessLock::SettingsArea, QStringLiteral("never kept")));
    // A password that could not be saved must not take effect in memory either: it neither checks
    // as right nor leaves the area unlocked.
    QVERIFY(!AccessLock::checkPassword(AccessLock::SettingsArea, QStringLiteral("never kept")));
    QVERIFY(!AccessLock::isUnlocked(AccessLock::SettingsArea));
    QVERIFY(QDir(path).removeRecursively());
}

OV_TEST_MAIN(AccessLockTest)
#include "tst_accesslock.moc"
