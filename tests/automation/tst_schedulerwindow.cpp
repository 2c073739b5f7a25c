/*
 * Drives a SchedulerWindow through its list, buttons and check boxes and compares the outcome in
 * three places: the widgets, the EventScheduler behind them, and the event file that scheduler
 * writes. Qt Test calls init() before each test function and before each of its data rows, so
 * every case starts with the old store removed, a new scheduler and a fixed clock. The dialogs are
 * modal, so a test first registers its answer and only then clicks the button that opens one. The
 * click comes back when the dialog has closed, and the checks follow directly. Functions ending in
 * _data supply the rows that the test of the same name reads with QFETCH.
 */
#include "EventEditorDialog.h"
#include "EventFixtures.h"
#include "EventScheduler.h"
#include "SchedulerWindow.h"
#include "SchedulingWindowsTest.h"
#include "TestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace EventFixtures;
using namespace SchedulingWindowsTest;

namespace {

// Wednesday 12 June 2024, 10:00: the clock of every scheduler here.
const QDateTime wednesdayTen(QDate(2024, 6, 12), QTime(10, 0));

// Gives the texts of one top-level row, column by column. A row that does not exist gives an empty
// list, because the null item ends the loop before its first step, so a comparison fails instead
// of crashing.
QStringList rowTexts(const QTreeWidget* tree, int row)
{
    QStringList texts;
    const QTreeWidgetItem* item = tree->topLevelItem(row);
    for (int column = 0; item && column < tree->columnCount(); ++column)
        texts << item->text(column);
    return texts;
}

// Reduces events to their names in list order, so a test can compare which events are left and in
// what order with one QCOMPARE.
QStringList namesOf(const QList<ScheduledEvent>& events)
{
    QStringList names;
    for (const ScheduledEvent& event : events)
        names << event.name;
    return names;
}

// Makes `row` the tree's current row, as a click on it would.
void selectRow(SchedulerWindow& window, int row)
{
    window.eventTree()->setCurrentItem(window.eventTree()->topLevelItem(row));
}

// Fills the editor the next time it shows, then presses OK or Cancel.
void editWhenShown(std::function<void(EventEditorDialog*)> fill, bool accept = true,
                   ScheduledEvent* opened = nullptr)
{
    // The handler runs after this function has returned, so it holds its own copies of the
    // arguments. `opened` is copied as a pointer only: the event it points to must still exist
    // when the editor shows.
    ModalDriver::whenShown<EventEditorDialog>([fill, accept, opened](EventEditorDialog* editor) {
        // Taken before `fill` runs, so the caller gets the event the editor was opened with, not
        // the one typed into it.
        if (opened)
            *opened = editor->scheduledEvent();
        // `fill` may be empty, and calling an empty std::function throws std::bad_function_call.
        if (fill)
            fill(editor);
        click(editor, accept ? "OK" : "Cancel");
    });
}

}  // namespace

// The scheduler window over a real scheduler and its store: what the list
// and the summary say, what the buttons do to the events, the event-list
// files, and the two switches.
class SchedulerWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void windowLayout();
    void rows_data();
    void rows();
    void summary_data();
    void summary();
    void addEvent();
    void editEvent();
    void deleteAndRunNow();
    void nothingCurrentDoesNothing();
    void saveList_data();
    void saveList();
    void failedSaveIsShown();
    void loadReplacesEveryEvent();
    void failedLoadChangesNothing_data();
    void failedLoadChangesNothing();
    void systemCommandsAskFirst_data();
    void systemCommandsAskFirst();
    void switchesFollowTheScheduler();
    void closeOnlyHides();
    void enterOnAnEventPressesNoButton();

private:
    // Replaced in init(). The windows under test are given the raw pointer, so each window has to
    // be gone before the next case starts; they are locals, or deleted at the end of their test.
    std::unique_ptr<EventScheduler> m_scheduler;
    // Where the current case keeps the list files it saves or loads, apart from the scheduler's
    // own store.
    QString m_folder;
};

void SchedulerWindowTest::init()
{
    // The store file goes before the new scheduler is built, so events stored by an earlier case
    // cannot turn up in this one. windowLayout(), for one, counts on a scheduler with no events.
    QFile::remove(EventScheduler::eventsFilePath());
    m_scheduler = std::make_unique<EventScheduler>();
    // The clock returns a constant, so texts that depend on the present, such as "today" or "Thu"
    // in the summary, are the same on whatever day the tests run.
    m_scheduler->setClock([] { return wednesdayTen; });
    m_folder = TestEnvironment::makeFolder(QStringLiteral("lists"));
}

