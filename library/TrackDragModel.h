#pragma once

#include <QAbstractTableModel>

// The base of the tables of tracks that the operator drags rows out of (the
// music library window's and the search panel's): every cell is enabled,
// selectable and draggable and never editable, and a drag carries the rows'
// paths as URLs (TrackDrag). A subclass keeps the convention that column 0
// of a row holds the row's path as its user-role data.
class TrackDragModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
};
