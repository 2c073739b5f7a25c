#include "TrackTableModel.h"

#include "TrackDrag.h"

#include <QFileInfo>

TrackTableModel::TrackTableModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

QStringList TrackTableModel::columnTitles()
{
    return {QStringLiteral("Artist"),      QStringLiteral("Title"),   QStringLiteral("Album"),
            QStringLiteral("Year"),        QStringLiteral("Genre"),   QStringLiteral("Comment"),
            QStringLiteral("Duration"),    QStringLiteral("Plays"),   QStringLiteral("Last played"),
            QStringLiteral("Added"),       QStringLiteral("Filename"), QStringLiteral("Path")};
}

void TrackTableModel::setTracks(const QList<Track>& tracks)
{
    beginResetModel();
    m_tracks = tracks;
    endResetModel();
}

const Track* TrackTableModel::trackAt(int row) const
{
    if (row < 0 || row >= m_tracks.size())
        return nullptr;
    return &m_tracks.at(row);
}

int TrackTableModel::setDuration(const QString& path, qint64 ms)
{
    int changed = 0;
    for (int row = 0; row < m_tracks.size(); ++row) {
        Track& track = m_tracks[row];
        if (track.isStream || track.filePath != path)
            continue;
        track.durationMs = ms;
        const QModelIndex cell = index(row, Duration);
        emit dataChanged(cell, cell, {Qt::DisplayRole});
        ++changed;
    }
    return changed;
}

QString TrackTableModel::cellText(const Track& track, int column)
{
    switch (column) {
    case Artist:
        return track.isStream ? QStringLiteral("\u25C9 ") + track.artist : track.artist;
    case Title:
        return track.title;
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
        return track.filePath;
    default:
        return {};
    }
}

int TrackTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_tracks.size());
}

int TrackTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TrackTableModel::data(const QModelIndex& index, int role) const
{
    const Track* track = index.isValid() ? trackAt(index.row()) : nullptr;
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
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return columnTitles().at(section);
}

Qt::ItemFlags TrackTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TrackTableModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* TrackTableModel::mimeData(const QModelIndexList& indexes) const
{
    return TrackDrag::mimeDataFor(indexes);
}

Qt::DropActions TrackTableModel::supportedDragActions() const
{
    return Qt::CopyAction;
}