void SchedulerWindowTest::windowLayout()
{
    // Declared before the window so that it is destroyed after it. In the other order the parent
    // would delete a child that lives on the stack.
    QWidget parent;
    SchedulerWindow window(m_scheduler.get(), &parent);
    QCOMPARE(window.parentWidget(), &parent);
    QCOMPARE(window.windowTitle(), QStringLiteral("Event Scheduler"));
    QVERIFY(!window.isModal());
    QCOMPARE(window.minimumSize(), QSize(720, 460));

    auto* layout = qobject_cast<QVBoxLayout*>(window.layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 4);
    auto* switches = qobject_cast<QHBoxLayout*>(layout->itemAt(0)->layout());
    QVERIFY(switches);
    QCOMPARE(switches->itemAt(0)->widget(), window.schedulerOnBox());
    QCOMPARE(switches->itemAt(1)->widget(), window.holdBox());
    // spacerItem() is null for anything but a spacer, so this proves that a stretch separates the
    // two boxes from the two list buttons.
    QVERIFY(switches->itemAt(2)->spacerItem());
    QCOMPARE(qobject_cast<QPushButton*>(switches->itemAt(3)->widget())->text(), QStringLiteral("Save List..."));
    QCOMPARE(qobject_cast<QPushButton*>(switches->itemAt(4)->widget())->text(), QStringLiteral("Load List..."));
    QCOMPARE(window.schedulerOnBox()->text(), QStringLiteral("Scheduler On"));
    QCOMPARE(window.holdBox()->text(), QStringLiteral("Manual (hold events)"));
    QCOMPARE(layout->itemAt(1)->widget(), window.eventTree());
    // Index 1 is the event list: it has a stretch factor, so it takes up spare height when the
    // window grows.
    QCOMPARE(layout->stretch(1), 1);
    QCOMPARE(layout->itemAt(2)->widget(), window.summaryLabel());
    auto* buttons = qobject_cast<QHBoxLayout*>(layout->itemAt(3)->layout());
    QVERIFY(buttons);
    QStringList texts;
    for (int i = 0; i < buttons->count(); ++i) {
        auto* pushButton = qobject_cast<QPushButton*>(buttons->itemAt(i)->widget());
        // A stretch has no widget, and qobject_cast passes the null on. The placeholder keeps its
        // position in the list, so the comparison also proves that "Close" stands apart from the
        // other buttons.
        texts << (pushButton ? pushButton->text() : QStringLiteral("<stretch>"));
    }
    QCOMPARE(texts, QStringList({"Add...", "Edit...", "Delete", "Run Now", "<stretch>", "Close"}));

    const QTreeWidget* tree = window.eventTree();
    QCOMPARE(tree->columnCount(), 6);
    QStringList headers;
    for (int column = 0; column < tree->columnCount(); ++column)
        headers << tree->headerItem()->text(column);
    QCOMPARE(headers, QStringList({"Time", "Days", "Action", "Insert", "Name", "On"}));
    QVERIFY(!tree->rootIsDecorated());
    QCOMPARE(tree->selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(tree->alternatingRowColors());
    QVERIFY(!tree->header()->stretchLastSection());

    // An empty scheduler: no rows, the bare count.
    QCOMPARE(tree->topLevelItemCount(), 0);
    QCOMPARE(window.summaryLabel()->text(), QStringLiteral("0 events"));
}

// Each row pairs an event with the six cells expected for it, in the order Time, Days, Action,
// Insert, Name, On.
void SchedulerWindowTest::rows_data()
{
    QTest::addColumn<ScheduledEvent>("event");
    QTest::addColumn<QStringList>("cells");

    // The action is recognised despite its blanks and capitals and is shown as a fixed marker. The
    // time loses its seconds: 09:05:45 reads 09:05.
    QTest::newRow("stop in capitals with blanks")
        << makeEvent("Halt", "  STOP ", QTime(9, 5, 45)) << QStringList{"09:05", "Daily", ">> STOP <<", "Queue next",
                                                                         "Halt", "Yes"};
    // Days count from Monday as 1, so {1, 3, 5} reads Mon,Wed,Fri. Of a file's path only the part
    // after the last separator is shown.
    QTest::newRow("file path") << makeEvent("Jingle", "/music/ids/Station ID.mp3", QTime(7, 0), {1, 3, 5})
                               << QStringList{"07:00", "Mon,Wed,Fri", "Station ID.mp3", "Queue next", "Jingle", "Yes"};
    // An event with a date shows that date in the Days column. A backslash counts as a separator
    // too, and an empty name stays an empty cell.
    QTest::newRow("windows path") << makeEvent("", "C:\\Ads\\spring.wav", QTime(12, 30), {}, QDate(2024, 7, 1))
                                  << QStringList{"12:30", "1 Jul 2024", "spring.wav", "Queue next", "", "Yes"};
    QTest::newRow("stream address") << makeEvent("News", "http://news.example:8000/live/hourly", QTime(14, 0))
                                    << QStringList{"14:00", "Daily", "hourly", "Queue next", "News", "Yes"};
    // Nothing follows the last slash here, so cutting there would leave the cell blank; the whole
    // address is shown instead.
    QTest::newRow("ends in a separator") << makeEvent("Feed", "http://feed.example/", QTime(15, 0))
                                         << QStringList{"15:00", "Daily", "http://feed.example/", "Queue next",
                                                        "Feed", "Yes"};
    QTest::newRow("command without separator") << makeEvent("Mic", "mic on 5:00", QTime(16, 0))
                                               << QStringList{"16:00", "Daily", "mic on 5:00", "Queue next", "Mic",
                                                              "Yes"};
    // The action has a slash, but cutting after it would leave "am.m3u" and hide that this is a
    // load command.
    QTest::newRow("command with a path reads whole")
        << makeEvent("Morning", "load /shows/am.m3u", QTime(5, 0))
        << QStringList{"05:00", "Daily", "load /shows/am.m3u", "Queue next", "Morning", "Yes"};

    // A row is one line: line breaks and tabs of a file's name, and of an
    // event named after it, show as blanks.
    QTest::newRow("a file name of many lines")
        << makeEvent("Ad: Two\nlines\t.mp3", "/ads/Two\nlines\t.mp3", QTime(8, 0))
        << QStringList{"08:00", "Daily", "Two lines .mp3", "Queue next", "Ad: Two lines .mp3", "Yes"};
    // Each character is replaced by one blank: "\r\n" gives two, hence the double blank after
    // "Top", and the line separator U+2028 gives one.
    QTest::newRow("a name of many lines") << makeEvent("Top\r\nof the\u2028hour", "/ids/top.mp3", QTime(9, 0))
                                          << QStringList{"09:00", "Daily", "top.mp3", "Queue next",
                                                         "Top  of the hour", "Yes"};

    // The base for the rows below. Each is a copy of it with one field changed, so a wrong cell
    // points straight at that field.
    ScheduledEvent atEnd = makeEvent("End", "/a.mp3", QTime(1, 0));
    atEnd.insertMode = 1;
    QTest::newRow("insert at end") << atEnd << QStringList{"01:00", "Daily", "a.mp3", "Insert at end", "End", "Yes"};
    ScheduledEvent replace = atEnd;
    replace.insertMode = 2;
    QTest::newRow("replace") << replace << QStringList{"01:00", "Daily", "a.mp3", "Replace playlist", "End", "Yes"};
    // A mode without a label of its own, here 7, reads as "Queue next", the same as a new event's
    // mode.
    ScheduledEvent seven = atEnd;
    seven.insertMode = 7;
    QTest::newRow("mode 7") << seven << QStringList{"01:00", "Daily", "a.mp3", "Queue next", "End", "Yes"};
    // Being a copy of `atEnd`, it keeps "Insert at end": switching an event off changes the On
    // cell and the text colour, not the other cells.
    ScheduledEvent off = atEnd;
    off.enabled = false;
    QTest::newRow("disabled") << off << QStringList{"01:00", "Daily", "a.mp3", "Insert at end", "End", "No"};
}

void SchedulerWindowTest::rows()
{
    QFETCH(ScheduledEvent, event);
    QFETCH(QStringList, cells);
    // Stands first at 03:00 so that order can be told from time: the 01:00 events of rows_data()
    // would move above it if the list were sorted.
    const ScheduledEvent first = makeEvent("First", "/first.mp3", QTime(3, 0));
    m_scheduler->setEvents({first, event});
    SchedulerWindow window(m_scheduler.get());

    // Rows follow the list, unsorted.
    QCOMPARE(window.eventTree()->topLevelItemCount(), 2);
    QCOMPARE(rowTexts(window.eventTree(), 0).at(4), QStringLiteral("First"));
    QCOMPARE(rowTexts(window.eventTree(), 1), cells);
    // Showing the events must not alter them. The blanks that replace line breaks, for instance,
    // belong to the cells and not to the stored names.
    QCOMPARE(m_scheduler->events(), (QList<ScheduledEvent>{first, event}));
    const QTreeWidgetItem* item = window.eventTree()->topLevelItem(1);
    for (int column = 0; column < 6; ++column) {
        const QColor shown = item->foreground(column).color();
        // Checks both directions in every column: a disabled event is grey all along its row, and
        // an enabled one has that grey in no cell.
        QCOMPARE(shown == QColor(150, 150, 150), !event.enabled);
    }
}

void SchedulerWindowTest::summary_data()
{
    QTest::addColumn<QList<ScheduledEvent>>("events");
    QTest::addColumn<QString>("text");

    // Disabled, so it adds to the count but is never named as next, although its 11:00 is still
    // ahead of the clock's 10:00.
    ScheduledEvent off = makeEvent("Off", "/off.mp3", QTime(11, 0));
    off.enabled = false;
    QTest::newRow("no events") << QList<ScheduledEvent>{} << "0 events";
    QTest::newRow("one, none upcoming") << QList<ScheduledEvent>{off} << "1 event";
    QTest::newRow("named, today")
        << QList<ScheduledEvent>{makeEvent("News", "/news.mp3", QTime(14, 0)), off}
        << QString("2 events  \u2022  next: News today at 14:00");
    // The summary gives the action in full where the list would show only "jingle.mp3". The
    // seconds count when looking for the next event: 10:00:30 is still to come at 10:00:00, though
    // it reads 10:00.
    QTest::newRow("unnamed shows its action")
        << QList<ScheduledEvent>{makeEvent("", "/music/jingle.mp3", QTime(10, 0, 30))}
        << QString("1 event  \u2022  next: /music/jingle.mp3 today at 10:00");
    // 09:59 has passed at 10:00, so this daily event is next due on Thursday 13 June.
    QTest::newRow("earlier today is tomorrow")
        << QList<ScheduledEvent>{makeEvent("Early", "/early.mp3", QTime(9, 59))}
        << QString("1 event  \u2022  next: Early Thu at 09:59");
    // From Wednesday 12 June the three fall due on Monday 17 June at 06:00, Sunday 16 June at
    // 23:00 and Friday 21 June at 06:00. Sunday is nearest and wins, although it is second in the
    // list.
    QTest::newRow("weekly, next Monday")
        << QList<ScheduledEvent>{makeEvent("Monday", "stop", QTime(6, 0), {1}),
                                 makeEvent("Sunday", "stop", QTime(23, 0), {7}),
                                 makeEvent("Later", "stop", QTime(6, 0), {}, QDate(2024, 6, 21))}
        << QString("3 events  \u2022  next: Sunday Sun at 23:00");
}

void SchedulerWindowTest::summary()
{
    QFETCH(QList<ScheduledEvent>, events);
    QFETCH(QString, text);
    // Set before the window is built, so the text checked below comes from the window's first fill
    // and not from a change signal.
    m_scheduler->setEvents(events);
    SchedulerWindow window(m_scheduler.get());
    QCOMPARE(window.summaryLabel()->text(), text);
}

void SchedulerWindowTest::addEvent()
{
    SchedulerWindow window(m_scheduler.get());
    QSignalSpy changed(m_scheduler.get(), &EventScheduler::changed);

    // A new event opens with the defaults; the operator fills it in.
    ScheduledEvent opened;
    QWidget* editorParent = nullptr;
    // Registered before the click, because the click does not return until the editor has closed.
    // That also makes it sound to capture a local by reference: it outlives the dialog.
    editWhenShown(
        [&editorParent](EventEditorDialog* editor) {
            editorParent = editor->parentWidget();
            editor->nameField()->setText(QStringLiteral("Top of hour"));
            editor->commandField()->setText(QStringLiteral("/ids/top.mp3"));
            editor->timeField()->setTime(QTime(11, 0));
            // The first box is Monday, which the stored event holds as day 1.
            editor->dayBoxes().at(0)->click();
            editor->dtmfStartField()->setText(QStringLiteral("764C"));
        },
        true, &opened);
    click(&window, "Add...");
    QCOMPARE(editorParent, &window);
    QCOMPARE(opened, ScheduledEvent());
    ScheduledEvent expected = makeEvent("Top of hour", "/ids/top.mp3", QTime(11, 0), {1});
    expected.dtmfStart = QStringLiteral("764C");
    QCOMPARE(m_scheduler->events(), QList<ScheduledEvent>{expected});
    QCOMPARE(changed.size(), 1);
    // Stored at once, and shown through the scheduler's signal.
    QVERIFY(readFile(EventScheduler::eventsFilePath()).contains("Top of hour"));
    QCOMPARE(rowTexts(window.eventTree(), 0), QStringList({"11:00", "Mon", "top.mp3", "Queue next", "Top of hour",
                                                           "Yes"}));
    // 11:00 is still ahead today, but the event runs on Mondays only and the clock stands on a
    // Wednesday, so the next run is Monday's.
    QCOMPARE(window.summaryLabel()->text(), QStringLiteral("1 event  \u2022  next: Top of hour Mon at 11:00"));

    // An empty command adds nothing and says nothing; a cancel changes nothing.
    editWhenShown([](EventEditorDialog* editor) { editor->nameField()->setText(QStringLiteral("Nameless")); });
    click(&window, "Add...");
    editWhenShown([](EventEditorDialog* editor) { editor->commandField()->setText(QStringLiteral("stop")); },
                  false);
    click(&window, "Add...");
    QCOMPARE(m_scheduler->events().size(), 1);
    // Still the one signal from the first event: neither the empty command nor the cancel has
    // reported a change.
    QCOMPARE(changed.size(), 1);
    QVERIFY(!QApplication::activeModalWidget());
}

void SchedulerWindowTest::editEvent()
{
    const ScheduledEvent a = makeEvent("A", "/a.mp3", QTime(6, 0));
    // Carries values that the list does not show, such as the seconds and the DTMF fields, so that
    // an editor losing any of them on the way through would fail the comparison below.
    ScheduledEvent b = makeEvent("B", "http://b.example/live", QTime(7, 30, 15), {6, 7});
    b.dtmfStart = QStringLiteral("1D56");
    b.dtmfOnly = true;
    const ScheduledEvent c = makeEvent("C", "stop", QTime(8, 0));
    m_scheduler->setEvents({a, b, c});
    SchedulerWindow window(m_scheduler.get());

    // The editor opens on a copy of the current row's event.
    selectRow(window, 1);
    ScheduledEvent opened;
    editWhenShown([](EventEditorDialog* editor) { editor->insertModeChoice()->setCurrentIndex(1); }, true, &opened);
    click(&window, "Edit...");
    QCOMPARE(opened, b);
    ScheduledEvent edited = b;
    edited.insertMode = ScheduledEvent::AtEnd;
    // The edited event keeps its place between its neighbours; it is not removed and added again
    // at the end.
    QCOMPARE(m_scheduler->events(), QList<ScheduledEvent>({a, edited, c}));
    // The refresh dropped the current row.
    QVERIFY(!window.eventTree()->currentItem());

    // A double-click opens the clicked row; an emptied action is stored.
    QTreeWidgetItem* third = window.eventTree()->topLevelItem(2);
    const QRect rect = window.eventTree()->visualItemRect(third);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    editWhenShown([](EventEditorDialog* editor) { editor->commandField()->clear(); }, true, &opened);
    // visualItemRect() gives viewport coordinates, so the mouse events go to the viewport and not
    // to the tree itself. No row is current at this point, so the row to edit can only come from
    // the mouse.
    QTest::mouseClick(window.eventTree()->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(window.eventTree()->viewport(), Qt::LeftButton, {}, rect.center());
    // Keeps the event loop running until the edit has arrived, so the test does not depend on the
    // editor opening within the double-click call. `opened` may be read only after this.
    QTRY_COMPARE(m_scheduler->events().at(2).action, QString());
    QCOMPARE(opened, c);
    QCOMPARE(m_scheduler->events().at(2).name, QStringLiteral("C"));

    // A cancelled edit changes nothing.
    selectRow(window, 0);
    editWhenShown([](EventEditorDialog* editor) { editor->nameField()->setText(QStringLiteral("Z")); }, false);
    click(&window, "Edit...");
    QCOMPARE(m_scheduler->events().at(0), a);
}

void SchedulerWindowTest::deleteAndRunNow()
{
    ScheduledEvent off = makeEvent("Off", "/off.mp3", QTime(6, 0), {}, QDate(2020, 1, 1));
    off.enabled = false;
    off.dtmfStart = QStringLiteral("99");
    const ScheduledEvent keep = makeEvent("Keep", "/keep.mp3", QTime(7, 0));
    m_scheduler->setEvents({keep, off, makeEvent("Gone", "/gone.mp3", QTime(8, 0))});
    m_scheduler->setEnabled(false);
    m_scheduler->setHold(true);
    SchedulerWindow window(m_scheduler.get());
    QSignalSpy run(&window, &SchedulerWindow::runRequested);

    // "Run Now" hands over the event as it is: disabled, past its date,
    // DTMF-started, with the scheduler off and held.
    selectRow(window, 1);
    click(&window, "Run Now");
    QCOMPARE(run.size(), 1);
    QCOMPARE(run.at(0).at(0).value<ScheduledEvent>(), off);
    // Running an event by hand does not use it up, not even one with a date.
    QCOMPARE(m_scheduler->events().size(), 3);

    // "Delete" removes the current event at once, without asking.
    selectRow(window, 2);
    click(&window, "Delete");
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(namesOf(m_scheduler->events()), QStringList({"Keep", "Off"}));
    QCOMPARE(window.eventTree()->topLevelItemCount(), 2);
    QVERIFY(!readFile(EventScheduler::eventsFilePath()).contains("Gone"));
}

void SchedulerWindowTest::nothingCurrentDoesNothing()
{
    // There is one event the buttons could act on, so a window that fell back to the first row
    // when none is current would be caught.
    m_scheduler->setEvents({makeEvent("Only", "/only.mp3", QTime(6, 0))});
    SchedulerWindow window(m_scheduler.get());
    QSignalSpy run(&window, &SchedulerWindow::runRequested);
    QSignalSpy changed(m_scheduler.get(), &EventScheduler::changed);
    QVERIFY(!window.eventTree()->currentItem());
    for (const char* text : {"Edit...", "Delete", "Run Now"})
        click(&window, text);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(run.size(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(m_scheduler->events().size(), 1);
}

void SchedulerWindowTest::saveList_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");

    QTest::newRow("no full stop gets the suffix") << "week" << "week.ovevents";
    QTest::newRow("json kept") << "week.json" << "week.json";
    QTest::newRow("own suffix kept") << "week.ovevents" << "week.ovevents";
    // Only the file's own name is searched for a full stop. The one in "my.events" does not count,
    // so "list" still gets the suffix.
    QTest::newRow("full stop in a folder name") << "my.events/list" << "my.events/list.ovevents";
}

void SchedulerWindowTest::saveList()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);
    // The chooser does not create folders, and the last data row saves into this one; the other
    // rows leave it empty.
    QDir(m_folder).mkpath(QStringLiteral("my.events"));
    m_scheduler->setEvents({makeEvent("A", "/a.mp3", QTime(6, 0), {1, 2}), makeEvent("B", "stop", QTime(7, 0))});
    SchedulerWindow window(m_scheduler.get());

    ChooserSeen seen;
    answerFileChooser({m_folder + QLatin1Char('/') + typed}, &seen);
    click(&window, "Save List...");
    QCOMPARE(seen.caption, QStringLiteral("Save event list"));
    QCOMPARE(seen.mode, QFileDialog::AcceptSave);
    QCOMPARE(seen.filter, QStringLiteral("Ondiravox events (*.ovevents *.json);;All files (*)"));
    // The list file holds what the store holds.
    QCOMPARE(readFile(m_folder + QLatin1Char('/') + written), readFile(EventScheduler::eventsFilePath()));
    // Where a suffix was added, the list must exist under the full name only, with no second file
    // under the name as typed.
    if (written != typed)
        QVERIFY(!QFile::exists(m_folder + QLatin1Char('/') + typed));

    // A cancelled chooser writes nothing.
    QDir(m_folder).removeRecursively();
    QDir().mkpath(m_folder);
    answerFileChooser({});
    click(&window, "Save List...");
    QVERIFY(QDir(m_folder).isEmpty());
}

void SchedulerWindowTest::failedSaveIsShown()
{
    m_scheduler->setEvents({makeEvent("A", "/a.mp3", QTime(6, 0))});
    SchedulerWindow window(m_scheduler.get());
    // The folder chosen in the chooser is gone by the time the list is
    // written.
    const QString doomed = TestEnvironment::makeFolder(QStringLiteral("doomed"));
    const QString target = doomed + QStringLiteral("/week.ovevents");
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* dialog) {
        // The order matters: the file is picked while its folder still exists, then the folder
        // goes, then the dialog is accepted. accept() is protected in QFileDialog, so it is called
        // by name through the meta-object.
        dialog->selectFile(target);
        QVERIFY(QDir(doomed).removeRecursively());
        QMetaObject::invokeMethod(dialog, "accept");
    });
    MessageSeen message;
    answerMessageBox(QMessageBox::Ok, &message);
    // Does more than keep the log quiet: Qt Test fails a test in which an expected message never
    // comes, so the warning itself is checked too.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not export the scheduled events to .*week\\.ovevents"));
    click(&window, "Save List...");
    QVERIFY(message.shown);
    QCOMPARE(message.title, QStringLiteral("Save event list"));
    QCOMPARE(message.icon, QMessageBox::Warning);
    QCOMPARE(message.text, QStringLiteral("Could not write the event list to %1.").arg(target));
    QCOMPARE(m_scheduler->events().size(), 1);
}

