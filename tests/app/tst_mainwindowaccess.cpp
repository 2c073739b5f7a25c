#include "AccessLock.h"
#include "MainWindowTestAccess.h"
#include "ModalAnswers.h"
#include "MusicLibrary.h"
#include "SchedulerWindow.h"
#include "SettingsDialog.h"
#include "TestMain.h"

#include <QApplication>
#include <QSettings>
#include <QStyle>
#include <QToolButton>

namespace {

const QString settingsPrompt = QStringLiteral("Settings locked | Enter the Settings password:");
const QString schedulerPrompt = QStringLiteral("Event Scheduler locked | Enter the Event Scheduler password:");
const QString denied = QStringLiteral("Access denied | Incorrect password.");

// The lock button as the operator reads it: "text | tooltip | icon", where
// the icon is "no" for the style's No icon and "yes" otherwise (the two the
// button shows; the style's first rendering of an icon can differ in its
// pixels from later ones, so only the No icon is told by its image).
QString lookOf(const QToolButton* button)
{
    const auto image = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
    const QStyle* style = button->window()->style();
    const bool no = image(button->icon()) == image(style->standardIcon(QStyle::SP_DialogNoButton));
    return button->text() + QStringLiteral(" | ") + button->toolTip() + QStringLiteral(" | ")
           + (no ? QStringLiteral("no") : QStringLiteral("yes"));
}

const QString unprotectedLook = QStringLiteral("No password set | Set passwords in Settings \u2192 Security | yes");
const QString lockedLook = QStringLiteral("Locked \u2014 click to unlock | Unlock protected areas | no");
const QString unlockedLook =
    QStringLiteral("Unlocked \u2014 click to lock | Lock protected areas (Settings / Scheduler) | yes");

// Protects both areas and starts the run with both locked.
void protectBoth()
{
    QVERIFY(AccessLock::setPassword(AccessLock::SettingsArea, QStringLiteral("desk")));
    QVERIFY(AccessLock::setPassword(AccessLock::SchedulerArea, QStringLiteral("events")));
    AccessLock::lockAll();
}

// Answers the settings dialog, when it opens, by closing it.
ModalAnswers::Answer closeSettings(bool* opened)
{
    return [opened](QWidget* dialog) {
        *opened = qobject_cast<SettingsDialog*>(dialog) != nullptr;
        ModalAnswers::cancel()(dialog);
    };
}

}  // namespace

// The access lock as the operator meets it in the main window: the lock
// button and its look, its prompts for each locked area, and passwords
// stored by older versions.
class MainWindowAccessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void withoutPasswordsTheButtonOnlyInforms();
    void lockButtonUnlocksAndLocks();
    void lockButtonAsksOnlyForLockedAreas();
    void promptAnswers_data();
    void promptAnswers();
    void olderDigestIsAcceptedAndRewritten();
    void lockingClosesTheAreasOpenWindows_data();
    void lockingClosesTheAreasOpenWindows();
};

void MainWindowAccessTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
}

void MainWindowAccessTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
    AccessLock::lockAll();
}

void MainWindowAccessTest::withoutPasswordsTheButtonOnlyInforms()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QToolButton* button = w.lockButton();
    QVERIFY(button->isEnabled());
    QCOMPARE(lookOf(button), unprotectedLook);

    const QStringList logBefore = w.logTexts();
    ModalAnswers answers;
    answers.then(ModalAnswers::acknowledge());
    button->click();
    QCOMPARE(answers.seen(),
             QStringList{"User access | No areas are password-protected yet.\nSet passwords in Settings \u2192 "
                         "Security to control who can edit Settings and the Event Scheduler."});
    QCOMPARE(lookOf(button), unprotectedLook);
    QCOMPARE(w.logTexts(), logBefore);

    // Nothing to unlock: Settings opens without a prompt.
    bool opened = false;
    answers.then(closeSettings(&opened));
    window.openSettings();
    QVERIFY(opened);
    QCOMPARE(answers.seen().size(), 2);
}

