// TrackToolDialog: the Availability section (disable, tags, the date range
// and the day-and-hour grid).
#include "TrackToolDialog.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int days = 7;
constexpr int hours = 24;

}  // namespace

// The index is the day number used throughout the section: row of the grid, and day passed to
// TrackParams, with 0 for Monday and 6 for Sunday.
const QStringList& TrackToolDialog::dayNames()
{
    static const QStringList names{QStringLiteral("Mon"), QStringLiteral("Tue"), QStringLiteral("Wed"),
                                   QStringLiteral("Thu"), QStringLiteral("Fri"), QStringLiteral("Sat"),
                                   QStringLiteral("Sun")};
    return names;
}

// Creates the widgets and their connections but fills in no stored values; showAvailability() does
// that later. The layout makes the widgets children of the returned box, which the caller places
// in the window.
QWidget* TrackToolDialog::buildAvailability()
{
    m_availabilityBox = new QGroupBox(QStringLiteral("Availability (used by the Playlist Generator)"));
    auto* column = new QVBoxLayout(m_availabilityBox);

    m_disableCheck = new QCheckBox(QStringLiteral("Disable song (never used when generating playlists)"));
    m_disableCheck->setObjectName(QStringLiteral("disabled"));
    column->addWidget(m_disableCheck);

    auto* tagsRow = new QHBoxLayout;
    m_tagsEdit = new QLineEdit;
    m_tagsEdit->setObjectName(QStringLiteral("tags"));
    m_tagsEdit->setPlaceholderText(QStringLiteral("comma-separated labels, e.g. NEW, PROMO"));
    m_tagsEdit->setToolTip(QStringLiteral("User labels. Auto Intro's \"Must contain tags\" filter matches on these."));
    tagsRow->addWidget(new QLabel(QStringLiteral("Tags:")));
    tagsRow->addWidget(m_tagsEdit, 1);
    column->addLayout(tagsRow);

    auto* datesRow = new QHBoxLayout;
    m_playBetweenCheck = new QCheckBox(QStringLiteral("Only play between"));
    m_playBetweenCheck->setObjectName(QStringLiteral("playBetween"));
    // The two dates are only starting suggestions, today and a month on. They stay in the fields
    // until a complete stored range replaces them.
    m_fromDate = new QDateEdit(QDate::currentDate());
    m_fromDate->setObjectName(QStringLiteral("fromDate"));
    m_fromDate->setCalendarPopup(true);
    m_toDate = new QDateEdit(QDate::currentDate().addMonths(1));
    m_toDate->setObjectName(QStringLiteral("toDate"));
    m_toDate->setCalendarPopup(true);
    datesRow->addWidget(m_playBetweenCheck);
    datesRow->addWidget(m_fromDate);
    datesRow->addWidget(new QLabel(QStringLiteral("and")));
    datesRow->addWidget(m_toDate);
    datesRow->addStretch();
    column->addLayout(datesRow);

    m_daypartCheck = new QCheckBox(QStringLiteral("Restrict to certain days and hours (dayparting)"));
    m_daypartCheck->setObjectName(QStringLiteral("dayparting"));
    column->addWidget(m_daypartCheck);
    buildDaypartGrid();
    column->addWidget(m_daypartGrid);

    auto* buttonsRow = new QHBoxLayout;
    m_selectAllButton = new QPushButton(QStringLiteral("Select all"));
    m_clearButton = new QPushButton(QStringLiteral("Clear"));
    m_statusLabel = new QLabel;
    m_statusLabel->setObjectName(QStringLiteral("status"));
    m_statusLabel->setStyleSheet(QStringLiteral("color:#666;"));
    buttonsRow->addWidget(m_selectAllButton);
    buttonsRow->addWidget(m_clearButton);
    buttonsRow->addStretch();
    buttonsRow->addWidget(m_statusLabel);
    column->addLayout(buttonsRow);

    // toggled also fires when showAvailability() sets the box, so markEdited() has to ignore
    // changes made while m_showing is set.
    connect(m_playBetweenCheck, &QCheckBox::toggled, this, [this] {
        markEdited(m_playBetweenCheck);
        applyAvailabilityEnabling();
    });
    // Both dates are recorded under the check box: the box and its two dates are one value to
    // collectAvailability(), kept or replaced together.
    connect(m_fromDate, &QDateEdit::dateChanged, this, [this] { markEdited(m_playBetweenCheck); });
    connect(m_toDate, &QDateEdit::dateChanged, this, [this] { markEdited(m_playBetweenCheck); });
    connect(m_daypartCheck, &QCheckBox::toggled, this, [this] {
        markEdited(m_daypartCheck);
        applyAvailabilityEnabling();
    });
    connect(m_tagsEdit, &QLineEdit::textChanged, this, [this] { markEdited(m_tagsEdit); });
    connect(m_daypartGrid, &QTableWidget::cellClicked, this, &TrackToolDialog::onDaypartCellClicked);
    connect(m_selectAllButton, &QPushButton::clicked, this, [this] { setAllDayparts(true); });
    connect(m_clearButton, &QPushButton::clicked, this, [this] { setAllDayparts(false); });
    return m_availabilityBox;
}