void SchedulerWindowTest::loadReplacesEveryEvent()
{
    const QString path = m_folder + QStringLiteral("/evening.ovevents");
    // A second scheduler that only produces the list file. eventsFilePath() is static, so both
    // write to the same store; `m_scheduler` sets "Old" afterwards, and without that the store
    // would match the list even if loading stored nothing.
    EventScheduler source;
    ScheduledEvent news = makeEvent("News", "http://news.example/live", QTime(18, 0), {1, 2, 3, 4, 5});
    news.dtmfEnd = QStringLiteral("#");
    source.setEvents({news, makeEvent("Close", "stop", QTime(23, 59))});
    QVERIFY(source.exportToFile(path));

    m_scheduler->setEvents({makeEvent("Old", "/old.mp3", QTime(6, 0))});
    SchedulerWindow window(m_scheduler.get());
    ChooserSeen seen;
    answerFileChooser({path}, &seen);
    click(&window, "Load List...");
    QCOMPARE(seen.caption, QStringLiteral("Load event list"));
    QCOMPARE(seen.mode, QFileDialog::AcceptOpen);
    QCOMPARE(seen.filter, QStringLiteral("Ondiravox events (*.ovevents *.json);;All files (*)"));
    // Replaced without a question, stored, and shown.
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(m_scheduler->events(), source.events());
    QCOMPARE(readFile(EventScheduler::eventsFilePath()), readFile(path));
    QCOMPARE(window.eventTree()->topLevelItemCount(), 2);
    QCOMPARE(rowTexts(window.eventTree(), 1).at(2), QStringLiteral(">> STOP <<"));

    // A cancelled chooser loads nothing.
    m_scheduler->setEvents({});
    answerFileChooser({});
    click(&window, "Load List...");
    QVERIFY(m_scheduler->events().isEmpty());
}

