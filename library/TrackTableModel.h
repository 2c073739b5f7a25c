#pragma once

#include "MusicLibrary.h"
#include "Track.h"
#include "TrackDragModel.h"

#include <QHash>
#include <QList>

#include <optional>
#include <vector>

// The tracks of one search of a library as the music library window shows
// them: twelve columns of plain text, one row per track in the order of the
// search, every cell served on demand.
//
// The rule to know: it keeps the rows of the search it was given, so the row
// an operator acts on is the row shown. Rows given by id are read from the
// library a page at a time when first shown, so a keystroke in a library of
// 100,000 tracks reads ids, not tracks; a row another program has removed
// since shows empty and gives no track.
//
// Column 0 of a file track carries the file path as its user-role data, the
// one thing a drag of the rows takes (TrackDrag); stream rows carry none and
// so are not dragged. A stream's password never shows: its address is
// masked in the Title and Path cells. Every cell shows on one line; the
// track a row gives (trackAt) keeps its tags as stored.
class TrackTableModel : public TrackDragModel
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

    // Rows read together from the library, and how many pages stay at hand.
    static constexpr int pageSize = 200;
    static constexpr int pagesKept = 64;

    explicit TrackTableModel(QObject* parent = nullptr);

    static QStringList columnTitles();

    // Replaces every row with these tracks.
    void setTracks(const QList<Track>& tracks);

    // Replaces every row with the tracks of these ids in the library, in
    // this order.
    void setRows(const MusicLibrary& library, const QList<qint64>& ids);

    // The track of a row; nothing outside the rows or for a row gone from
    // the library.
    std::optional<Track> trackAt(int row) const;

    // A length found for a file: every file row of that path shows it.
    // Returns the number of rows changed (rows not read yet read it later).
    int setDuration(const QString& path, qint64 ms);

    // The text of one cell, as the table shows it: on one line, with every
    // line break or other control character of a tag or path as a blank.
    static QString cellText(const Track& track, int column);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    // The cell's text from the track as stored, line breaks and all.
    static QString storedText(const Track& track, int column);

    using Page = std::vector<std::optional<Track>>;

    const Track* rowTrack(int row) const;
    const Page& page(int number) const;

    bool m_byId = false;
    QList<Track> m_tracks;  // rows given whole
    MusicLibrary m_library; // rows given by id
    QList<qint64> m_ids;
    mutable QHash<int, Page> m_pages;
    mutable QList<int> m_pageOrder;  // oldest first
};
