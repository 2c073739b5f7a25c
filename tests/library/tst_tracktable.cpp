#include "LibraryTestDatabase.h"
#include "MusicLibrary.h"
#include "SqlStatementCounter.h"
#include "TestMain.h"
#include "TrackDrag.h"
#include "TrackTableModel.h"
#include "TrackTableWidget.h"

#include <QAbstractItemModelTester>
#include <QDrag>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QStandardItemModel>

namespace {

Track fileTrack()
{
    Track track;
    track.artist = QStringLiteral("Nina Simone");
    track.title = QStringLiteral("Sinnerman");
    track.album = QStringLiteral("Pastel Blues");
    track.genre = QStringLiteral("Jazz");
    track.comment = QStringLiteral("long one");
    track.year = 1965;
    track.durationMs = 62 * 60000 + 5900;
    track.filePath = QStringLiteral("/music/jazz/Nina Simone - Sinnerman.flac");
    track.playCount = 3;
    track.lastPlayed = QDateTime(QDate(2024, 3, 7), QTime(14, 5, 59));
    track.dateAdded = QDateTime(QDate(2023, 11, 21), QTime(9, 0));
    return track;
}

Track streamTrack()
{
    Track track;
    track.isStream = true;
    track.artist = QStringLiteral("Online stream");
    track.title = QStringLiteral("Lakeside FM");
    track.filePath = QStringLiteral("http://radio.example:8000/live.mp3");
    return track;
}

Track bareTrack()
{
    Track track;
    track.filePath = QStringLiteral("/music/untimed.mp3");
    track.title = QStringLiteral("untimed");
    return track;
}

// A table whose first cells carry the given paths (an empty text: none), as
// the search panel's model would.
QStandardItemModel* pathModel(const QStringList& paths, QObject* parent)
{
    auto* model = new QStandardItemModel(int(paths.size()), 3, parent);
    for (int row = 0; row < paths.size(); ++row) {
        for (int column = 0; column < 3; ++column)
            model->setItem(row, column, new QStandardItem(QStringLiteral("r%1c%2").arg(row).arg(column)));
        if (!paths.at(row).isEmpty())
            model->item(row, 0)->setData(paths.at(row), Qt::UserRole);
    }
    return model;
}

QStringList urlTexts(const QMimeData* data)
{
    QStringList texts;
    for (const QUrl& url : data->urls())
        texts << url.toString(QUrl::FullyEncoded);
    return texts;
}

}  // namespace

class TrackTableTest : public QObject
{
    Q_OBJECT

private slots:
    void cellTexts_data();
    void cellTexts();
    void onlyFileRowsCarryTheirPath();
    void resolvedLengthChangesOnlyThatPathsRows();
    void rowsByIdAreReadAPageAtATime();
    void dragData_data();
    void dragData();
    void libraryRowsDragTheirFiles();
    void widgetDragsFromAnyTrackModel();
    void aDragStartsForAnySelectedRow_data();
    void aDragStartsForAnySelectedRow();
};