void SchedulerWindowTest::failedLoadChangesNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not JSON") << QByteArray("time=08:00 action=stop");
    // Valid JSON with the fields of an event, but a list has to be an array at its top level, so a
    // lone event is refused.
    QTest::newRow("an object") << QByteArray(R"({"name":"P","action":"stop","time":"07:00:00"})");
    // An array is not enough either: one whose entries are all texts holds no event and is
    // refused.
    QTest::newRow("an array of texts") << QByteArray(R"(["stop", "next"])");
    // An empty file counts as unreadable and not as a list of no events, which would wipe the
    // schedule.
    QTest::newRow("empty file") << QByteArray();
}

void SchedulerWindowTest::failedLoadChangesNothing()
{
    QFETCH(QByteArray, content);
    const QString path = m_folder + QStringLiteral("/broken.ovevents");
    writeFile(path, content);
    const QList<ScheduledEvent> before{makeEvent("Keep", "/keep.mp3", QTime(6, 0))};
    m_scheduler->setEvents(before);
    // Read after setEvents() has written the store and before the load is tried, so the comparison
    // at the end shows any rewrite by the failed load.
    const QByteArray storeBefore = readFile(EventScheduler::eventsFilePath());
    SchedulerWindow window(m_scheduler.get());
    QSignalSpy changed(m_scheduler.get(), &EventScheduler::changed);

    MessageSeen message;
    // Two dialogs follow from one click: the chooser, then the warning. Both answers have to be
    // waiting before it.
    answerFileChooser({path});
    answerMessageBox(QMessageBox::Ok, &message);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("broken\\.ovevents"));
    click(&window, "Load List...");
    QVERIFY(message.shown);
    QCOMPARE(message.title, QStringLiteral("Load event list"));
    QCOMPARE(message.icon, QMessageBox::Warning);
    QCOMPARE(message.text,
             QStringLiteral("%1 could not be read as an event list. The scheduled events are unchanged.").arg(path));
    QCOMPARE(m_scheduler->events(), before);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(readFile(EventScheduler::eventsFilePath()), storeBefore);
    QCOMPARE(window.eventTree()->topLevelItemCount(), 1);
}

