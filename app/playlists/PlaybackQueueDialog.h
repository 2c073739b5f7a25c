#pragma once

#include <QDialog>
#include <QPointer>

class PlaylistModel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The "Playback queue" window: the queue of one playlist (the rows that play
// before the rest of it), listed in queue order, with buttons to move an
// entry up or down, remove it, or clear the queue.
//
// The rule a reader must know: the list is a picture of the queue taken at
// its last refill, and the engine takes entries while the window is open.
// Each button therefore acts on the track its item shows, found again in
// the queue when the button is pressed: an entry that is gone by then is
// left alone, and an entry naming no row of the playlist is never listed.
class PlaybackQueueDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PlaybackQueueDialog(PlaylistModel* playlist, QWidget* parent = nullptr);

    // Rebuilds the list from the queue: one "N.  <track>" item per entry
    // that names a row (N its place in the queue, so a skipped entry leaves
    // a gap in the numbers), each carrying its row number as user data, or
    // the one item "(queue is empty)" for an empty queue.
    void refreshQueueList();

    QListWidget* list() const { return m_list; }

public slots:
    void moveUp();
    void moveDown();
    void removeEntry();
    void clearQueue();

private:
    // The queue position that the current item's track holds now, or -1.
    int currentQueuePosition() const;
    // The nearest queue position before (step -1) or after (step 1) `from`
    // whose entry names a row of the playlist, or -1.
    int neighbourPosition(int from, int step) const;
    void moveCurrentTo(int step);
    void selectRow(int row);
    QListWidgetItem* itemForRow(int row) const;

    QPointer<PlaylistModel> m_playlist;
    QListWidget* m_list = nullptr;
};
