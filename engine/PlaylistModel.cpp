// The playlist's making and its table-model face: the rows and columns it
// shows, what may be dragged and dropped on them, and the repaints that
// tell the views a row's cells changed.
//
// The rest of the playlist is in files of their own, one concern each:
// PlaylistModelCells.cpp (what each cell shows: text, tips, fonts and
// colours), PlaylistModelDragDrop.cpp (rows dragged out and dropped in),
// PlaylistModelRows.cpp (inserting, removing and reordering rows, and the
// row state renumbered with them), PlaylistModelTimes.cpp (start times,
// hour markers and the total length), PlaylistModelQueue.cpp (the playback
// queue and the junctions' crossfade overrides) and PlaylistModelOnAir.cpp
// (the current row, the played set and the listener peaks).

#include "PlaylistModel.h"

#include "TrackParamsCache.h"

PlaylistModel::PlaylistModel(QObject* parent)
    : QAbstractTableModel(parent)
    , m_baseTime(QTime::currentTime())
    , m_id(QUuid::createUuid())
    , m_params(new TrackParamsCache(this))
{
    connect(m_params, &TrackParamsCache::changed, this, &PlaylistModel::repaintRowsOf);
}

PlaylistModel::~PlaylistModel() = default;

// ---------------------------------------------------------------------------
// Table-model face

int PlaylistModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_tracks.size());
}

int PlaylistModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags PlaylistModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
}

// ---------------------------------------------------------------------------
// Repaints

void PlaylistModel::refreshAll()
{
    m_params->clear();
    repaintAll();
}

void PlaylistModel::repaintAll()
{
    if (!m_tracks.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_tracks.size()) - 1, ColumnCount - 1));
}

void PlaylistModel::repaintRow(int row)
{
    if (isRow(row))
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void PlaylistModel::repaintRowsOf(const QString& path)
{
    for (int row = 0; row < m_tracks.size(); ++row) {
        if (m_tracks.at(row).filePath == path)
            repaintRow(row);
    }
}