void TrackTableTest::cellTexts_data()
{
    QTest::addColumn<Track>("track");
    QTest::addColumn<QStringList>("cells");

    QTest::newRow("file") << fileTrack()
                          << QStringList{"Nina Simone", "Sinnerman", "Pastel Blues", "1965", "Jazz", "long one",
                                         "62:05", "3", "7 Mar 2024 14:05", "21 Nov 2023",
                                         "Nina Simone - Sinnerman.flac", "/music/jazz/Nina Simone - Sinnerman.flac"};
    QTest::newRow("stream") << streamTrack()
                            << QStringList{"\u25C9 Online stream", "Lakeside FM", "", "", "", "", "STREAM", "-",
                                           "never", "", "(online)", "http://radio.example:8000/live.mp3"};
    Track named = streamTrack();
    named.filePath = QStringLiteral("http://dj:deckpw@radio.example:8000/live.mp3");
    QTest::newRow("a named stream with a password")
        << named << QStringList{"\u25C9 Online stream", "Lakeside FM", "", "", "", "", "STREAM", "-", "never", "",
                                "(online)", "http://dj:****@radio.example:8000/live.mp3"};
    Track unnamed = named;
    unnamed.title = named.filePath;  // how a stream added without a name is titled
    QTest::newRow("an unnamed stream with a password")
        << unnamed
        << QStringList{"\u25C9 Online stream", "http://dj:****@radio.example:8000/live.mp3", "", "", "", "",
                       "STREAM", "-", "never", "", "(online)", "http://dj:****@radio.example:8000/live.mp3"};
    // Every cell is one line high: a tag's or a path's line breaks, tabs and
    // other controls show as blanks, nothing else changes.
    Track lines = fileTrack();
    lines.artist = QStringLiteral("Nina\nSimone");
    lines.title = QStringLiteral("Sinner\r\nman\u2028(live)");
    lines.album = QStringLiteral("Pastel\tBlues\u2029");
    lines.genre = QStringLiteral("\x1bJazz");
    lines.comment = QStringLiteral("long\n\none");
    lines.filePath = QStringLiteral("/music/ja\nzz/Nina\u0085Simone.flac");
    QTest::newRow("tags and a path of many lines")
        << lines << QStringList{"Nina Simone", "Sinner  man (live)", "Pastel Blues ", "1965", " Jazz", "long  one",
                                "62:05", "3", "7 Mar 2024 14:05", "21 Nov 2023", "Nina Simone.flac",
                                "/music/ja zz/Nina Simone.flac"};
    Track linedStream = streamTrack();
    linedStream.artist = QStringLiteral("Online\nstream");
    linedStream.title = QStringLiteral("Lake\nside FM");
    QTest::newRow("a stream of many lines")
        << linedStream << QStringList{"\u25C9 Online stream", "Lake side FM", "", "", "", "", "STREAM", "-",
                                      "never", "", "(online)", "http://radio.example:8000/live.mp3"};
    QTest::newRow("nothing known yet") << bareTrack()
                                       << QStringList{"", "untimed", "", "", "", "", "--:--", "-", "never", "",
                                                      "untimed.mp3", "/music/untimed.mp3"};
}

void TrackTableTest::cellTexts()
{
    QFETCH(Track, track);
    QFETCH(QStringList, cells);

    TrackTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setTracks({track});
    QCOMPARE(model.columnCount(), 12);
    QStringList shown;
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column) {
        shown << model.index(0, column).data().toString();
        headers << model.headerData(column, Qt::Horizontal).toString();
    }
    QCOMPARE(shown, cells);
    QCOMPARE(headers, QStringList({"Artist", "Title", "Album", "Year", "Genre", "Comment", "Duration", "Plays",
                                   "Last played", "Added", "Filename", "Path"}));

    // The row's track, and the path a drag takes, are as stored.
    const std::optional<Track> row = model.trackAt(0);
    QVERIFY(row);
    QCOMPARE(QStringList({row->artist, row->title, row->album, row->genre, row->comment, row->filePath}),
             QStringList({track.artist, track.title, track.album, track.genre, track.comment, track.filePath}));
    if (!track.isStream)
        QCOMPARE(model.index(0, 0).data(Qt::UserRole).toString(), track.filePath);
}

