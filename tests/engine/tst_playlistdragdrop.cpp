/*
 * Drives the playlist's drag and drop from both ends. It checks the bytes that mimeData(),
 * encodeRows() and encodeOrigin() write, then feeds good, foreign and damaged payloads to
 * dropMimeData() and looks at the rows that result. A payload carries row numbers and, optionally,
 * an origin holding a model id and whole tracks. Without an origin the numbers mean rows of the
 * receiving playlist and are moved; with the origin of another model the carried tracks are copied
 * in. The return value follows that split: false for a move inside the playlist and for refused
 * data, true when tracks were inserted or the action was to be ignored.
 */
#include "PlaylistMimeData.h"
#include "PlaylistTestSupport.h"
#include "TestMain.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QTimeZone>
#include <QUrl>

#include <atomic>
#include <limits>
#include <memory>

namespace {

// Builds a drag that has row numbers but no origin, which dropMimeData() takes as rows of the
// receiving playlist itself. The caller keeps ownership, since the tests hand the drop only a raw
// pointer.
std::unique_ptr<QMimeData> rowsData(const QByteArray& payload)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(PlaylistMimeData::rowsType, payload);
    return data;
}

std::unique_ptr<QMimeData> urlData(const QList<QUrl>& urls)
{
    auto data = std::make_unique<QMimeData>();
    data->setUrls(urls);
    return data;
}

// Every field of the record set, for copies that must carry it all.
Track richTrack()
{
    Track track;
    track.artist = "Artist";
    track.title = "Title";
    track.album = "Album";
    track.genre = "Jazz";
    track.comment = "Comment";
    track.filePath = "/music/Artist - Title.flac";
    track.year = 1961;
    // Above 2,147,483,647, the largest 32-bit int, so a copy that narrows the length on its way
    // would show up.
    track.durationMs = 3000000123LL;
    track.category = "Jingle";
    track.tags = {"NEW", "ID"};
    track.isVoiceTrack = true;
    track.playCount = 42;
    track.lastPlayed = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    track.dateAdded = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5));
    track.streamLimitMs = 0;
    return track;
}

// startTime is left out on purpose: the model works it out from the base time and the rows above,
// so a copied track takes the time of its new place. A failing QCOMPARE returns from this helper
// alone; the calling test is marked as failed but runs on.
void compareTracks(const Track& actual, const Track& expected)
{
    QCOMPARE(actual.artist, expected.artist);
    QCOMPARE(actual.title, expected.title);
    QCOMPARE(actual.album, expected.album);
    QCOMPARE(actual.genre, expected.genre);
    QCOMPARE(actual.comment, expected.comment);
    QCOMPARE(actual.filePath, expected.filePath);
    QCOMPARE(actual.year, expected.year);
    QCOMPARE(actual.durationMs, expected.durationMs);
    QCOMPARE(actual.category, expected.category);
    QCOMPARE(actual.tags, expected.tags);
    QCOMPARE(actual.isCommand, expected.isCommand);
    QCOMPARE(actual.command, expected.command);
    QCOMPARE(actual.isStream, expected.isStream);
    QCOMPARE(actual.isVoiceTrack, expected.isVoiceTrack);
    QCOMPARE(actual.playCount, expected.playCount);
    QCOMPARE(actual.lastPlayed, expected.lastPlayed);
    QCOMPARE(actual.dateAdded, expected.dateAdded);
    QCOMPARE(actual.streamLimitMs, expected.streamLimitMs);
}

}  // namespace

