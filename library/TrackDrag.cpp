/*
 * Turns dragged table cells into a list of URLs. A selection can hold several cells of one row, so
 * the row numbers already taken are remembered and repeats skipped. The path is read from the
 * row's cell in column 0, whichever cell was given.
 */
#include "TrackDrag.h"

#include "Track.h"

#include <QAbstractItemModel>
#include <QMimeData>
#include <QSet>

QUrl TrackDrag::urlFor(const QString& path)
{
    if (Track::isStreamUrl(path))
        return QUrl(path, QUrl::TolerantMode);
    return QUrl::fromLocalFile(path);
}

QMimeData* TrackDrag::mimeDataFor(const QModelIndexList& cells)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    QSet<int> rowsTaken;
    for (const QModelIndex& cell : cells) {
        // A cell of no model counts as row -1, which holds no path.
        const int row = cell.isValid() ? cell.row() : -1;
        if (rowsTaken.contains(row))
            continue;
        rowsTaken.insert(row);
        const QModelIndex first = cell.isValid() ? cell.sibling(row, 0) : QModelIndex();
        if (!first.isValid())
            continue;
        const QString path = first.data(Qt::UserRole).toString();
        if (path.isEmpty())
            continue;
        urls << urlFor(path);
    }
    data->setUrls(urls);
    return data;
}