void SchedulerWindowTest::systemCommandsAskFirst_data()
{
    QTest::addColumn<bool>("agree");
    QTest::newRow("declined") << false;
    QTest::newRow("agreed") << true;
}

void SchedulerWindowTest::systemCommandsAskFirst()
{
    QFETCH(bool, agree);
    const QString path = m_folder + QStringLiteral("/night.ovevents");
    EventScheduler source;
    // Three of the six need a question: "run ...", "REBOOT" despite its blanks and capitals, and
    // "poweroff". The other three must not be listed, least of all "/music/run.mp3", which has
    // "run" in a file name and not as its command.
    source.setEvents({makeEvent("Backup", "run /usr/local/bin/backup --full", QTime(2, 0)),
                      makeEvent("Music", "/music/night.mp3", QTime(2, 30)),
                      makeEvent("", "  REBOOT", QTime(3, 0)),
                      makeEvent("Off", "poweroff", QTime(4, 15)),
                      makeEvent("Runner", "/music/run.mp3", QTime(5, 0)),
                      makeEvent("Mic", "mic on 30", QTime(6, 0))});
    QVERIFY(source.exportToFile(path));
    const QList<ScheduledEvent> before{makeEvent("Keep", "/keep.mp3", QTime(6, 0))};
    m_scheduler->setEvents(before);
    SchedulerWindow window(m_scheduler.get());

    MessageSeen question;
    answerFileChooser({path});
    answerMessageBox(agree ? QMessageBox::Yes : QMessageBox::No, &question);
    click(&window, "Load List...");
    QVERIFY(question.shown);
    QCOMPARE(question.title, QStringLiteral("Load event list"));
    QCOMPARE(question.buttons, QMessageBox::Yes | QMessageBox::No);
    // Each line gives the time, the action and the name in brackets. The unnamed event gets no
    // brackets, and its action loses the leading blanks but keeps its capitals.
    QCOMPARE(question.text, QStringLiteral("This event list starts programs or shuts down or restarts the computer:\n\n"
                                           "02:00  run /usr/local/bin/backup --full (Backup)\n"
                                           "03:00  REBOOT\n"
                                           "04:15  poweroff (Off)\n\n"
                                           "Replace the scheduled events with this list?"));
    // The answer covers the list as a whole: Yes brings in all six events, No keeps the old one,
    // and the harmless events are not loaded on their own.
    QCOMPARE(m_scheduler->events(), agree ? source.events() : before);
}

