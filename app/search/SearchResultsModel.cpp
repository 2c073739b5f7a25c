#include "SearchResultsModel.h"

#include <QBrush>
#include <QFileInfo>
#include <QMimeData>
#include <QSet>
#include <QUrl>

SearchResultsModel::SearchResultsModel(QObject* parent) : QAbstractTableModel(parent) {}

QStringList SearchResultsModel::columnTitles()
{
    return {QStringLiteral("Artist"), QStringLiteral("Title"),   QStringLiteral("Album"),
            QStringLiteral("Year"),   QStringLiteral("Genre"),   QStringLiteral("Comment"),
            QStringLiteral("Dur."),   QStringLiteral("Filename")};
}

void SearchResultsModel::setTracks(const QList<Track>& tracks)
{
    beginResetModel();
    m_tracks = tracks;
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_tracks.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString SearchResultsModel::durationText(const Track& track)
{
    if (track.isStream)
        return QStringLiteral("LIVE");
    if (track.durationMs < 1)
        return QStringLiteral("--:--");
    const qint64 seconds = track.durationMs / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QVariant SearchResultsModel::displayText(const Track& track, int column) const
{
    switch (column) {
    case Artist:
        return track.artist.isEmpty() ? QStringLiteral("-") : track.artist;
    case Title:
        return track.title.isEmpty() ? track.displayText() : track.title;
    case Album:
        return track.album;
    case Year:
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
    if (!index.isValid() || index.row() >= m_tracks.size())
        return {};
    const Track& track = m_tracks.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return displayText(track, index.column());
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
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList SearchResultsModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData* SearchResultsModel::mimeData(const QModelIndexList& indexes) const
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    QSet<int> rowsTaken;
    for (const QModelIndex& index : indexes) {
        const int row = index.isValid() ? index.row() : -1;
        if (rowsTaken.contains(row))
            continue;
        rowsTaken.insert(row);
        const QString path = data(this->index(row, Artist), Qt::UserRole).toString();
        if (path.isEmpty())
            continue;
        urls << (Track::isStreamUrl(path) ? QUrl(path, QUrl::TolerantMode) : QUrl::fromLocalFile(path));
    }
    mime->setUrls(urls);
    return mime;
}

Qt::DropActions SearchResultsModel::supportedDragActions() const
{
    return Qt::CopyAction;
}
