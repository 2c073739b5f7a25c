/*
 * Drives a real MainWindow through its scheduling features and checks what opens, what stays and
 * what reaches the scheduler. Each test builds its own window, reaches inside it through
 * MainWindowTestAccess, and finds menu entries and buttons by their visible text. Modal dialogs
 * are answered by ModalDriver callbacks or queued ModalAnswers, which have to be set up before the
 * action that opens the dialog. Settings, access locks and the events file outlive a window, so
 * they are reset before every test.
 */
#include "AccessLock.h"
#include "AdsSchedulerDialog.h"
#include "EventScheduler.h"
#include "MainWindowTestAccess.h"
#include "ModalAnswers.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "SchedulerWindow.h"
#include "TestMain.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTreeWidget>

namespace {

QAction* menuEntry(MainWindow& window, const QString& text)
{
    for (QAction* menu : window.menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction* entry : menu->menu()->actions()) {
            if (entry->text() == text)
                return entry;
        }
    }
    return nullptr;
}

// Searches all descendants, not just direct children, and returns the first button with exactly
// this text, or nullptr.
QPushButton* buttonIn(const QWidget* widget, const QString& text)
{
    for (QPushButton* button : widget->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

}  // namespace

// The scheduling windows inside the playout program: where they open from,
// that the scheduler window is kept, and what the main window does around
// the advertisement scheduler.
class MainWindowSchedulingTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name: initTestCase runs once, init before each test and each
    // data row, and a slot ending in _data supplies the rows for the test it is named after.
    void initTestCase();
    void init();
    void schedulerWindowIsMadeOnceAndKept();
    void boxesFollowASwitchMadeElsewhere();
    void adsSchedulerAddsEventsToThePanel();
    void theNextEventTakesTwoLines_data();
    void theNextEventTakesTwoLines();
    void closingTheProgramWithTheWindowOpen();
    void aLockedAreaAsksForItsPassword();
};

void MainWindowSchedulingTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
}

void MainWindowSchedulingTest::init()
{
    // The clear has to come before the output device is set, or it would wipe that value too.
    QSettings settings;
    settings.clear();
    // No sound in these tests: the engine finds no output it may use.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
    AccessLock::lockAll();
    // Leftover events would break tests that count events or expect the panel to say that none are
    // scheduled.
    QFile::remove(EventScheduler::eventsFilePath());
}

void MainWindowSchedulingTest::schedulerWindowIsMadeOnceAndKept()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    // The window is made on first opening, not together with the main window.
    QVERIFY(!window.findChild<SchedulerWindow*>());

    // The scheduler page's button opens it.
    QPushButton* open = buttonIn(w.leftTabPages().at(2), QStringLiteral("Open Scheduler\u2026"));
    QVERIFY(open);
    QVERIFY(open->isEnabled());
    open->click();
    auto* scheduler = window.findChild<SchedulerWindow*>();
    QVERIFY(scheduler);
    QCOMPARE(scheduler->parentWidget(), &window);
    QVERIFY(scheduler->isVisible());
    QVERIFY(!scheduler->isModal());
    QVERIFY(!QApplication::activeModalWidget());

    // It shows the main window's scheduler, and closing only hides it.
    ScheduledEvent event;
    event.name = QStringLiteral("News");
    event.action = QStringLiteral("http://news.example/live");
    event.time = QTime(6, 0);
    // Added while the window is already open, so the row checked next must appear without
    // reopening it.
    w.scheduler()->addEvent(event);
    QCOMPARE(scheduler->eventTree()->topLevelItemCount(), 1);
    // The current row serves as a marker: it is compared again after closing and reopening, and a
    // window built afresh would have lost it.
    scheduler->eventTree()->setCurrentItem(scheduler->eventTree()->topLevelItem(0));
    buttonIn(scheduler, QStringLiteral("Close"))->click();
    QVERIFY(!scheduler->isVisible());

    // The Tools entry shows the same window, as it was left.
    QAction* entry = menuEntry(window, QStringLiteral("Scheduled Event..."));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    QCOMPARE(window.findChildren<SchedulerWindow*>().size(), 1);
    QVERIFY(scheduler->isVisible());
    QCOMPARE(scheduler->eventTree()->currentItem(), scheduler->eventTree()->topLevelItem(0));
    open->click();
    QCOMPARE(window.findChildren<SchedulerWindow*>().size(), 1);
}