// Qt Test runs the private slots as tests and pairs a function with the one of the same name
// ending in _data, which supplies its rows. Renaming one of such a pair means renaming both.
class PlaylistDragDropTest : public QObject
{
    Q_OBJECT

private slots:
    void typesAndActions();
    void rowsPayloadBytes();
    void decodeRows_data();
    void decodeRows();
    void dropRowsMovesThem_data();
    void dropRowsMovesThem();
    void dropUrls();
    void dropUrlsThatGiveNothing_data();
    void dropUrlsThatGiveNothing();
    void dropFilesAboveTheCurrentRow();
    void dropOnAnItem();
    void ignoredAndUnknownDrops();
    void rowsFromAnotherPlaylistAreCopied();
    void rowsFromAnotherProgramAreCopied();
    void copiedDatesKeepTheirMomentButNoZoneName_data();
    void copiedDatesKeepTheirMomentButNoZoneName();
    void damagedOriginChangesNothing_data();
    void damagedOriginChangesNothing();
    void aForgedCountSetsNothingAside();
    void lengthsFromAPayloadNeverOverflowTheTotal();
};

void PlaylistDragDropTest::typesAndActions()
{
    PlaylistModel model;
    // The type name is spelled out here instead of using PlaylistMimeData::rowsType, so changing
    // the constant, and with it what other running copies of the program understand, fails this
    // test.
    QCOMPARE(model.mimeTypes(), QStringList({"application/x-ondiravox-rows", "text/uri-list"}));
    QCOMPARE(model.supportedDropActions(), Qt::CopyAction | Qt::MoveAction);
}

// Pins the layout of the rows payload: a big-endian 32-bit count, followed by that many big-endian
// 32-bit row numbers.
void PlaylistDragDropTest::rowsPayloadBytes()
{
    CheckedPlaylist playlist;
    fill(playlist.model, numberedTitles(7));
    PlaylistModel& model = playlist.model;
    // Indexes come one per selected cell, in any order. Rows 5, 2, 5 and an invalid index must
    // become the sorted, unique list 2, 5, hence count 2, then 2, then 5. mimeData() hands over
    // ownership, which the unique_ptr takes.
    std::unique_ptr<QMimeData> data(
        model.mimeData({model.index(5, 0), model.index(2, 3), model.index(5, 6), QModelIndex()}));
    QCOMPARE(data->data(PlaylistMimeData::rowsType), QByteArray::fromHex("000000020000000200000005"));
    // Offering URLs or text as well would let other drop targets accept a drag of rows as if it
    // were files or plain text.
    QVERIFY(!data->hasUrls());
    QVERIFY(!data->hasText());
    QCOMPARE(data->formats(), QStringList({PlaylistMimeData::rowsType, PlaylistMimeData::originType}));

    // With no indexes the result is still an object with a count of zero, where Qt's base class
    // would return a null pointer.
    std::unique_ptr<QMimeData> none(model.mimeData({}));
    QCOMPARE(none->data(PlaylistMimeData::rowsType), QByteArray::fromHex("00000000"));
}

// The count is only an upper limit: decodeRows() stops at the count or at the last complete
// number, whichever comes first. It neither sorts nor checks the rows.
void PlaylistDragDropTest::decodeRows_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QList<int>>("rows");

    QTest::newRow("two rows") << QByteArray::fromHex("000000020000000200000005") << QList<int>{2, 5};
    // Five rows are promised and two are there. They come back as 4, 1, in payload order.
    QTest::newRow("count beyond the numbers") << QByteArray::fromHex("000000050000000400000001")
                                              << QList<int>{4, 1};
    // After row 4 only two of the next number's four bytes are left, so that number is dropped and
    // not padded to a full one.
    QTest::newRow("a broken number at the end") << QByteArray::fromHex("00000002000000040000")
                                                << QList<int>{4};
    QTest::newRow("huge count") << QByteArray::fromHex("7fffffff00000003") << QList<int>{3};
    // A zero count wins over the number that follows it.
    QTest::newRow("zero count") << QByteArray::fromHex("0000000000000003") << QList<int>{};
    // The count is signed, so ffffffff reads as -1 and yields no rows.
    QTest::newRow("negative count") << QByteArray::fromHex("ffffffff00000003") << QList<int>{};
    QTest::newRow("empty") << QByteArray() << QList<int>{};
    // fffffffe is -2 and is passed through. Sorting out rows that do not exist is left to the
    // drop.
    QTest::newRow("negative row") << QByteArray::fromHex("00000001fffffffe") << QList<int>{-2};
}

