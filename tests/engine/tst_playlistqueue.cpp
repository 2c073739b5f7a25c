/*
 * Tests the state a PlaylistModel keeps by row number: which row is current, which were played,
 * the playback queue, segue overrides and listener peaks. The earlier tests drive one kind of
 * state each, with a spy on dataChanged to check what is repainted as well as what is stored. The
 * last test sets up all of them on eight tracks, applies one edit from a table and compares a text
 * that names tracks by title. A follower attached before that edit sees only the model's signals
 * and must end on the expected track.
 */
#include "PlaylistMimeData.h"
#include "PlaylistTestSupport.h"
#include "TestMain.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>

#include <functional>

using PlaylistEdit = std::function<void(PlaylistModel&)>;
// Lets the edit functions travel through QVariant as a test data column. The macro specialises a
// Qt template, so it has to stand outside any namespace.
Q_DECLARE_METATYPE(PlaylistEdit)

namespace {

// Everything the model keeps by row number, told by the rows' titles, so an
// edit that leaves a mark on the wrong track shows as a changed text.
QString describeRowState(const PlaylistModel& model)
{
    // The queue is left in its own order, since that is the playing order and part of what is
    // compared.
    QStringList queue;
    for (int row : model.playbackQueue())
        queue << titleAt(model, row);
    QStringList played;
    for (int row : model.playedRows())
        played << titleAt(model, row);
    // Played rows come from a set, which has no fixed order, so the titles are sorted to make the
    // text repeatable.
    played.sort();
    QStringList overrides;
    QStringList peaks;
    for (int row = 0; row < model.rowCount(); ++row) {
        const SegueOverride segue = model.segueOverride(row);
        if (segue.isSet())
            overrides << QStringLiteral("%1:%2/%3").arg(titleAt(model, row)).arg(segue.mixPointMs).arg(segue.fadeOutMs);
        if (model.listenerPeak(row) > 0)
            peaks << QStringLiteral("%1:%2").arg(titleAt(model, row)).arg(model.listenerPeak(row));
    }
    // Collected in row order, which a drag or shuffle changes; sorting by text leaves only the
    // pairing of track and value to compare.
    overrides.sort();
    peaks.sort();
    return QStringLiteral("current=%1 queue=%2 played=%3 overrides=%4 peaks=%5")
        .arg(titleAt(model, model.currentRow()), queue.join(','), played.join(','), overrides.join(','),
             peaks.join(','));
}

// Follows one row through the model's notifications the way the playout
// engine keeps its own row: down on inserts at or above it, up on removals
// above it, to the row before when its own row goes, and through reorders.
class RowFollower
{
public:
    // The lambdas capture this and are tied to m_context, so the connections end with the
    // follower. It must exist before the edit, as it learns of changes only from signals.
    RowFollower(PlaylistModel& model, int row)
        : m_row(row)
    {
        // Following row 3, an insert of rows 3 to 3 gives 4. The qMax keeps a followed row of -1
        // from being shifted, whatever first is.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &m_context,
                         [this](const QModelIndex&, int first, int last) {
                             if (m_row >= qMax(first, 0))
                                 m_row += last - first + 1;
                         });
        // The numbers are those from before the removal. Following row 3, removing 0 to 2 gives 0,
        // while removing row 3 itself gives 2. If the removed block starts at 0 and holds the
        // followed row, the result stays at 0.
        QObject::connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, &m_context,
                         [this](const QModelIndex&, int first, int last) {
                             if (m_row < 0)
                                 return;
                             if (last < m_row)
                                 m_row -= last - first + 1;
                             else if (first <= m_row)
                                 m_row = qMax(first - 1, 0);
                         });
        // The list is indexed by old row and holds the new one. The bounds check leaves a row of
        // -1, or one past the list, as it was.
        QObject::connect(&model, &PlaylistModel::rowsReordered, &m_context,
                         [this](const QList<int>& newRowOf) {
                             if (m_row >= 0 && m_row < newRowOf.size())
                                 m_row = newRowOf.at(m_row);
                         });
    }
    int row() const { return m_row; }

private:
    // Receiver for the connections; destroying it disconnects the lambdas.
    QObject m_context;
    int m_row;
};

