// The attached playlist: the engine follows its edits (rows inserted,
// removed, reordered, the list cleared or replaced) so that the current
// row, the row the playlist goes on from and the rows the cues name stay
// on their tracks.

#include "AudioEngine.h"

#include "PlaylistModel.h"

// Out of line: the header only declares the playlist class, and the
// pointer's cast to it needs the whole class.
PlaylistModel* AudioEngine::model() const
{
    return m_model;
}

void AudioEngine::setModel(PlaylistModel* model)
{
    if (model == m_model)
        return;
    catchUpWithTheAir();
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_failedRows.clear();
    // A cue taken meanwhile plays a row of the old playlist: it goes on as
    // a track without a row here.
    followRowsInCues([](int) { return -1; }, [](int) { return -1; });
    revokeCues();
    // The track on air has no row in this playlist: it plays on, and the
    // playlist goes on after it from its own current row, or its first.
    m_currentRow = -1;
    m_rowOnAir = false;
    m_entryRow = model && model->currentRow() >= 0 && model->currentRow() < model->rowCount() ? model->currentRow() : 0;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { onRowsInserted(first, last); });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { onRowsAboutToBeRemoved(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, &AudioEngine::onRowsRemoved);
    connect(model, &PlaylistModel::rowsReordered, this, &AudioEngine::onRowsReordered);
    connect(model, &QAbstractItemModel::modelReset, this, &AudioEngine::onModelReset);
    connect(model, &PlaylistModel::playOrderChanged, this, [this] {
        catchUpWithTheAir();
        updateCue();
    });
    updateCue();
}

bool AudioEngine::isRow(int row) const
{
    return m_model && row >= 0 && row < m_model->rowCount();
}

// The row next() counts from: the current row, or the one before the row
// the playlist goes on from when there is none.
int AudioEngine::followFromRow() const
{
    return m_currentRow >= 0 ? m_currentRow : m_entryRow - 1;
}

void AudioEngine::onRowsInserted(int first, int last)
{
    m_failedRows.clear();  // the numbers name other rows now
    if (m_currentRow >= std::max(first, 0))
        m_currentRow += last - first + 1;
    const int count = last - first + 1;
    // Rows put where the playlist goes on from play first.
    if (m_currentRow < 0 && first < m_entryRow)
        m_entryRow += count;
    followRowsInCues([first, count](int row) { return row >= std::max(first, 0) ? row + count : row; },
                     [first, count](int row) { return first < row ? row + count : row; });
    catchUpWithTheAir();
    updateCue();
}

// Row numbers after rows first..last went: -1 for those that went.
std::function<int(int)> AudioEngine::removedRows(int first, int last)
{
    return [first, last](int row) {
        if (row > last)
            return row - (last - first + 1);
        return row >= first ? -1 : row;
    };
}

// Where the playlist goes on from after rows first..last went: the row
// after them takes the place they had.
std::function<int(int)> AudioEngine::removedEntries(int first, int last)
{
    return [first, last](int row) {
        if (last < row)
            return row - (last - first + 1);
        return first <= row ? first : row;
    };
}

// When the current row itself goes, the engine points at the row before it,
// so `next` plays the row that followed the removed one (-1 when the removed
// row was the first: `next` then plays the new first row).
void AudioEngine::onRowsAboutToBeRemoved(int first, int last)
{
    m_failedRows.clear();  // the numbers name other rows now
    if (m_currentRow < 0) {
        const int count = last - first + 1;
        // The row after the removed ones takes the place they had.
        if (last < m_entryRow)
            m_entryRow -= count;
        else if (first <= m_entryRow)
            m_entryRow = first;
        followRowsInCues(removedRows(first, last), removedEntries(first, last));
        return;
    }
    if (last < m_currentRow) {
        m_currentRow -= last - first + 1;
    } else if (first <= m_currentRow) {
        m_currentRow = first - 1;
        m_rowOnAir = false;
    }
    followRowsInCues(removedRows(first, last), removedEntries(first, last));
}

// The cue is prepared again once the rows are gone.
void AudioEngine::onRowsRemoved()
{
    catchUpWithTheAir();
    updateCue();
}

void AudioEngine::onRowsReordered(const QList<int>& newRowOf)
{
    m_failedRows.clear();  // the numbers name other rows now
    if (m_currentRow >= 0 && m_currentRow < newRowOf.size())
        m_currentRow = newRowOf.at(m_currentRow);
    if (m_entryRow >= 0 && m_entryRow < newRowOf.size())
        m_entryRow = newRowOf.at(m_entryRow);
    const auto moved = [newRowOf](int row) { return row >= 0 && row < newRowOf.size() ? newRowOf.at(row) : -1; };
    followRowsInCues(moved, moved);
    m_reorderedInReset = true;
}

// A reset that is not a reordering (clearing the playlist) takes the
// current row's track away: the engine then has no row, so that rows added
// afterwards play from the first one instead of from a stale number.
void AudioEngine::onModelReset()
{
    m_failedRows.clear();  // the numbers name other rows now
    // A reset that is not a reordering replaced the rows: none of them is
    // the one on air, nor one the cues named.
    if (!std::exchange(m_reorderedInReset, false)) {
        m_currentRow = -1;
        m_rowOnAir = false;
        m_entryRow = 0;
        followRowsInCues([](int) { return -1; }, [](int) { return -1; });
    }
    if (!isRow(m_currentRow))
        m_currentRow = -1;
    catchUpWithTheAir();
    updateCue();
}