void PlaylistDragDropTest::decodeRows()
{
    QFETCH(QByteArray, payload);
    QFETCH(QList<int>, rows);
    QCOMPARE(PlaylistMimeData::decodeRows(payload), rows);
}

// The row column is the insertion point in the numbering before the move, from 0 to the row count,
// with -1 for a drop below the last row.
void PlaylistDragDropTest::dropRowsMovesThem_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("order");

    const QByteArray twoAndFive = QByteArray::fromHex("000000020000000200000005");
    QTest::newRow("on row 0") << twoAndFive << 0 << QStringList{"t2", "t5", "t0", "t1", "t3", "t4", "t6"};
    QTest::newRow("below the last row") << twoAndFive << -1 << QStringList{"t0", "t1", "t3", "t4", "t6", "t2", "t5"};
    // The payload lists 5, 9, 5 and -1. With seven rows only 5 exists, and it moves once, so t5
    // alone goes to the top.
    QTest::newRow("repeats and rows that do not exist")
        << QByteArray::fromHex("00000004000000050000000900000005ffffffff") << 0
        << QStringList{"t5", "t0", "t1", "t2", "t3", "t4", "t6"};
    // Five rows are promised, but only row 4 is complete. Row 7 is the position after the last of
    // seven rows, so t4 ends up at the bottom.
    QTest::newRow("short payload") << QByteArray::fromHex("00000005000000040000") << 7
                                   << QStringList{"t0", "t1", "t2", "t3", "t5", "t6", "t4"};
    QTest::newRow("empty list") << QByteArray::fromHex("00000000") << 0 << numberedTitles(7);
}

void PlaylistDragDropTest::dropRowsMovesThem()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, row);
    QFETCH(QStringList, order);

    CheckedPlaylist playlist;
    fill(playlist.model, numberedTitles(7));
    QSignalSpy inserted(&playlist.model, &PlaylistModel::tracksInserted);
    // A payload without an origin (an older copy of the program) moves rows here.
    std::unique_ptr<QMimeData> data = rowsData(payload);
    // The result is false although the rows have moved. Qt's item views delete the dragged rows
    // after a move that the model reports as accepted, which would take out rows already in their
    // new place.
    QVERIFY(!playlist.model.dropMimeData(data.get(), Qt::MoveAction, row, 0, QModelIndex()));
    QCOMPARE(titles(playlist.model), order);
    // tracksInserted stands for tracks new to the playlist, so a plain reorder must not send it.
    QVERIFY(inserted.isEmpty());
}

// Mixes URLs that become rows with one that does not, to show that an unsupported URL is skipped
// without spoiling the rest of the drop.
void PlaylistDragDropTest::dropUrls()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, {"a", "b"});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy tracksInserted(&model, &PlaylistModel::tracksInserted);

    std::unique_ptr<QMimeData> data = urlData({QUrl::fromLocalFile("/music/Nina Simone - Sinnerman.mp3"),
                                               QUrl("ftp://files.example/x.mp3"),
                                               QUrl("https://www.example.com/page?q=1"),
                                               QUrl::fromLocalFile("/music/notes.txt")});
    QVERIFY(model.dropMimeData(data.get(), Qt::CopyAction, 1, 0, QModelIndex()));
    QCOMPARE(model.rowCount(), 5);
    // Three of the four URLs give rows, and they arrive as one block: a single rowsInserted with
    // first row 1 and last row 3.
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 1);
    QCOMPARE(inserted.at(0).at(2).toInt(), 3);
    QCOMPARE(tracksInserted.size(), 1);
    // The arguments are the first row and the number of tracks, not the last row. Both readings
    // give 3 here; dropFilesAboveTheCurrentRow() tells them apart.
    QCOMPARE(tracksInserted.at(0), QList<QVariant>({1, 3}));

    const Track& file = model.tracks().at(1);
    QCOMPARE(file.filePath, QStringLiteral("/music/Nina Simone - Sinnerman.mp3"));
    // Artist and title come from the file name, split at " - " and without the extension.
    QCOMPARE(file.artist, QStringLiteral("Nina Simone"));
    QCOMPARE(file.title, QStringLiteral("Sinnerman"));
    QVERIFY(!file.isStream);

    // The ftp URL left no gap, so the https one follows the file directly. A web address becomes a
    // stream row with the full URL as both title and path, query included.
    const Track& stream = model.tracks().at(2);
    QVERIFY(stream.isStream);
    QCOMPARE(stream.artist, QStringLiteral("Online stream"));
    QCOMPARE(stream.title, QStringLiteral("https://www.example.com/page?q=1"));
    QCOMPARE(stream.filePath, stream.title);
    QCOMPARE(stream.category, QStringLiteral("Foreign"));
    // Length and limit are both zero, and a stream without a limit shows LIVE in the duration
    // column.
    QCOMPARE(stream.durationMs, 0);
    QCOMPARE(stream.streamLimitMs, 0);
    QCOMPARE(cell(model, 2, 4, Qt::DisplayRole).toString(), QStringLiteral("LIVE"));

    // A file that is not audio becomes a row like any other.
    QCOMPARE(model.tracks().at(3).filePath, QStringLiteral("/music/notes.txt"));
    QCOMPARE(titles(model).last(), QStringLiteral("b"));
}

