/*
 * Shows the playlist's queue as a list and turns the buttons into changes of that queue. Each
 * action first resolves the current item to a queue position through the persistent index stored
 * in it, then changes the playlist, then refills the list from scratch. The refill drops the
 * selection, so a move selects its track again by row number. The playlist is held by a guarded
 * pointer and may disappear while the window is open; the list is then left blank.
 */
#include "PlaybackQueueDialog.h"

#include "OneLine.h"
#include "PlaylistModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The track an item shows, followed through rows inserted or removed while
// the window is open.
constexpr int TrackRole = Qt::UserRole + 1;

}  // namespace

PlaybackQueueDialog::PlaybackQueueDialog(PlaylistModel* playlist, QWidget* parent)
    : QDialog(parent), m_playlist(playlist)
{
    setWindowTitle(QStringLiteral("Playback queue"));
    setMinimumSize(460, 320);

    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral(
        "Tracks play in this order before the rest of the playlist. The playlist itself is not reordered."));
    note->setWordWrap(true);
    layout->addWidget(note);
    m_list = new QListWidget;
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    auto* up = new QPushButton(QStringLiteral("Move up"));
    auto* down = new QPushButton(QStringLiteral("Move down"));
    auto* remove = new QPushButton(QStringLiteral("Remove"));
    auto* clear = new QPushButton(QStringLiteral("Clear"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    for (QPushButton* button : {up, down, remove, clear})
        buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(close);
    close->setDefault(true);
    layout->addLayout(buttons);

    connect(up, &QPushButton::clicked, this, &PlaybackQueueDialog::moveUp);
    connect(down, &QPushButton::clicked, this, &PlaybackQueueDialog::moveDown);
    connect(remove, &QPushButton::clicked, this, &PlaybackQueueDialog::removeEntry);
    connect(clear, &QPushButton::clicked, this, &PlaybackQueueDialog::clearQueue);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    refreshQueueList();
}

void PlaybackQueueDialog::refreshQueueList()
{
    m_list->clear();
    if (!m_playlist)
        return;
    const QList<int> queue = m_playlist->playbackQueue();
    const int rows = m_playlist->rowCount();
    for (int position = 0; position < queue.size(); ++position) {
        const int row = queue.at(position);
        if (row < 0 || row >= rows)
            continue;
        // One line per entry, whatever line breaks the tags hold.
        const QString text = OneLine::shown(m_playlist->tracks().at(row).displayText());
        // The text is filled in last, so a "%1" inside a title is not taken for a placeholder.
        auto* item = new QListWidgetItem(QStringLiteral("%1.  %2").arg(position + 1).arg(text));
        // The plain row number is right only until the playlist changes, so it serves just for
        // finding an item directly after a refill; the buttons go by TrackRole.
        item->setData(Qt::UserRole, row);
        item->setData(TrackRole, QVariant::fromValue(QPersistentModelIndex(m_playlist->index(row, 0))));
        m_list->addItem(item);
    }
    if (queue.isEmpty())
        m_list->addItem(QStringLiteral("(queue is empty)"));
}

int PlaybackQueueDialog::currentQueuePosition() const
{
    const QListWidgetItem* item = m_list->currentItem();
    if (!m_playlist || !item)
        return -1;
    const auto track = item->data(TrackRole).value<QPersistentModelIndex>();
    // Invalid when the track's row was removed from the playlist, and for the "(queue is empty)"
    // item, which carries no index.
    if (!track.isValid())
        return -1;
    // queuePosition counts from one: the third entry gives 3 - 1 = 2, and a track no longer queued
    // gives 0 - 1 = -1.
    return m_playlist->queuePosition(track.row()) - 1;
}

// Needs a live playlist, which moveCurrentTo has established by finding a position first. With ten
// rows and the queue 4, 99, 7, a step of -1 from position 2 passes over 99 and returns 0, so the
// move is not spent on an entry the list does not show.
int PlaybackQueueDialog::neighbourPosition(int from, int step) const
{
    const QList<int>& queue = m_playlist->playbackQueue();
    for (int position = from + step; position >= 0 && position < queue.size(); position += step) {
        const int row = queue.at(position);
        if (row >= 0 && row < m_playlist->rowCount())
            return position;
    }
    return -1;
}

void PlaybackQueueDialog::moveCurrentTo(int step)
{
    const int from = currentQueuePosition();
    int movedRow = -1;
    if (from >= 0) {
        // The row is read before the move, because afterwards `from` holds another entry.
        movedRow = m_playlist->playbackQueue().at(from);
        if (const int to = neighbourPosition(from, step); to >= 0)
            m_playlist->moveInQueue(from, to);
    }
    // Refilled even when nothing moved, so an entry the engine has taken meanwhile leaves the
    // list.
    refreshQueueList();
    selectRow(movedRow);
}

void PlaybackQueueDialog::moveUp()
{
    moveCurrentTo(-1);
}

void PlaybackQueueDialog::moveDown()
{
    moveCurrentTo(1);
}

void PlaybackQueueDialog::removeEntry()
{
    if (const int position = currentQueuePosition(); position >= 0)
        m_playlist->removeFromQueue(m_playlist->playbackQueue().at(position));
    refreshQueueList();
}

void PlaybackQueueDialog::clearQueue()
{
    if (m_playlist)
        m_playlist->clearQueue();
    refreshQueueList();
}

QListWidgetItem* PlaybackQueueDialog::itemForRow(int row) const
{
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem* item = m_list->item(i);
        // The "(queue is empty)" item has no user data, and its missing value would convert to 0
        // and pass for row 0 without the validity test.
        if (item->data(Qt::UserRole).isValid() && item->data(Qt::UserRole).toInt() == row)
            return item;
    }
    return nullptr;
}

void PlaybackQueueDialog::selectRow(int row)
{
    if (QListWidgetItem* item = row >= 0 ? itemForRow(row) : nullptr)
        m_list->setCurrentItem(item);
}