void SchedulerWindowTest::switchesFollowTheScheduler()
{
    // The boxes open on the scheduler's state, and building the window
    // switches nothing.
    m_scheduler->setEnabled(false);
    m_scheduler->setHold(true);
    // Watches from before the window exists, so a switch made while the boxes take on their first
    // state would be counted.
    QSignalSpy switched(m_scheduler.get(), &EventScheduler::switchesChanged);
    SchedulerWindow window(m_scheduler.get());
    QVERIFY(!window.schedulerOnBox()->isChecked());
    QVERIFY(window.holdBox()->isChecked());
    QCOMPARE(switched.size(), 0);

    // The operator's clicks switch the scheduler.
    window.schedulerOnBox()->click();
    QVERIFY(m_scheduler->enabled());
    window.holdBox()->click();
    QVERIFY(!m_scheduler->hold());
    QCOMPARE(switched.size(), 2);

    // A switch made elsewhere (a remote 'scheduler off', the main window's
    // own boxes) shows at once, whether the window is open or not, and is
    // not switched back.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    m_scheduler->setEnabled(false);
    QVERIFY(!window.schedulerOnBox()->isChecked());
    window.hide();
    m_scheduler->setHold(true);
    m_scheduler->setEnabled(true);
    window.show();
    QVERIFY(window.schedulerOnBox()->isChecked());
    QVERIFY(window.holdBox()->isChecked());
    QVERIFY(m_scheduler->enabled());
    QVERIFY(m_scheduler->hold());
    // The two clicks plus the three calls made on the scheduler directly. A box that passed such a
    // change back as a switch of its own could raise the count.
    QCOMPARE(switched.size(), 5);
}

