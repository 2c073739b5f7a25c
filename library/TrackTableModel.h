#pragma once

#include "Track.h"

#include <QAbstractTableModel>
#include <QList>

// The tracks of one search of a library as the music library window shows
// them: twelve columns of plain text, one row per track in the order of the
// search. It keeps the tracks the search returned, so the row an operator
// acts on is always the row shown, and it serves every cell on demand, so a
// library of 100,000 tracks costs one search and no per-cell objects.
//
// Column 0 of a file track carries the file path as its user-role data, the
// one thing a drag of the rows takes (TrackDrag); stream rows carry none and
// so are not dragged.
class TrackTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        Artist,
        Title,
        Album,
        Year,
        Genre,
        Comment,
        Duration,
        Plays,
        LastPlayed,
        Added,
        FileName,
        Path,
        ColumnCount
    };

    explicit TrackTableModel(QObject* parent = nullptr);

    static QStringList columnTitles();

    // Replaces every row.
    void setTracks(const QList<Track>& tracks);
    const QList<Track>& tracks() const { return m_tracks; }

    // The track of a row, or nullptr outside the rows.
    const Track* trackAt(int row) const;

    // A length found for a file: every file row of that path shows it.
    // Returns the number of rows changed.
    int setDuration(const QString& path, qint64 ms);

    // The text of one cell, as the table shows it.
    static QString cellText(const Track& track, int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    QList<Track> m_tracks;
};