void MainWindowAccessTest::lockButtonUnlocksAndLocks()
{
    protectBoth();
    MainWindow window;
    MainWindowTestAccess w(window);
    QToolButton* button = w.lockButton();
    QCOMPARE(lookOf(button), lockedLook);

    // Both locked: one click asks for each, Settings first.
    ModalAnswers answers;
    answers.then(ModalAnswers::type(QStringLiteral("desk"))).then(ModalAnswers::type(QStringLiteral("events")));
    button->click();
    QCOMPARE(answers.seen(), QStringList({settingsPrompt, schedulerPrompt}));
    QVERIFY(AccessLock::isUnlocked(AccessLock::SettingsArea));
    QVERIFY(AccessLock::isUnlocked(AccessLock::SchedulerArea));
    QCOMPARE(w.logTexts().mid(0, 2), QStringList({"Event Scheduler unlocked", "Settings unlocked"}));
    QCOMPARE(lookOf(button), unlockedLook);

    // Unlocked areas open without a prompt.
    bool opened = false;
    answers.then(closeSettings(&opened));
    window.openSettings();
    QVERIFY(opened);
    QCOMPARE(answers.seen().size(), 3);

    // All open: the click locks both, and the next opening asks again.
    button->click();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Protected areas locked"));
    QVERIFY(AccessLock::isLocked(AccessLock::SettingsArea));
    QVERIFY(AccessLock::isLocked(AccessLock::SchedulerArea));
    QCOMPARE(lookOf(button), lockedLook);
    answers.then(ModalAnswers::cancel());
    window.openSettings();
    QCOMPARE(answers.seen().last(), settingsPrompt);

    // A settings save refreshes the look too.
    QVERIFY(AccessLock::unlock(AccessLock::SettingsArea, QStringLiteral("desk")));
    QVERIFY(AccessLock::unlock(AccessLock::SchedulerArea, QStringLiteral("events")));
    QVERIFY(AccessLock::clearPassword(AccessLock::SettingsArea));
    QVERIFY(AccessLock::clearPassword(AccessLock::SchedulerArea));
    window.onSettingsChanged();
    QCOMPARE(lookOf(button), unprotectedLook);
}

void MainWindowAccessTest::lockButtonAsksOnlyForLockedAreas()
{
    protectBoth();
    MainWindow window;
    MainWindowTestAccess w(window);
    QToolButton* button = w.lockButton();

    // A cancelled first prompt does not spare the second its turn; a wrong
    // answer is refused and leaves the area locked.
    ModalAnswers answers;
    answers.then(ModalAnswers::cancel())
        .then(ModalAnswers::type(QStringLiteral("wrong")))
        .then(ModalAnswers::acknowledge());
    button->click();
    QCOMPARE(answers.seen(), QStringList({settingsPrompt, schedulerPrompt, denied}));
    QVERIFY(AccessLock::isLocked(AccessLock::SettingsArea));
    QVERIFY(AccessLock::isLocked(AccessLock::SchedulerArea));
    QCOMPARE(lookOf(button), lockedLook);

    // With Settings open, only the Event Scheduler is asked for.
    QVERIFY(AccessLock::unlock(AccessLock::SettingsArea, QStringLiteral("desk")));
    answers.then(ModalAnswers::type(QStringLiteral("events")));
    button->click();
    QCOMPARE(answers.seen().mid(3), QStringList{schedulerPrompt});
    QCOMPARE(lookOf(button), unlockedLook);

    // Only one area protected, and open: the click locks it.
    QVERIFY(AccessLock::clearPassword(AccessLock::SettingsArea));
    button->click();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Protected areas locked"));
    QVERIFY(AccessLock::isLocked(AccessLock::SchedulerArea));
    QVERIFY(!AccessLock::isLocked(AccessLock::SettingsArea));
    QCOMPARE(answers.seen().size(), 4);
}

void MainWindowAccessTest::promptAnswers_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("opens");

    QTest::newRow("right") << "desk" << "desk" << true;
    QTest::newRow("wrong") << "desk" << "Desk" << false;
    QTest::newRow("empty entry") << "desk" << "" << false;
    QTest::newRow("a leading blank must be typed") << " desk" << " desk" << true;
    QTest::newRow("a leading blank left out") << " desk" << "desk" << false;
    QTest::newRow("a trailing blank typed too many") << "desk" << "desk " << false;
}