// Makes a row per day and a column per hour and gives every cell an item, so the loops elsewhere
// can use item(day, hour) without a null check.
void TrackToolDialog::buildDaypartGrid()
{
    m_daypartGrid = new QTableWidget(days, hours);
    m_daypartGrid->setObjectName(QStringLiteral("daypartGrid"));
    m_daypartGrid->setVerticalHeaderLabels(dayNames());
    QStringList hourLabels;
    for (int hour = 0; hour < hours; ++hour)
        hourLabels << QString::number(hour);
    m_daypartGrid->setHorizontalHeaderLabels(hourLabels);
    m_daypartGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_daypartGrid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int hour = 0; hour < hours; ++hour)
        m_daypartGrid->setColumnWidth(hour, 22);
    for (int day = 0; day < days; ++day)
        m_daypartGrid->setRowHeight(day, 20);
    m_daypartGrid->setSelectionMode(QAbstractItemView::NoSelection);
    m_daypartGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every day in sight without scrolling, within 180 pixels, and every
    // hour (the grid has a column of the window to itself): the sections
    // are as long as the style lets them be, which may be more than asked.
    const int frames = 2 * m_daypartGrid->frameWidth();
    const int wholeGrid = m_daypartGrid->horizontalHeader()->sizeHint().height()
                          + m_daypartGrid->verticalHeader()->length() + frames;
    m_daypartGrid->setMinimumHeight(std::min(wholeGrid, 180));
    m_daypartGrid->setMinimumWidth(m_daypartGrid->verticalHeader()->sizeHint().width()
                                   + m_daypartGrid->horizontalHeader()->length() + frames);
    m_daypartGrid->setMaximumHeight(180);
    m_daypartGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The tick boxes show the state; only the cell-click handler changes it,
    // so a click on a tick box toggles it once, not twice.
    for (int day = 0; day < days; ++day) {
        for (int hour = 0; hour < hours; ++hour) {
            auto* item = new QTableWidgetItem;
            // Without the user-checkable flag the view never toggles the tick itself;
            // onDaypartCellClicked() does.
            item->setFlags(Qt::ItemIsEnabled);
            item->setCheckState(Qt::Unchecked);
            m_daypartGrid->setItem(day, hour, item);
        }
    }
}

// Runs inside showParams(), with m_showing set, so none of these changes counts as an edit.
void TrackToolDialog::showAvailability()
{
    m_tagsEdit->setText(m_params.tags.join(QStringLiteral(", ")));
    m_disableCheck->setChecked(m_params.disabled);
    // A range with only one valid date shows as unticked. The single date is not lost:
    // collectAvailability() returns the stored pair while the box and dates are unedited.
    const bool range = m_params.startDate.isValid() && m_params.endDate.isValid();
    m_playBetweenCheck->setChecked(range);
    if (range) {
        m_fromDate->setDate(m_params.startDate);
        m_toDate->setDate(m_params.endDate);
    }
    const bool dayparted = TrackParams::hasDaypart(m_params);
    m_daypartCheck->setChecked(dayparted);
    for (int day = 0; day < days; ++day) {
        for (int hour = 0; hour < hours; ++hour) {
            // Without dayparting the whole grid is shown unticked, whatever isHourAllowed() would
            // answer for the hour.
            const bool ticked = dayparted && TrackParams::isHourAllowed(m_params, day, hour);
            m_daypartGrid->item(day, hour)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
        }
    }
}

