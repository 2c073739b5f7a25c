/*
 * Lists the scheduler's events in a table and passes the operator's changes on to the scheduler,
 * which holds the events themselves. The slots never touch the rows: they call the scheduler, and
 * its changed signal leads to refresh(), which rebuilds all rows and the summary. Rows stand in
 * the order of events(), so a row's position serves as the event's index for editing, deleting and
 * running. The two switches work both ways: a click goes to the scheduler, and showSwitches()
 * brings its state back with the boxes' signals blocked.
 */
#include "SchedulerWindow.h"

#include "AllFilesFilter.h"
#include "Commands.h"
#include "EventEditorDialog.h"
#include "EventScheduler.h"
#include "OneLine.h"
#include "PlainMessageBox.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The header labels in buildTree() and the texts in refresh() must follow this order. ColumnCount
// has to stay last, since its value, 6 here, is the number of columns.
enum Column { TimeColumn, DaysColumn, ActionColumn, InsertColumn, NameColumn, OnColumn, ColumnCount };

const QColor disabledText(150, 150, 150);

QString eventListFilter()
{
    return QStringLiteral("Ondiravox events (*.ovevents *.json);;") + allFilesFilter();
}

// Shown in the question before a loaded list replaces the events.
QString systemCommandLine(const ScheduledEvent& event)
{
    // The line keeps its shape without a valid time, with dashes where the time would be.
    const QString time = event.time.isValid() ? event.time.toString(QStringLiteral("HH:mm")) : QStringLiteral("--:--");
    const QString name = event.name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(event.name);
    // An event at 22:00 with action X and name Night gives "22:00  X (Night)"; without a name the
    // brackets go too. All three texts are filled in by one arg() call, so a "%1" inside an action
    // is not taken for a place to fill.
    return QStringLiteral("%1  %2%3").arg(time, event.action.trimmed(), name);
}

}  // namespace

SchedulerWindow::SchedulerWindow(EventScheduler* scheduler, QWidget* parent)
    : QDialog(parent), m_scheduler(scheduler)
{
    setWindowTitle(QStringLiteral("Event Scheduler"));
    // The rest of the program stays usable while this window is open, so events and switches can
    // change behind it; the two connections below keep it up to date.
    setModal(false);
    setMinimumSize(720, 460);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buildSwitchRow());
    // Creates m_tree, so it has to run before the tree is added to the layout.
    buildTree();
    layout->addWidget(m_tree, 1);
    m_summary = new QLabel;
    // It names the next event, or what it plays: shown as written.
    m_summary->setTextFormat(Qt::PlainText);
    layout->addWidget(m_summary);
    layout->addLayout(buildButtonRow());

    connect(m_scheduler, &EventScheduler::changed, this, &SchedulerWindow::refresh);
    connect(m_scheduler, &EventScheduler::switchesChanged, this, &SchedulerWindow::showSwitches);
    // The signals report later changes only; this call fills the table for the first time, when
    // the tree and the summary label both exist.
    refresh();
}

SchedulerWindow::~SchedulerWindow() = default;

QLayout* SchedulerWindow::buildSwitchRow()
{
    auto* row = new QHBoxLayout;
    m_onBox = new QCheckBox(QStringLiteral("Scheduler On"));
    m_holdBox = new QCheckBox(QStringLiteral("Manual (hold events)"));
    // Ticked before they are connected: building the window switches nothing.
    showSwitches();
    connect(m_onBox, &QCheckBox::toggled, m_scheduler, &EventScheduler::setEnabled);
    connect(m_holdBox, &QCheckBox::toggled, m_scheduler, &EventScheduler::setHold);

    auto* save = new QPushButton(QStringLiteral("Save List..."));
    auto* load = new QPushButton(QStringLiteral("Load List..."));
    // No button of this window is a default one: Enter on a selected event
    // must not open a chooser or delete anything.
    save->setAutoDefault(false);
    load->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, &SchedulerWindow::saveList);
    connect(load, &QPushButton::clicked, this, &SchedulerWindow::loadList);

    row->addWidget(m_onBox);
    row->addWidget(m_holdBox);
    row->addStretch();
    row->addWidget(save);
    row->addWidget(load);
    return row;
}

void SchedulerWindow::buildTree()
{
    m_tree = new QTreeWidget;
    m_tree->setColumnCount(ColumnCount);
    m_tree->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Days"), QStringLiteral("Action"),
                             QStringLiteral("Insert"), QStringLiteral("Name"), QStringLiteral("On")});
    m_tree->setRootIsDecorated(false);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setAlternatingRowColors(true);
    m_tree->header()->setStretchLastSection(false);
    // The double-clicked row is the current one.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &SchedulerWindow::editEvent);
}