// None of these URLs is a local file or an http or https address, so the drop has nothing to
// insert.
void PlaylistDragDropTest::dropUrlsThatGiveNothing_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::newRow("ftp alone") << QList<QUrl>{QUrl("ftp://files.example/x.mp3")};
    QTest::newRow("mail and data") << QList<QUrl>{QUrl("mailto:dj@example.com"), QUrl("data:,x")};
    QTest::newRow("empty") << QList<QUrl>{QUrl()};
}

void PlaylistDragDropTest::dropUrlsThatGiveNothing()
{
    QFETCH(QList<QUrl>, urls);
    CheckedPlaylist playlist;
    fill(playlist.model, {"a"});
    QSignalSpy inserted(&playlist.model, &QAbstractItemModel::rowsInserted);
    std::unique_ptr<QMimeData> data = urlData(urls);
    // The refusal must come before any insertion is announced: no rowsInserted is sent, not even
    // for an empty range.
    QVERIFY(!playlist.model.dropMimeData(data.get(), Qt::CopyAction, 0, 0, QModelIndex()));
    QCOMPARE(playlist.model.rowCount(), 1);
    QVERIFY(inserted.isEmpty());
}

void PlaylistDragDropTest::dropFilesAboveTheCurrentRow()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    model.setBaseTime(QTime(10, 0));
    fill(model, numberedTitles(6));
    model.setCurrentRow(4);
    QSignalSpy tracksInserted(&model, &PlaylistModel::tracksInserted);

    std::unique_ptr<QMimeData> data = urlData({QUrl::fromLocalFile("/music/x.mp3"), QUrl::fromLocalFile("/music/y.mp3"),
                                               QUrl::fromLocalFile("/music/z.mp3")});
    QVERIFY(model.dropMimeData(data.get(), Qt::CopyAction, 2, 0, QModelIndex()));
    QCOMPARE(titles(model), QStringList({"t0", "t1", "x", "y", "z", "t2", "t3", "t4", "t5"}));
    // Three rows went in above row 4, so the current row moves along to 7 and stays on t4.
    QCOMPARE(model.currentRow(), 7);
    QCOMPARE(tracksInserted.size(), 1);
    // Files at rows 2 to 4 give {2, 3}: the second value is the count, as the last row would be 4.
    QCOMPARE(tracksInserted.at(0), QList<QVariant>({2, 3}));
    // The dropped files have no length yet: the rows after them keep their times.
    QCOMPARE(model.tracks().at(5).startTime, QTime(10, 6));
}

