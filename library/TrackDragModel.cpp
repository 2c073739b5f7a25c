/*
 * Lets the view start drags from valid cells only, offers them as copies so that no drag asks for
 * the source rows' removal, and leaves the payload to TrackDrag.
 */
#include "TrackDragModel.h"

#include "TrackDrag.h"

Qt::ItemFlags TrackDragModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TrackDragModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* TrackDragModel::mimeData(const QModelIndexList& indexes) const
{
    return TrackDrag::mimeDataFor(indexes);
}

Qt::DropActions TrackDragModel::supportedDragActions() const
{
    return Qt::CopyAction;
}
