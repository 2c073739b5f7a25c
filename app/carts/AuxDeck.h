#pragma once

#include "ElidedLabel.h"

#include <QGroupBox>
#include <QMediaPlayer>

class AudioPlayer;
class QLabel;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

// The AUX deck: a small list player beside the audio engine, started and
// stopped by hand. It plays its list from the chosen item to the end and
// then stops. Like the cart walls it is outside the engine (no crossfade,
// no play history, not in the internal mix) and plays on the decks' output
// device. Its list is not saved: it is empty at every start.
//
// The one rule: the list and the player are separate. Removing the item
// that plays leaves it playing, and its length, when it arrives, goes to
// that item only while it is still in the list.
class AuxDeck : public QGroupBox
{
    Q_OBJECT

public:
    explicit AuxDeck(QWidget* parent = nullptr);

    AudioPlayer* player() const { return auxPlayer; }
    QTreeWidget* list() const { return auxList; }
    QLabel* statusLabel() const { return status; }
    QSlider* volumeSlider() const { return volume; }

    // The item's full file path (user data of column 0).
    static QString itemPath(const QTreeWidgetItem* item);

public slots:
    void addFiles();
    void addItem(const QString& path);
    void removeSelected();
    void clearDeck();
    void onPlayClicked();
    void playNext();
    void togglePause();
    void stopDeck();
    void playItem(QTreeWidgetItem* item);
    void setVolume(int value);

signals:
    void logMessage(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLayout* buildFileButtons();
    QLayout* buildTransport();
    QLayout* buildVolumeRow();
    void onItemActivated(QTreeWidgetItem* item, int column);
    void onMediaStatus(QMediaPlayer::MediaStatus status);
    void onDurationResolved(qint64 ms);
    void onPlayerError();
    void renumberItems();
    void showIdle();

    AudioPlayer* auxPlayer = nullptr;
    QTreeWidget* auxList = nullptr;
    ElidedLabel* status = nullptr;  // the playing item's title: elided, never widening the deck
    QSlider* volume = nullptr;
    // The item the player was last given, while it is still in the list.
    QTreeWidgetItem* playingItem = nullptr;
};
