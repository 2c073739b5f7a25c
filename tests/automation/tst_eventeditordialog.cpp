/*
 * Opens EventEditorDialog on various ScheduledEvents, works its widgets as an operator would, and
 * compares the event it gives back through scheduledEvent(). The widgets are reached through the
 * dialog's accessors where the test needs their values, and by group title and grid cell where it
 * checks labels and layout. Most tests never show the dialog: they set fields directly and read
 * the result. Only the OK and Cancel test runs it modally, which needs the closing action queued
 * before exec(). The data-driven tests pair an event with the form's opening values or with the
 * event expected back.
 */
#include "EventEditorDialog.h"
#include "EventFixtures.h"
#include "SchedulingWindowsTest.h"
#include "TestMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QTimeEdit>

using namespace EventFixtures;
using namespace SchedulingWindowsTest;

namespace {

// The order follows the object tree as findChildren walks it, not the position on screen, so
// formLayout() depends on the order of the group boxes among the dialog's children.
QStringList groupTitles(const QDialog& dialog)
{
    QStringList titles;
    for (const QGroupBox* group : dialog.findChildren<QGroupBox*>())
        titles << group->title();
    return titles;
}

// The text of the widget in a cell of a group's grid.
QString cellText(const QDialog& dialog, const QString& group, int row, int column)
{
    for (const QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
        if (box->title() != group)
            continue;
        // A box without a grid layout, an empty cell and a cell holding no widget all come out as
        // an empty string rather than a crash, because each step passes a null pointer on.
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        QLayoutItem* item = grid ? grid->itemAtPosition(row, column) : nullptr;
        QWidget* widget = item ? item->widget() : nullptr;
        // Labels and buttons, check boxes included, give their text. Another widget gives its
        // class name, so a failed comparison shows what stands in the cell instead.
        if (auto* label = qobject_cast<QLabel*>(widget))
            return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            return button->text();
        return widget ? QString::fromLatin1(widget->metaObject()->className()) : QString();
    }
    // Differs from the empty string of an empty cell, so a renamed or missing group can be told
    // from a missing label.
    return QStringLiteral("<no group>");
}

}  // namespace

// The event editor: what the form shows for an event, and the event it gives
// back after the operator's edits.
class EventEditorDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void newEventForm();
    void formLayout();
    void roundTrip_data();
    void roundTrip();
    void openingValues_data();
    void openingValues();
    void dateBoxFollowsItsTick();
    void operatorEditsAreTrimmed();
    void browseReplacesTheCommand();
    void okAndCancel();
};

void EventEditorDialogTest::newEventForm()
{
    // Declared before the dialog so that it is destroyed after it. In the reverse order the parent
    // would try to delete a child that lives on the stack.
    QWidget parent;
    EventEditorDialog dialog(ScheduledEvent(), &parent);
    QCOMPARE(dialog.parentWidget(), &parent);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Scheduled Event"));
    QCOMPARE(dialog.minimumWidth(), 460);

    QCOMPARE(dialog.timeField()->time(), QTime(0, 0));
    QCOMPARE(dialog.timeField()->displayFormat(), QStringLiteral("HH:mm:ss"));
    QCOMPARE(dialog.dayBoxes().size(), 7);
    for (const QCheckBox* box : dialog.dayBoxes())
        QVERIFY(!box->isChecked());
    QVERIFY(!dialog.onceOnDateBox()->isChecked());
    // The date field shows today but is disabled while the box is unticked, and the date must not
    // reach the result: the comparison with a default event below would fail if it did.
    QVERIFY(!dialog.dateField()->isEnabled());
    QCOMPARE(dialog.dateField()->date(), QDate::currentDate());
    QCOMPARE(dialog.dateField()->displayFormat(), QStringLiteral("d MMM yyyy"));
    QVERIFY(dialog.dateField()->calendarPopup());
    QCOMPARE(dialog.insertModeChoice()->currentText(), QStringLiteral("Queue after current track"));
    QVERIFY(!dialog.startPlayingBox()->isChecked());
    QVERIFY(dialog.enabledBox()->isChecked());
    QVERIFY(dialog.dtmfStartField()->text().isEmpty());
    QVERIFY(dialog.dtmfEndField()->text().isEmpty());
    QVERIFY(!dialog.dtmfOnlyBox()->isChecked());
    // Accepted untouched, the form gives the default event at midnight.
    QCOMPARE(dialog.scheduledEvent(), ScheduledEvent());

    // Without arguments: the same form, no parent.
    EventEditorDialog bare;
    QVERIFY(!bare.parentWidget());
    QCOMPARE(bare.scheduledEvent(), ScheduledEvent());
}