// The caller owns the returned object. A name such as "x" becomes a URL for the local path
// /music/x.mp3.
QMimeData* fileDrop(const QStringList& names)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& name : names)
        urls << QUrl::fromLocalFile(QStringLiteral("/music/%1.mp3").arg(name));
    data->setUrls(urls);
    return data;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data fills the table for the slot
// of the same name, which then runs once per table row.
class PlaylistQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void currentRowMarksPlayed();
    void clearPlayed();
    void queueBasics();
    void takeNextQueuedSkipsAndEmpties();
    void moveInQueue_data();
    void moveInQueue();
    void removeAndClearQueue();
    void segueOverrides();
    void listenerPeaks();
    void rowStateFollowsItsTrack_data();
    void rowStateFollowsItsTrack();
};

void PlaylistQueueTest::currentRowMarksPlayed()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(7));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Lists the rows repainted since the last call, in signal order. Only signals for a single row
    // across columns 0 to 6 are counted, and clearing the spy keeps each check independent of the
    // one before.
    auto repaintedRows = [&] {
        QList<int> rows;
        for (const QList<QVariant>& signal : std::as_const(changed)) {
            const QModelIndex from = signal.at(0).toModelIndex();
            const QModelIndex to = signal.at(1).toModelIndex();
            if (from.row() == to.row() && from.column() == 0 && to.column() == 6)
                rows << from.row();
        }
        changed.clear();
        return rows;
    };

    model.setCurrentRow(3);
    QCOMPARE(repaintedRows(), QList<int>{3});
    // Moving on from row 3 marks it played and repaints it before the new current row 5.
    model.setCurrentRow(5);
    QCOMPARE(repaintedRows(), QList<int>({3, 5}));
    QCOMPARE(model.playedRows(), QSet<int>{3});
    QCOMPARE(colourOf(cell(model, 3, 3, Qt::ForegroundRole)), QColor(150, 150, 150));
    // Setting the same row again repaints it once but does not mark it played, as the set checked
    // further down still holds only 3.
    model.setCurrentRow(5);
    QCOMPARE(repaintedRows(), QList<int>{5});

    // Playback stopping does not count the row as played.
    model.setCurrentRow(-1);
    QCOMPARE(repaintedRows(), QList<int>{5});
    QCOMPARE(model.currentRow(), -1);
    QCOMPARE(model.playedRows(), QSet<int>{3});

    // Any number is accepted; an out-of-range current row is neither painted
    // nor marked played when playback moves on.
    model.setCurrentRow(40);
    QCOMPARE(model.currentRow(), 40);
    QVERIFY(repaintedRows().isEmpty());
    model.setCurrentRow(1);
    QCOMPARE(repaintedRows(), QList<int>{1});
    QCOMPARE(model.playedRows(), QSet<int>{3});
}

void PlaylistQueueTest::clearPlayed()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(3));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // With nothing played there is nothing to repaint, so no signal is expected.
    model.clearPlayed();
    QVERIFY(changed.isEmpty());
    model.setCurrentRow(0);
    model.setCurrentRow(1);
    // Drops the repaints caused by the two row changes, so that only the one from clearPlayed is
    // counted.
    changed.clear();
    model.clearPlayed();
    QVERIFY(model.playedRows().isEmpty());
    QCOMPARE(changed.size(), 1);
    // The single signal reaches the last cell of the playlist, although only row 0 had been
    // played.
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(2, 6));
}

void PlaylistQueueTest::queueBasics()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(5));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.enqueue(4);
    model.enqueue(2);
    // Row 4 is already queued and keeps its place; 5 equals the row count and -1 is negative, so
    // both are ignored.
    model.enqueue(4);
    model.enqueue(5);
    model.enqueue(-1);
    QCOMPARE(model.playbackQueue(), QList<int>({4, 2}));
    // Positions count from 1, which leaves 0 to mean that the row is not queued.
    QCOMPARE(model.queuePosition(4), 1);
    QCOMPARE(model.queuePosition(2), 2);
    QCOMPARE(model.queuePosition(0), 0);
    QCOMPARE(changed.size(), 2);  // only the two queued rows were repainted
    QCOMPARE(changed.at(1).at(0).toModelIndex(), model.index(2, 0));
    QCOMPARE(changed.at(1).at(1).toModelIndex(), model.index(2, 6));
}