void MainWindowAccessTest::promptAnswers()
{
    QFETCH(QString, password);
    QFETCH(QString, typed);
    QFETCH(bool, opens);
    QVERIFY(AccessLock::setPassword(AccessLock::SettingsArea, password));
    AccessLock::lockAll();
    MainWindow window;
    MainWindowTestAccess w(window);

    bool opened = false;
    ModalAnswers answers;
    answers.then(ModalAnswers::type(typed));
    answers.then(opens ? closeSettings(&opened) : ModalAnswers::acknowledge());
    QCOMPARE(window.ensureAccess(AccessLock::SettingsArea), opens);
    if (opens) {
        QCOMPARE(answers.seen(), QStringList{settingsPrompt});
        QCOMPARE(w.logTexts().first(), QStringLiteral("Settings unlocked"));
        QCOMPARE(lookOf(w.lockButton()), unlockedLook);
        // Asked once per run.
        window.openSettings();
        QVERIFY(opened);
    } else {
        QCOMPARE(answers.seen(), QStringList({settingsPrompt, denied}));
        QVERIFY(AccessLock::isLocked(AccessLock::SettingsArea));
        QCOMPARE(lookOf(w.lockButton()), lockedLook);
    }
}

void MainWindowAccessTest::olderDigestIsAcceptedAndRewritten()
{
    // Older versions stored SHA-256 over "tq$ovn:k4:" and the password:
    // this is the digest of "secret".
    const QString older = QStringLiteral("bdb4912fe3c00382ac31e88459f37d0b84d2fb0f1374ba24f7fa90cb21ede335");
    QSettings().setValue(QStringLiteral("security/schedulerHash"), older);
    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(lookOf(w.lockButton()), lockedLook);

    ModalAnswers answers;
    answers.then(ModalAnswers::type(QStringLiteral("secret")));
    QVERIFY(window.ensureAccess(AccessLock::SchedulerArea));
    QCOMPARE(answers.seen(), QStringList{schedulerPrompt});
    QCOMPARE(w.logTexts().first(), QStringLiteral("Event Scheduler unlocked"));

    // Now kept in the salted form, which the same password still opens.
    const QString stored = QSettings().value(QStringLiteral("security/schedulerHash")).toString();
    QVERIFY2(stored.startsWith(QStringLiteral("v2$pbkdf2-sha256$")), qPrintable(stored));
    QVERIFY(!stored.contains(older));
    AccessLock::lockAll();
    QVERIFY(AccessLock::checkPassword(AccessLock::SchedulerArea, QStringLiteral("secret")));
}

void MainWindowAccessTest::lockingClosesTheAreasOpenWindows_data()
{
    QTest::addColumn<bool>("schedulerProtected");
    QTest::newRow("the Event Scheduler protected") << true;
    QTest::newRow("only Settings protected") << false;
}

// The scheduler window stays open beside the main window; once its area is
// locked again it must not go on editing events, so the lock closes it and
// the next opening asks for the password.
void MainWindowAccessTest::lockingClosesTheAreasOpenWindows()
{
    QFETCH(bool, schedulerProtected);
    QVERIFY(AccessLock::setPassword(AccessLock::SettingsArea, QStringLiteral("desk")));
    if (schedulerProtected)
        QVERIFY(AccessLock::setPassword(AccessLock::SchedulerArea, QStringLiteral("events")));
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();

    window.openSchedulerWindow();
    auto* schedulerWindow = window.findChild<SchedulerWindow*>();
    QVERIFY(schedulerWindow);
    QVERIFY(schedulerWindow->isVisible());

    w.lockButton()->click();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Protected areas locked"));
    QCOMPARE(schedulerWindow->isVisible(), !schedulerProtected);
    if (!schedulerProtected)
        return;

    // Opening it again asks first; a cancelled prompt leaves it closed.
    ModalAnswers answers;
    answers.then(ModalAnswers::cancel());
    window.openSchedulerWindow();
    QCOMPARE(answers.seen(), QStringList{schedulerPrompt});
    QVERIFY(!schedulerWindow->isVisible());
    answers.then(ModalAnswers::type(QStringLiteral("events")));
    window.openSchedulerWindow();
    QVERIFY(schedulerWindow->isVisible());
}

OV_TEST_MAIN(MainWindowAccessTest)
#include "tst_mainwindowaccess.moc"
