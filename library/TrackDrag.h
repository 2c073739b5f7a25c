#pragma once

#include <QModelIndexList>
#include <QString>
#include <QUrl>

class QMimeData;

// What a track table hands over when rows are dragged out of it: each
// selected row's track path as a URL, so a playlist takes them like files
// dropped from the desktop. The tables keep the convention that the cell in
// column 0 of a row carries the row's path (a file path or a stream address)
// as its user-role data; a row without it adds nothing.
class TrackDrag
{
public:
    // A stream address as it is (parsed tolerantly), anything else as the
    // local-file URL of the path.
    static QUrl urlFor(const QString& path);

    // The URL list of the rows of the given cells, each row once, in the
    // order the cells come; a new object that the drag takes over. Only the
    // "text/uri-list" form is set; no usable row gives an empty list.
    static QMimeData* mimeDataFor(const QModelIndexList& cells);
};