void PlaylistQueueTest::takeNextQueuedSkipsAndEmpties()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(5));
    model.enqueue(4);
    model.enqueue(2);
    model.removeRowsBelow(2);  // the queued row 4 goes with its track
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.playbackQueue(), QList<int>{2});

    // Created after the removal, so it sees only what takeNextQueued emits.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QCOMPARE(model.takeNextQueued(), 2);
    QCOMPARE(changed.size(), 1);
    QVERIFY(model.playbackQueue().isEmpty());
    // An empty queue gives -1 and no repaint.
    QCOMPARE(model.takeNextQueued(), -1);
    QCOMPARE(changed.size(), 1);
}

// Here from and to are places in the queue, not playlist rows. The queue starts as 0, 1, 2, so
// each row number is also its starting place.
void PlaylistQueueTest::moveInQueue_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QList<int>>("queue");
    QTest::addColumn<bool>("repainted");

    // The target counts after the entry is taken out: removing 0 leaves 1, 2, and putting it back
    // at place 2 gives 1, 2, 0.
    QTest::newRow("first to last") << 0 << 2 << QList<int>{1, 2, 0} << true;
    QTest::newRow("last to first") << 2 << 0 << QList<int>{2, 0, 1} << true;
    // A move within range repaints even when the order stays the same.
    QTest::newRow("onto itself") << 1 << 1 << QList<int>{0, 1, 2} << true;
    // Place 3 equals the queue length, so it is out of range and nothing is changed or repainted.
    QTest::newRow("beyond the queue") << 0 << 3 << QList<int>{0, 1, 2} << false;
    QTest::newRow("negative") << -1 << 0 << QList<int>{0, 1, 2} << false;
}

void PlaylistQueueTest::moveInQueue()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QList<int>, queue);
    QFETCH(bool, repainted);

    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(3));
    for (int row = 0; row < 3; ++row)
        model.enqueue(row);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.moveInQueue(from, to);
    QCOMPARE(model.playbackQueue(), queue);
    QCOMPARE(changed.size(), repainted ? 1 : 0);
}

void PlaylistQueueTest::removeAndClearQueue()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(4));
    model.enqueue(3);
    model.enqueue(1);
    model.enqueue(0);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // The argument is a playlist row. Row 2 is not queued, so nothing happens, although place 2 of
    // the queue 3, 1, 0 is occupied by row 0.
    model.removeFromQueue(2);
    QVERIFY(changed.isEmpty());
    model.removeFromQueue(1);
    QCOMPARE(model.playbackQueue(), QList<int>({3, 0}));
    QCOMPARE(changed.size(), 1);
    // Taking row 1 out moves row 0 from third to second, and the queue position in its title cell
    // must follow.
    QCOMPARE(cell(model, 0, 3, Qt::DisplayRole).toString(), QStringLiteral("[2]  t0"));

    model.clearQueue();
    QVERIFY(model.playbackQueue().isEmpty());
    QCOMPARE(changed.size(), 2);
    // Clearing an already empty queue emits nothing, so the count stays at 2.
    model.clearQueue();
    QCOMPARE(changed.size(), 2);
}

void PlaylistQueueTest::segueOverrides()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(3));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Rows are not checked against the playlist: an override may wait for its row.
    model.setSegueOverrides(7, {{-1, 800}, {2000, -1}});
    // The list is written from row 7 onwards. Row 8 held a mix point of 2000, and the pair of -1
    // values resets it to an unset override.
    model.setSegueOverrides(7, {{-1, 800}, {-1, -1}});
    QCOMPARE(model.segueOverride(7), SegueOverride({-1, 800}));
    QCOMPARE(model.segueOverride(8), SegueOverride());
    // A range read gives one entry per row, here for rows 6, 7 and 8, with unset overrides where
    // nothing is stored. A count of zero or less gives an empty list.
    QCOMPARE(model.segueOverrides(6, 3), QList<SegueOverride>({{}, {-1, 800}, {}}));
    QVERIFY(model.segueOverrides(7, 0).isEmpty());
    QVERIFY(model.segueOverrides(7, -2).isEmpty());
    QCOMPARE(model.segueOverride(-1), SegueOverride());
    // Values are stored as given: a mix point of 0 counts as set, and a negative fade is not
    // clamped.
    model.setSegueOverrides(1, {{0, -7}});
    QCOMPARE(model.segueOverride(1), SegueOverride({0, -7}));
    QVERIFY(changed.isEmpty());  // overrides are not shown
}

