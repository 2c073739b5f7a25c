// Drag and drop: the rows a drag takes out of the playlist, and what a drop
// brings in (rows moved inside this playlist, rows copied from another one,
// files and stream links).

#include "PlaylistModel.h"

#include "NulInPath.h"
#include "PlaylistMimeData.h"
#include "UrlMask.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>

namespace {

Track streamTrack(const QString& url)
{
    Track track;
    track.artist = QStringLiteral("Online stream");
    track.filePath = url.trimmed();
    track.title = UrlMask::masked(track.filePath);
    track.isStream = true;
    return track;
}

// The track a dropped URL becomes; false when it gives none.
bool trackFromUrl(const QUrl& url, Track* track)
{
    const QString text = url.isLocalFile() ? url.toLocalFile() : url.toString();
    if (text.isEmpty())
        return false;
    if (Track::isStreamUrl(text)) {
        *track = streamTrack(text);
        return true;
    }
    if (!url.isLocalFile())
        return false;
    *track = Track::fromPath(text);
    return true;
}

}  // namespace

QStringList PlaylistModel::mimeTypes() const
{
    return {PlaylistMimeData::rowsType, QStringLiteral("text/uri-list")};
}

Qt::DropActions PlaylistModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QMimeData* PlaylistModel::mimeData(const QModelIndexList& indexes) const
{
    QList<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid())
            rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    PlaylistMimeData::Origin origin;
    origin.model = m_id;
    for (int row : std::as_const(rows)) {
        if (isRow(row))
            origin.tracks << m_tracks.at(row);
    }

    auto* data = new QMimeData;
    data->setData(PlaylistMimeData::rowsType, PlaylistMimeData::encodeRows(rows));
    data->setData(PlaylistMimeData::originType, PlaylistMimeData::encodeOrigin(origin));
    return data;
}

bool PlaylistModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                 const QModelIndex& parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (!data)
        return false;
    int destination = int(m_tracks.size());
    if (row >= 0)
        destination = row;
    else if (parent.isValid())
        destination = parent.row();

    if (data->hasFormat(PlaylistMimeData::rowsType))
        return dropRows(data, destination);
    if (data->hasUrls())
        return dropUrls(data, destination);
    return false;
}

bool PlaylistModel::dropRows(const QMimeData* data, int destination)
{
    if (data->hasFormat(PlaylistMimeData::originType)) {
        PlaylistMimeData::Origin origin;
        if (!PlaylistMimeData::decodeOrigin(data->data(PlaylistMimeData::originType), &origin))
            return false;
        if (origin.model != m_id) {
            // Rows of another playlist: copies of its tracks join this one.
            if (origin.tracks.isEmpty())
                return false;
            insertTracks(destination, origin.tracks);
            return true;
        }
    }
    // Numbers that name no row are skipped and repeated ones taken once.
    moveRowsTo(PlaylistMimeData::decodeRows(data->data(PlaylistMimeData::rowsType)), destination);
    return false;  // a move inserts nothing: the source must not remove rows
}

bool PlaylistModel::dropUrls(const QMimeData* data, int destination)
{
    QList<Track> tracks;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        // "file:///a%00.mp3" names "/a" to the system.
        if (url.isLocalFile() && NulInPath::holds(url.toLocalFile())) {
            emit pathRefused(url.toLocalFile());
            continue;
        }
        Track track;
        if (trackFromUrl(url, &track))
            tracks << track;
    }
    if (tracks.isEmpty())
        return false;
    insertTracks(destination, tracks);
    return true;
}
