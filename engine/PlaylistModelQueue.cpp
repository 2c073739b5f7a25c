// The play order the operator sets: the playback queue (rows to play next,
// shown by their place in it) and the crossfade overrides of the junctions
// after rows. A change of either tells playOrderChanged.

#include "PlaylistModel.h"

void PlaylistModel::enqueue(int row)
{
    // A row stands in the queue at most once: asking for it again leaves its place as it was and
    // tells nobody.
    if (!isRow(row) || m_playbackQueue.contains(row))
        return;
    m_playbackQueue << row;
    repaintRow(row);
    emit playOrderChanged();
}

int PlaylistModel::takeNextQueued()
{
    while (!m_playbackQueue.isEmpty()) {
        // An entry that no longer names a row is thrown away and the next one tried; -1 means none
        // was left to play.
        const int row = m_playbackQueue.takeFirst();
        if (isRow(row)) {
            // Taking the head moves every later entry up one place, so more than one row's shown
            // place changes: from 7, 2, 5 the take leaves 2 first and 5 second.
            repaintAll();
            emit playOrderChanged();
            return row;
        }
    }
    return -1;
}

void PlaylistModel::removeFromQueue(int row)
{
    if (m_playbackQueue.removeOne(row)) {
        repaintAll();
        emit playOrderChanged();
    }
}

void PlaylistModel::moveInQueue(int from, int to)
{
    const int size = int(m_playbackQueue.size());
    if (from < 0 || from >= size || to < 0 || to >= size)
        return;
    if (from != to)
        m_playbackQueue.move(from, to);
    repaintAll();
    emit playOrderChanged();
}

void PlaylistModel::clearQueue()
{
    if (m_playbackQueue.isEmpty())
        return;
    m_playbackQueue.clear();
    repaintAll();
    emit playOrderChanged();
}

int PlaylistModel::queuePosition(int row) const
{
    // indexOf gives -1 for a row not queued, so places count from 1 and 0 means not queued.
    return int(m_playbackQueue.indexOf(row)) + 1;
}

void PlaylistModel::setSegueOverrides(int firstRow, const QList<SegueOverride>& overrides)
{
    for (int i = 0; i < overrides.size(); ++i) {
        const int row = firstRow + i;
        // An override that sets nothing removes the row's entry instead of storing an empty one.
        if (overrides.at(i).isSet())
            m_segueOverrides.insert(row, overrides.at(i));
        else
            m_segueOverrides.remove(row);
    }
    emit playOrderChanged();
}

QList<SegueOverride> PlaylistModel::segueOverrides(int firstRow, int count) const
{
    QList<SegueOverride> overrides;
    for (int i = 0; i < count; ++i)
        overrides << segueOverride(firstRow + i);
    return overrides;
}

SegueOverride PlaylistModel::segueOverride(int row) const
{
    return m_segueOverrides.value(row, SegueOverride{});
}
