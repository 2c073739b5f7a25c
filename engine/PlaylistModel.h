#pragma once

#include "SegueOverride.h"
#include "Track.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QTime>
#include <QUuid>

#include <functional>

class TrackParamsCache;

// One playlist: the ordered rows that the operator edits and the engine
// plays, shown in a seven-column table. Besides the rows the model keeps the
// state that names rows by number: the current (on-air) row, the played set,
// the playback queue, the segue overrides and the listener peaks. Every edit
// keeps that state on its tracks: inserts, removes, drags and shuffles
// renumber it, and what named a removed row goes with the row.
class PlaylistModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        RemoveColumn,
        NumberColumn,
        StartTimeColumn,
        TitleColumn,
        DurationColumn,
        ListenersColumn,
        StopColumn,
        ColumnCount
    };

    explicit PlaylistModel(QObject* parent = nullptr);
    ~PlaylistModel() override;

    // Table-model face. Cells are never editable; all editing goes through
    // the row operations below.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    Qt::DropActions supportedDropActions() const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The rows, in playlist order (row number = index). Each row's start
    // time is the model's own and is rewritten on every edit.
    const QList<Track>& tracks() const { return m_tracks; }

    // Row operations; each recomputes the start times.
    void insertTrack(int row, const Track& track);  // row clamped to 0..count
    void appendTrack(const Track& track);
    void removeTrack(int row);                      // a row outside the list is ignored
    void removeRowsAbove(int end = -1);             // negative: the current row
    void removeRowsBelow(int keepLast = -1);        // negative: the current row, else 0
    void clear();
    void shuffle();
    void moveRowsTo(const QList<int>& rows, int destination);

    // Writes a newly found length into every row of that file that is not a
    // stream and has no length yet; returns the number of rows changed.
    int setDurationForPath(const QString& path, qint64 durationMs);
    // Writes the length the player reported for one row over whatever it
    // held (streams included); a row outside the list is ignored.
    void setRowDuration(int row, qint64 durationMs);

    void setShowHourMarkers(bool on);
    bool showHourMarkers() const { return m_showHourMarkers; }
    // Repaints every cell and re-reads the rows' track parameters.
    void refreshAll();
    // The rows' lengths added up; negative ones do not count, and the sum
    // stays at the largest qint64 once it gets there.
    qint64 totalDurationMs() const;
    // The clock hour (0 to 23) that starts at this row, or -1.
    int hourStartingAt(int row) const;

    // Planned start of row 0: the time of day at construction.
    QTime baseTime() const { return m_baseTime; }
    void setBaseTime(const QTime& time);

    // The row on air in this playlist, -1 for none. Any number is accepted;
    // moving on to another row marks the previous one played.
    void setCurrentRow(int row);
    int currentRow() const { return m_currentRow; }

    const QSet<int>& playedRows() const { return m_playedRows; }
    void clearPlayed();

    // The playback queue: rows to play next, front first, no row twice.
    const QList<int>& playbackQueue() const { return m_playbackQueue; }
    void enqueue(int row);
    int takeNextQueued();  // the first queued row that exists, -1 when none
    void removeFromQueue(int row);
    void moveInQueue(int from, int to);  // 0-based queue positions
    void clearQueue();
    int queuePosition(int row) const;    // 1-based, 0 when not queued

    // Crossfade overrides of the junction after a row; {-1, -1} when none.
    void setSegueOverrides(int firstRow, const QList<SegueOverride>& overrides);
    QList<SegueOverride> segueOverrides(int firstRow, int count) const;
    SegueOverride segueOverride(int row) const;

    // The highest listener count seen while a row was on air.
    void setListenerPeak(int row, int listeners);
    int listenerPeak(int row) const { return m_listenerPeaks.value(row); }

signals:
    // Rows inserted by a drop (files, links, or rows copied from another playlist).
    void tracksInserted(int firstRow, int count);

    // A dropped file's path holds a NUL character (NulInPath): it gave no row.
    void pathRefused(const QString& path);

    // The rows were put in a new order (a drag inside the playlist or a
    // shuffle); newRowOf[old row] is the row's new number. Sent inside the
    // model reset, so whoever keeps row numbers of this playlist can follow
    // its tracks before the reset ends.
    void rowsReordered(const QList<int>& newRowOf);

    // The playback queue or a junction's crossfade override changed: what
    // plays after a row, or how it joins, may be different now.
    void playOrderChanged();

private:
    using RowMap = std::function<int(int)>;

    QVariant displayData(int row, int column) const;
    QVariant toolTipData(int row, int column) const;
    QVariant fontData(int row) const;
    QVariant alignmentData(int column) const;
    QVariant backgroundData(int row) const;
    QVariant foregroundData(int row, int column) const;
    bool hasVoiceover(const Track& track) const;

    bool isRow(int row) const { return row >= 0 && row < m_tracks.size(); }
    void repaintAll();
    void repaintRow(int row);
    void repaintRowsOf(const QString& path);
    void recalcStartTimes(int fromRow = 0);

    void insertTracks(int position, const QList<Track>& tracks);
    void removeRange(int first, int count);
    enum ReorderMode { KeepQueueAndOverrides, ForgetQueueAndOverrides };
    // Puts the rows in the order oldRowAt gives (old row number per new row)
    // inside one model reset.
    void reorder(const QList<int>& oldRowAt, ReorderMode mode);
    // Renumbers the current row, queue, played set, overrides and peaks;
    // a row mapped to -1 is dropped.
    void renumberRows(const RowMap& newRowOf);

    bool dropRows(const QMimeData* data, int destination);
    bool dropUrls(const QMimeData* data, int destination);

    QHash<int, SegueOverride> m_segueOverrides;
    QList<int> m_playbackQueue;
    QSet<int> m_playedRows;
    QHash<int, int> m_listenerPeaks;
    bool m_showHourMarkers = false;
    QList<Track> m_tracks;
    int m_currentRow = -1;
    QTime m_baseTime;
    // Tells this playlist's drags apart from another playlist's.
    const QUuid m_id;
    // Track parameters for the row colours, so painting never waits on the
    // library database; written parameters refresh it.
    TrackParamsCache* m_params = nullptr;
};
