/*
 * Shows one scheduled event as a form and builds a new event from it on request. The constructor
 * runs the four group builders, which create the widgets and copy the event's values into them.
 * From then on the widgets are the only state, and scheduledEvent() reads each of them back. A new
 * field therefore needs both a widget filled in a builder and a line in scheduledEvent(), or it
 * falls back to its default whenever an event is edited.
 */
#include "EventEditorDialog.h"

#include "AllFilesFilter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Indexed by day number minus one, so Monday must stay first.
const char* const eventDayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// The time an event without a valid time opens at.
const QTime fallbackTime(8, 0);

// Hands back two linked objects: the group as the result and its grid through the pointer. The
// group owns the grid, so the caller only fills it.
QGroupBox* groupWithGrid(const QString& title, QGridLayout** grid)
{
    auto* group = new QGroupBox(title);
    *grid = new QGridLayout(group);
    return group;
}

// The placeholder shows only while the field is empty; it is never part of the text that is read
// back.
QLineEdit* lineEdit(const QString& text, const QString& placeholder)
{
    auto* edit = new QLineEdit(text);
    edit->setPlaceholderText(placeholder);
    return edit;
}

}  // namespace

// The event is read only while the groups are built and no reference to it is kept, so the
// caller's event need not outlive this constructor.
EventEditorDialog::EventEditorDialog(const ScheduledEvent& event, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Scheduled Event"));
    setMinimumWidth(460);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildActionGroup(event));
    layout->addWidget(buildTimeGroup(event));
    layout->addWidget(buildFiringGroup(event));
    layout->addWidget(buildDtmfGroup(event));
    layout->addLayout(buildButtonRow());
}

EventEditorDialog::~EventEditorDialog() = default;