void EventEditorDialogTest::formLayout()
{
    EventEditorDialog dialog;
    // Compares the whole list, so an added, removed or reordered group fails here before the cell
    // checks start.
    QCOMPARE(groupTitles(dialog), QStringList({"Action", "Time and days", "When it fires", "Start by DTMF signal"}));

    QCOMPARE(cellText(dialog, "Action", 0, 0), QStringLiteral("Task name:"));
    QCOMPARE(cellText(dialog, "Action", 1, 0), QStringLiteral("Play / command:"));
    QCOMPARE(cellText(dialog, "Action", 1, 2), QStringLiteral("Browse..."));
    QCOMPARE(dialog.nameField()->placeholderText(), QStringLiteral("optional label"));
    QCOMPARE(dialog.commandField()->placeholderText(), QStringLiteral("file, stream URL, or the command  stop"));

    QCOMPARE(cellText(dialog, "Time and days", 0, 0), QStringLiteral("Time:"));
    QCOMPARE(cellText(dialog, "Time and days", 1, 0), QStringLiteral("Days:"));
    QCOMPARE(cellText(dialog, "Time and days", 2, 0), QStringLiteral("Run once on date:"));
    QCOMPARE(cellText(dialog, "Time and days", 3, 0),
             QStringLiteral("(leave days empty for a one-off; empty days + no date = daily)"));
    QStringList days;
    for (const QCheckBox* box : dialog.dayBoxes())
        days << box->text();
    // The order matters beyond the labels: box 0 is Monday, so box i stands for weekday i + 1,
    // which the edits in operatorEditsAreTrimmed() rely on.
    QCOMPARE(days, QStringList({"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));

    QCOMPARE(cellText(dialog, "When it fires", 0, 0), QStringLiteral("Insert:"));
    QStringList modes;
    for (int i = 0; i < dialog.insertModeChoice()->count(); ++i)
        modes << dialog.insertModeChoice()->itemText(i);
    // The position in this list is what the other tests select and compare: index 0 goes with
    // AfterCurrent and index 2 with ReplaceAndPlay.
    QCOMPARE(modes, QStringList({"Queue after current track", "Insert at end of playlist", "Replace playlist"}));
    QCOMPARE(cellText(dialog, "When it fires", 1, 0), QStringLiteral("Start playing immediately"));
    QCOMPARE(cellText(dialog, "When it fires", 2, 0), QStringLiteral("Event enabled"));

    QCOMPARE(cellText(dialog, "Start by DTMF signal", 0, 0), QStringLiteral("Start DTMF:"));
    QCOMPARE(cellText(dialog, "Start by DTMF signal", 1, 0), QStringLiteral("End DTMF:"));
    QCOMPARE(cellText(dialog, "Start by DTMF signal", 2, 0),
             QStringLiteral("DTMF Only - do not start if no tone is heard"));
    QCOMPARE(dialog.dtmfStartField()->placeholderText(), QStringLiteral("e.g. 764C, 1D56  (blank = no DTMF)"));
    QCOMPARE(dialog.dtmfStartField()->toolTip(),
             QStringLiteral("The event starts when any of these sequences is heard. Set the source in Settings > "
                            "DTMF."));
    QCOMPARE(dialog.dtmfEndField()->placeholderText(), QStringLiteral("optional"));

    QPushButton* ok = button(&dialog, "OK");
    // Stops the test when the button is not found, before the next line dereferences the pointer.
    QVERIFY(ok);
    // The default button is what makes Return in a text field accept the dialog, as okAndCancel()
    // tries out.
    QVERIFY(ok->isDefault());
    QVERIFY(button(&dialog, "Cancel"));
}

void EventEditorDialogTest::roundTrip_data()
{
    QTest::addColumn<ScheduledEvent>("event");

    // Sets the fields to values unlike those of a new event, so one that the form failed to load
    // or to read back would show as a difference.
    ScheduledEvent full = makeEvent("Morning news", "http://news.example:8000/live", QTime(6, 59, 30), {1, 3, 5});
    full.insertMode = ScheduledEvent::AtEnd;
    full.startPlayback = true;
    full.enabled = false;
    full.dtmfStart = QStringLiteral("764C, 1D56");
    full.dtmfEnd = QStringLiteral("#9");
    full.dtmfOnly = true;
    QTest::newRow("every field, weekly with DTMF") << full;

    QTest::newRow("one-off date") << makeEvent("Gala", "/shows/gala.mp3", QTime(20, 0), {}, QDate(2031, 2, 3));
    // Weekdays and a date together: the form has to keep both. 31 December 2030 is a Tuesday, so
    // the date need not be one of the chosen days, Saturday and Sunday.
    ScheduledEvent weekend = makeEvent("", "stop", QTime(23, 59, 59), {6, 7}, QDate(2030, 12, 31));
    weekend.insertMode = ScheduledEvent::ReplaceAndPlay;
    QTest::newRow("days from a first date, replace") << weekend;
    QTest::newRow("daily at midnight, a command") << makeEvent("Reset", "resetplayedstate", QTime(0, 0));
    // Only the end code is set here; the start code and dtmfOnly keep what makeEvent gave them.
    // The seven ticked days must also come back as seven days and not as the empty set that means
    // daily.
    ScheduledEvent dtmfOnlyEnd = makeEvent("Network", "linein:3600", QTime(12, 0), {1, 2, 3, 4, 5, 6, 7});
    dtmfOnlyEnd.dtmfEnd = QStringLiteral("*0, 4A");
    QTest::newRow("all days, end code only") << dtmfOnlyEnd;
}

void EventEditorDialogTest::roundTrip()
{
    QFETCH(ScheduledEvent, event);
    EventEditorDialog dialog(event);
    // Read without touching a widget, so a difference comes from loading the form or from reading
    // it back.
    const ScheduledEvent back = dialog.scheduledEvent();
    QCOMPARE(back, event);

    // The edited event opens and closes its DTMF window exactly as the
    // original does.
    const DtmfWindow window{3, 2};
    // The date is fixed and serves only as a reference for the offsets; it is not taken from the
    // event's own date or days.
    const QDateTime scheduled(QDate(2031, 2, 3), event.time);
    for (int seconds : {-181, -180, 0, 119, 120, 121, 123}) {
        const QDateTime now = scheduled.addSecs(seconds);
        // No tone, a longer sequence ending in the start code 1D56, and the end code of the first
        // row. The comparison asks only that both events answer alike, not what the answer is.
        for (const QString& heard : {QString(), QStringLiteral("11D56"), QStringLiteral("#9")}) {
            QCOMPARE(back.dtmfStartState(scheduled, now, heard, window),
                     event.dtmfStartState(scheduled, now, heard, window));
        }
    }
}

void EventEditorDialogTest::openingValues_data()
{
    QTest::addColumn<ScheduledEvent>("event");
    QTest::addColumn<QTime>("shownTime");
    QTest::addColumn<int>("shownMode");
    QTest::addColumn<ScheduledEvent>("result");

    // A null QTime can't be shown in a time field, so the form opens at 08:00 and also gives that
    // time back, even when nobody edits it.
    ScheduledEvent invalidTime = makeEvent("Broken", "/a.mp3", QTime());
    ScheduledEvent atEight = invalidTime;
    atEight.time = QTime(8, 0);
    QTest::newRow("invalid time opens at 08:00:00") << invalidTime << QTime(8, 0) << 0 << atEight;

    // Midnight is a valid time and must not be mistaken for a missing one, which would move the
    // event to 08:00.
    const ScheduledEvent midnight = makeEvent("Midnight", "/a.mp3", QTime(0, 0));
    QTest::newRow("midnight stays midnight") << midnight << QTime(0, 0) << 0 << midnight;

    ScheduledEvent modeSeven = makeEvent("Seven", "/a.mp3", QTime(9, 0));
    // No entry of the choice stands for 7, so the form falls back to index 0. Accepting it
    // untouched therefore changes the stored mode to AfterCurrent.
    modeSeven.insertMode = 7;
    ScheduledEvent queued = modeSeven;
    queued.insertMode = ScheduledEvent::AfterCurrent;
    QTest::newRow("unknown insert mode shows as queueing") << modeSeven << QTime(9, 0) << 0 << queued;

    // The field itself keeps the 750 ms, which its format does not display; they are cut off only
    // when the event is read back. Hence the shown time and the result differ in this row.
    ScheduledEvent withMillis = makeEvent("Millis", "/a.mp3", QTime(9, 15, 30, 750));
    ScheduledEvent toTheSecond = withMillis;
    toTheSecond.time = QTime(9, 15, 30);
    QTest::newRow("milliseconds are dropped") << withMillis << QTime(9, 15, 30, 750) << 0 << toTheSecond;
}

void EventEditorDialogTest::openingValues()
{
    QFETCH(ScheduledEvent, event);
    QFETCH(QTime, shownTime);
    QFETCH(int, shownMode);
    QFETCH(ScheduledEvent, result);
    EventEditorDialog dialog(event);
    QCOMPARE(dialog.timeField()->time(), shownTime);
    QCOMPARE(dialog.insertModeChoice()->currentIndex(), shownMode);
    // Unlike in roundTrip(), the result may differ from the event put in, so the row carries the
    // expected event separately.
    QCOMPARE(dialog.scheduledEvent(), result);
}

void EventEditorDialogTest::dateBoxFollowsItsTick()
{
    const QDate gala(2031, 2, 3);
    EventEditorDialog dialog(makeEvent("Gala", "/gala.mp3", QTime(20, 0), {}, gala));
    QVERIFY(dialog.onceOnDateBox()->isChecked());
    QVERIFY(dialog.dateField()->isEnabled());
    QCOMPARE(dialog.dateField()->date(), gala);
    // The format "d MMM yyyy" gives the day without a leading zero. The month name comes from the
    // field's locale, so this comparison needs an English one.
    QCOMPARE(dialog.dateField()->text(), QStringLiteral("3 Feb 2031"));

    // Unticked, the date leaves the result though the field still shows it.
    dialog.onceOnDateBox()->click();
    QVERIFY(!dialog.dateField()->isEnabled());
    QCOMPARE(dialog.dateField()->date(), gala);
    QVERIFY(dialog.scheduledEvent().date.isNull());

    // Ticking again must enable the field before a new date counts; the result then follows the
    // field, not the date the event came with.
    dialog.onceOnDateBox()->click();
    QVERIFY(dialog.dateField()->isEnabled());
    dialog.dateField()->setDate(QDate(2031, 3, 1));
    QCOMPARE(dialog.scheduledEvent().date, QDate(2031, 3, 1));
}

void EventEditorDialogTest::operatorEditsAreTrimmed()
{
    EventEditorDialog dialog(makeEvent("Old", "/old.mp3", QTime(7, 0), {2}));
    // Only the ends are trimmed: the double space inside the name has to survive, as the expected
    // event shows.
    dialog.nameField()->setText(QStringLiteral("  Top of  the hour  "));
    dialog.commandField()->setText(QStringLiteral("\t/music/My Jingle.mp3 "));
    // The list is kept as typed apart from its ends. Neither the inner spaces nor the lower-case
    // "a" are normalised, so the expected code is "123a , 9".
    dialog.dtmfStartField()->setText(QStringLiteral(" 123a , 9 "));
    dialog.dtmfEndField()->setText(QStringLiteral("  "));
    dialog.timeField()->setTime(QTime(18, 45, 5));
    // The event came with day 2 only. Clicking box 1 removes it and box 6 adds day 7, leaving {7}.
    dialog.dayBoxes().at(1)->click();  // Tuesday off
    dialog.dayBoxes().at(6)->click();  // Sunday on
    dialog.insertModeChoice()->setCurrentIndex(2);
    dialog.startPlayingBox()->click();
    dialog.enabledBox()->click();
    dialog.dtmfOnlyBox()->click();

    // The end code is not set here: the two spaces typed into that field must come back as no
    // code.
    ScheduledEvent expected = makeEvent("Top of  the hour", "/music/My Jingle.mp3", QTime(18, 45, 5), {7});
    expected.insertMode = ScheduledEvent::ReplaceAndPlay;
    expected.startPlayback = true;
    expected.enabled = false;
    expected.dtmfStart = QStringLiteral("123a , 9");
    expected.dtmfOnly = true;
    QCOMPARE(dialog.scheduledEvent(), expected);

    // Everything emptied: an event without name or action, as typed.
    dialog.nameField()->clear();
    dialog.commandField()->setText(QStringLiteral("   "));
    // Comparing with QString() accepts an empty string as well as a null one, since Qt treats the
    // two as equal.
    QCOMPARE(dialog.scheduledEvent().name, QString());
    QCOMPARE(dialog.scheduledEvent().action, QString());
}

void EventEditorDialogTest::browseReplacesTheCommand()
{
    // The file gets a real path with a space in its name, to check that the path arrives in the
    // command field unchanged.
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("browse"));
    const QString chosen = folder + QStringLiteral("/Top of hour.m3u");
    QFile file(chosen);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    EventEditorDialog dialog;
    dialog.commandField()->setText(QStringLiteral("next"));

    ChooserSeen seen;
    // The answer has to be prepared before the click that opens the chooser. An empty list stands
    // for choosing nothing, and the command "next" must then stay as it was.
    answerFileChooser({}, &seen);
    click(&dialog, "Browse...");
    QVERIFY(seen.shown);
    QCOMPARE(seen.caption, QStringLiteral("Choose file or playlist"));
    QCOMPARE(seen.filter, QStringLiteral("Audio/playlists (*.mp3 *.wav *.ogg *.flac *.m4a *.aac *.m3u *.m3u8);;"
                                         "All files (*)"));
    QCOMPARE(dialog.commandField()->text(), QStringLiteral("next"));

    answerFileChooser({chosen});
    click(&dialog, "Browse...");
    // The chosen path replaces the old command entirely; it is not appended to "next".
    QCOMPARE(dialog.commandField()->text(), chosen);
}

void EventEditorDialogTest::okAndCancel()
{
    EventEditorDialog accepted;
    // exec() blocks until the dialog closes, so the click is queued first and runs once exec() has
    // started its event loop. With the dialog as context object, the call is dropped if the dialog
    // is destroyed earlier.
    QTimer::singleShot(0, &accepted, [&accepted] { click(&accepted, "OK"); });
    QCOMPARE(accepted.exec(), int(QDialog::Accepted));

    EventEditorDialog entered;
    // Return in the name field is not handled as a click on any button by the test; QDialog passes
    // it to the default button, OK.
    QTimer::singleShot(0, &entered, [&entered] { QTest::keyClick(entered.nameField(), Qt::Key_Return); });
    QCOMPARE(entered.exec(), int(QDialog::Accepted));

    EventEditorDialog cancelled;
    QTimer::singleShot(0, &cancelled, [&cancelled] { click(&cancelled, "Cancel"); });
    // Checks the return code only; a caller has to look at it, because scheduledEvent() can be
    // read after either outcome.
    QCOMPARE(cancelled.exec(), int(QDialog::Rejected));
}

OV_TEST_MAIN(EventEditorDialogTest)
#include "tst_eventeditordialog.moc"