void SchedulerWindowTest::closeOnlyHides()
{
    m_scheduler->setEvents({makeEvent("A", "/a.mp3", QTime(6, 0))});
    // On the heap and behind a QPointer, which turns null when its object is deleted. That is how
    // the check after "Close" tells a hidden window from a destroyed one.
    QPointer<SchedulerWindow> window = new SchedulerWindow(m_scheduler.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    click(window, "Close");
    QVERIFY(window);
    QVERIFY(!window->isVisible());
    // Changes made while hidden are there when it shows again.
    m_scheduler->addEvent(makeEvent("B", "/b.mp3", QTime(7, 0)));
    window->show();
    QCOMPARE(window->eventTree()->topLevelItemCount(), 2);
    // The window has no parent to delete it, and closing has just been shown not to.
    delete window;
}

// With a default button, Enter in the list would press "Save List..." (or
// whichever button took focus last).
void SchedulerWindowTest::enterOnAnEventPressesNoButton()
{
    m_scheduler->setEvents({makeEvent("A", "/a.mp3", QTime(6, 0)), makeEvent("B", "/b.mp3", QTime(7, 0))});
    SchedulerWindow window(m_scheduler.get());
    QSignalSpy run(&window, &SchedulerWindow::runRequested);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Qt makes push buttons in a QDialog auto-default unless told otherwise, so a button added
    // later without switching that off is caught here and named in the failure.
    for (QPushButton* pushButton : window.findChildren<QPushButton*>())
        QVERIFY2(!pushButton->autoDefault() && !pushButton->isDefault(), qPrintable(pushButton->text()));

    // Whatever opens is recorded and closed, so a fault fails here instead
    // of hanging in the box's own loop.
    QStringList opened;
    QTimer watch;
    // With an interval of 0 the timer fires whenever the event loop has nothing else to do,
    // including the nested loop of a modal box. It can therefore close a box that is holding up
    // the key press below.
    watch.setInterval(0);
    connect(&watch, &QTimer::timeout, this, [&opened] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            opened << box->windowTitle();
            box->reject();
        }
    });
    watch.start();
    selectRow(window, 1);
    window.eventTree()->setFocus();
    // Return is the key of the main block and Enter that of the number pad. Qt reports them as
    // different keys, so both are tried.
    QTest::keyClick(window.eventTree(), Qt::Key_Return);
    QTest::keyClick(window.eventTree(), Qt::Key_Enter);
    watch.stop();

    QCOMPARE(opened, QStringList());
    QCOMPARE(run.size(), 0);
    QCOMPARE(m_scheduler->events().size(), 2);
    QVERIFY(window.isVisible());
}

OV_TEST_MAIN(SchedulerWindowTest)
#include "tst_schedulerwindow.moc"