QWidget* EventEditorDialog::buildActionGroup(const ScheduledEvent& event)
{
    QGridLayout* grid = nullptr;
    QGroupBox* group = groupWithGrid(QStringLiteral("Action"), &grid);

    m_name = lineEdit(event.name, QStringLiteral("optional label"));
    m_command = lineEdit(event.action, QStringLiteral("file, stream URL, or the command  stop"));
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    connect(browse, &QPushButton::clicked, this, &EventEditorDialog::browseTarget);

    grid->addWidget(new QLabel(QStringLiteral("Task name:")), 0, 0);
    grid->addWidget(m_name, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Play / command:")), 1, 0);
    grid->addWidget(m_command, 1, 1);
    grid->addWidget(browse, 1, 2);
    return group;
}

QWidget* EventEditorDialog::buildTimeGroup(const ScheduledEvent& event)
{
    QGridLayout* grid = nullptr;
    QGroupBox* group = groupWithGrid(QStringLiteral("Time and days"), &grid);

    // An event without a valid time opens at 08:00:00, and accepting the form as it stands gives
    // it that time for good.
    m_time = new QTimeEdit(event.time.isValid() ? event.time : fallbackTime);
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    grid->addWidget(new QLabel(QStringLiteral("Time:")), 0, 0);
    grid->addWidget(m_time, 0, 1, Qt::AlignLeft);

    auto* dayRow = new QWidget;
    auto* dayLayout = new QHBoxLayout(dayRow);
    dayLayout->setContentsMargins(0, 0, 0, 0);
    for (int day = 1; day <= 7; ++day) {
        auto* box = new QCheckBox(QLatin1String(eventDayNames[day - 1]));
        // An event without days opens with no box ticked, not with all seven, in line with the
        // hint below the date.
        box->setChecked(event.days.contains(day));
        dayLayout->addWidget(box);
        m_days << box;
    }
    grid->addWidget(new QLabel(QStringLiteral("Days:")), 1, 0);
    grid->addWidget(dayRow, 1, 1, 1, 3);

    m_onceOnDate = new QCheckBox(QStringLiteral("Run once on date:"));
    m_onceOnDate->setChecked(event.date.isValid());
    // Today is only a starting value. While the box is unticked the field is disabled and
    // scheduledEvent() ignores its date.
    m_date = new QDateEdit(event.date.isValid() ? event.date : QDate::currentDate());
    // Dates read the same on every desktop: "3 Feb 2025", English months.
    m_date->setLocale(QLocale::c());
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat(QStringLiteral("d MMM yyyy"));
    // toggled reports later changes only, so the field's first state has to be set here.
    m_date->setEnabled(m_onceOnDate->isChecked());
    connect(m_onceOnDate, &QCheckBox::toggled, m_date, &QWidget::setEnabled);
    grid->addWidget(m_onceOnDate, 2, 0);
    grid->addWidget(m_date, 2, 1, Qt::AlignLeft);

    grid->addWidget(new QLabel(QStringLiteral("(leave days empty for a one-off; empty days + no date = daily)")), 3,
                    0, 1, 4);
    return group;
}

QWidget* EventEditorDialog::buildFiringGroup(const ScheduledEvent& event)
{
    QGridLayout* grid = nullptr;
    QGroupBox* group = groupWithGrid(QStringLiteral("When it fires"), &grid);

    m_insertMode = new QComboBox;
    // The order is binding: the position of an entry is used as the event's insertMode, both when
    // the form is filled and when it is read. A new entry must stand at the position that equals
    // its mode number.
    m_insertMode->addItems({QStringLiteral("Queue after current track"), QStringLiteral("Insert at end of playlist"),
                            QStringLiteral("Replace playlist")});
    // Any other stored mode acts as queueing after the current track, so it
    // shows as that rather than as an empty choice.
    const bool knownMode = event.insertMode >= 0 && event.insertMode < m_insertMode->count();
    // Three entries make 0 to 2 the known range. A mode of 5 opens as AfterCurrent and is also
    // read back as that.
    m_insertMode->setCurrentIndex(knownMode ? event.insertMode : int(ScheduledEvent::AfterCurrent));
    grid->addWidget(new QLabel(QStringLiteral("Insert:")), 0, 0);
    grid->addWidget(m_insertMode, 0, 1);
    grid->setColumnStretch(1, 1);

    m_startPlaying = new QCheckBox(QStringLiteral("Start playing immediately"));
    m_startPlaying->setChecked(event.startPlayback);
    grid->addWidget(m_startPlaying, 1, 0, 1, 2);

    m_enabled = new QCheckBox(QStringLiteral("Event enabled"));
    m_enabled->setChecked(event.enabled);
    grid->addWidget(m_enabled, 2, 0, 1, 2);
    return group;
}

QWidget* EventEditorDialog::buildDtmfGroup(const ScheduledEvent& event)
{
    QGridLayout* grid = nullptr;
    QGroupBox* group = groupWithGrid(QStringLiteral("Start by DTMF signal"), &grid);

    // The sequences are free text here: the form does not split or check them, it only trims the
    // ends when they are read back.
    m_dtmfStart = lineEdit(event.dtmfStart, QStringLiteral("e.g. 764C, 1D56  (blank = no DTMF)"));
    m_dtmfStart->setToolTip(QStringLiteral("The event starts when any of these sequences is heard. Set the source "
                                           "in Settings > DTMF."));
    grid->addWidget(new QLabel(QStringLiteral("Start DTMF:")), 0, 0);
    grid->addWidget(m_dtmfStart, 0, 1);

    m_dtmfEnd = lineEdit(event.dtmfEnd, QStringLiteral("optional"));
    grid->addWidget(new QLabel(QStringLiteral("End DTMF:")), 1, 0);
    grid->addWidget(m_dtmfEnd, 1, 1);

    m_dtmfOnly = new QCheckBox(QStringLiteral("DTMF Only - do not start if no tone is heard"));
    m_dtmfOnly->setChecked(event.dtmfOnly);
    grid->addWidget(m_dtmfOnly, 2, 0, 1, 2);
    return group;
}

QLayout* EventEditorDialog::buildButtonRow()
{
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"));
    // Enter in one of the fields presses OK.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    // Both buttons just end the dialog with a result code; the caller decides by that code whether
    // to read the form.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

void EventEditorDialog::browseTarget()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose file or playlist"), QString(),
        QStringLiteral("Audio/playlists (*.mp3 *.wav *.ogg *.flac *.m4a *.aac *.m3u *.m3u8);;") + allFilesFilter());
    // A cancelled chooser returns an empty path, and then the text already typed stays.
    if (!path.isEmpty())
        m_command->setText(path);
}

ScheduledEvent EventEditorDialog::scheduledEvent() const
{
    ScheduledEvent event;
    event.name = m_name->text().trimmed();
    // Trimming turns a field of blanks into an empty action, which SchedulerWindow::addEvent()
    // takes as nothing to add.
    event.action = m_command->text().trimmed();
    const QTime shown = m_time->time();
    // Built anew from hour, minute and second, because the field may still hold milliseconds it
    // does not show: 08:00:00.250 comes back as 08:00:00.
    event.time = QTime(shown.hour(), shown.minute(), shown.second());
    // The reverse of buildTimeGroup(): box 0 gives day 1 and box 6 gives day 7. All seven ticked
    // stay seven days here; they are not reduced to an empty set.
    for (int day = 1; day <= 7; ++day) {
        if (m_days.at(day - 1)->isChecked())
            event.days.insert(day);
    }
    // The invalid date of an unticked box stands for "no date", the same test by which the box was
    // ticked on opening.
    event.date = m_onceOnDate->isChecked() ? m_date->date() : QDate();
    event.insertMode = m_insertMode->currentIndex();
    event.startPlayback = m_startPlaying->isChecked();
    event.enabled = m_enabled->isChecked();
    event.dtmfStart = m_dtmfStart->text().trimmed();
    event.dtmfEnd = m_dtmfEnd->text().trimmed();
    event.dtmfOnly = m_dtmfOnly->isChecked();
    return event;
}
