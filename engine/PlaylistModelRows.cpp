// The row operations: inserting, removing, clearing, shuffling and moving
// rows, and the lengths written into rows. Each one keeps the state that
// names rows by number (current row, queue, played set, overrides, peaks)
// on its tracks and recomputes the start times from the first row changed.

#include "PlaylistModel.h"

#include "TrackParamsCache.h"

#include <QRandomGenerator>

#include <algorithm>
#include <numeric>

namespace {

// The hash with its row keys renumbered; rows mapped below 0 are dropped.
template <typename Value, typename Map>
QHash<int, Value> renumberedKeys(const QHash<int, Value>& byRow, const Map& newRowOf)
{
    // Built as a new hash, because renumbering in place could overwrite a key still to be moved: 3
    // becoming 4 while the old 4 is there.
    QHash<int, Value> renumbered;
    for (auto it = byRow.cbegin(); it != byRow.cend(); ++it) {
        const int to = newRowOf(it.key());
        if (to >= 0)
            renumbered.insert(to, it.value());
    }
    return renumbered;
}

}  // namespace

void PlaylistModel::insertTrack(int row, const Track& track)
{
    const int position = qBound(0, row, int(m_tracks.size()));
    beginInsertRows(QModelIndex(), position, position);
    m_tracks.insert(position, track);
    // Done before endInsertRows, so that views answering that call already find the current row,
    // queue and marks in step. Inserting at 2 turns row 2 into 3 and leaves row 1.
    renumberRows([position](int r) { return r >= position ? r + 1 : r; });
    endInsertRows();
    recalcStartTimes(position);
}

void PlaylistModel::appendTrack(const Track& track)
{
    insertTrack(int(m_tracks.size()), track);
}

void PlaylistModel::insertTracks(int position, const QList<Track>& tracks)
{
    const int first = qBound(0, position, int(m_tracks.size()));
    const int count = int(tracks.size());
    beginInsertRows(QModelIndex(), first, first + count - 1);
    // The gap is opened once with empty tracks and then filled, so the rows behind it shift once
    // and not for each track.
    m_tracks.insert(first, count, Track());
    std::copy(tracks.cbegin(), tracks.cend(), m_tracks.begin() + first);
    renumberRows([first, count](int r) { return r >= first ? r + count : r; });
    endInsertRows();
    // Start times come after endInsertRows, since their dataChanged names rows by the new
    // numbering, and before tracksInserted, whose listeners then find them set.
    recalcStartTimes(first);
    emit tracksInserted(first, count);
}

void PlaylistModel::removeTrack(int row)
{
    if (isRow(row))
        removeRange(row, 1);
}

// The range is not checked here: callers pass at least one row, and only rows that exist. Removing
// 2 rows from row 3 keeps row 2, maps 3 and 4 to -1 and turns 5 into 3.
void PlaylistModel::removeRange(int first, int count)
{
    const int last = first + count - 1;
    beginRemoveRows(QModelIndex(), first, last);
    m_tracks.remove(first, count);
    renumberRows([first, last, count](int r) {
        if (r < first)
            return r;
        return r <= last ? -1 : r - count;
    });
    endRemoveRows();
    recalcStartTimes(first);
}

void PlaylistModel::removeRowsAbove(int end)
{
    // A negative end stands for the current row, which itself stays: with row 4 current, rows 0 to
    // 3 go and it becomes row 0.
    if (end < 0)
        end = m_currentRow;
    if (end < 1)
        return;
    // One notification for the whole block: every row-follower ends where
    // removing the rows one by one from the top would leave it.
    const int count = qMin(end, int(m_tracks.size()));
    if (count > 0)
        removeRange(0, count);
    m_playedRows.clear();
}

void PlaylistModel::removeRowsBelow(int keepLast)
{
    // With no current row (-1) this keeps row 0, so a negative argument never empties the
    // playlist.
    if (keepLast < 0)
        keepLast = qMax(m_currentRow, 0);
    // Compared before adding one, so the highest row number cannot overflow.
    if (keepLast >= m_tracks.size() - 1)
        return;
    const int first = keepLast + 1;
    removeRange(first, int(m_tracks.size()) - first);
}

void PlaylistModel::clear()
{
    beginResetModel();
    m_tracks.clear();
    m_currentRow = -1;
    m_playedRows.clear();
    m_listenerPeaks.clear();
    m_playbackQueue.clear();
    m_segueOverrides.clear();
    m_params->clear();
    endResetModel();
}

void PlaylistModel::shuffle()
{
    const int count = int(m_tracks.size());
    if (count < 2)
        return;
    QList<int> oldRowAt(count);
    std::iota(oldRowAt.begin(), oldRowAt.end(), 0);
    auto* random = QRandomGenerator::global();
    for (int i = count - 1; i >= 1; --i) {
        // Scales 32 random bits to 0..i by keeping the high half of the product: for i = 9, a draw
        // of 2^31 gives 5. The 64-bit factors keep the product from overflowing.
        const int j = int((quint64(random->generate()) * quint64(i + 1)) >> 32);
        std::swap(oldRowAt[i], oldRowAt[j]);
    }
    reorder(oldRowAt, ForgetQueueAndOverrides);
}