// A drop onto an item arrives with row and column -1 and the item as parent. It counts as a drop
// directly above that item.
void PlaylistDragDropTest::dropOnAnItem()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(7));
    std::unique_ptr<QMimeData> rows = rowsData(QByteArray::fromHex("000000020000000200000005"));
    // Rows 2 and 5 dropped on t3 land between t2's old place and t3.
    QVERIFY(!model.dropMimeData(rows.get(), Qt::MoveAction, -1, -1, model.index(3, 2)));
    QCOMPARE(titles(model), QStringList({"t0", "t1", "t2", "t5", "t3", "t4", "t6"}));

    std::unique_ptr<QMimeData> urls = urlData({QUrl("http://radio.example/stream")});
    QVERIFY(model.dropMimeData(urls.get(), Qt::CopyAction, -1, -1, model.index(1, 0)));
    QCOMPARE(titleAt(model, 1), QStringLiteral("http://radio.example/stream"));
    // Row 50 is beyond the eight rows now present, so the stream is appended as row 8. The same
    // data object serves both drops, since a drop does not use it up.
    QVERIFY(model.dropMimeData(urls.get(), Qt::CopyAction, 50, -1, QModelIndex()));
    QCOMPARE(titleAt(model, 8), QStringLiteral("http://radio.example/stream"));
}

void PlaylistDragDropTest::ignoredAndUnknownDrops()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(3));
    std::unique_ptr<QMimeData> urls = urlData({QUrl::fromLocalFile("/music/x.mp3")});
    // An ignored action counts as handled, so the result is true, yet nothing is inserted although
    // the URL itself would be usable.
    QVERIFY(model.dropMimeData(urls.get(), Qt::IgnoreAction, 0, 0, QModelIndex()));
    QCOMPARE(titles(model), numberedTitles(3));

    QMimeData text;
    text.setText(QStringLiteral("/music/x.mp3"));
    // Text that happens to be a path is not taken for a file, and a null pointer is refused in the
    // same way.
    QVERIFY(!model.dropMimeData(&text, Qt::CopyAction, 0, 0, QModelIndex()));
    QVERIFY(!model.dropMimeData(nullptr, Qt::CopyAction, 0, 0, QModelIndex()));
    QCOMPARE(titles(model), numberedTitles(3));
}

// The target's current row and queue are set beforehand to show that they follow their tracks when
// the copies push rows down.
void PlaylistDragDropTest::rowsFromAnotherPlaylistAreCopied()
{
    CheckedPlaylist source;
    CheckedPlaylist target;
    fill(source.model, numberedTitles(5));
    source.model.insertTrack(3, richTrack());
    source.model.setCurrentRow(1);
    fill(target.model, {"u0", "u1", "u2"});
    target.model.setCurrentRow(2);
    target.model.enqueue(1);
    QSignalSpy tracksInserted(&target.model, &PlaylistModel::tracksInserted);

    // Picked as 3 then 1, the rows are delivered in playlist order: t1, then the fully tagged
    // track. The payload names the source model as its origin, so the target copies even though
    // the action says move.
    std::unique_ptr<QMimeData> data(source.model.mimeData({source.model.index(3, 0), source.model.index(1, 0)}));
    QVERIFY(target.model.dropMimeData(data.get(), Qt::MoveAction, 1, 0, QModelIndex()));
    QCOMPARE(titles(target.model), QStringList({"u0", "t1", "Title", "u1", "u2"}));
    compareTracks(target.model.tracks().at(2), richTrack());
    QCOMPARE(tracksInserted.size(), 1);
    QCOMPARE(tracksInserted.at(0), QList<QVariant>({1, 2}));
    // u2 went from row 2 to 4 and the queued u1 from row 1 to 3. Looking titles up through the row
    // numbers proves that both were shifted.
    QCOMPARE(titleAt(target.model, target.model.currentRow()), QStringLiteral("u2"));
    QCOMPARE(titleAt(target.model, target.model.playbackQueue().value(0)), QStringLiteral("u1"));

    // The source keeps its rows; a second drop copies again.
    QCOMPARE(titles(source.model), QStringList({"t0", "t1", "t2", "Title", "t3", "t4"}));
    // The payload holds the tracks themselves, so it can be dropped again: five rows plus two make
    // seven.
    QVERIFY(target.model.dropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex()));
    QCOMPARE(target.model.rowCount(), 7);
}

