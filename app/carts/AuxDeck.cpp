/*
 * Keeps a list of files as rows of a tree and feeds them one at a time to a single player. Files
 * from the dialog or a drop end in addItem, which stores the full path on the row; the Play
 * button, an activated row and playNext start an item through playItem. Two pointers steer this:
 * playNext counts from the list's current row, while playingItem is the row that receives the
 * length the player reports. The list owns the rows, so playingItem has to be reset before its row
 * is deleted.
 */
#include "AuxDeck.h"

#include "AudioEngine.h"
#include "AudioPlayer.h"
#include "DeckOutputChoice.h"
#include "OneLine.h"
#include "PlaylistModel.h"
#include "Track.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

enum Column { NumberColumn = 0, TitleColumn = 1, DurationColumn = 2 };

const QString idleStatus = QStringLiteral("-");

// Keeps only URLs that name an existing local file, so folders and web addresses drop out. An
// empty result, also given for null data, tells eventFilter that the drag is not for the deck.
QStringList localFiles(const QMimeData* mime)
{
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            paths << url.toLocalFile();
    }
    return paths;
}

}  // namespace

AuxDeck::AuxDeck(QWidget* parent) : QGroupBox(QStringLiteral("AUX Deck"), parent)
{
    // The player is created first because buildVolumeRow sets its volume at once. The signals are
    // connected last, when the list and the status label their handlers write to exist.
    auxPlayer = new AudioPlayer(this);
    auxPlayer->setObjectName(QStringLiteral("auxPlayer"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buildFileButtons());

    auxList = new QTreeWidget;
    auxList->setObjectName(QStringLiteral("auxList"));
    auxList->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Track Title"), QStringLiteral("Duration")});
    auxList->setRootIsDecorated(false);
    // The number column is narrower than the header's own minimum.
    auxList->header()->setMinimumSectionSize(std::min(auxList->header()->minimumSectionSize(), 24));
    auxList->setColumnWidth(NumberColumn, 24);
    auxList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auxList->setAcceptDrops(true);
    auxList->setDragDropMode(QAbstractItemView::DropOnly);
    // An item view receives its drag and drop events on the viewport, so a filter on the tree
    // itself would miss them.
    auxList->viewport()->installEventFilter(this);
    layout->addWidget(auxList, 1);

    layout->addLayout(buildTransport());
    layout->addLayout(buildVolumeRow());

    connect(auxList, &QTreeWidget::itemActivated, this, &AuxDeck::onItemActivated);
    connect(auxPlayer, &AudioPlayer::mediaStatusChanged, this, &AuxDeck::onMediaStatus);
    connect(auxPlayer, &AudioPlayer::durationChanged, this, &AuxDeck::onDurationResolved);
    connect(auxPlayer, &AudioPlayer::errorOccurred, this, &AuxDeck::onPlayerError);
}

QLayout* AuxDeck::buildFileButtons()
{
    auto* row = new QHBoxLayout;
    const auto addButton = [this, row](QStyle::StandardPixmap icon, const QString& tooltip) {
        auto* button = new QToolButton;
        button->setIcon(style()->standardIcon(icon));
        button->setToolTip(tooltip);
        button->setFocusPolicy(Qt::NoFocus);  // Space stays the pause key
        row->addWidget(button);
        return button;
    };
    connect(addButton(QStyle::SP_FileIcon, QStringLiteral("Add files to the AUX deck")), &QToolButton::clicked, this,
            &AuxDeck::addFiles);
    connect(addButton(QStyle::SP_TrashIcon, QStringLiteral("Remove the selected item")), &QToolButton::clicked, this,
            &AuxDeck::removeSelected);
    connect(addButton(QStyle::SP_DialogResetButton, QStringLiteral("Clear the AUX deck")), &QToolButton::clicked,
            this, &AuxDeck::clearDeck);
    row->addStretch();
    return row;
}

QLayout* AuxDeck::buildTransport()
{
    auto* row = new QHBoxLayout;
    const auto addButton = [this, row](QStyle::StandardPixmap icon) {
        auto* button = new QToolButton;
        button->setIcon(style()->standardIcon(icon));
        button->setIconSize(QSize(24, 24));
        button->setFocusPolicy(Qt::NoFocus);  // Space stays the pause key
        row->addWidget(button);
        return button;
    };
    connect(addButton(QStyle::SP_MediaPlay), &QToolButton::clicked, this, &AuxDeck::onPlayClicked);
    connect(addButton(QStyle::SP_MediaSkipForward), &QToolButton::clicked, this, &AuxDeck::playNext);
    connect(addButton(QStyle::SP_MediaPause), &QToolButton::clicked, this, &AuxDeck::togglePause);
    connect(addButton(QStyle::SP_MediaStop), &QToolButton::clicked, this, &AuxDeck::stopDeck);
    row->addStretch();
    status = new ElidedLabel(idleStatus);
    status->setStyleSheet(QStringLiteral("color:#555; font-size:11px;"));
    row->addWidget(status, 1);
    return row;
}

QLayout* AuxDeck::buildVolumeRow()
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Vol")));
    volume = new QSlider(Qt::Horizontal);
    volume->setRange(0, 100);
    volume->setValue(std::clamp(AudioEngine::defaultVolume(), 0, 100));
    // The slider is not connected yet, so without this call the player would keep its own volume
    // until the slider is first moved.
    setVolume(volume->value());
    row->addWidget(volume);
    connect(volume, &QSlider::valueChanged, this, &AuxDeck::setVolume);
    return row;
}