void PlaylistModel::moveRowsTo(const QList<int>& rows, int destination)
{
    QList<int> moving;
    for (int row : rows) {
        if (isRow(row))
            moving << row;
    }
    // Sorted for the binary search below and so that the block keeps its playlist order; a row
    // named twice would otherwise be laid down twice and spoil the permutation.
    std::sort(moving.begin(), moving.end());
    moving.erase(std::unique(moving.begin(), moving.end()), moving.end());
    if (moving.isEmpty())
        return;

    const int count = int(m_tracks.size());
    // The destination counts rows as they are before the move, so the moving rows above it are
    // taken off. Moving 1 and 4 of six rows to 5 gives position 3 among the four that stay, and
    // the order 0, 2, 3, 1, 4, 5.
    const int below = int(std::lower_bound(moving.cbegin(), moving.cend(), destination) - moving.cbegin());
    const int left = count - int(moving.size());
    const int position = qBound(0, destination - below, left);

    QList<int> oldRowAt;
    oldRowAt.reserve(count);
    QList<bool> isMoving(count, false);
    for (int row : std::as_const(moving))
        isMoving[row] = true;
    for (int row = 0; row < count; ++row) {
        if (oldRowAt.size() == position)
            oldRowAt << moving;
        if (!isMoving.at(row))
            oldRowAt << row;
    }
    // A block bound for the very end may still be waiting when the loop runs out of rows.
    if (oldRowAt.size() < count)
        oldRowAt << moving;
    reorder(oldRowAt, KeepQueueAndOverrides);
}

// oldRowAt must hold each row number exactly once, giving the old row for every new place;
// newRowOf is its inverse. The played set and listener peaks follow their tracks in either mode.
void PlaylistModel::reorder(const QList<int>& oldRowAt, ReorderMode mode)
{
    beginResetModel();
    if (mode == ForgetQueueAndOverrides) {
        m_segueOverrides.clear();
        m_playbackQueue.clear();
    }
    const int count = int(oldRowAt.size());
    QList<int> newRowOf(count);
    // Staying at count means nothing moved, and the cycle loop below is then skipped.
    int firstChanged = count;
    for (int row = 0; row < count; ++row) {
        newRowOf[oldRowAt.at(row)] = row;
        if (oldRowAt.at(row) != row && firstChanged == count)
            firstChanged = row;
    }
    // Follow each cycle of the permutation, moving the tracks in place.
    QList<bool> placed(count, false);
    for (int start = firstChanged; start < count; ++start) {
        if (placed.at(start) || oldRowAt.at(start) == start)
            continue;
        // The first track of a cycle is lifted out, each gap is filled from its source, and the
        // lifted track closes the last one. For 2, 0, 1: row 0 takes track 2, row 2 takes track 1,
        // row 1 gets the carried track 0.
        Track carried = std::move(m_tracks[start]);
        int row = start;
        for (int from = oldRowAt.at(row); from != start; from = oldRowAt.at(row)) {
            m_tracks[row] = std::move(m_tracks[from]);
            placed[row] = true;
            row = from;
        }
        m_tracks[row] = std::move(carried);
        placed[row] = true;
    }
    renumberRows([&newRowOf, count](int r) { return r < count ? newRowOf.at(r) : r; });
    emit rowsReordered(newRowOf);
    endResetModel();
    recalcStartTimes(firstChanged);
}

void PlaylistModel::renumberRows(const RowMap& newRowOf)
{
    // Negative numbers bypass the map, so "no current row" stays as it is and is never used as an
    // index into it. A current row that was removed becomes -1 the same way the others are
    // dropped.
    auto mapped = [&](int row) { return row < 0 ? row : newRowOf(row); };

    m_currentRow = mapped(m_currentRow);

    QList<int> queue;
    for (int row : std::as_const(m_playbackQueue)) {
        const int to = mapped(row);
        if (to >= 0)
            queue << to;
    }
    m_playbackQueue = queue;

    QSet<int> played;
    for (int row : std::as_const(m_playedRows)) {
        const int to = mapped(row);
        if (to >= 0)
            played.insert(to);
    }
    m_playedRows = played;

    m_segueOverrides = renumberedKeys(m_segueOverrides, mapped);
    m_listenerPeaks = renumberedKeys(m_listenerPeaks, mapped);
}

int PlaylistModel::setDurationForPath(const QString& path, qint64 durationMs)
{
    int changed = 0;
    int firstChanged = -1;
    for (int row = 0; row < m_tracks.size(); ++row) {
        const Track& track = m_tracks.at(row);
        // Only files still without a length are filled in, in every row that holds the path; a
        // length already known is kept.
        if (track.isStream || track.durationMs >= 1 || track.filePath != path)
            continue;
        m_tracks[row].durationMs = durationMs;
        emit dataChanged(index(row, DurationColumn), index(row, DurationColumn));
        if (firstChanged < 0)
            firstChanged = row;
        ++changed;
    }
    // A row's own start does not depend on its length, so only the rows after the first one
    // changed need new times.
    if (changed > 0)
        recalcStartTimes(firstChanged + 1);
    return changed;
}

void PlaylistModel::setRowDuration(int row, qint64 durationMs)
{
    if (!isRow(row))
        return;
    // Unlike setDurationForPath, this replaces a length that is already there.
    m_tracks[row].durationMs = durationMs;
    emit dataChanged(index(row, DurationColumn), index(row, DurationColumn));
    recalcStartTimes(row + 1);
}