void PlaylistQueueTest::listenerPeaks()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(3));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Only this first call takes effect. A peak never falls, so 3 after 5 is ignored; repeating 5
    // changes nothing; 0 and -4 do not exceed the starting 0; and row 3 is past the end, where
    // peaks, unlike overrides, are not kept.
    model.setListenerPeak(2, 5);
    model.setListenerPeak(2, 3);
    model.setListenerPeak(2, 5);
    model.setListenerPeak(1, 0);
    model.setListenerPeak(1, -4);
    model.setListenerPeak(3, 10);
    QCOMPARE(model.listenerPeak(2), 5);
    QCOMPARE(model.listenerPeak(1), 0);
    QCOMPARE(model.listenerPeak(3), 0);
    QCOMPARE(cell(model, 2, 5, Qt::DisplayRole).toString(), QStringLiteral("5"));
    // A peak of zero is shown as an empty cell rather than as "0".
    QCOMPARE(cell(model, 1, 5, Qt::DisplayRole).toString(), QString());
    QCOMPARE(changed.size(), 1);
    // Only the peak's own cell in column 5 is repainted, not the whole row.
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(2, 5));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(2, 5));

    model.setListenerPeak(2, 6);
    QCOMPARE(cell(model, 2, 5, Qt::DisplayRole).toString(), QStringLiteral("6"));
}

