/*
 * Plans ads against time blocks and hands one event per ticked cell to the scheduler. The
 * constructor builds the two lists, the day boxes and the grid, and each slot that edits a list
 * ends in rebuildGrid(), which makes new cells from the lists' current text. createEvents() reads
 * the plan back by position: the row leads to the path kept on the ad's list item, the column to
 * the block's time text, and the ticked days apply to all the events alike. Creating events
 * neither closes the dialog nor clears the ticks, so a second press hands over the same plan
 * again.
 */
#include "AdsSchedulerDialog.h"

#include "AllFilesFilter.h"
#include "EventScheduler.h"
#include "OneLine.h"
#include "ScheduledEvent.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Monday comes first because the position in this array decides the day number: index 0 is day 1.
const char* const dayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// Used in both directions: blocks are written into the list in this format and createEvents()
// parses the same text back into a time.
const QString blockFormat = QStringLiteral("HH:mm");

void informOperator(QWidget* parent, const QString& text)
{
    QMessageBox::information(parent, QStringLiteral("Ads Scheduler"), text, QMessageBox::Ok);
}

// The button starts without a parent; the layout it is put into gives it one, and with that an
// owner.
QPushButton* button(const QString& text, AdsSchedulerDialog* receiver, void (AdsSchedulerDialog::*slot)())
{
    auto* pushButton = new QPushButton(text);
    QObject::connect(pushButton, &QPushButton::clicked, receiver, slot);
    return pushButton;
}

}  // namespace

AdsSchedulerDialog::AdsSchedulerDialog(EventScheduler* scheduler, QWidget* parent)
    : QDialog(parent), m_scheduler(scheduler)
{
    setWindowTitle(QStringLiteral("Ads Scheduler"));
    setMinimumSize(760, 520);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral(
        "Add advertisement tracks and the time-of-day blocks they run in, then tick which ad plays in which "
        "block. \"Create events\" adds them to the scheduler.")));

    auto* lists = new QHBoxLayout;
    lists->addWidget(buildAdsGroup(), 1);
    lists->addWidget(buildBlocksGroup(), 1);
    layout->addLayout(lists);

    layout->addWidget(buildDaysGroup());
    layout->addWidget(new QLabel(QStringLiteral("Assignment grid (tick = this ad plays in this block):")));

    m_grid = new QTableWidget;
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(m_grid, 1);
    layout->addLayout(buildButtonRow());

    // These texts must have the form addBlock() would write. They go straight into the list, so
    // the grid has to be rebuilt by hand afterwards, once both lists and the grid exist.
    m_blocks->addItems({QStringLiteral("10:20"), QStringLiteral("11:20")});
    rebuildGrid();
}

AdsSchedulerDialog::~AdsSchedulerDialog() = default;

QWidget* AdsSchedulerDialog::buildAdsGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Advertisements"));
    auto* layout = new QVBoxLayout(group);
    m_ads = new QListWidget;
    layout->addWidget(m_ads, 1);
    auto* row = new QHBoxLayout;
    row->addWidget(button(QStringLiteral("Add..."), this, &AdsSchedulerDialog::addAds));
    row->addWidget(button(QStringLiteral("Remove"), this, &AdsSchedulerDialog::removeAd));
    row->addStretch();
    layout->addLayout(row);
    return group;
}

QWidget* AdsSchedulerDialog::buildBlocksGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Ad blocks (times)"));
    auto* layout = new QVBoxLayout(group);
    m_blocks = new QListWidget;
    layout->addWidget(m_blocks, 1);
    auto* row = new QHBoxLayout;
    m_blockTime = new QTimeEdit(QTime(10, 20));
    m_blockTime->setDisplayFormat(blockFormat);
    row->addWidget(m_blockTime);
    row->addWidget(button(QStringLiteral("Add"), this, &AdsSchedulerDialog::addBlock));
    row->addWidget(button(QStringLiteral("Remove"), this, &AdsSchedulerDialog::removeBlock));
    layout->addLayout(row);
    return group;
}

QWidget* AdsSchedulerDialog::buildDaysGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Days"));
    auto* row = new QHBoxLayout(group);
    for (const char* name : dayNames) {
        auto* box = new QCheckBox(QLatin1String(name));
        box->setChecked(true);
        row->addWidget(box);
        // Appended in the order of dayNames, which chosenDays() relies on when it looks up a day
        // by position.
        m_days << box;
    }
    return group;
}