void MainWindowSchedulingTest::boxesFollowASwitchMadeElsewhere()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.openSchedulerWindow();
    auto* scheduler = window.findChild<SchedulerWindow*>();
    QVERIFY(scheduler->schedulerOnBox()->isChecked());
    QVERIFY(!scheduler->holdBox()->isChecked());

    // 'scheduler off' from a remote client switches the scheduler itself.
    w.scheduler()->setEnabled(false);
    QVERIFY(!scheduler->schedulerOnBox()->isChecked());
    // The main window's own "Manual" box, while the window is closed.
    buttonIn(scheduler, QStringLiteral("Close"))->click();
    // The boxes are picked by position, so adding or reordering check boxes on this page changes
    // which one index 1 means.
    const QList<QCheckBox*> pageBoxes = w.leftTabPages().at(2)->findChildren<QCheckBox*>();
    pageBoxes.at(1)->click();
    QVERIFY(w.scheduler()->hold());
    window.openSchedulerWindow();
    QVERIFY(scheduler->holdBox()->isChecked());
    // The timed resume.
    w.resumeSchedulerAfterTimeout();
    QVERIFY(scheduler->schedulerOnBox()->isChecked());

    // And the window's boxes still switch the scheduler.
    scheduler->holdBox()->click();
    // The click toggles the box, so ending with hold off also shows that the timed resume left
    // hold on: had it cleared hold, this click would have set it again.
    QVERIFY(!w.scheduler()->hold());
}

void MainWindowSchedulingTest::adsSchedulerAddsEventsToThePanel()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(w.nextEventLabel()->text(), QStringLiteral("No events scheduled"));
    QAction* entry = menuEntry(window, QStringLiteral("Ads Scheduler..."));
    QVERIFY(entry && entry->isEnabled());

    // One ad in the first block, created, then the dialog closed.
    QString message;
    // The parent is noted while the dialog is open, because the dialog no longer exists once the
    // trigger returns.
    QWidget* parent = nullptr;
    // Registered before the trigger, since the callback must run while the dialog is open; the
    // results are compared straight after the trigger returns.
    ModalDriver::whenShown<AdsSchedulerDialog>([&message, &parent](AdsSchedulerDialog* dialog) {
        parent = dialog->parentWidget();
        auto* ad = new QListWidgetItem(QStringLiteral("spot.mp3"));
        ad->setData(Qt::UserRole, QStringLiteral("/ads/spot.mp3"));
        dialog->adsList()->addItem(ad);
        // Called by name through the meta-object. Both sides are on the same thread, so it runs at
        // once and the grid has its cells before item(0, 0) is used.
        QMetaObject::invokeMethod(dialog, "rebuildGrid");
        dialog->grid()->item(0, 0)->setCheckState(Qt::Checked);
        // The message box opens during the click below, so its answer has to be waiting first.
        ModalDriver::whenShown<QMessageBox>([&message](QMessageBox* box) {
            message = box->text();
            box->accept();
        });
        buttonIn(dialog, QStringLiteral("Create Events \u2192 Scheduler"))->click();
        buttonIn(dialog, QStringLiteral("Close"))->click();
    });
    entry->trigger();
    QCOMPARE(parent, &window);
    QCOMPARE(message, QStringLiteral("Created 1 ad event in the scheduler."));
    QCOMPARE(w.scheduler()->events().size(), 1);
    // The ticked cell in row 0, column 0 is the first block, which gives an event at 10:20.
    QCOMPARE(w.scheduler()->events().first().time, QTime(10, 20));
    QVERIFY(w.nextEventLabel()->text().startsWith(QStringLiteral("Next: Ad: spot.mp3\n")));
    // Unlike the scheduler window, this dialog is not kept after closing.
    QVERIFY(!window.findChild<AdsSchedulerDialog*>());
}

// The panel names the next event on its first line and the time on its
// second, whatever line breaks the event's name or file name holds; the
// event itself is kept as it came.
void MainWindowSchedulingTest::theNextEventTakesTwoLines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("firstLine");

    // The line feed and the tab each become one space, so "Two\nlines\t.mp3" reads "Two lines
    // .mp3".
    QTest::newRow("an ad named after its file") << "Ad: Two\nlines\t.mp3" << "/ads/Two\nlines\t.mp3"
                                                << "Next: Ad: Two lines .mp3";
    QTest::newRow("an unnamed event of a file") << "" << "/ads/Three\r\nlines\u2028.mp3"
                                                << "Next: /ads/Three  lines .mp3";
}