void PlaylistQueueTest::rowStateFollowsItsTrack_data()
{
    // Each entry holds an edit, the expected state text, and the title the follower should end on.
    // An empty title means the follower is not checked.
    QTest::addColumn<PlaylistEdit>("edit");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("followed");

    // The starting state, as describeRowState tells it.
    const QString start = "current=t3 queue=t6,t2 played=t1 overrides=t2:1000/-1,t5:-1/800 peaks=t1:4,t3:9";

    QTest::newRow("insert above everything")
        << PlaylistEdit([](PlaylistModel& m) { m.insertTrack(0, musicTrack("new")); }) << start << "t3";
    QTest::newRow("insert at the current row")
        << PlaylistEdit([](PlaylistModel& m) { m.insertTrack(3, musicTrack("new")); }) << start << "t3";
    // The new row lands between the two queued tracks: t6 moves to row 7 while t2 stays at 2, so
    // entries must be shifted one by one.
    QTest::newRow("insert between queued rows")
        << PlaylistEdit([](PlaylistModel& m) { m.insertTrack(5, musicTrack("new")); }) << start << "t3";
    QTest::newRow("append")
        << PlaylistEdit([](PlaylistModel& m) { m.appendTrack(musicTrack("new")); }) << start << "t3";
    QTest::newRow("files dropped above")
        << PlaylistEdit([](PlaylistModel& m) {
               // dropMimeData does not take ownership, so the unique_ptr frees the data. Two files
               // dropped at row 1 push t1 to row 3.
               std::unique_ptr<QMimeData> data(fileDrop({"x", "y"}));
               QVERIFY(m.dropMimeData(data.get(), Qt::CopyAction, 1, 0, QModelIndex()));
           })
        << start << "t3";
    // The played mark and the peak of t1 go with it; neither may pass to t2, which takes over row
    // 1.
    QTest::newRow("remove a played row")
        << PlaylistEdit([](PlaylistModel& m) { m.removeTrack(1); })
        << "current=t3 queue=t6,t2 played= overrides=t2:1000/-1,t5:-1/800 peaks=t3:9" << "t3";
    QTest::newRow("remove a queued row")
        << PlaylistEdit([](PlaylistModel& m) { m.removeTrack(6); })
        << "current=t3 queue=t2 played=t1 overrides=t2:1000/-1,t5:-1/800 peaks=t1:4,t3:9" << "t3";
    QTest::newRow("remove an overridden row")
        << PlaylistEdit([](PlaylistModel& m) { m.removeTrack(5); })
        << "current=t3 queue=t6,t2 played=t1 overrides=t2:1000/-1 peaks=t1:4,t3:9" << "t3";
    // The model is left without a current track, while the follower steps back to the row before,
    // t2.
    QTest::newRow("remove the current row")
        << PlaylistEdit([](PlaylistModel& m) { m.removeTrack(3); })
        << "current= queue=t6,t2 played=t1 overrides=t2:1000/-1,t5:-1/800 peaks=t1:4" << "t2";
    // Without an argument the cut is made at the current row: rows 0 to 2 go, along with the marks
    // on t1 and t2, and t3 becomes row 0.
    QTest::newRow("remove rows above the current row")
        << PlaylistEdit([](PlaylistModel& m) { m.removeRowsAbove(); })
        << "current=t3 queue=t6 played= overrides=t5:-1/800 peaks=t3:9" << "t3";
    QTest::newRow("remove rows below the current row")
        << PlaylistEdit([](PlaylistModel& m) { m.removeRowsBelow(); })
        << "current=t3 queue=t2 played=t1 overrides=t2:1000/-1 peaks=t1:4,t3:9" << "t3";
    // The order becomes t5, t6, t0, t1, t2, t3, t4, t7, so the follower has to go from row 3 to
    // row 5.
    QTest::newRow("drag rows to the top")
        << PlaylistEdit([](PlaylistModel& m) { m.moveRowsTo({5, 6}, 0); }) << start << "t3";
    // Target 8 equals the row count and means after the last row, so t3 ends at row 7.
    QTest::newRow("drag the current row to the end")
        << PlaylistEdit([](PlaylistModel& m) { m.moveRowsTo({3}, 8); }) << start << "t3";
    QTest::newRow("drag by a row payload")
        << PlaylistEdit([](PlaylistModel& m) {
               std::unique_ptr<QMimeData> data(m.mimeData({m.index(1, 0), m.index(2, 3)}));
               // The drop must report false even for the model's own rows: a Qt view that sees a
               // MoveAction accepted goes on to remove the dragged rows itself.
               QVERIFY(!m.dropMimeData(data.get(), Qt::MoveAction, 7, 0, QModelIndex()));
           })
        << start << "t3";
    // Shuffling drops the queue and the overrides, while the current row, played marks and peaks
    // stay with their tracks. Comparing by title makes the result the same for any random order.
    QTest::newRow("shuffle")
        << PlaylistEdit([](PlaylistModel& m) { m.shuffle(); })
        << "current=t3 queue= played=t1 overrides= peaks=t1:4,t3:9" << "t3";
    QTest::newRow("clear")
        << PlaylistEdit([](PlaylistModel& m) { m.clear(); })
        << "current= queue= played= overrides= peaks=" << "";
}

void PlaylistQueueTest::rowStateFollowsItsTrack()
{
    QFETCH(PlaylistEdit, edit);
    QFETCH(QString, state);
    QFETCH(QString, followed);

    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(8));
    // Going to row 1 and then to row 3 is what marks t1 as played.
    model.setCurrentRow(1);
    model.setCurrentRow(3);
    model.enqueue(6);
    model.enqueue(2);
    // Covers rows 2 to 5; the two empty entries leave t3 and t4 without an override.
    model.setSegueOverrides(2, {{1000, -1}, {}, {}, {-1, 800}});
    model.setListenerPeak(1, 4);
    model.setListenerPeak(3, 9);
    // Starts on the current row and is connected before the edit runs, so that it receives the
    // edit's signals.
    RowFollower follower(model, 3);

    edit(model);
    QCOMPARE(describeRowState(model), state);
    if (!followed.isEmpty())
        QCOMPARE(titleAt(model, follower.row()), followed);
}

// The moc output is included after this because the Q_OBJECT class is declared in a source file,
// and the generated code needs to see its full declaration.
OV_TEST_MAIN(PlaylistQueueTest)
#include "tst_playlistqueue.moc"