QLayout* SchedulerWindow::buildButtonRow()
{
    auto* row = new QHBoxLayout;
    // The type of the slot is left open because Close connects to QWidget::close, not to a member
    // of this class. Buttons appear in the order of the calls.
    const auto addButton = [this, row](const QString& text, auto slot) {
        auto* button = new QPushButton(text);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, slot);
        row->addWidget(button);
    };
    addButton(QStringLiteral("Add..."), &SchedulerWindow::addEvent);
    addButton(QStringLiteral("Edit..."), &SchedulerWindow::editEvent);
    addButton(QStringLiteral("Delete"), &SchedulerWindow::deleteEvent);
    addButton(QStringLiteral("Run Now"), &SchedulerWindow::runSelected);
    row->addStretch();
    addButton(QStringLiteral("Close"), &QWidget::close);
    return row;
}

void SchedulerWindow::showEvent(QShowEvent* event)
{
    // Read again each time the window is shown, before the base class handles the event.
    showSwitches();
    QDialog::showEvent(event);
}

void SchedulerWindow::showSwitches()
{
    // Without the blockers, a changed box would emit toggled and send the value straight back to
    // the scheduler as if the operator had clicked. They release the boxes at the end of this
    // function.
    const QSignalBlocker blockOn(m_onBox);
    const QSignalBlocker blockHold(m_holdBox);
    m_onBox->setChecked(m_scheduler->enabled());
    m_holdBox->setChecked(m_scheduler->hold());
}

QString SchedulerWindow::actionText(const QString& action)
{
    // Blanks around the word and its case do not matter: " Stop " is shown as the stop marker too.
    if (action.trimmed().compare(QLatin1String("stop"), Qt::CaseInsensitive) == 0)
        return QStringLiteral(">> STOP <<");
    // A command line reads whole: "load /shows/am.m3u" must not pass for a
    // file event named "am.m3u".
    if (Commands::isCommand(action))
        return action;
    // Both kinds of slash count on every platform. In "C:\ads\a.mp3" the last one is at 6, so the
    // text from 7 on, "a.mp3", is shown. Without a slash both searches give -1 and the text is
    // kept from 0, that is, whole.
    const qsizetype separator = std::max(action.lastIndexOf(QLatin1Char('/')), action.lastIndexOf(QLatin1Char('\\')));
    const QString fileName = action.mid(separator + 1);
    // A text that ends in a slash leaves no file name, so it is shown in full rather than as an
    // empty cell.
    return fileName.isEmpty() ? action : fileName;
}

QString SchedulerWindow::insertText(int insertMode)
{
    // A mode without a case of its own reads as queueing, which matches what EventEditorDialog
    // shows for it.
    switch (insertMode) {
    case ScheduledEvent::AtEnd:
        return QStringLiteral("Insert at end");
    case ScheduledEvent::ReplaceAndPlay:
        return QStringLiteral("Replace playlist");
    default:
        return QStringLiteral("Queue next");
    }
}

void SchedulerWindow::refresh()
{
    // Deletes the old row items, so a pointer to a row must not be kept across a refresh.
    m_tree->clear();
    QList<QTreeWidgetItem*> rows;
    for (const ScheduledEvent& event : m_scheduler->events()) {
        // A row is one line: a file's name (and an ad's event named after
        // it) may hold line breaks.
        auto* item = new QTreeWidgetItem(QStringList{
            event.time.toString(QStringLiteral("HH:mm")), event.daysText(), OneLine::shown(actionText(event.action)),
            insertText(event.insertMode), OneLine::shown(event.name),
            event.enabled ? QStringLiteral("Yes") : QStringLiteral("No")});
        if (!event.enabled) {
            for (int column = 0; column < ColumnCount; ++column)
                item->setForeground(column, disabledText);
        }
        rows << item;
    }
    // Added in the order of events(); sorting the rows here would make currentIndex() point at the
    // wrong event.
    m_tree->addTopLevelItems(rows);
    // The widths depend on the contents, so they are fitted once the rows are in.
    for (int column = 0; column < ColumnCount; ++column)
        m_tree->resizeColumnToContents(column);
    m_summary->setText(summaryText());
}

