#include "TrackTableWidget.h"

#include "TrackDrag.h"

#include <QDrag>
#include <QHeaderView>
#include <QMimeData>

TrackTableWidget::TrackTableWidget(QWidget* parent)
    : QTableView(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    // Compact rows: a station library is long.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setWordWrap(false);
}

QString TrackTableWidget::pathAt(int row) const
{
    if (!model())
        return {};
    return model()->index(row, 0).data(Qt::UserRole).toString();
}

QModelIndexList TrackTableWidget::draggableSelection() const
{
    // The selected cells in the order the view lists them, as the toolkit's
    // own drag would take them.
    QModelIndexList cells = selectedIndexes();
    cells.removeIf([](const QModelIndex& cell) { return !(cell.flags() & Qt::ItemIsDragEnabled); });
    return cells;
}

QMimeData* TrackTableWidget::selectionDragData() const
{
    return TrackDrag::mimeDataFor(draggableSelection());
}

void TrackTableWidget::startDrag(Qt::DropActions supportedActions)
{
    // Rows without a path (the library's streams) still make a drag, with
    // an empty URL list: the receiving side decides what that means.
    const QModelIndexList cells = draggableSelection();
    if (cells.isEmpty())
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(TrackDrag::mimeDataFor(cells));
    drag->exec(supportedActions | Qt::CopyAction, Qt::CopyAction);
}