QLayout* AdsSchedulerDialog::buildButtonRow()
{
    auto* row = new QHBoxLayout;
    QPushButton* create = button(QStringLiteral("Create Events \u2192 Scheduler"), this,
                                 &AdsSchedulerDialog::createEvents);
    create->setDefault(true);
    auto* close = new QPushButton(QStringLiteral("Close"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addStretch();
    row->addWidget(create);
    row->addWidget(close);
    return row;
}

void AdsSchedulerDialog::addAds()
{
    // A cancelled chooser returns an empty list, and then no ad is added.
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Add advertisement tracks"), QString(),
        QStringLiteral("Audio (*.mp3 *.wav *.ogg *.flac *.m4a *.aac);;") + allFilesFilter());
    for (const QString& path : paths) {
        // One line per ad, here and as a row of the grid, whatever line
        // breaks the file's name holds.
        auto* item = new QListWidgetItem(OneLine::shown(QFileInfo(path).fileName()));
        // The full path travels with the item, because the shown text lacks the folder and may
        // differ from the real file name. createEvents() takes the path from this role.
        item->setData(Qt::UserRole, path);
        m_ads->addItem(item);
    }
    rebuildGrid();
}

void AdsSchedulerDialog::removeAd()
{
    // takeItem() gives up ownership, so the item is deleted here. With no current row it gets -1
    // and returns null, and deleting null does nothing.
    delete m_ads->takeItem(m_ads->currentRow());
    rebuildGrid();
}

void AdsSchedulerDialog::addBlock()
{
    const QString block = m_blockTime->time().toString(blockFormat);
    // A time already listed is not added again: two equal columns would let one ad be scheduled
    // twice for the same minute.
    if (m_blocks->findItems(block, Qt::MatchExactly).isEmpty())
        m_blocks->addItem(block);
    rebuildGrid();
}

void AdsSchedulerDialog::removeBlock()
{
    // As with the ads, the taken item is ours to delete, and null is harmless when no block is
    // current.
    delete m_blocks->takeItem(m_blocks->currentRow());
    rebuildGrid();
}

void AdsSchedulerDialog::rebuildGrid()
{
    // clear() deletes the old cells and header items but keeps the table's size, so both counts
    // are set next.
    m_grid->clear();
    m_grid->setRowCount(m_ads->count());
    m_grid->setColumnCount(m_blocks->count());

    QStringList adNames;
    for (int row = 0; row < m_ads->count(); ++row)
        adNames << m_ads->item(row)->text();
    QStringList blockNames;
    for (int column = 0; column < m_blocks->count(); ++column)
        blockNames << m_blocks->item(column)->text();
    // The labels come after the counts, since labels beyond the current number of rows or columns
    // would be dropped.
    m_grid->setVerticalHeaderLabels(adNames);
    m_grid->setHorizontalHeaderLabels(blockNames);

    for (int row = 0; row < m_grid->rowCount(); ++row) {
        for (int column = 0; column < m_grid->columnCount(); ++column) {
            auto* cell = new QTableWidgetItem;
            // The editable flag is left out, so a cell can be ticked but no text can be typed into
            // it.
            cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
            // A cell shows a check box only once it has a check state, even if that state is
            // unticked.
            cell->setCheckState(Qt::Unchecked);
            cell->setTextAlignment(Qt::AlignCenter);
            // The table takes ownership of the cell; the next clear() deletes it.
            m_grid->setItem(row, column, cell);
        }
    }
}

bool AdsSchedulerDialog::anyDayTicked() const
{
    return std::any_of(m_days.cbegin(), m_days.cend(), [](const QCheckBox* box) { return box->isChecked(); });
}

// With only Tue and Thu ticked the result is {2, 4}. An empty result has two possible causes, so
// createEvents() asks anyDayTicked() before it calls this.
QSet<int> AdsSchedulerDialog::chosenDays() const
{
    QSet<int> days;
    for (int day = 1; day <= 7; ++day) {
        if (m_days.at(day - 1)->isChecked())
            days.insert(day);
    }
    // An event without days and without a date fires every day.
    if (days.size() == 7)
        days.clear();
    return days;
}

void AdsSchedulerDialog::createEvents()
{
    // No day at all would mean every day to the scheduler: the very
    // opposite of what unticking them all asks for.
    if (!anyDayTicked()) {
        informOperator(this, QStringLiteral("Tick at least one day."));
        return;
    }
    const QSet<int> days = chosenDays();

    // Counts events, not ads: two ads, each ticked in the same two blocks, make 4.
    int created = 0;
    for (int row = 0; row < m_grid->rowCount(); ++row) {
        // Row and list position agree as long as rebuildGrid() has run since the last change of
        // the list.
        const QListWidgetItem* ad = m_ads->item(row);
        for (int column = 0; column < m_grid->columnCount(); ++column) {
            const QTableWidgetItem* cell = m_grid->item(row, column);
            if (!cell || cell->checkState() != Qt::Checked)
                continue;
            // The event is named by the file's name as it is, not as shown.
            ScheduledEvent event;
            event.action = ad->data(Qt::UserRole).toString();
            event.name = QStringLiteral("Ad: ") + QFileInfo(event.action).fileName();
            // The block's text is the only place its time is kept; "10:20" becomes 10:20:00.
            event.time = QTime::fromString(m_blocks->item(column)->text(), blockFormat);
            event.days = days;
            m_scheduler->addEvent(event);
            ++created;
        }
    }

    if (created > 0) {
        // The second argument is the plural ending: "1 ad event", but "3 ad events".
        informOperator(this, QStringLiteral("Created %1 ad event%2 in the scheduler.")
                                 .arg(created)
                                 .arg(created == 1 ? QString() : QStringLiteral("s")));
    } else {
        informOperator(this, QStringLiteral("Tick at least one grid cell to schedule an ad in a block."));
    }
}