QString AuxDeck::itemPath(const QTreeWidgetItem* item)
{
    return item ? item->data(NumberColumn, Qt::UserRole).toString() : QString();
}

void AuxDeck::addFiles()
{
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Add to AUX deck"), QString(),
        QStringLiteral("Audio (*.mp3 *.wav *.flac *.ogg *.oga *.m4a *.aac *.wma *.opus *.aiff);;All files (*)"));
    for (const QString& path : paths)
        addItem(path);
}

void AuxDeck::addItem(const QString& path)
{
    if (path.isEmpty() || !auxList)
        return;
    auto* item = new QTreeWidgetItem;
    // One line per item, and the status shows it on one line too.
    item->setText(TitleColumn, OneLine::shown(QFileInfo(path).completeBaseName()));
    // The length stays open until the item is started and the player reports it to
    // onDurationResolved.
    item->setText(DurationColumn, QStringLiteral("--:--"));
    item->setData(NumberColumn, Qt::UserRole, path);
    auxList->addTopLevelItem(item);
    renumberItems();
}

void AuxDeck::renumberItems()
{
    for (int i = 0; i < auxList->topLevelItemCount(); ++i)
        auxList->topLevelItem(i)->setText(NumberColumn, QString::number(i + 1));
}

void AuxDeck::removeSelected()
{
    // The selection is a list of its own, so the loop may take rows out of the tree. Each index is
    // looked up afresh because earlier removals shift the rows below, and a row taken out belongs
    // to the caller, who deletes it.
    const QList<QTreeWidgetItem*> selected = auxList->selectedItems();
    for (QTreeWidgetItem* item : selected) {
        if (item == playingItem)
            playingItem = nullptr;  // it goes on playing, but is no longer listed
        delete auxList->takeTopLevelItem(auxList->indexOfTopLevelItem(item));
    }
    renumberItems();
}

void AuxDeck::clearDeck()
{
    // Reset before clear() deletes the rows, or a length reported later would be written to a
    // deleted item.
    playingItem = nullptr;
    auxList->clear();
    auxPlayer->stop();
    showIdle();
}

void AuxDeck::stopDeck()
{
    auxPlayer->stop();
    showIdle();
}