void TrackTableTest::onlyFileRowsCarryTheirPath()
{
    TrackTableModel model;
    model.setTracks({fileTrack(), streamTrack()});
    QCOMPARE(model.index(0, 0).data(Qt::UserRole).toString(), fileTrack().filePath);
    QVERIFY(!model.index(1, 0).data(Qt::UserRole).isValid());
    // Only the first cell carries it.
    QVERIFY(!model.index(0, 11).data(Qt::UserRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
    QVERIFY(model.flags(model.index(0, 0)) & Qt::ItemIsDragEnabled);
}

void TrackTableTest::resolvedLengthChangesOnlyThatPathsRows()
{
    Track twin = bareTrack();
    twin.title = QStringLiteral("the same file again");
    Track stream = streamTrack();
    stream.filePath = bareTrack().filePath;  // a stream never takes a file's length

    TrackTableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setTracks({bareTrack(), fileTrack(), twin, stream});
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    QCOMPARE(model.setDuration(bareTrack().filePath, 185000), 2);
    QCOMPARE(model.index(0, TrackTableModel::Duration).data().toString(), QStringLiteral("03:05"));
    QCOMPARE(model.index(2, TrackTableModel::Duration).data().toString(), QStringLiteral("03:05"));
    QCOMPARE(model.index(1, TrackTableModel::Duration).data().toString(), QStringLiteral("62:05"));
    QCOMPARE(model.index(3, TrackTableModel::Duration).data().toString(), QStringLiteral("STREAM"));
    QCOMPARE(changed.size(), 2);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(model.trackAt(2)->title, QStringLiteral("the same file again"));
    QCOMPARE(model.setDuration(QStringLiteral("/not/in/the/table.mp3"), 1000), 0);
}

void TrackTableTest::rowsByIdAreReadAPageAtATime()
{
    LibraryTestDatabase::startFresh(QStringLiteral("pages"));
    QVERIFY(MusicLibrary::initialize());
    MusicLibrary library;
    library.open(QStringLiteral("Big"));
    for (int i = 0; i < 450; ++i) {
        Track track = bareTrack();
        track.title = QStringLiteral("Song %1").arg(i, 3, 10, QLatin1Char('0'));
        track.filePath = QStringLiteral("/music/%1.mp3").arg(i);
        QVERIFY(library.addTrack(track));
    }
    const QList<qint64> ids = library.searchIdsByQuery({});
    QCOMPARE(ids.size(), 450);

    TrackTableModel model;
    model.setRows(library, ids);
    SqlStatementCounter statements(MusicLibrary::database());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 450);
    statements.reset();

    QCOMPARE(model.index(200, TrackTableModel::Title).data().toString(), QStringLiteral("Song 200"));
    QCOMPARE(model.index(399, TrackTableModel::Path).data().toString(), QStringLiteral("/music/399.mp3"));
    QCOMPARE(statements.count(), 1);
    QCOMPARE(model.trackAt(449)->title, QStringLiteral("Song 449"));
    QCOMPARE(statements.count(), 2);
    QCOMPARE(model.trackAt(250)->title, QStringLiteral("Song 250"));
    QCOMPARE(statements.count(), 2);

    // A length reaches the rows already read at once, the others when read.
    QCOMPARE(library.setDuration(QStringLiteral("/music/205.mp3"), 61000), 1);
    QCOMPARE(model.setDuration(QStringLiteral("/music/205.mp3"), 61000), 1);
    QCOMPARE(model.index(205, TrackTableModel::Duration).data().toString(), QStringLiteral("01:01"));

    // Rows not read yet are read as they are stored then.
    model.setRows(library, ids);
    QCOMPARE(library.setDuration(QStringLiteral("/music/300.mp3"), 62000), 1);
    QCOMPARE(model.setDuration(QStringLiteral("/music/300.mp3"), 62000), 0);
    // A row another program removed before it was read shows empty.
    QVERIFY(LibraryTestDatabase::exec(QStringLiteral("DELETE FROM tracks WHERE filepath='/music/301.mp3'")));
    QCOMPARE(model.index(300, TrackTableModel::Duration).data().toString(), QStringLiteral("01:02"));
    QVERIFY(!model.trackAt(301));
    QCOMPARE(model.index(301, TrackTableModel::Title).data().toString(), QString());
    QVERIFY(!model.index(301, 0).data(Qt::UserRole).isValid());
    QCOMPARE(model.trackAt(302)->title, QStringLiteral("Song 302"));
    QVERIFY(!model.trackAt(450));
}

void TrackTableTest::dragData_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QList<QPoint>>("cells");  // (row, column) in the order the toolkit lists them
    QTest::addColumn<QStringList>("urls");

    const QStringList paths = {"/music/a b.mp3", "http://radio.example/live?x=1&y=2", "", "HTTPS://Loud.example/s",
                               "/music/c.ogg"};
    QTest::newRow("cells of two rows, each row once, in listed order")
        << paths << QList<QPoint>{{4, 0}, {4, 1}, {0, 2}, {4, 2}, {0, 0}}
        << QStringList{"file:///music/c.ogg", "file:///music/a%20b.mp3"};
    QTest::newRow("stream addresses as they are")
        << paths << QList<QPoint>{{1, 1}, {3, 0}}
        << QStringList{"http://radio.example/live?x=1&y=2", "https://loud.example/s"};
    QTest::newRow("a row without a path adds nothing") << paths << QList<QPoint>{{2, 0}, {2, 1}} << QStringList{};
    QTest::newRow("no selection") << paths << QList<QPoint>{} << QStringList{};
}

