#include "AccessLock.h"
#include "MainWindowTestAccess.h"
#include "ModalAnswers.h"
#include "MusicLibrary.h"
#include "ReportGeneratorDialog.h"
#include "SettingsDialog.h"
#include "TestMain.h"

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolBar>

namespace {

QAction* entry(MainWindow& window, const QString& menu, const QString& text)
{
    for (QAction* top : window.menuBar()->actions()) {
        if (top->text() != menu || !top->menu())
            continue;
        for (QAction* action : top->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
    }
    return nullptr;
}

QString shownPageTitle(QWidget* dialog)
{
    auto* stack = dialog->findChild<QStackedWidget*>(QStringLiteral("pageStack"));
    const QList<QLabel*> labels = stack->currentWidget()->findChildren<QLabel*>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

}  // namespace

// The menu entries and the toolbar button that open the settings and report
// windows, and what the main window does with them.
class MainWindowSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void broadcastSettingsOpenOnTheirPageAndApply();
    void cancelAppliesNothing();
    void aLockedSettingsAreaAsksForItsPassword();
    void reportGeneratorOpens();
};

void MainWindowSettingsTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
}

void MainWindowSettingsTest::init()
{
    QSettings settings;
    settings.clear();
    // No sound in these tests: the engine finds no output it may use.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
    AccessLock::lockAll();
}

void MainWindowSettingsTest::broadcastSettingsOpenOnTheirPageAndApply()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QString page;
    bool childOfTheWindow = false;
    ModalAnswers answers;
    answers.then([&](QWidget* dialog) {
        if (!qobject_cast<SettingsDialog*>(dialog))
            return ModalAnswers::cancel()(dialog);
        childOfTheWindow = dialog->parentWidget() == &window;
        page = shownPageTitle(dialog);
        dialog->findChild<QSpinBox*>(QStringLiteral("serverMaxListeners"))->setValue(42);
        dialog->findChild<QPushButton*>(QStringLiteral("okButton"))->click();
    });
    entry(window, QStringLiteral("&Broadcast"), QStringLiteral("Broadcast settings..."))->trigger();

    QVERIFY(childOfTheWindow);
    QCOMPARE(page, QStringLiteral("<b>Broadcast (Icecast / compatible)</b>"));
    QCOMPARE(QSettings().value(QStringLiteral("server/maxListeners")).toInt(), 42);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Settings updated"));
    // One opening, destroyed when it closed.
    QVERIFY(window.findChildren<SettingsDialog*>().isEmpty());
}

void MainWindowSettingsTest::cancelAppliesNothing()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    const QStringList logBefore = w.logTexts();
    QStringList pages;
    ModalAnswers answers;
    const auto lookAndCancel = [&](QWidget* dialog) {
        pages << shownPageTitle(dialog);
        ModalAnswers::cancel()(dialog);
    };
    answers.then(lookAndCancel).then(lookAndCancel);
    entry(window, QStringLiteral("&Settings"), QStringLiteral("Settings..."))->trigger();
    // The toolbar's button opens the same dialog.
    for (QAction* action : window.findChildren<QToolBar*>().first()->actions()) {
        if (action->text() == QLatin1String("Settings"))
            action->trigger();
    }
    QCOMPARE(pages, QStringList(2, QStringLiteral("<b>General</b>")));
    QCOMPARE(w.logTexts(), logBefore);
}

void MainWindowSettingsTest::aLockedSettingsAreaAsksForItsPassword()
{
    QVERIFY(AccessLock::setPassword(AccessLock::SettingsArea, QStringLiteral("pw")));
    AccessLock::lockAll();
    MainWindow window;
    MainWindowTestAccess w(window);
    const QString prompt = QStringLiteral("Settings locked | Enter the Settings password:");

    // Cancelled: nothing opens and nothing is said.
    const QStringList logBefore = w.logTexts();
    ModalAnswers answers;
    answers.then(ModalAnswers::cancel());
    entry(window, QStringLiteral("&Settings"), QStringLiteral("Settings..."))->trigger();
    QCOMPARE(answers.seen(), QStringList{prompt});
    QCOMPARE(w.logTexts(), logBefore);

    // The right password opens it, and it stays open for the run.
    answers.then(ModalAnswers::type(QStringLiteral("pw"))).then(ModalAnswers::cancel()).then(ModalAnswers::cancel());
    entry(window, QStringLiteral("&Settings"), QStringLiteral("Settings..."))->trigger();
    entry(window, QStringLiteral("&Broadcast"), QStringLiteral("Broadcast settings..."))->trigger();
    QCOMPARE(answers.seen().mid(1), QStringList({prompt, "Settings | ", "Settings | "}));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Settings unlocked"));
}

void MainWindowSettingsTest::reportGeneratorOpens()
{
    MainWindow window;
    QString title;
    ModalAnswers answers;
    answers.then([&](QWidget* dialog) {
        if (qobject_cast<ReportGeneratorDialog*>(dialog))
            title = dialog->windowTitle();
        ModalAnswers::acknowledge()(dialog);
    });
    entry(window, QStringLiteral("&Tools"), QStringLiteral("Report Generator..."))->trigger();
    QCOMPARE(title, QStringLiteral("Report Generator"));
    QVERIFY(window.findChildren<ReportGeneratorDialog*>().isEmpty());
}

OV_TEST_MAIN(MainWindowSettingsTest)
#include "tst_mainwindowsettings.moc"