// Each part is taken from the widgets only once edited; until then the
// stored value goes back as it came (tags with commas or blanks of their
// own, a range with one date, masks with bits beyond hour 23).
void TrackToolDialog::collectAvailability(TrackParams& params) const
{
    if (isEdited(m_tagsEdit)) {
        params.tags.clear();
        // Blanks around a label and empty pieces are dropped, so "NEW, , PROMO" gives the two tags
        // NEW and PROMO. A label entered twice is kept twice.
        for (const QString& piece : m_tagsEdit->text().split(QLatin1Char(','))) {
            const QString tag = piece.trimmed();
            if (!tag.isEmpty())
                params.tags << tag;
        }
    } else {
        params.tags = m_params.tags;
    }

    // Needs no edit check: the box shows the stored flag exactly, so reading it back unedited
    // gives the same value.
    params.disabled = m_disableCheck->isChecked();

    // Three cases: untouched keeps the stored dates, ticked takes both fields, and unticked stores
    // two null dates, which showAvailability() reads as no range.
    if (!isEdited(m_playBetweenCheck)) {
        params.startDate = m_params.startDate;
        params.endDate = m_params.endDate;
    } else if (m_playBetweenCheck->isChecked()) {
        params.startDate = m_fromDate->date();
        params.endDate = m_toDate->date();
    } else {
        params.startDate = QDate();
        params.endDate = QDate();
    }

    // The same three cases for the grid. m_daypartCheck stands for the grid as well, since clicks
    // on cells and the two buttons are recorded under it. Ticks are used only while the box is
    // ticked; otherwise an edit stores all-zero masks.
    if (!isEdited(m_daypartCheck))
        params.daypart = m_params.daypart;
    else if (m_daypartCheck->isChecked())
        params.daypart = gridMasks();
    else
        params.daypart = {};
}

// Turns the ticks into one mask per day by way of a scratch TrackParams, so setHourAllowed() alone
// decides which bit stands for which hour. All 168 cells are written, ticked or not.
std::array<quint32, 7> TrackToolDialog::gridMasks() const
{
    TrackParams masks;
    for (int day = 0; day < days; ++day) {
        for (int hour = 0; hour < hours; ++hour)
            TrackParams::setHourAllowed(masks, day, hour, m_daypartGrid->item(day, hour)->checkState() == Qt::Checked);
    }
    return masks.daypart;
}

// The constructor and resetToDefaults() call this after filling the fields, besides the toggled
// handlers, because a box set to the state it already has sends no signal.
void TrackToolDialog::applyAvailabilityEnabling()
{
    m_fromDate->setEnabled(m_playBetweenCheck->isChecked());
    m_toDate->setEnabled(m_playBetweenCheck->isChecked());
    m_daypartGrid->setEnabled(m_daypartCheck->isChecked());
}

void TrackToolDialog::setAllDayparts(bool ticked)
{
    for (int day = 0; day < days; ++day) {
        for (int hour = 0; hour < hours; ++hour)
            m_daypartGrid->item(day, hour)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
    }
    // Changing ticks in code does not send cellClicked, so the edit has to be recorded here or
    // collectAvailability() would return the stored masks.
    markEdited(m_daypartCheck);
}

// The one place where a click changes a tick; a click anywhere in the cell counts, not just on the
// tick box. A disabled grid gets no clicks, so this runs only while dayparting is ticked.
void TrackToolDialog::onDaypartCellClicked(int row, int column)
{
    QTableWidgetItem* cell = m_daypartGrid->item(row, column);
    if (!cell)
        return;
    cell->setCheckState(cell->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    // Recorded even if a second click restores the old state; the masks are then read from the
    // grid.
    markEdited(m_daypartCheck);
}