QString SchedulerWindow::summaryText() const
{
    const qsizetype count = m_scheduler->events().size();
    QString text = QStringLiteral("%1 event%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));

    // The scheduler's own clock is used, so that "next" and "today" are judged by the same moment.
    const QDateTime now = m_scheduler->currentTime();
    QDateTime when;
    const ScheduledEvent next = m_scheduler->nextEvent(now, &when);
    // An invalid time means that nothing is coming up, and the summary is then the count alone,
    // such as "0 events".
    if (!when.isValid())
        return text;
    const QString what = next.name.isEmpty() ? next.action : next.name;
    // Another date shows as a short weekday, in English whatever the desktop's language.
    const QString day = when.date() == now.date() ? QStringLiteral("today")
                                                  : QLocale::c().toString(when, QStringLiteral("ddd"));
    // With three events this can read "3 events  •  next: News Tue at 07:00".
    text += QStringLiteral("  \u2022  next: %1 %2 at %3").arg(what, day, when.toString(QStringLiteral("HH:mm")));
    return text;
}

int SchedulerWindow::currentIndex() const
{
    QTreeWidgetItem* current = m_tree->currentItem();
    // No current row gives -1, which the callers must rule out before they use the index.
    return current ? m_tree->indexOfTopLevelItem(current) : -1;
}

void SchedulerWindow::addEvent()
{
    // The editor works on its own widgets, so cancelling leaves the scheduler as it was.
    EventEditorDialog editor(ScheduledEvent(), this);
    if (editor.exec() != QDialog::Accepted)
        return;
    const ScheduledEvent event = editor.scheduledEvent();
    // An event without an action has nothing to run and is dropped without a message.
    if (!event.action.isEmpty())
        m_scheduler->addEvent(event);
}

void SchedulerWindow::editEvent()
{
    const int index = currentIndex();
    // at() needs an index within the list, so both ends are checked before the editor is opened.
    if (index < 0 || index >= m_scheduler->events().size())
        return;
    EventEditorDialog editor(m_scheduler->events().at(index), this);
    if (editor.exec() != QDialog::Accepted)
        return;
    m_scheduler->updateEvent(index, editor.scheduledEvent());
}

void SchedulerWindow::deleteEvent()
{
    const int index = currentIndex();
    if (index >= 0)
        m_scheduler->removeEvent(index);
}

void SchedulerWindow::runSelected()
{
    const int index = currentIndex();
    // The window runs nothing itself: it passes the event on with the signal. The event's enabled
    // flag is not looked at, so a disabled event can be run by hand.
    if (index >= 0 && index < m_scheduler->events().size())
        emit runRequested(m_scheduler->events().at(index));
}

void SchedulerWindow::saveList()
{
    // The name may come back without a suffix: "evening" becomes "evening.ovevents" below, while
    // "evening.json" stays as typed.
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save event list"),
                                                QStringLiteral("events.ovevents"), eventListFilter());
    if (path.isEmpty())
        return;
    // Only the file's own name counts: a folder may have a dot in its name.
    if (!QFileInfo(path).fileName().contains(QLatin1Char('.')))
        path += QStringLiteral(".ovevents");
    if (!m_scheduler->exportToFile(path)) {
        PlainMessageBox::warning(this, QStringLiteral("Save event list"),
                                 QStringLiteral("Could not write the event list to %1.").arg(path));
    }
}

void SchedulerWindow::loadList()
{
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Load event list"), QString(), eventListFilter());
    if (path.isEmpty())
        return;
    // The list is read into a local copy first, so a failed read or a refused question leaves the
    // scheduled events untouched.
    QList<ScheduledEvent> events;
    if (!EventScheduler::readEventList(path, &events)) {
        PlainMessageBox::warning(this, QStringLiteral("Load event list"),
                                 QStringLiteral("%1 could not be read as an event list. The scheduled events are "
                                                "unchanged.")
                                     .arg(path));
        return;
    }
    if (!confirmSystemCommands(events))
        return;
    // Replaces the present events; the loaded ones are not added to them.
    m_scheduler->setEvents(events);
}

// True means the list may be loaded. A list without system commands passes without a question;
// otherwise each such command gets its own line in the question.
bool SchedulerWindow::confirmSystemCommands(const QList<ScheduledEvent>& events)
{
    QStringList lines;
    for (const ScheduledEvent& event : events) {
        if (Commands::isSystemCommand(event.action))
            lines << systemCommandLine(event);
    }
    if (lines.isEmpty())
        return true;
    const QString text = QStringLiteral("This event list starts programs or shuts down or restarts the computer:\n\n"
                                        "%1\n\nReplace the scheduled events with this list?")
                             .arg(lines.join(QLatin1Char('\n')));
    // No is the preset button, and any answer other than Yes counts as a refusal.
    return PlainMessageBox::question(this, QStringLiteral("Load event list"), text, QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::No)
           == QMessageBox::Yes;
}
