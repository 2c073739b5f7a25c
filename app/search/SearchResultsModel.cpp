/*
 * Keeps one list of tracks and works out each cell from it when a view asks. setTracks and
 * appendTracks both wrap their change to the list in the model's begin and end calls, which keeps
 * attached views in step. data picks the track by row and the kind of answer by role; display text
 * comes from displayText, which chooses the field by column.
 */
#include "SearchResultsModel.h"

#include "OneLine.h"
#include "UrlMask.h"

#include <QBrush>
#include <QFileInfo>

SearchResultsModel::SearchResultsModel(QObject* parent) : TrackDragModel(parent) {}

// The order must match the Column enum, because headerData uses the section number as an index
// into this list.
QStringList SearchResultsModel::columnTitles()
{
    return {QStringLiteral("Artist"), QStringLiteral("Title"),   QStringLiteral("Album"),
            QStringLiteral("Year"),   QStringLiteral("Genre"),   QStringLiteral("Comment"),
            QStringLiteral("Dur."),   QStringLiteral("Filename")};
}

void SearchResultsModel::setTracks(const QList<Track>& tracks)
{
    // A reset makes views drop their indexes, so the selection does not survive a new list.
    beginResetModel();
    m_tracks = tracks;
    endResetModel();
}

void SearchResultsModel::appendTracks(const QList<Track>& tracks)
{
    // With nothing to add, the last row below would come before the first, a range beginInsertRows
    // does not allow.
    if (tracks.isEmpty())
        return;
    const int first = int(m_tracks.size());
    // The last row is inclusive: 50 tracks added to 100 are announced as rows 100 to 149. This
    // must come before the list grows.
    beginInsertRows(QModelIndex(), first, first + int(tracks.size()) - 1);
    m_tracks += tracks;
    endInsertRows();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat, so a valid parent, which is a cell, has no rows below it.
    return parent.isValid() ? 0 : int(m_tracks.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString SearchResultsModel::durationText(const Track& track)
{
    return track.isStream ? QStringLiteral("LIVE") : Track::formatDuration(track.durationMs);
}

QString SearchResultsModel::displayText(const Track& track, int column) const
{
    switch (column) {
    case Artist:
        return track.artist.isEmpty() ? QStringLiteral("-") : track.artist;
    case Title:
        if (track.title.isEmpty())
            return track.displayText();
        // A stream without a name is titled with its address.
        return track.isStream ? UrlMask::maskedIn(track.title, track.filePath) : track.title;
    case Album:
        return track.album;
    case Year:
        // A year of 0 or less shows as a blank cell.
        return track.year > 0 ? QString::number(track.year) : QString();
    case Genre:
        return track.genre;
    case Comment:
        return track.comment;
    case Duration:
        return durationText(track);
    case FileName:
        return track.isStream ? QString() : QFileInfo(track.filePath).fileName();
    default:
        return {};
    }
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    // Only the row needs a check before the list is read; an unknown column falls through to an
    // empty text in displayText.
    if (!index.isValid() || index.row() >= m_tracks.size())
        return {};
    const Track& track = m_tracks.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // A hit is one line high, whatever line breaks its tags hold.
        return OneLine::shown(displayText(track, index.column()));
    case Qt::UserRole:
        return index.column() == Artist ? QVariant(track.filePath) : QVariant();
    case Qt::ForegroundRole:
        if (track.isStream && (index.column() == Artist || index.column() == Title))
            return QBrush(QColor(0, 128, 128));
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == Duration)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default:
        return {};
    }
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
        return columnTitles().at(section);
    return TrackDragModel::headerData(section, orientation, role);
}
