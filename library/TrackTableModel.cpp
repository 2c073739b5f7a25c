/*
 * Serves the cells of the music library table from one of two sources. setTracks() keeps whole
 * tracks, while setRows() keeps ids and leaves page() to read blocks of tracks when a row is asked
 * for. rowTrack() hides the difference from trackAt() and data(), and m_byId says which source
 * counts. Both setters empty the other source's rows and the page cache inside a model reset, so
 * that rows and pages stay in step.
 */
#include "TrackTableModel.h"

#include "OneLine.h"
#include "UrlMask.h"

#include <QFileInfo>

TrackTableModel::TrackTableModel(QObject* parent)
    : TrackDragModel(parent)
{
}

QStringList TrackTableModel::columnTitles()
{
    // The order must match the Column enum, because headerData() uses the section number as the
    // index: 0 is Artist, 11 is Path.
    static const QStringList titles = {
        QStringLiteral("Artist"),   QStringLiteral("Title"),      QStringLiteral("Album"),
        QStringLiteral("Year"),     QStringLiteral("Genre"),      QStringLiteral("Comment"),
        QStringLiteral("Duration"), QStringLiteral("Plays"),      QStringLiteral("Last played"),
        QStringLiteral("Added"),    QStringLiteral("Filename"),   QStringLiteral("Path")};
    return titles;
}

void TrackTableModel::setTracks(const QList<Track>& tracks)
{
    beginResetModel();
    m_byId = false;
    m_tracks = tracks;
    m_ids.clear();
    m_pages.clear();
    m_pageOrder.clear();
    endResetModel();
}

void TrackTableModel::setRows(const MusicLibrary& library, const QList<qint64>& ids)
{
    beginResetModel();
    m_byId = true;
    m_tracks.clear();
    m_library = library;
    m_ids = ids;
    // Pages are keyed by number alone, so one left from the previous ids would show its tracks
    // under the new rows.
    m_pages.clear();
    m_pageOrder.clear();
    endResetModel();
}

// Returns a page from the cache or reads it, dropping the page that was read first once pagesKept
// are held, however recently that one was used. The reference, like a pointer rowTrack() takes
// from it, must not be kept across another call: a later insert or removal may move or destroy the
// entry.
const TrackTableModel::Page& TrackTableModel::page(int number) const
{
    auto found = m_pages.constFind(number);
    if (found != m_pages.constEnd())
        return found.value();

    if (m_pageOrder.size() >= pagesKept)
        m_pages.remove(m_pageOrder.takeFirst());
    // mid() cuts the last page short: with 450 ids, page 2 gets the 50 ids from position 400 on.
    const QList<qint64> ids = m_ids.mid(qsizetype(number) * pageSize, pageSize);
    const QHash<qint64, Track> read = m_library.tracksWithIds(ids);
    Page rows;
    rows.reserve(ids.size());
    // Each id gets a slot in order, an empty one when the library returned no track for it.
    // Leaving it out would shift the rows after it, since rowTrack() finds a track by its position
    // in the page.
    for (const qint64 id : ids) {
        const auto track = read.constFind(id);
        rows.push_back(track != read.constEnd() ? std::optional<Track>(track.value()) : std::nullopt);
    }
    // Each number in m_pageOrder has its entry in m_pages; the removal above relies on the two
    // changing together.
    m_pageOrder.append(number);
    return m_pages.insert(number, std::move(rows)).value();
}

const Track* TrackTableModel::rowTrack(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    if (!m_byId)
        return &m_tracks.at(row);
    // Row 450 is slot 50 of page 2.
    const std::optional<Track>& track = page(row / pageSize).at(row % pageSize);
    return track ? &*track : nullptr;
}

std::optional<Track> TrackTableModel::trackAt(int row) const
{
    if (const Track* track = rowTrack(row))
        return *track;
    return std::nullopt;
}

int TrackTableModel::setDuration(const QString& path, qint64 ms)
{
    QList<int> rows;
    const auto update = [&](Track& track, int row) {
        if (track.isStream || track.filePath != path)
            return;
        track.durationMs = ms;
        rows << row;
    };
    if (!m_byId) {
        for (int row = 0; row < m_tracks.size(); ++row)
            update(m_tracks[row], row);
    } else {
        // Only pages at hand are changed. The key gives back the row number: slot 50 of page 2 is
        // row 450.
        for (auto page = m_pages.begin(); page != m_pages.end(); ++page) {
            for (int i = 0; i < int(page->size()); ++i) {
                if ((*page)[i])
                    update(*(*page)[i], page.key() * pageSize + i);
            }
        }
    }
    // The signals wait until the loops are done, because a view may answer one by asking for
    // cells, and page() could then change m_pages in the middle of the iteration.
    for (const int row : rows) {
        const QModelIndex cell = index(row, Duration);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
    }
    return int(rows.size());
}

QString TrackTableModel::cellText(const Track& track, int column)
{
    // A row is one line high: a tag's or a file name's line breaks would
    // show as lines of their own, over the rows around it.
    return OneLine::shown(storedText(track, column));
}

QString TrackTableModel::storedText(const Track& track, int column)
{
    switch (column) {
    case Artist:
        return track.isStream ? QStringLiteral("\u25C9 ") + track.artist : track.artist;
    case Title:
        // A stream without a name is titled with its address.
        return track.isStream ? UrlMask::maskedIn(track.title, track.filePath) : track.title;
    case Album:
        return track.album;
    case Year:
        return track.year > 0 ? QString::number(track.year) : QString();
    case Genre:
        return track.genre;
    case Comment:
        return track.comment;
    case Duration:
        return track.isStream ? QStringLiteral("STREAM") : Track::formatDuration(track.durationMs);
    case Plays:
        return track.playCount >= 1 ? QString::number(track.playCount) : QStringLiteral("-");
    case LastPlayed:
        return track.lastPlayed.isValid() ? track.lastPlayed.toString(QStringLiteral("d MMM yyyy HH:mm"))
                                          : QStringLiteral("never");
    case Added:
        return track.dateAdded.isValid() ? track.dateAdded.toString(QStringLiteral("d MMM yyyy")) : QString();
    case FileName:
        return track.isStream ? QStringLiteral("(online)") : QFileInfo(track.filePath).fileName();
    case Path:
        return track.isStream ? UrlMask::masked(track.filePath) : track.filePath;
    default:
        return {};
    }
}

int TrackTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: rows exist only under the invalid root index, so a cell reports no
    // children.
    if (parent.isValid())
        return 0;
    return int(m_byId ? m_ids.size() : m_tracks.size());
}

int TrackTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrackTableModel::data(const QModelIndex& index, int role) const
{
    // A row gone from the library yields no track here, so its cells stay empty while the row
    // itself still counts.
    const Track* track = index.isValid() ? rowTrack(index.row()) : nullptr;
    if (!track)
        return {};
    if (role == Qt::DisplayRole)
        return cellText(*track, index.column());
    if (role == Qt::UserRole && index.column() == Artist && !track->isStream)
        return track->filePath;
    return {};
}

QVariant TrackTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The range check guards at() below, which must not be given an index outside the list of
    // titles.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return TrackDragModel::headerData(section, orientation, role);
    return columnTitles().at(section);
}