void PlaylistDragDropTest::rowsFromAnotherProgramAreCopied()
{
    PlaylistMimeData::Origin origin;
    // A fresh id matches no model in this process, which is how a drag from another running
    // program looks to the receiver.
    origin.model = QUuid::createUuid();
    Track stream;
    stream.title = stream.filePath = "http://radio.example/live";
    stream.artist = "Online stream";
    stream.isStream = true;
    stream.streamLimitMs = 60000;
    // A command, a stream with a time limit and a fully tagged file between them use the fields
    // that one kind of track alone would leave at their defaults.
    origin.tracks = {commandTrack("stop"), stream, richTrack()};

    auto data = std::make_unique<QMimeData>();
    // These numbers are rows of the other program's playlist. They say nothing about the rows
    // here, so the four local rows must stay in order below the copies.
    data->setData(PlaylistMimeData::rowsType, PlaylistMimeData::encodeRows({0, 1, 2}));
    data->setData(PlaylistMimeData::originType, PlaylistMimeData::encodeOrigin(origin));

    CheckedPlaylist playlist;
    fill(playlist.model, numberedTitles(4));
    QVERIFY(playlist.model.dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex()));
    QCOMPARE(playlist.model.rowCount(), 7);
    for (int i = 0; i < 3; ++i)
        compareTracks(playlist.model.tracks().at(i), origin.tracks.at(i));
    QCOMPARE(titles(playlist.model).mid(3), numberedTitles(4));
}

void PlaylistDragDropTest::copiedDatesKeepTheirMomentButNoZoneName_data()
{
    QTest::addColumn<QDateTime>("moment");
    const QDate day(2024, 5, 6);
    // The 123 milliseconds reveal a format that only keeps whole seconds.
    const QTime time(7, 8, 9, 123);
    QTest::newRow("local") << QDateTime(day, time);
    QTest::newRow("UTC") << QDateTime(day, time, Qt::UTC);
    // Five hours behind UTC, 07:08:09 here is the moment 12:08:09 UTC.
    QTest::newRow("offset") << QDateTime(day, time, Qt::OffsetFromUTC, -5 * 3600);
    QTest::newRow("named zone") << QDateTime(day, time, QTimeZone("Europe/Paris"));
    // A date that was never set must come back unset and not as some default moment.
    QTest::newRow("none") << QDateTime();
}

// A zone name in a payload would be looked up as a file when the payload is
// read, so whatever program made the drag could point the reader at any
// file or pipe; the dates travel as the moments they name instead.
void PlaylistDragDropTest::copiedDatesKeepTheirMomentButNoZoneName()
{
    QFETCH(QDateTime, moment);
    // Only this row needs the system's zone data, and it is recognised by its tag, so the text
    // here and in the data function must stay the same.
    if (QByteArray(QTest::currentDataTag()) == "named zone" && !moment.timeZone().isValid())
        QSKIP("no time zone data on this system");

    PlaylistMimeData::Origin origin;
    origin.model = QUuid::createUuid();
    Track track = richTrack();
    track.lastPlayed = moment;
    track.dateAdded = moment;
    origin.tracks = {track};
    const QByteArray payload = PlaylistMimeData::encodeOrigin(origin);
    // "Europe/Paris" as the stream writes text: big-endian UTF-16.
    QVERIFY(!payload.contains(QByteArray::fromHex("004500750072006f00700065002f00500061007200690073")));

    PlaylistMimeData::Origin read;
    QVERIFY(PlaylistMimeData::decodeOrigin(payload, &read));
    QCOMPARE(read.tracks.size(), 1);
    // QDateTime compares moments, whatever their zones, so this holds even though the date read
    // back may be expressed in another zone.
    QCOMPARE(read.tracks.at(0).lastPlayed, moment);
    QCOMPARE(read.tracks.at(0).dateAdded, moment);
    QCOMPARE(read.tracks.at(0).lastPlayed.isValid(), moment.isValid());
}