void TrackTableTest::dragData()
{
    QFETCH(QStringList, paths);
    QFETCH(QList<QPoint>, cells);
    QFETCH(QStringList, urls);

    QStandardItemModel* model = pathModel(paths, this);
    QModelIndexList indexes;
    for (const QPoint& cell : cells)
        indexes << model->index(cell.x(), cell.y());
    const std::unique_ptr<QMimeData> data(TrackDrag::mimeDataFor(indexes));
    QCOMPARE(urlTexts(data.get()), urls);
    QCOMPARE(data->formats(), QStringList{"text/uri-list"});
}

void TrackTableTest::libraryRowsDragTheirFiles()
{
    TrackTableModel model;
    model.setTracks({fileTrack(), streamTrack(), bareTrack()});
    QCOMPARE(model.mimeTypes(), QStringList{"text/uri-list"});

    std::unique_ptr<QMimeData> data(model.mimeData({model.index(2, 3), model.index(1, 0), model.index(0, 5)}));
    QCOMPARE(data->urls(), QList<QUrl>({QUrl::fromLocalFile(bareTrack().filePath),
                                        QUrl::fromLocalFile(fileTrack().filePath)}));

    // Stream rows of the library carry no path, so dragging only them
    // drags an empty list.
    data.reset(model.mimeData({model.index(1, 0), model.index(1, 1)}));
    QVERIFY(data->urls().isEmpty());
}

void TrackTableTest::widgetDragsFromAnyTrackModel()
{
    TrackTableWidget table;
    QStandardItemModel* model = pathModel({"/music/one.mp3", "rtsp://cam.example/feed", ""}, &table);
    table.setModel(model);
    QCOMPARE(table.pathAt(0), QStringLiteral("/music/one.mp3"));
    QCOMPARE(table.pathAt(1), QStringLiteral("rtsp://cam.example/feed"));
    QCOMPARE(table.pathAt(7), QString());

    // The drag is the rows' paths as URLs, not the model's own item data.
    table.selectAll();
    std::unique_ptr<QMimeData> data(table.selectionDragData());
    QCOMPARE(urlTexts(data.get()), QStringList({"file:///music/one.mp3", "rtsp://cam.example/feed"}));
    QCOMPARE(data->formats(), QStringList{"text/uri-list"});
    table.clearSelection();
    data.reset(table.selectionDragData());
    QVERIFY(data->urls().isEmpty());

    QCOMPARE(table.selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table.dragDropMode(), QAbstractItemView::DragOnly);
    QVERIFY(table.dragEnabled());
    QVERIFY(!table.acceptDrops());
    QCOMPARE(table.editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(table.verticalHeader()->isHidden());
}

void TrackTableTest::aDragStartsForAnySelectedRow_data()
{
    QTest::addColumn<QStringList>("paths");  // the table's rows; "" carries no path
    QTest::addColumn<bool>("selectAll");
    QTest::addColumn<bool>("dragged");
    QTest::addColumn<QStringList>("urls");

    QTest::newRow("rows with paths") << QStringList{"/music/one.mp3", ""} << true << true
                                     << QStringList{"file:///music/one.mp3"};
    QTest::newRow("only rows without a path") << QStringList{"", ""} << true << true << QStringList{};
    QTest::newRow("nothing selected") << QStringList{"/music/one.mp3"} << false << false << QStringList{};
}

// The drag the table starts itself, caught before it is deleted (the
// offscreen platform ends every drag at once).
void TrackTableTest::aDragStartsForAnySelectedRow()
{
    QFETCH(QStringList, paths);
    QFETCH(bool, selectAll);
    QFETCH(bool, dragged);
    QFETCH(QStringList, urls);

    struct DraggingTable : TrackTableWidget
    {
        using TrackTableWidget::startDrag;
    } table;
    table.setModel(pathModel(paths, &table));
    if (selectAll)
        table.selectAll();
    table.startDrag(Qt::CopyAction);

    const auto* drag = table.findChild<QDrag*>();
    QCOMPARE(drag != nullptr, dragged);
    if (!drag)
        return;
    QVERIFY(drag->mimeData());
    QCOMPARE(urlTexts(drag->mimeData()), urls);
}

OV_TEST_MAIN(TrackTableTest)
#include "tst_tracktable.moc"
