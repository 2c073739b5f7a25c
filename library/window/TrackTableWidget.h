#pragma once

#include <QTableView>

class QMimeData;

// A table of tracks that the operator can drag rows out of, as a list of
// URLs that a playlist takes like files dropped from the desktop. Used by the
// music library window and the main window's search panel.
//
// The rule it relies on: the model keeps the track-table convention, the
// cell in column 0 of a row carries the row's path (file path or stream
// address) as its user-role data. A drag is built from those paths alone
// (TrackDrag), whatever else the model could offer. Rows are selected whole,
// cells are not editable, there is no vertical header, and nothing is
// dropped on it.
class TrackTableWidget : public QTableView
{
    Q_OBJECT

public:
    explicit TrackTableWidget(QWidget* parent = nullptr);

    // The path in column 0 of a row; empty when the row carries none.
    QString pathAt(int row) const;

    // What a drag of the current selection carries: a new object that the
    // caller owns.
    QMimeData* selectionDragData() const;

protected:
    // A drag starts whenever a draggable cell is selected, also when none of
    // its rows has a path.
    void startDrag(Qt::DropActions supportedActions) override;

private:
    QModelIndexList draggableSelection() const;
};
