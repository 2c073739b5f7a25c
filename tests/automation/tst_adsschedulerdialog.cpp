#include "AdsSchedulerDialog.h"
#include "EventFixtures.h"
#include "EventScheduler.h"
#include "SchedulingWindowsTest.h"
#include "TestMain.h"

#include <QCheckBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimeEdit>

using namespace SchedulingWindowsTest;

namespace {

QStringList headerTexts(const QTableWidget* grid, Qt::Orientation orientation)
{
    QStringList texts;
    const int count = orientation == Qt::Horizontal ? grid->columnCount() : grid->rowCount();
    for (int i = 0; i < count; ++i) {
        const QTableWidgetItem* item =
            orientation == Qt::Horizontal ? grid->horizontalHeaderItem(i) : grid->verticalHeaderItem(i);
        texts << (item ? item->text() : QString());
    }
    return texts;
}

QStringList listTexts(const QListWidget* list)
{
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

int tickCount(const QTableWidget* grid)
{
    int ticks = 0;
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column)
            ticks += grid->item(row, column)->checkState() == Qt::Checked ? 1 : 0;
    }
    return ticks;
}

void tickAll(QTableWidget* grid)
{
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column)
            grid->item(row, column)->setCheckState(Qt::Checked);
    }
}

// "Remove" under the ads ("Advertisements") or under the blocks.
void clickIn(const AdsSchedulerDialog& dialog, const QString& group, const QString& text)
{
    for (const QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
        if (box->title() == group) {
            click(box, text);
            return;
        }
    }
    QFAIL(qPrintable(group));
}

void setDays(AdsSchedulerDialog& dialog, const QList<int>& ticked)
{
    for (int day = 1; day <= 7; ++day)
        dialog.dayBoxes().at(day - 1)->setChecked(ticked.contains(day));
}

ScheduledEvent adEvent(const QString& path, QTime time, QList<int> days)
{
    ScheduledEvent event;
    event.name = QStringLiteral("Ad: ") + QFileInfo(path).fileName();
    event.action = path;
    event.time = time;
    event.days = QSet<int>(days.cbegin(), days.cend());
    return event;
}

}  // namespace

// The advertisement scheduler over a real scheduler: the plan it starts
// with, how list changes reset the grid, and the exact events a grid gives.
class AdsSchedulerDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void opening();
    void adsComeFromTheChooser();
    void listChangesClearTheTicks_data();
    void listChangesClearTheTicks();
    void gridMakesItsEvents();
    void days_data();
    void days();
    void noDayCreatesNothing();
    void noTickCreatesNothing();
    void aFileNameOfManyLinesShowsOnOneLine();

private:
    // Adds the files through the dialog's chooser, as the operator would.
    void addAds(AdsSchedulerDialog& dialog, const QStringList& files);

    std::unique_ptr<EventScheduler> m_scheduler;
    QString m_folder;
    QString m_spring;
    QString m_summer;
};

void AdsSchedulerDialogTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("ads"));
    m_spring = m_folder + QStringLiteral("/Spring Sale.mp3");
    m_summer = m_folder + QStringLiteral("/summer.wav");
    for (const QString& path : {m_spring, m_summer}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void AdsSchedulerDialogTest::init()
{
    QFile::remove(EventScheduler::eventsFilePath());
    m_scheduler = std::make_unique<EventScheduler>();
}

void AdsSchedulerDialogTest::addAds(AdsSchedulerDialog& dialog, const QStringList& files)
{
    answerFileChooser(files);
    click(&dialog, "Add...");
}

void AdsSchedulerDialogTest::opening()
{
    QWidget parent;
    AdsSchedulerDialog dialog(m_scheduler.get(), &parent);
    QCOMPARE(dialog.parentWidget(), &parent);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Ads Scheduler"));
    QCOMPARE(dialog.minimumSize(), QSize(760, 520));

    QStringList labels;
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        labels << label->text();
    QCOMPARE(labels, QStringList({"Add advertisement tracks and the time-of-day blocks they run in, then tick which "
                                  "ad plays in which block. \"Create events\" adds them to the scheduler.",
                                  "Assignment grid (tick = this ad plays in this block):"}));
    QStringList groups;
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        groups << group->title();
    QCOMPARE(groups, QStringList({"Advertisements", "Ad blocks (times)", "Days"}));
    QStringList buttons;
    for (const QPushButton* pushButton : dialog.findChildren<QPushButton*>())
        buttons << pushButton->text();
    QCOMPARE(buttons,
             QStringList({"Add...", "Remove", "Add", "Remove", "Create Events \u2192 Scheduler", "Close"}));
    QVERIFY(button(&dialog, "Create Events \u2192 Scheduler")->isDefault());

    QVERIFY(dialog.adsList()->count() == 0);
    QCOMPARE(listTexts(dialog.blocksList()), QStringList({"10:20", "11:20"}));
    QCOMPARE(dialog.blockTimeField()->time(), QTime(10, 20));
    QCOMPARE(dialog.blockTimeField()->displayFormat(), QStringLiteral("HH:mm"));
    QStringList days;
    for (const QCheckBox* box : dialog.dayBoxes()) {
        days << box->text();
        QVERIFY(box->isChecked());
    }
    QCOMPARE(days, QStringList({"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
    QCOMPARE(dialog.grid()->rowCount(), 0);
    QCOMPARE(headerTexts(dialog.grid(), Qt::Horizontal), QStringList({"10:20", "11:20"}));
    QCOMPARE(dialog.grid()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);

    // "Close" accepts; nothing was created.
    QTimer::singleShot(0, &dialog, [&dialog] { click(&dialog, "Close"); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(m_scheduler->events().isEmpty());
}

void AdsSchedulerDialogTest::adsComeFromTheChooser()
{
    AdsSchedulerDialog dialog(m_scheduler.get());
    ChooserSeen seen;
    answerFileChooser({m_summer, m_spring}, &seen);
    click(&dialog, "Add...");
    QCOMPARE(seen.caption, QStringLiteral("Add advertisement tracks"));
    QCOMPARE(seen.filter, QStringLiteral("Audio (*.mp3 *.wav *.ogg *.flac *.m4a *.aac);;All files (*)"));
    QCOMPARE(seen.mode, QFileDialog::AcceptOpen);
    // The same file again gives a second row of the same name.
    addAds(dialog, {m_spring});

    QCOMPARE(listTexts(dialog.adsList()).size(), 3);
    QCOMPARE(listTexts(dialog.adsList()).mid(2), QStringList({"Spring Sale.mp3"}));
    QCOMPARE(dialog.adsList()->item(2)->data(Qt::UserRole).toString(), m_spring);
    QCOMPARE(QSet<QString>({dialog.adsList()->item(0)->data(Qt::UserRole).toString(),
                            dialog.adsList()->item(1)->data(Qt::UserRole).toString()}),
             QSet<QString>({m_summer, m_spring}));
    QCOMPARE(headerTexts(dialog.grid(), Qt::Vertical), listTexts(dialog.adsList()));
    QCOMPARE(dialog.grid()->rowCount(), 3);
    QCOMPARE(dialog.grid()->columnCount(), 2);
    const QTableWidgetItem* cell = dialog.grid()->item(2, 1);
    QCOMPARE(cell->flags(), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    QCOMPARE(cell->checkState(), Qt::Unchecked);
    QCOMPARE(cell->textAlignment(), int(Qt::AlignCenter));
    QVERIFY(cell->text().isEmpty());
}

void AdsSchedulerDialogTest::listChangesClearTheTicks_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<int>("ads");

    QTest::newRow("the same block again") << "add 10:20" << QStringList{"10:20", "11:20"} << 2;
    QTest::newRow("a new block, kept in order") << "add 09:00" << QStringList{"10:20", "11:20", "09:00"} << 2;
    QTest::newRow("remove the current block") << "remove block 0" << QStringList{"11:20"} << 2;
    QTest::newRow("remove a block, none current") << "remove block" << QStringList{"10:20", "11:20"} << 2;
    QTest::newRow("remove the current ad") << "remove ad 1" << QStringList{"10:20", "11:20"} << 1;
    QTest::newRow("remove an ad, none current") << "remove ad" << QStringList{"10:20", "11:20"} << 2;
    QTest::newRow("cancelled chooser") << "cancel" << QStringList{"10:20", "11:20"} << 2;
}

void AdsSchedulerDialogTest::listChangesClearTheTicks()
{
    QFETCH(QString, change);
    QFETCH(QStringList, blocks);
    QFETCH(int, ads);
    AdsSchedulerDialog dialog(m_scheduler.get());
    addAds(dialog, {m_spring, m_summer});
    tickAll(dialog.grid());
    QCOMPARE(tickCount(dialog.grid()), 4);

    if (change.startsWith("add ")) {
        dialog.blockTimeField()->setTime(QTime::fromString(change.mid(4), "HH:mm"));
        click(&dialog, "Add");
    } else if (change.startsWith("remove block")) {
        if (change.size() > 12)
            dialog.blocksList()->setCurrentRow(change.mid(13).toInt());
        clickIn(dialog, "Ad blocks (times)", "Remove");
    } else if (change.startsWith("remove ad")) {
        if (change.size() > 9)
            dialog.adsList()->setCurrentRow(change.mid(10).toInt());
        clickIn(dialog, "Advertisements", "Remove");
    } else {
        addAds(dialog, {});
    }
    QCOMPARE(listTexts(dialog.blocksList()), blocks);
    QCOMPARE(headerTexts(dialog.grid(), Qt::Horizontal), blocks);
    QCOMPARE(dialog.grid()->rowCount(), ads);
    QCOMPARE(tickCount(dialog.grid()), 0);
}

void AdsSchedulerDialogTest::gridMakesItsEvents()
{
    AdsSchedulerDialog dialog(m_scheduler.get());
    addAds(dialog, {m_spring});
    addAds(dialog, {m_summer});
    dialog.blockTimeField()->setTime(QTime(7, 5));
    click(&dialog, "Add");
    tickAll(dialog.grid());
    QSignalSpy changed(m_scheduler.get(), &EventScheduler::changed);

    MessageSeen message;
    answerMessageBox(QMessageBox::Ok, &message);
    click(&dialog, "Create Events \u2192 Scheduler");
    QCOMPARE(message.title, QStringLiteral("Ads Scheduler"));
    QCOMPARE(message.text, QStringLiteral("Created 6 ad events in the scheduler."));
    QCOMPARE(message.buttons, QMessageBox::Ok);
    // The first ad at each block from left to right, then the second ad;
    // every day ticked gives no days.
    const QList<ScheduledEvent> expected{
        adEvent(m_spring, QTime(10, 20), {}), adEvent(m_spring, QTime(11, 20), {}),
        adEvent(m_spring, QTime(7, 5), {}),   adEvent(m_summer, QTime(10, 20), {}),
        adEvent(m_summer, QTime(11, 20), {}), adEvent(m_summer, QTime(7, 5), {})};
    QCOMPARE(m_scheduler->events(), expected);
    QCOMPARE(changed.size(), 6);
    QCOMPARE(m_scheduler->events().first().name, QStringLiteral("Ad: Spring Sale.mp3"));
    // The dialog keeps its plan; a second click creates everything again.
    QCOMPARE(tickCount(dialog.grid()), 6);
    answerMessageBox(QMessageBox::Ok);
    click(&dialog, "Create Events \u2192 Scheduler");
    QCOMPARE(m_scheduler->events().size(), 12);
    QCOMPARE(m_scheduler->events().mid(6), expected);

    // A single tick: the message without the plural.
    m_scheduler->setEvents({});
    dialog.blocksList()->setCurrentRow(2);
    clickIn(dialog, "Ad blocks (times)", "Remove");
    dialog.grid()->item(1, 0)->setCheckState(Qt::Checked);
    answerMessageBox(QMessageBox::Ok, &message);
    click(&dialog, "Create Events \u2192 Scheduler");
    QCOMPARE(message.text, QStringLiteral("Created 1 ad event in the scheduler."));
    QCOMPARE(m_scheduler->events(), QList<ScheduledEvent>{adEvent(m_summer, QTime(10, 20), {})});
}

void AdsSchedulerDialogTest::days_data()
{
    QTest::addColumn<QList<int>>("ticked");
    QTest::addColumn<QList<int>>("days");
    QTest::newRow("every day") << QList<int>{1, 2, 3, 4, 5, 6, 7} << QList<int>{};
    QTest::newRow("Monday to Friday") << QList<int>{1, 2, 3, 4, 5} << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("Sunday") << QList<int>{7} << QList<int>{7};
    QTest::newRow("six days") << QList<int>{2, 3, 4, 5, 6, 7} << QList<int>{2, 3, 4, 5, 6, 7};
}

void AdsSchedulerDialogTest::days()
{
    QFETCH(QList<int>, ticked);
    QFETCH(QList<int>, days);
    AdsSchedulerDialog dialog(m_scheduler.get());
    addAds(dialog, {m_spring});
    setDays(dialog, ticked);
    dialog.grid()->item(0, 1)->setCheckState(Qt::Checked);
    answerMessageBox(QMessageBox::Ok);
    click(&dialog, "Create Events \u2192 Scheduler");
    QCOMPARE(m_scheduler->events(), QList<ScheduledEvent>{adEvent(m_spring, QTime(11, 20), days)});
}

void AdsSchedulerDialogTest::noDayCreatesNothing()
{
    AdsSchedulerDialog dialog(m_scheduler.get());
    addAds(dialog, {m_spring});
    tickAll(dialog.grid());
    setDays(dialog, {});
    MessageSeen message;
    answerMessageBox(QMessageBox::Ok, &message);
    click(&dialog, "Create Events \u2192 Scheduler");
    QCOMPARE(message.title, QStringLiteral("Ads Scheduler"));
    QCOMPARE(message.text, QStringLiteral("Tick at least one day."));
    QVERIFY(m_scheduler->events().isEmpty());
    QCOMPARE(tickCount(dialog.grid()), 2);
}

void AdsSchedulerDialogTest::noTickCreatesNothing()
{
    AdsSchedulerDialog dialog(m_scheduler.get());
    MessageSeen message;
    // No ads: an empty grid.
    answerMessageBox(QMessageBox::Ok, &message);
    click(&dialog, "Create Events \u2192 Scheduler");
    QCOMPARE(message.text, QStringLiteral("Tick at least one grid cell to schedule an ad in a block."));
    // Ads and blocks, nothing ticked.
    addAds(dialog, {m_spring, m_summer});
    message = {};
    answerMessageBox(QMessageBox::Ok, &message);
    click(&dialog, "Create Events \u2192 Scheduler");
    QCOMPARE(message.text, QStringLiteral("Tick at least one grid cell to schedule an ad in a block."));
    QCOMPARE(message.buttons, QMessageBox::Ok);
    QVERIFY(m_scheduler->events().isEmpty());
}

// The list and the grid show a name's line breaks and tabs as blanks; the
// event keeps the file's path and is named by its name as it is.
void AdsSchedulerDialogTest::aFileNameOfManyLinesShowsOnOneLine()
{
    const QString path = m_folder + QStringLiteral("/Two\nlines\tad\r.mp3");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    AdsSchedulerDialog dialog(m_scheduler.get());
    addAds(dialog, {path, m_spring});
    QCOMPARE(listTexts(dialog.adsList()), QStringList({"Two lines ad .mp3", "Spring Sale.mp3"}));
    QCOMPARE(headerTexts(dialog.grid(), Qt::Vertical), listTexts(dialog.adsList()));
    QCOMPARE(dialog.adsList()->item(0)->data(Qt::UserRole).toString(), path);

    dialog.grid()->item(0, 1)->setCheckState(Qt::Checked);
    answerMessageBox(QMessageBox::Ok);
    click(&dialog, "Create Events \u2192 Scheduler");
    QCOMPARE(m_scheduler->events(), QList<ScheduledEvent>{adEvent(path, QTime(11, 20), {})});
    QCOMPARE(m_scheduler->events().first().name, QStringLiteral("Ad: Two\nlines\tad\r.mp3"));
}

OV_TEST_MAIN(AdsSchedulerDialogTest)
#include "tst_adsschedulerdialog.moc"