namespace {

// An origin payload of one track whose tag list claims 4,294,967,294 tags.
// The count stands right before the first tag's 32-bit length and UTF-16
// text.
QByteArray forgedTagCount()
{
    PlaylistMimeData::Origin origin;
    origin.model = QUuid::createUuid();
    Track tagged = musicTrack("tagged");
    tagged.tags = {QStringLiteral("TAGMARK")};
    origin.tracks = {tagged};
    QByteArray payload = PlaylistMimeData::encodeOrigin(origin);
    // Seven characters at two bytes each make 14, or 0e in the length field. The size is passed
    // explicitly because the text starts with a zero byte, where a plain C string would end.
    const QByteArray tagText = QByteArray::fromHex("0000000e") + QByteArray("\0T\0A\0G\0M\0A\0R\0K", 14);
    // indexOf() gives -1 if the tag is not found, which makes this -5. The test against 20, the
    // size of the version and model id, turns that into an empty result instead of overwriting
    // some other place.
    const qsizetype tagCount = payload.indexOf(tagText) - 4;
    return tagCount > 20 ? payload.replace(tagCount, 4, QByteArray::fromHex("fffffffe")) : QByteArray();
}

}  // namespace

// Every malloc() of this test program passes here (glibc's own allocator
// does the work), so a test can see the largest single request, also one
// that the system refused or granted without touching a page of it.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define OV_SEES_ALLOCATIONS 1
// glibc's allocator under its internal name. Calling malloc() from the replacement below would
// only call the replacement again.
extern "C" void* __libc_malloc(size_t size);
namespace {
// Atomic because other threads may allocate at the same time, and initialised at compile time
// because malloc() is already called before static constructors run.
std::atomic<size_t> largestAllocation{0};
}
// A definition in the executable takes the place of the library's, also for Qt and for the
// standard library's operator new. Nothing in here may allocate, or it would recurse without end.
extern "C" void* malloc(size_t size)
{
    size_t seen = largestAllocation.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop either
    // retries or stops because another thread has stored something at least as large. Relaxed
    // order is enough, as no other data depends on the number.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    return __libc_malloc(size);
}
#endif

// Each row is an origin that decodeOrigin() has to reject as a whole, so that a drop never uses
// part of a damaged payload.
void PlaylistDragDropTest::damagedOriginChangesNothing_data()
{
    QTest::addColumn<QByteArray>("origin");

    PlaylistMimeData::Origin origin;
    origin.model = QUuid::createUuid();
    origin.tracks = {musicTrack("x"), musicTrack("y")};
    const QByteArray whole = PlaylistMimeData::encodeOrigin(origin);
    // The good payload is already encoded by now, so the emptied origin can serve for the "no
    // tracks" row: well formed, but with nothing to copy.
    origin.tracks.clear();
    // Three bytes are missing from the last track. The first one is complete, but it must not be
    // copied alone.
    QTest::newRow("cut short") << whole.left(whole.size() - 3);
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("another format version") << QByteArray(whole).replace(0, 4, QByteArray::fromHex("00000063"));
    QTest::newRow("no tracks") << PlaylistMimeData::encodeOrigin(origin);
    // After the format version and the model's 16 bytes: a count that no
    // payload of this size could hold.
    QTest::newRow("count beyond the data") << QByteArray(whole).replace(20, 4, QByteArray::fromHex("7fffffff"));

    QTest::newRow("a tag count beyond the data") << forgedTagCount();
}

