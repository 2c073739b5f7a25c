// The rows' state on air: the current row (moving on marks the one before
// it played), the played set, and the highest listener count seen while a
// row was on air.

#include "PlaylistModel.h"

void PlaylistModel::setCurrentRow(int row)
{
    const int old = m_currentRow;
    if (isRow(old)) {
        if (row != old) {
            if (row >= 0)
                m_playedRows.insert(old);
            m_currentRow = row;
        }
        repaintRow(old);
    } else {
        m_currentRow = row;
    }
    if (row != old)
        repaintRow(row);
}

void PlaylistModel::clearPlayed()
{
    if (m_playedRows.isEmpty())
        return;
    m_playedRows.clear();
    repaintAll();
}

void PlaylistModel::setListenerPeak(int row, int listeners)
{
    if (!isRow(row) || listeners <= 0 || m_listenerPeaks.value(row) >= listeners)
        return;
    m_listenerPeaks.insert(row, listeners);
    const QModelIndex cell = index(row, ListenersColumn);
    emit dataChanged(cell, cell);
}