void AuxDeck::togglePause()
{
    switch (auxPlayer->playbackState()) {
    case QMediaPlayer::PlayingState:
        auxPlayer->pause();
        break;
    case QMediaPlayer::PausedState:
        auxPlayer->play();
        break;
    // A stopped player stays stopped: the pause button never starts an item.
    case QMediaPlayer::StoppedState:
        break;
    }
}

void AuxDeck::onPlayClicked()
{
    // A paused item resumes even if another row has been chosen since. Otherwise the current row
    // starts, or the first if none is current; an empty list leaves item null, which playItem
    // ignores.
    if (auxPlayer->playbackState() == QMediaPlayer::PausedState) {
        auxPlayer->play();
        return;
    }
    QTreeWidgetItem* item = auxList->currentItem();
    if (!item && auxList->topLevelItemCount() > 0)
        item = auxList->topLevelItem(0);
    playItem(item);
}

void AuxDeck::playItem(QTreeWidgetItem* item)
{
    if (!item || !auxPlayer)
        return;
    const QString path = itemPath(item);
    if (path.isEmpty())
        return;
    auxList->setCurrentItem(item);
    // Set before the source changes, so that a length reported during loading goes to this row and
    // not to the one played before.
    playingItem = item;
    auxPlayer->stop();
    auxPlayer->setDevice(deckOutputDevice());
    auxPlayer->setSource(QUrl::fromLocalFile(path));
    auxPlayer->play();
    const QString title = item->text(TitleColumn);
    status->setText(title);
    emit logMessage(QStringLiteral("AUX: playing ") + title);
}

void AuxDeck::playNext()
{
    // Counts from the current row, not from playingItem, so a row clicked during playback moves
    // the point from which the list goes on. With 3 rows and index 1 current, next is 2; from
    // index 2 it is 3, past the end, and the deck stops. Without a current row next is 0.
    QTreeWidgetItem* current = auxList->currentItem();
    const int next = current ? auxList->indexOfTopLevelItem(current) + 1 : 0;
    if (next >= 0 && next < auxList->topLevelItemCount()) {
        playItem(auxList->topLevelItem(next));
        return;
    }
    auxPlayer->stop();
    showIdle();
}

void AuxDeck::onItemActivated(QTreeWidgetItem* item, int)
{
    playItem(item);
}

void AuxDeck::onMediaStatus(QMediaPlayer::MediaStatus mediaStatus)
{
    if (mediaStatus == QMediaPlayer::EndOfMedia)
        playNext();
}

void AuxDeck::onDurationResolved(qint64 ms)
{
    // playingItem is null once its row has been removed. A length of 0 or less counts as unknown
    // and leaves the text alone.
    if (playingItem && ms > 0)
        playingItem->setText(DurationColumn, Track::formatDuration(ms));
}

void AuxDeck::onPlayerError()
{
    // The path comes from the player because the row may be gone while its file still plays. The
    // deck then goes idle and does not try the next item.
    emit logMessage(QStringLiteral("AUX: cannot play %1: %2")
                        .arg(auxPlayer->source().toLocalFile(), auxPlayer->errorString()));
    showIdle();
}

void AuxDeck::setVolume(int value)
{
    // Turns the percentage into a factor from 0.0 to 1.0: 75 gives 0.75.
    auxPlayer->setVolume(float(std::clamp(value, 0, 100)) / 100.0f);
}

void AuxDeck::showIdle()
{
    status->setText(idleStatus);
}

bool AuxDeck::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != auxList->viewport())
        return QGroupBox::eventFilter(watched, event);
    // Audio files dropped from the file manager or the library join the list.
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // Enter and move events both derive from QDropEvent, so one cast serves both. Returning
        // true keeps the event from the tree's own handling; false passes it on.
        auto* drag = static_cast<QDropEvent*>(event);
        if (localFiles(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = localFiles(drop->mimeData());
        if (paths.isEmpty())
            return false;
        for (const QString& path : paths)
            addItem(path);
        drop->acceptProposedAction();
        return true;
    }
    default:
        return QGroupBox::eventFilter(watched, event);
    }
}
