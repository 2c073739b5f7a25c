#include "PlaylistModel.h"
#include "TestMain.h"
#include "playlists/PlaybackQueueDialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace {

// A playlist of rows titled "r0", "r1", ...
void fill(PlaylistModel& playlist, int rows)
{
    for (int i = 0; i < rows; ++i) {
        Track track;
        track.filePath = QStringLiteral("/m/%1.mp3").arg(i);
        track.title = QStringLiteral("r%1").arg(i);
        playlist.appendTrack(track);
    }
}

Track titled(const QString& title)
{
    Track track;
    track.filePath = QStringLiteral("/m/") + title + QStringLiteral(".mp3");
    track.title = title;
    return track;
}

QStringList itemsOf(const PlaybackQueueDialog& dialog)
{
    QStringList items;
    for (int i = 0; i < dialog.list()->count(); ++i)
        items << dialog.list()->item(i)->text();
    return items;
}

QPushButton* button(const PlaybackQueueDialog& dialog, const QString& text)
{
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

}  // namespace

class PlaybackQueueDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void layout();
    void emptyQueue();
    void moveRemoveAndClear();
    void aTitleOfSeveralLinesIsOneEntry();
    void buttonsActOnTheTrackShown();
};

void PlaybackQueueDialogTest::layout()
{
    PlaylistModel playlist;
    PlaybackQueueDialog dialog(&playlist);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Playback queue"));
    QCOMPARE(dialog.minimumSize(), QSize(460, 320));
    QCOMPARE(dialog.findChild<QLabel*>()->text(),
             QStringLiteral("Tracks play in this order before the rest of the playlist. The playlist itself is not "
                            "reordered."));
    QStringList texts;
    for (QPushButton* candidate : dialog.findChildren<QPushButton*>())
        texts << candidate->text();
    QCOMPARE(texts, QStringList({"Move up", "Move down", "Remove", "Clear", "Close"}));
    QVERIFY(button(dialog, "Close")->isDefault());
    dialog.show();
    button(dialog, "Close")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

void PlaybackQueueDialogTest::emptyQueue()
{
    PlaylistModel playlist;
    fill(playlist, 3);
    PlaybackQueueDialog dialog(&playlist);
    QCOMPARE(itemsOf(dialog), QStringList{"(queue is empty)"});
    QVERIFY(!dialog.list()->item(0)->data(Qt::UserRole).isValid());
    dialog.list()->setCurrentRow(0);
    for (const char* text : {"Remove", "Move up", "Move down", "Clear"})
        button(dialog, text)->click();
    QCOMPARE(itemsOf(dialog), QStringList{"(queue is empty)"});
    QVERIFY(playlist.playbackQueue().isEmpty());
}

void PlaybackQueueDialogTest::moveRemoveAndClear()
{
    PlaylistModel playlist;
    fill(playlist, 8);
    for (const int row : {5, 2, 7})
        playlist.enqueue(row);
    PlaylistModel other;
    fill(other, 2);
    other.enqueue(1);
    PlaybackQueueDialog dialog(&playlist);
    QCOMPARE(itemsOf(dialog), QStringList({"1.  r5", "2.  r2", "3.  r7"}));
    QCOMPARE(dialog.list()->item(1)->data(Qt::UserRole).toInt(), 2);

    // The first entry cannot go up, the last cannot go down.
    dialog.list()->setCurrentRow(0);
    button(dialog, "Move up")->click();
    QCOMPARE(playlist.playbackQueue(), QList<int>({5, 2, 7}));
    dialog.list()->setCurrentRow(2);
    button(dialog, "Move down")->click();
    QCOMPARE(playlist.playbackQueue(), QList<int>({5, 2, 7}));

    // The moved entry stays selected.
    dialog.list()->setCurrentRow(0);
    button(dialog, "Move down")->click();
    QCOMPARE(itemsOf(dialog), QStringList({"1.  r2", "2.  r5", "3.  r7"}));
    QCOMPARE(dialog.list()->currentRow(), 1);
    button(dialog, "Move down")->click();
    QCOMPARE(playlist.playbackQueue(), QList<int>({2, 7, 5}));
    QCOMPARE(dialog.list()->currentRow(), 2);
    button(dialog, "Move up")->click();
    QCOMPARE(playlist.playbackQueue(), QList<int>({2, 5, 7}));
    QCOMPARE(dialog.list()->currentRow(), 1);

    button(dialog, "Remove")->click();
    QCOMPARE(itemsOf(dialog), QStringList({"1.  r2", "2.  r7"}));

    // "Clear" empties this playlist's queue only.
    button(dialog, "Clear")->click();
    QCOMPARE(itemsOf(dialog), QStringList{"(queue is empty)"});
    QCOMPARE(other.playbackQueue(), QList<int>{1});
}

// Each entry is one line of the list, whatever line breaks the tags hold.
void PlaybackQueueDialogTest::aTitleOfSeveralLinesIsOneEntry()
{
    PlaylistModel playlist;
    playlist.appendTrack(titled(QStringLiteral("Top\nof the\r\nhour")));
    playlist.appendTrack(titled(QStringLiteral("r1")));
    playlist.enqueue(1);
    playlist.enqueue(0);
    PlaybackQueueDialog dialog(&playlist);
    QCOMPARE(itemsOf(dialog), QStringList({"1.  r1", "2.  Top of the  hour"}));
    QCOMPARE(playlist.tracks().at(0).title, QStringLiteral("Top\nof the\r\nhour"));
}

// The window runs a nested event loop: the engine takes queued rows and
// scheduled events insert rows while it is open. A button acts on the
// track its item shows, or on nothing once that track left the queue.
void PlaybackQueueDialogTest::buttonsActOnTheTrackShown()
{
    PlaylistModel playlist;
    fill(playlist, 6);
    for (const int row : {4, 1, 3})
        playlist.enqueue(row);
    PlaybackQueueDialog dialog(&playlist);
    QCOMPARE(itemsOf(dialog), QStringList({"1.  r4", "2.  r1", "3.  r3"}));

    // An event puts a row in front: every queued row moves down by one.
    playlist.insertTrack(0, titled("event"));
    dialog.list()->setCurrentRow(1);  // shows r1
    button(dialog, "Remove")->click();
    QCOMPARE(itemsOf(dialog), QStringList({"1.  r4", "2.  r3"}));
    QCOMPARE(playlist.queuePosition(2), 0);  // r1 is out of the queue

    // The engine takes the front entry meanwhile: r3, shown second, is
    // first now, and "Move up" has nothing to pass.
    dialog.list()->setCurrentRow(1);  // shows r3
    QCOMPARE(playlist.takeNextQueued(), 5);  // r4
    button(dialog, "Move up")->click();
    QCOMPARE(itemsOf(dialog), QStringList({"1.  r3"}));
    QCOMPARE(playlist.playbackQueue(), QList<int>{4});

    // The track shown was taken before the click: nothing else moves.
    playlist.enqueue(1);  // r0
    dialog.refreshQueueList();
    dialog.list()->setCurrentRow(0);  // shows r3
    QCOMPARE(playlist.takeNextQueued(), 4);
    button(dialog, "Move down")->click();
    button(dialog, "Remove")->click();
    QCOMPARE(playlist.playbackQueue(), QList<int>{1});
    QCOMPARE(itemsOf(dialog), QStringList({"1.  r0"}));

    // Its row removed from the playlist, an entry is not listed.
    playlist.removeTrack(1);
    dialog.refreshQueueList();
    QCOMPARE(itemsOf(dialog), QStringList{"(queue is empty)"});
}

OV_TEST_MAIN(PlaybackQueueDialogTest)
#include "tst_playbackqueuedialog.moc"