void MainWindowSchedulingTest::theNextEventTakesTwoLines()
{
    QFETCH(QString, name);
    QFETCH(QString, action);
    QFETCH(QString, firstLine);

    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    // Sizes are measured only once the window is on screen, so that the first layout does not
    // count as a change.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ScheduledEvent plain;
    plain.name = QStringLiteral("News");
    plain.action = QStringLiteral("/news/hourly.mp3");
    plain.time = QTime(6, 0);
    w.scheduler()->setEvents({plain});
    QVERIFY(w.nextEventLabel()->text().startsWith(QStringLiteral("Next: News\n")));
    // An ordinary name sets the baseline; the odd name must leave the label height, window size
    // and minimum size as they are.
    const int plainHeight = w.nextEventLabel()->sizeHint().height();
    const QSize windowSize = window.size();
    const QSize windowMinimum = window.minimumSizeHint();

    ScheduledEvent event = plain;
    event.name = name;
    event.action = action;
    w.scheduler()->setEvents({event});
    const QStringList lines = w.nextEventLabel()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.first(), firstLine);
    // The second line ends with the event count, which is one here.
    QVERIFY2(lines.last().endsWith(QStringLiteral("1 event")), qPrintable(lines.last()));
    QCOMPARE(w.nextEventLabel()->sizeHint().height(), plainHeight);
    // Lets pending layout work run; without it a resize caused by the new text could come after
    // the comparison.
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), windowSize);
    QCOMPARE(window.minimumSizeHint(), windowMinimum);
    QCOMPARE(w.scheduler()->events().first().name, name);
    QCOMPARE(w.scheduler()->events().first().action, action);
}

void MainWindowSchedulingTest::closingTheProgramWithTheWindowOpen()
{
    auto* window = new MainWindow;
    window->openSchedulerWindow();
    // QPointer turns null when its object is destroyed, which is what the check after the delete
    // relies on.
    QPointer<SchedulerWindow> scheduler = window->findChild<SchedulerWindow*>();
    QVERIFY(scheduler && scheduler->isVisible());
    // The kept window goes before the scheduler it shows.
    QStringList order;
    // Both handlers write to the local list by reference and run during the delete below, while
    // the list still exists.
    QObject::connect(scheduler, &QObject::destroyed, [&order] { order << QStringLiteral("window"); });
    QObject::connect(MainWindowTestAccess(*window).scheduler(), &QObject::destroyed,
                     [&order] { order << QStringLiteral("scheduler"); });
    delete window;
    QVERIFY(!scheduler);
    QCOMPARE(order, QStringList({"window", "scheduler"}));
}

void MainWindowSchedulingTest::aLockedAreaAsksForItsPassword()
{
    QVERIFY(AccessLock::setPassword(AccessLock::SchedulerArea, QStringLiteral("pw")));
    AccessLock::lockAll();
    MainWindow window;
    MainWindowTestAccess w(window);
    const QString prompt = QStringLiteral("Event Scheduler locked | Enter the Event Scheduler password:");

    // Refused (cancelled, or a wrong password) by every opener of the area.
    const QList<std::function<void()>> openers{
        [&] { buttonIn(w.leftTabPages().at(2), QStringLiteral("Open Scheduler\u2026"))->click(); },
        [&] { menuEntry(window, QStringLiteral("Scheduled Event..."))->trigger(); },
        [&] { menuEntry(window, QStringLiteral("Ads Scheduler..."))->trigger(); }};
    // Each opener is tried twice with fresh answers: a cancel gives one prompt, then "PW" gives a
    // second prompt and the denial, three entries in all. "PW" differs from "pw" only in case, so
    // the password check must be case sensitive.
    for (const auto& open : openers) {
        ModalAnswers answers;
        answers.then(ModalAnswers::cancel());
        open();
        answers.then(ModalAnswers::type(QStringLiteral("PW"))).then(ModalAnswers::acknowledge());
        open();
        QCOMPARE(answers.seen(), QStringList({prompt, prompt, "Access denied | Incorrect password."}));
        QVERIFY(!window.findChild<SchedulerWindow*>());
        QVERIFY(!window.findChild<AdsSchedulerDialog*>());
    }

    // The right password opens it; from then on the area asks nothing.
    ModalAnswers answers;
    answers.then(ModalAnswers::type(QStringLiteral("pw")));
    window.openEventEditor();
    QVERIFY(window.findChild<SchedulerWindow*>());
    QCOMPARE(w.logTexts().first(), QStringLiteral("Event Scheduler unlocked"));
    // This cancel answers the Ads Scheduler dialog itself, not a password prompt, so the prompt is
    // seen only once across both openings.
    answers.then(ModalAnswers::cancel());
    window.openAdsScheduler();
    QCOMPARE(answers.seen(), QStringList({prompt, "Ads Scheduler | "}));
}

OV_TEST_MAIN(MainWindowSchedulingTest)
#include "tst_mainwindowscheduling.moc"