// A forged tag count must not make the program set memory aside for it:
// trusted, it asked for some 100 GB (which the system may even grant,
// untouched) before a single tag was read.
void PlaylistDragDropTest::aForgedCountSetsNothingAside()
{
#ifdef OV_SEES_ALLOCATIONS
    const QByteArray payload = forgedTagCount();
    // An empty payload would be rejected without reaching the tag count, and the test would then
    // prove nothing.
    QVERIFY(!payload.isEmpty());
    // Reset only after the payload is built, so the figure covers the decoding and not the
    // encoding or the program's start.
    largestAllocation = 0;
    PlaylistMimeData::Origin read;
    QVERIFY(!PlaylistMimeData::decodeOrigin(payload, &read));
    QVERIFY2(largestAllocation < 1024 * 1024, qPrintable(QString::number(quint64(largestAllocation))));
#else
    QSKIP("allocations are only seen with glibc's allocator");
#endif
}

// A damaged origin must not be treated like a missing one. If it were, rows 0 and 1 would move to
// position 3 and give t2, t0, t1, t3. Since that move would return false too, the unchanged order
// is what tells the two apart.
void PlaylistDragDropTest::damagedOriginChangesNothing()
{
    QFETCH(QByteArray, origin);
    auto data = std::make_unique<QMimeData>();
    data->setData(PlaylistMimeData::rowsType, PlaylistMimeData::encodeRows({0, 1}));
    data->setData(PlaylistMimeData::originType, origin);

    CheckedPlaylist playlist;
    fill(playlist.model, numberedTitles(4));
    QVERIFY(!playlist.model.dropMimeData(data.get(), Qt::MoveAction, 3, 0, QModelIndex()));
    QCOMPARE(titles(playlist.model), numberedTitles(4));
}

// Another program's payload may carry any 64-bit lengths: negative ones
// read as unknown, and the playlist's total stops at the largest value
// instead of wrapping round to a negative sum.
void PlaylistDragDropTest::lengthsFromAPayloadNeverOverflowTheTotal()
{
    constexpr qint64 longest = std::numeric_limits<qint64>::max();
    PlaylistMimeData::Origin origin;
    origin.model = QUuid::createUuid();
    Track stream;
    stream.title = stream.filePath = "http://radio.example/live";
    stream.isStream = true;
    stream.streamLimitMs = -60000;
    // The first two lengths together go far past the 64-bit range, while the last two entries
    // carry a negative length and a negative limit.
    origin.tracks = {musicTrack("huge", longest), musicTrack("huge too", longest - 1), musicTrack("negative", -5000),
                     stream};

    PlaylistMimeData::Origin read;
    QVERIFY(PlaylistMimeData::decodeOrigin(PlaylistMimeData::encodeOrigin(origin), &read));
    QCOMPARE(read.tracks.at(0).durationMs, longest);
    QCOMPARE(read.tracks.at(2).durationMs, 0);
    QCOMPARE(read.tracks.at(3).streamLimitMs, 0);

    auto data = std::make_unique<QMimeData>();
    data->setData(PlaylistMimeData::rowsType, PlaylistMimeData::encodeRows({0, 1, 2, 3}));
    // Encoded from the original once more and not from the tracks read back, so the drop itself
    // has to cope with the raw lengths.
    data->setData(PlaylistMimeData::originType, PlaylistMimeData::encodeOrigin(origin));
    CheckedPlaylist playlist;
    fill(playlist.model, {"t0"});
    QVERIFY(playlist.model.dropMimeData(data.get(), Qt::CopyAction, -1, 0, QModelIndex()));
    QCOMPARE(playlist.model.rowCount(), 5);
    // The first huge track alone reaches the limit, so the total stays at
    // 9,223,372,036,854,775,807 whatever the other rows add.
    QCOMPARE(playlist.model.totalDurationMs(), longest);
    // t0 is row 0, so the negative length is in row 3 and shows as unknown. The stream in row 4
    // has lost its negative limit and shows as live.
    QCOMPARE(playlist.model.index(3, PlaylistModel::DurationColumn).data().toString(), QStringLiteral("--:--"));
    QCOMPARE(playlist.model.index(4, PlaylistModel::DurationColumn).data().toString(), QStringLiteral("LIVE"));
}

OV_TEST_MAIN(PlaylistDragDropTest)
#include "tst_playlistdragdrop.moc"
