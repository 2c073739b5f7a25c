#pragma once

#include "Track.h"
#include "TrackDragModel.h"

#include <QList>

// The hits of the search panel as an eight-column table: Artist, Title,
// Album, Year, Genre, Comment, Dur. and Filename. The first cell of each row
// carries the track's path (file path or stream address) as its user-role
// data, and a drag of any selection carries those paths as a URL list, each
// row once, so the playlist takes them like files dropped from the desktop.
//
// It serves the cells from the list of hits on demand, so listing a whole
// library of 100,000 tracks costs one search and no per-cell objects.
class SearchResultsModel : public TrackDragModel
{
    Q_OBJECT

public:
    enum Column { Artist, Title, Album, Year, Genre, Comment, Duration, FileName, ColumnCount };

    explicit SearchResultsModel(QObject* parent = nullptr);

    static QStringList columnTitles();

    void setTracks(const QList<Track>& tracks);
    // Adds rows at the end; the rows already there (and the view's
    // selection and scroll position) stay.
    void appendTracks(const QList<Track>& tracks);
    const QList<Track>& tracks() const { return m_tracks; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The "Dur." text: "LIVE" for a stream, "--:--" below 1 ms, else
    // minutes (at least two digits, not capped) and seconds.
    static QString durationText(const Track& track);

private:
    QString displayText(const Track& track, int column) const;

    QList<Track> m_tracks;
};
