/*
 * Checks the playlist model as a view sees it, through texts, colours, fonts and tool tips by row
 * and column, and then through its edits. Much of its state is tied to row numbers: current row,
 * played marks, queue, segue overrides and listener peaks. The edit tests therefore set such state
 * first, change the rows and look where it went. Start times and hour markers are derived from the
 * base time and the lengths above a row, so they are checked again after edits. Voiceover colours
 * come from a database table, which is opened once for the run and emptied before each test.
 */
#include "MusicLibrary.h"
#include "PlaylistTestSupport.h"
#include "SqlStatementCounter.h"
#include "TestMain.h"
#include "TrackParams.h"

#include <QFont>
#include <QSignalSpy>
#include <QSqlQuery>

namespace {

// Row backgrounds the model is expected to return, each for a different reason. They are repeated
// here as plain numbers, so changing one in the model needs a matching change here.
const QColor hourColour(226, 240, 226);
const QColor commandColour(255, 235, 200);
const QColor currentColour(179, 215, 255);
const QColor voiceoverColour(255, 214, 234);

// Length and limit are separate because the model uses them differently: the length moves the
// start times of later rows, the limit is what the duration column shows, and a limit of zero
// shows LIVE.
Track streamTrack(qint64 durationMs, qint64 limitMs)
{
    Track track;
    track.artist = QStringLiteral("Online stream");
    track.title = QStringLiteral("http://radio.example/live");
    track.filePath = track.title;
    track.isStream = true;
    track.durationMs = durationMs;
    track.streamLimitMs = limitMs;
    return track;
}

// Goes through TrackParams::save(), which also makes open models repaint the rows of this file.
// The entry belongs to the path, so rows that share a file share the voiceover.
void giveVoiceover(const QString& path)
{
    TrackParams params;
    params.voiceover.ins = 4000;
    params.voiceover.source = QStringLiteral("/vo/station-id.mp3");
    TrackParams::save(path, params);
}

// Reads the texts a view would show instead of Track::startTime, so the time format and the "--"
// for a missing time are covered as well.
QStringList startTimeTexts(const PlaylistModel& model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << cell(model, row, PlaylistModel::StartTimeColumn, Qt::DisplayRole).toString();
    return texts;
}

}  // namespace

class PlaylistModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void emptyModel();
    void headers_data();
    void headers();
    void displayTexts_data();
    void displayTexts();
    void queuedTitleAndToolTips();
    void startTimes_data();
    void startTimes();
    void startTimesFollowEveryEdit();
    void hourMarkers();
    void hourStartsAcrossMidnight_data();
    void hourStartsAcrossMidnight();
    void backgroundPrecedence();
    void foregroundRules();
    void fontsAndAlignment();
    void voiceoverRowsAreReadOnceAndRefreshedOnSave();

    void insertAndRemove();
    void removeRowsAbove_data();
    void removeRowsAbove();
    void removeRowsBelow_data();
    void removeRowsBelow();
    void moveRowsTo_data();
    void moveRowsTo();
    void shuffleKeepsEveryTrack();
    void shuffleOfOneRowDoesNothing();
    void clearForgetsEverything();
    void durationsFoundLater();
    void totalDuration_data();
    void totalDuration();
};

void PlaylistModelTest::initTestCase()
{
    // If this fails, Qt Test runs none of the test functions, as the voiceover tests could not
    // work without the database.
    QVERIFY(MusicLibrary::initialize());
}

// Qt Test calls this before each test function and again before each of its data rows. A voiceover
// saved by one test would otherwise colour rows of the next that use the same path.
void PlaylistModelTest::init()
{
    QSqlQuery query(MusicLibrary::database());
    QVERIFY(query.exec(QStringLiteral("DELETE FROM track_params")));
}

void PlaylistModelTest::emptyModel()
{
    CheckedPlaylist playlist;
    const PlaylistModel& model = playlist.model;
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.columnCount(), 7);
    // The invalid index stands for the area outside the rows. It has to accept drops, or nothing
    // could be dropped into an empty playlist.
    QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags(Qt::ItemIsDropEnabled));
    QCOMPARE(model.totalDurationMs(), 0);
    QCOMPARE(model.currentRow(), -1);
    QVERIFY(!model.showHourMarkers());
    // Within a minute of now, also when midnight falls in between.
    const int apartMs = qAbs(model.baseTime().msecsTo(QTime::currentTime()));
    // The two clock times may lie on either side of midnight: 23:59:59 and 00:00:01 are 86,398,000
    // ms apart by this reckoning, which the second condition accepts.
    QVERIFY(apartMs < 60000 || apartMs > 24 * 3600000 - 60000);

    playlist.model.appendTrack(musicTrack("a"));
    const QModelIndex first = model.index(0, 0);
    // The table is flat. A row that claimed rows or columns of its own would look like a tree node
    // to views and proxy models.
    QCOMPARE(model.rowCount(first), 0);
    QCOMPARE(model.columnCount(first), 0);
    QCOMPARE(model.flags(first), Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled
                                     | Qt::ItemIsEnabled);
    // There is no second row, so index() returns an invalid index, and data() has to answer that
    // with an empty value.
    QVERIFY(!model.data(model.index(1, 0)).isValid());
    QVERIFY(!model.data(first, Qt::UserRole).isValid());
    QVERIFY(!model.data(first, Qt::EditRole).isValid());
}

// An empty text and no value at all are different answers: columns 0 and 6 have a heading without
// words, while a section past the last column has none.
void PlaylistModelTest::headers_data()
{
    QTest::addColumn<int>("section");
    QTest::addColumn<QVariant>("text");
    QTest::newRow("remove") << 0 << QVariant(QString());
    QTest::newRow("number") << 1 << QVariant("#");
    QTest::newRow("start") << 2 << QVariant("Start time");
    QTest::newRow("title") << 3 << QVariant("Track Title");
    QTest::newRow("duration") << 4 << QVariant("Duration");
    QTest::newRow("listeners") << 5 << QVariant(QString::fromUtf8("\u266B"));
    QTest::newRow("stop") << 6 << QVariant(QString());
    QTest::newRow("beyond") << 7 << QVariant();
}

void PlaylistModelTest::headers()
{
    QFETCH(int, section);
    QFETCH(QVariant, text);
    PlaylistModel model;
    QCOMPARE(model.headerData(section, Qt::Horizontal, Qt::DisplayRole), text);
    // Rows get no heading of their own, as column 1 already shows their number.
    QVERIFY(!model.headerData(section, Qt::Vertical, Qt::DisplayRole).isValid());
    QVERIFY(!model.headerData(section, Qt::Horizontal, Qt::ToolTipRole).isValid());
}

void PlaylistModelTest::displayTexts_data()
{
    QTest::addColumn<Track>("track");
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("text");

    // 185,999 ms are 3 minutes and 5.999 seconds. The duration column must cut this to 03:05 and
    // not round it up to 03:06.
    Track both = musicTrack("Song", 185999);
    both.artist = "Artist";
    Track titleOnly = musicTrack("Only title", 0);
    // Without artist and title the path is the last resort for something to show.
    Track pathOnly;
    pathOnly.filePath = "/music/unknown.flac";
    const Track stop = commandTrack("stop");
    // The capital letter checks that a command's case makes no difference to its text.
    const Track pause = commandTrack("Pause");

    QTest::newRow("remove glyph") << both << 0 << QVariant(QString::fromUtf8("\u2715"));
    // The track sits in row 1 and numbers start at 1, so 2 is shown, as an int and not as text.
    QTest::newRow("number") << both << 1 << QVariant(2);
    QTest::newRow("artist and title") << both << 3 << QVariant("Artist - Song");
    QTest::newRow("title only") << titleOnly << 3 << QVariant("Only title");
    QTest::newRow("path only") << pathOnly << 3 << QVariant("/music/unknown.flac");
    // A row is one line: line breaks, tabs and other controls show as blanks.
    Track broken = musicTrack("Line 1\nLine 2\r\nLine 3");
    broken.artist = "Tab\tbed";
    QTest::newRow("artist and title with line breaks") << broken << 3 << QVariant("Tab bed - Line 1 Line 2  Line 3");
    // The blank left by the last line break stays too, so the text is not trimmed.
    QTest::newRow("thirty lines") << musicTrack(QStringLiteral("verse\n").repeated(30)) << 3
                                  << QVariant(QStringLiteral("verse ").repeated(30));
    Track separated = musicTrack(QString::fromUtf16(u"Para\u2029graph\u2028line\u0085next"));
    QTest::newRow("Unicode line and paragraph separators") << separated << 3 << QVariant("Para graph line next");
    Track brokenPath;
    brokenPath.filePath = "/music/two\nlines.flac";
    QTest::newRow("path with a line break") << brokenPath << 3 << QVariant("/music/two lines.flac");
    QTest::newRow("stop row") << stop << 3 << QVariant(">> STOP <<");
    QTest::newRow("pause row") << pause << 3 << QVariant(">> PAUSE <<");
    QTest::newRow("duration") << both << 4 << QVariant("03:05");
    QTest::newRow("unknown duration") << titleOnly << 4 << QVariant("--:--");
    // The stream's own length of 5 seconds is not shown. Without a limit it is LIVE, and in the
    // next row the limit of 60,000 ms gives 01:00.
    QTest::newRow("live stream") << streamTrack(5000, 0) << 4 << QVariant("LIVE");
    QTest::newRow("stream with a limit") << streamTrack(5000, 60000) << 4 << QVariant("01:00");
    QTest::newRow("no listeners") << both << 5 << QVariant(QString());
    QTest::newRow("stop glyph") << both << 6 << QVariant(QString::fromUtf8("\u23F9"));
    // The cell of a command row is an empty text, though its tool tip stays, as
    // queuedTitleAndToolTips() checks.
    QTest::newRow("no stop glyph on commands") << stop << 6 << QVariant(QString());
}

void PlaylistModelTest::displayTexts()
{
    QFETCH(Track, track);
    QFETCH(int, column);
    QFETCH(QVariant, text);

    CheckedPlaylist playlist;
    // Puts the track under test into row 1, so the number column cannot pass by showing the row
    // index or a constant 1.
    playlist.model.appendTrack(musicTrack("first"));
    playlist.model.appendTrack(track);
    const QVariant shown = cell(playlist.model, 1, column, Qt::DisplayRole);
    QCOMPARE(shown, text);
    // QVariant can call values of different numeric types equal, so the type is compared
    // separately.
    QCOMPARE(shown.typeId(), text.typeId());
    // The row keeps its tags as they came.
    const Track& kept = playlist.model.tracks().at(1);
    QCOMPARE(kept.artist, track.artist);
    QCOMPARE(kept.title, track.title);
    QCOMPARE(kept.filePath, track.filePath);
}

void PlaylistModelTest::queuedTitleAndToolTips()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, {"a", "b", "c"});
    // Queue positions follow the order of these calls and not that of the rows: c is first, b
    // second.
    model.enqueue(2);
    model.enqueue(1);

    QCOMPARE(cell(model, 1, 3, Qt::DisplayRole).toString(), QStringLiteral("[2]  b"));
    QCOMPARE(cell(model, 1, 3, Qt::ToolTipRole).toString(), QStringLiteral("Playback queue position 2"));
    QCOMPARE(cell(model, 2, 3, Qt::DisplayRole).toString(), QStringLiteral("[1]  c"));
    QCOMPARE(cell(model, 0, 3, Qt::DisplayRole).toString(), QStringLiteral("a"));
    // The title has a tool tip only while the row is in the queue.
    QVERIFY(!cell(model, 0, 3, Qt::ToolTipRole).isValid());
    QCOMPARE(cell(model, 0, 0, Qt::ToolTipRole).toString(), QStringLiteral("Remove this track"));
    QCOMPARE(cell(model, 0, 6, Qt::ToolTipRole).toString(),
             QStringLiteral("Insert a STOP command after this track"));
    for (int column : {1, 2, 4, 5})
        QVERIFY(!cell(model, 0, column, Qt::ToolTipRole).isValid());

    model.appendTrack(commandTrack("stop"));
    QCOMPARE(cell(model, 3, 6, Qt::ToolTipRole).toString(),
             QStringLiteral("Insert a STOP command after this track"));

    // A queued title of several lines is one line after its position.
    model.appendTrack(musicTrack("d\ne"));
    model.enqueue(4);
    QCOMPARE(cell(model, 4, 3, Qt::DisplayRole).toString(), QStringLiteral("[3]  d e"));
}

// Only whole seconds of a length count, and they are cut off row by row. The last length in a list
// never shows, since no row follows it.
void PlaylistModelTest::startTimes_data()
{
    QTest::addColumn<QTime>("base");
    QTest::addColumn<QList<qint64>>("durations");
    QTest::addColumn<QStringList>("texts");

    // 185,999 ms count as 185 seconds, so 9:58:00 leads to 10:01:05.
    QTest::newRow("seconds are rounded down")
        << QTime(9, 58) << QList<qint64>{185999, 1} << QStringList{"9:58:00 AM", "10:01:05 AM"};
    // 90.5 seconds count as 90: one minute to midnight and 30 seconds after it.
    QTest::newRow("wraps past midnight")
        << QTime(23, 59) << QList<qint64>{90500, 0} << QStringList{"11:59:00 PM", "12:00:30 AM"};
    // Two rows of 1.999 seconds move the third by 2 seconds. Adding the milliseconds first would
    // give 3.998 and show 8:00:03.
    QTest::newRow("fractions drop on every row")
        << QTime(8, 0) << QList<qint64>{1999, 1999, 0} << QStringList{"8:00:00 AM", "8:00:01 AM", "8:00:02 AM"};
    QTest::newRow("negative and unknown lengths add nothing")
        << QTime(12, 0) << QList<qint64>{-5000, 0, 999} << QStringList{"12:00:00 PM", "12:00:00 PM", "12:00:00 PM"};
    // Three full days bring the clock back to the same time, which leaves the 5 seconds.
    QTest::newRow("a row longer than a day")
        << QTime(10, 0) << QList<qint64>{86400000LL * 3 + 5000, 0} << QStringList{"10:00:00 AM", "10:00:05 AM"};
    // Without a valid base time there is nothing to count from, so even the first row shows a
    // placeholder.
    QTest::newRow("no base time") << QTime() << QList<qint64>{1000, 1000} << QStringList{"--", "--"};
}

void PlaylistModelTest::startTimes()
{
    QFETCH(QTime, base);
    QFETCH(QList<qint64>, durations);
    QFETCH(QStringList, texts);

    CheckedPlaylist playlist;
    playlist.model.setBaseTime(base);
    for (qint64 duration : durations)
        playlist.model.appendTrack(musicTrack("x", duration));
    QCOMPARE(startTimeTexts(playlist.model), texts);
}

// Runs one playlist through inserting, removing, moving and trimming, and after each step expects
// the times a freshly built list of the same order would have.
void PlaylistModelTest::startTimesFollowEveryEdit()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    model.setBaseTime(QTime(6, 0));
    model.appendTrack(musicTrack("a", 60000));
    model.appendTrack(streamTrack(30000, 0));  // a stream adds its length, not its limit
    model.appendTrack(musicTrack("c", 120000));
    model.appendTrack(musicTrack("d", 60000));
    QCOMPARE(startTimeTexts(model), QStringList({"6:00:00 AM", "6:01:00 AM", "6:01:30 AM", "6:03:30 AM"}));

    // A start time written by a caller is replaced by the model's own.
    Track stale = musicTrack("e", 60000);
    stale.startTime = QTime(1, 2, 3);
    model.insertTrack(1, stale);
    // The new minute at row 1 pushes every later row back by 60 seconds: the stream goes from
    // 6:01:00 to 6:02:00, the last row from 6:03:30 to 6:04:30.
    QCOMPARE(startTimeTexts(model),
             QStringList({"6:00:00 AM", "6:01:00 AM", "6:02:00 AM", "6:02:30 AM", "6:04:30 AM"}));
    QCOMPARE(model.tracks().at(1).startTime, QTime(6, 1));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.removeTrack(0);
    QCOMPARE(startTimeTexts(model), QStringList({"6:00:00 AM", "6:01:00 AM", "6:01:30 AM", "6:03:30 AM"}));
    QVERIFY(!changed.isEmpty());
    // The last change reported covers just the start time column, down to the last row, so a view
    // repaints the times below the edit without redrawing other columns.
    const QModelIndex from = changed.last().at(0).toModelIndex();
    const QModelIndex to = changed.last().at(1).toModelIndex();
    QCOMPARE(from.column(), 2);
    QCOMPARE(to.column(), 2);
    QCOMPARE(to.row(), 3);

    // The last row, one minute long, goes to the top, so the order is d, e, stream, c.
    model.moveRowsTo({3}, 0);
    QCOMPARE(startTimeTexts(model), QStringList({"6:00:00 AM", "6:01:00 AM", "6:02:00 AM", "6:02:30 AM"}));
    // Here 2 is the first row to keep. The stream becomes the first row and takes the base time,
    // with c half a minute later.
    model.removeRowsAbove(2);
    QCOMPARE(startTimeTexts(model), QStringList({"6:00:00 AM", "6:00:30 AM"}));
}

void PlaylistModelTest::hourMarkers()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setShowHourMarkers(true);
    QVERIFY(changed.isEmpty());  // no rows, nothing to repaint
    model.setShowHourMarkers(false);

    model.setBaseTime(QTime(9, 58));
    model.appendTrack(musicTrack("a", 60000));   // 9:58
    model.appendTrack(musicTrack("b", 65000));   // 9:59
    model.appendTrack(musicTrack("c", 3600000)); // 10:00:05
    model.appendTrack(musicTrack("d", 0));       // 11:00:05
    model.appendTrack(musicTrack("e", 0));       // 11:00:05
    // The times already cross two hours, but nothing is marked while the option is off.
    for (int row = 0; row < 5; ++row) {
        QCOMPARE(model.hourStartingAt(row), -1);
        QVERIFY(!cell(model, row, 2, Qt::ToolTipRole).isValid());
    }

    changed.clear();
    model.setShowHourMarkers(true);
    // Switching the markers can change any cell of a row, so one signal covers the table from the
    // first cell to the last. Setting the same value again must send nothing.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(4, 6));
    model.setShowHourMarkers(true);
    QCOMPARE(changed.size(), 1);

    // The first row counts as the start of its hour even at 9:58. Later rows count only when their
    // clock hour differs from that of the row above, so of the two rows at 11:00:05 just the first
    // is marked.
    const QList<int> hours{9, -1, 10, 11, -1};
    for (int row = 0; row < 5; ++row)
        QCOMPARE(model.hourStartingAt(row), hours.at(row));
    // Rows outside the list give -1, the same answer as a row that starts no hour.
    QCOMPARE(model.hourStartingAt(5), -1);
    QCOMPARE(model.hourStartingAt(-1), -1);
    QCOMPARE(cell(model, 0, 2, Qt::ToolTipRole).toString(), QStringLiteral("Start of the 09:00 hour"));
    QCOMPARE(cell(model, 2, 2, Qt::ToolTipRole).toString(), QStringLiteral("Start of the 10:00 hour"));
    QVERIFY(!cell(model, 1, 2, Qt::ToolTipRole).isValid());
    // Only the start time cell explains the marker, although the colour covers the whole row.
    QVERIFY(!cell(model, 2, 3, Qt::ToolTipRole).isValid());
    for (int column = 0; column < 7; ++column) {
        QCOMPARE(colourOf(cell(model, 2, column, Qt::BackgroundRole)), hourColour);
        QCOMPARE(colourOf(cell(model, 0, column, Qt::BackgroundRole)), hourColour);
        QVERIFY(!cell(model, 1, column, Qt::BackgroundRole).isValid());
    }
}

// Hours are compared by clock alone, with no notion of days. Hour 0 is a real result, so callers
// have to test for negative values and not for zero.
void PlaylistModelTest::hourStartsAcrossMidnight_data()
{
    QTest::addColumn<QTime>("base");
    QTest::addColumn<QList<qint64>>("durations");
    QTest::addColumn<QList<int>>("hours");

    // The starts are 23:58, 0:00, 0:00 and 1:00. The third row repeats hour 0 and so starts none.
    QTest::newRow("midnight starts hour 0")
        << QTime(23, 58) << QList<qint64>{120000, 0, 3600000, 0} << QList<int>{23, 0, -1, 1};
    // 10:30 plus 24 hours is 10:30 again. The hour is the same as above, so the new day goes
    // unmarked.
    QTest::newRow("a day later in the same hour")
        << QTime(10, 30) << QList<qint64>{86400000, 0} << QList<int>{10, -1};
    // 22:00 plus three hours is 1:00. The number gets smaller, so the model has to look for a
    // different hour, not a higher one.
    QTest::newRow("wrap to an earlier hour")
        << QTime(22, 0) << QList<qint64>{3 * 3600000, 0} << QList<int>{22, 1};
}

void PlaylistModelTest::hourStartsAcrossMidnight()
{
    QFETCH(QTime, base);
    QFETCH(QList<qint64>, durations);
    QFETCH(QList<int>, hours);

    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    model.setShowHourMarkers(true);
    model.setBaseTime(base);
    for (qint64 duration : durations)
        model.appendTrack(musicTrack("x", duration));
    for (int row = 0; row < hours.size(); ++row) {
        QCOMPARE(model.hourStartingAt(row), hours.at(row));
        const QVariant tip = cell(model, row, PlaylistModel::StartTimeColumn, Qt::ToolTipRole);
        // A tool tip exists exactly where an hour starts. The hour is padded to two digits, so
        // midnight reads 00:00.
        if (hours.at(row) < 0)
            QVERIFY(!tip.isValid());
        else
            QCOMPARE(tip.toString(), QStringLiteral("Start of the %1:00 hour").arg(hours.at(row), 2, 10, QLatin1Char('0')));
    }
}

// Works out which reason for a background wins when several apply to one row: the start of an hour
// beats a command, a command beats the current row, and the current row beats a voiceover.
void PlaylistModelTest::backgroundPrecedence()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    model.setBaseTime(QTime(9, 0));
    model.appendTrack(musicTrack("plain", 60000));
    model.appendTrack(commandTrack("stop"));
    model.appendTrack(musicTrack("voiced", 60000));
    model.appendTrack(musicTrack("current", 3600000));
    model.appendTrack(commandTrack("stop"));  // starts the 10:00 hour
    Track stream = streamTrack(0, 0);
    model.appendTrack(stream);
    giveVoiceover(model.tracks().at(2).filePath);
    // This row is about to become current as well, so it shows which of the two colours wins.
    giveVoiceover(model.tracks().at(3).filePath);
    giveVoiceover(stream.filePath);  // streams never show a voiceover
    model.setCurrentRow(3);

    const QList<QColor> without{QColor(), commandColour, voiceoverColour, currentColour, commandColour, QColor()};
    for (int row = 0; row < without.size(); ++row) {
        for (int column = 0; column < 7; ++column)
            QCOMPARE(colourOf(cell(model, row, column, Qt::BackgroundRole)), without.at(row));
    }

    model.setShowHourMarkers(true);
    // Only rows 0 and 4 start an hour. Row 4 turns from command to hour colour; the stream below
    // it starts in the same hour and stays plain.
    const QList<QColor> with{hourColour, commandColour, voiceoverColour, currentColour, hourColour, QColor()};
    for (int row = 0; row < with.size(); ++row)
        QCOMPARE(colourOf(cell(model, row, 3, Qt::BackgroundRole)), with.at(row));

    // A command row that is current keeps the command colour.
    model.setCurrentRow(1);
    QCOMPARE(colourOf(cell(model, 1, 3, Qt::BackgroundRole)), commandColour);
    // Row 3 is no longer current, so its voiceover, hidden until now, comes through.
    QCOMPARE(colourOf(cell(model, 3, 3, Qt::BackgroundRole)), voiceoverColour);
}

void PlaylistModelTest::foregroundRules()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    Track jingle = musicTrack("jingle");
    // The category is matched without regard to case but as a whole word: "jINGLE" gets the jingle
    // colour, "Jingles" does not.
    jingle.category = "jINGLE";
    Track ad = musicTrack("ad");
    ad.category = "Jingles";
    model.appendTrack(musicTrack("plain"));
    model.appendTrack(streamTrack(0, 0));
    model.appendTrack(commandTrack("pause"));
    model.appendTrack(jingle);
    model.appendTrack(ad);

    const QColor grey(150, 150, 150);
    const QList<QColor> unplayed{QColor(), QColor(40, 130, 150), QColor(160, 90, 0), QColor(120, 120, 120), QColor()};
    for (int row = 0; row < unplayed.size(); ++row) {
        // The remove and stop cells act as buttons and keep their colours whatever the row is,
        // which is why the loop below leaves out columns 0 and 6.
        QCOMPARE(colourOf(cell(model, row, 0, Qt::ForegroundRole)), QColor(200, 60, 60));
        QCOMPARE(colourOf(cell(model, row, 6, Qt::ForegroundRole)), QColor(150, 110, 40));
        for (int column = 1; column <= 5; ++column)
            QCOMPARE(colourOf(cell(model, row, column, Qt::ForegroundRole)), unplayed.at(row));
    }

    // Played rows turn grey once another row is current, whatever their kind.
    for (int row = 0; row < 5; ++row)
        model.setCurrentRow(row);
    for (int row = 0; row < 4; ++row)
        QCOMPARE(colourOf(cell(model, row, 3, Qt::ForegroundRole)), grey);
    QCOMPARE(colourOf(cell(model, 4, 3, Qt::ForegroundRole)), QColor());  // current
    QCOMPARE(colourOf(cell(model, 0, 0, Qt::ForegroundRole)), QColor(200, 60, 60));
    // Being current takes priority over having been played, so the row loses its grey while it is
    // on air again.
    model.setCurrentRow(0);  // played and current again: not grey
    QCOMPARE(colourOf(cell(model, 0, 3, Qt::ForegroundRole)), QColor());
}

void PlaylistModelTest::fontsAndAlignment()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    Track voice = musicTrack("voice");
    voice.isVoiceTrack = true;
    model.appendTrack(musicTrack("plain"));
    model.appendTrack(commandTrack("stop"));
    model.appendTrack(voice);
    model.appendTrack(voice);
    model.appendTrack(musicTrack("current"));
    // Row 4 is current only for a moment. That it has no font of its own below shows that the bold
    // type leaves with the current row.
    model.setCurrentRow(4);
    model.setCurrentRow(3);  // a current voice track is bold and italic

    struct Expected { bool valid; int weight; bool italic; };
    // Bold marks commands and the current row, italic marks voice tracks, and the two add up. Rows
    // with neither return no font, so the view's own applies. On Qt's scale 700 is bold and 400 is
    // normal.
    const QList<Expected> fonts{{false, 0, false}, {true, 700, false}, {true, 400, true},
                                {true, 700, true}, {false, 0, false}};
    for (int row = 0; row < fonts.size(); ++row) {
        for (int column = 0; column < 7; ++column) {
            const QVariant font = cell(model, row, column, Qt::FontRole);
            QCOMPARE(font.isValid(), fonts.at(row).valid);
            if (!font.isValid())
                continue;
            QCOMPARE(int(font.value<QFont>().weight()), fonts.at(row).weight);
            QCOMPARE(font.value<QFont>().italic(), fonts.at(row).italic);
        }
    }

    const int centred = int(Qt::AlignHCenter | Qt::AlignVCenter);
    // Columns 3 and 5 return nothing and so keep the view's default alignment. The others return
    // the flags as an int, the form in which they are compared here.
    const QList<QVariant> alignments{centred, centred, int(Qt::AlignLeft | Qt::AlignVCenter),
                                     QVariant(), centred, QVariant(), centred};
    for (int column = 0; column < 7; ++column)
        QCOMPARE(cell(model, 0, column, Qt::TextAlignmentRole), alignments.at(column));
}

// A view asks for the background of every visible cell on each repaint, so the model has to
// remember the answer per file. The memory must still give way when parameters are saved, removed
// or refreshed.
void PlaylistModelTest::voiceoverRowsAreReadOnceAndRefreshedOnSave()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, {"a", "b", "c"});
    model.appendTrack(musicTrack("a"));  // the same file twice
    model.appendTrack(streamTrack(0, 0));
    // Saved before the counter is created, so the count below holds only what painting causes.
    giveVoiceover(model.tracks().at(1).filePath);

    SqlStatementCounter statements(MusicLibrary::database());
    QVERIFY(statements.isValid());
    auto paintAll = [&] {
        for (int row = 0; row < model.rowCount(); ++row) {
            for (int column = 0; column < 7; ++column)
                model.data(model.index(row, column), Qt::BackgroundRole);
        }
    };
    paintAll();
    // Five rows and seven columns make 35 requests but only three reads, for a, b and c. Rows 0
    // and 3 share a file.
    QCOMPARE(statements.count(), 3);  // one read per file, none for the stream
    statements.reset();
    for (int i = 0; i < 10; ++i)
        paintAll();
    // Files without a voiceover have to be remembered as well, or a and c would be read again on
    // every repaint.
    QCOMPARE(statements.count(), 0);
    QCOMPARE(colourOf(cell(model, 1, 3, Qt::BackgroundRole)), voiceoverColour);
    QVERIFY(!cell(model, 0, 3, Qt::BackgroundRole).isValid());

    // Saving parameters repaints the rows of that file at once.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    giveVoiceover(model.tracks().at(0).filePath);
    // One signal for each row playing this file, rows 0 and 3, the second of them reaching to the
    // last cell of its row.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 0));
    QCOMPARE(changed.at(1).at(1).toModelIndex(), model.index(3, 6));
    QCOMPARE(colourOf(cell(model, 0, 3, Qt::BackgroundRole)), voiceoverColour);
    QCOMPARE(colourOf(cell(model, 3, 3, Qt::BackgroundRole)), voiceoverColour);

    TrackParams::remove(model.tracks().at(1).filePath);
    // Removing the parameters drops the remembered answer too, without a call to refreshAll().
    QVERIFY(!cell(model, 1, 3, Qt::BackgroundRole).isValid());

    // A write by another program shows after refreshAll.
    QSqlQuery query(MusicLibrary::database());
    // Written straight to the table, past TrackParams, so the model hears nothing of it and keeps
    // its old answer until refreshAll(). The statement names no columns and so depends on the
    // table having just these two, path first.
    QVERIFY(query.exec(QStringLiteral(
        "INSERT INTO track_params VALUES('/music/c.mp3', '{\"voiceover\":{\"ins\":5,\"source\":\"/vo\"}}')")));
    QVERIFY(!cell(model, 2, 3, Qt::BackgroundRole).isValid());
    changed.clear();
    model.refreshAll();
    // Any row may have changed, so a refresh reports the whole table once instead of row by row.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 0));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(4, 6));
    QCOMPARE(colourOf(cell(model, 2, 3, Qt::BackgroundRole)), voiceoverColour);
}

void PlaylistModelTest::insertAndRemove()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, {"a", "b", "c"});
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy dropInserted(&model, &PlaylistModel::tracksInserted);

    // Positions outside the list are clamped: 99 becomes the end, which is row 3, and -4 further
    // down becomes the top.
    model.insertTrack(99, musicTrack("d"));
    QCOMPARE(titles(model), QStringList({"a", "b", "c", "d"}));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 3);
    model.insertTrack(-4, musicTrack("z"));
    QCOMPARE(titles(model), QStringList({"z", "a", "b", "c", "d"}));
    QVERIFY(dropInserted.isEmpty());  // only drops announce tracksInserted

    model.setCurrentRow(2);  // b
    // Inserting at the current row's own number pushes that row down, so b moves from 2 to 3.
    // Inserting at 4, just below it, changes nothing.
    model.insertTrack(2, musicTrack("y"));
    QCOMPARE(model.currentRow(), 3);
    model.insertTrack(4, musicTrack("x"));
    QCOMPARE(model.currentRow(), 3);
    QCOMPARE(titleAt(model, model.currentRow()), QStringLiteral("b"));

    // With seven rows, 6 is the last valid number. Removing, unlike inserting, does not clamp: a
    // wrong row is ignored, as taking out the nearest one would lose a track nobody chose.
    model.removeTrack(7);
    model.removeTrack(-1);
    QCOMPARE(model.rowCount(), 7);
    QVERIFY(removed.isEmpty());
    model.removeTrack(0);
    QCOMPARE(model.currentRow(), 2);
    model.removeTrack(5);
    QCOMPARE(model.currentRow(), 2);
    // The current track itself goes. No neighbour takes over its role, so there is no current row
    // afterwards.
    model.removeTrack(2);
    QCOMPARE(model.currentRow(), -1);
    QCOMPARE(titles(model), QStringList({"a", "y", "x", "c"}));
    QCOMPARE(removed.size(), 3);
}

// The end column is the first row to keep, and -1 stands for the current row. The last column
// tells whether the call is expected to act at all.
void PlaylistModelTest::removeRowsAbove_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("end");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("currentAfter");
    QTest::addColumn<bool>("acts");

    QTest::newRow("no current row") << 6 << -1 << -1 << numberedTitles(6) << -1 << false;
    QTest::newRow("current row at 0") << 6 << 0 << -1 << numberedTitles(6) << 0 << false;
    QTest::newRow("current row at 5") << 6 << 5 << -1 << QStringList{"t5"} << 0 << true;
    // Rows 0 and 1 go, so the current row 4 becomes 2.
    QTest::newRow("explicit end below the current row") << 6 << 4 << 2 << numberedTitles(6).mid(2) << 2 << true;
    QTest::newRow("current row removed") << 6 << 1 << 3 << numberedTitles(6).mid(3) << -1 << true;
    // The end is clamped to the row count, which empties the list.
    QTest::newRow("end beyond the rows") << 3 << -1 << 10 << QStringList() << -1 << true;
    // The current row may lie past the end of the list. Its number serves as the end, all three
    // rows go, and it drops by three from 8 to 5.
    QTest::newRow("current row beyond the rows") << 3 << 8 << -1 << QStringList() << 5 << true;
}

void PlaylistModelTest::removeRowsAbove()
{
    QFETCH(int, rows);
    QFETCH(int, current);
    QFETCH(int, end);
    QFETCH(QStringList, left);
    QFETCH(int, currentAfter);
    QFETCH(bool, acts);

    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(rows));
    model.setCurrentRow(rows - 1);
    model.setCurrentRow(current);  // the last row is played unless current is negative
    // Copied beforehand, since the call may clear the marks.
    const QSet<int> playedBefore = model.playedRows();
    model.removeRowsAbove(end);
    QCOMPARE(titles(model), left);
    QCOMPARE(model.currentRow(), currentAfter);
    // An actual removal forgets all played marks, not just those of the removed rows. With the
    // explicit end of 2, t5 was played and stays in the list, but is no longer marked.
    QCOMPARE(model.playedRows(), acts ? QSet<int>() : playedBefore);
}

// keepLast is the last row to stay, and -1 stands for the current row. If there is no current row
// either, the first row is kept, so this call never empties a filled list.
void PlaylistModelTest::removeRowsBelow_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("keepLast");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("currentAfter");

    QTest::newRow("no current row keeps the first") << -1 << -1 << QStringList{"t0"} << -1;
    QTest::newRow("keeps up to the current row") << 1 << -1 << QStringList{"t0", "t1"} << 1;
    QTest::newRow("explicit row") << -1 << 2 << QStringList{"t0", "t1", "t2"} << -1;
    QTest::newRow("current row removed") << 3 << 1 << QStringList{"t0", "t1"} << -1;
    QTest::newRow("nothing below") << 3 << -1 << numberedTitles(4) << 3;
    QTest::newRow("keep beyond the rows") << -1 << 9 << numberedTitles(4) << -1;
    // The first row to remove is one after keepLast, and INT_MAX + 1 overflows an int. The limit
    // has to be compared before anything is added.
    QTest::newRow("keep the highest row number") << 2 << INT_MAX << numberedTitles(4) << 2;
}

void PlaylistModelTest::removeRowsBelow()
{
    QFETCH(int, current);
    QFETCH(int, keepLast);
    QFETCH(QStringList, left);
    QFETCH(int, currentAfter);

    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(4));
    model.setCurrentRow(current);
    model.removeRowsBelow(keepLast);
    QCOMPARE(titles(model), left);
    QCOMPARE(model.currentRow(), currentAfter);
}

// The destination is a gap in the numbering before the move, from 0 for the top to the row count
// for the end. The moved rows keep their order in the playlist, whatever the order in which they
// are listed.
void PlaylistModelTest::moveRowsTo_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("destination");
    QTest::addColumn<QStringList>("order");

    // Gap 5 lies above t5. With t1 and t3 taken out the rest closes up, and the two land between
    // t4 and t5.
    QTest::newRow("two rows down") << QList<int>{1, 3} << 5 << QStringList{"t0", "t2", "t4", "t1", "t3", "t5"};
    QTest::newRow("one row to the top") << QList<int>{4} << 0 << QStringList{"t4", "t0", "t1", "t2", "t3", "t5"};
    // The list 3, 1, 3 is sorted and made unique first, so t1 comes before t3 and neither appears
    // twice.
    QTest::newRow("unsorted with a repeat") << QList<int>{3, 1, 3} << 0
                                            << QStringList{"t1", "t3", "t0", "t2", "t4", "t5"};
    QTest::newRow("to the end") << QList<int>{0, 2} << 6 << QStringList{"t1", "t3", "t4", "t5", "t0", "t2"};
    QTest::newRow("destination beyond the end") << QList<int>{0} << 99
                                                << QStringList{"t1", "t2", "t3", "t4", "t5", "t0"};
    // Gap 2 lies between rows that move themselves, so the block ends up where it was.
    QTest::newRow("destination inside the moved block") << QList<int>{1, 2, 3} << 2
                                                        << QStringList{"t0", "t1", "t2", "t3", "t4", "t5"};
    // With six rows, only 5 of -1, 5 and 6 exists.
    QTest::newRow("rows outside the list are skipped") << QList<int>{-1, 5, 6} << 0
                                                       << QStringList{"t5", "t0", "t1", "t2", "t3", "t4"};
    QTest::newRow("negative destination") << QList<int>{2} << -3 << QStringList{"t2", "t0", "t1", "t3", "t4", "t5"};
    QTest::newRow("nothing to move") << QList<int>{} << 0 << numberedTitles(6);
}

void PlaylistModelTest::moveRowsTo()
{
    QFETCH(QList<int>, rows);
    QFETCH(int, destination);
    QFETCH(QStringList, order);

    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(6));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy reordered(&model, &PlaylistModel::rowsReordered);
    model.moveRowsTo(rows, destination);
    QCOMPARE(titles(model), order);

    // A non-empty list is announced even when the order comes out the same, as with a destination
    // inside the block. An empty one sends nothing.
    const bool moved = !rows.isEmpty();
    QCOMPARE(resets.size(), moved ? 1 : 0);
    QCOMPARE(reordered.size(), moved ? 1 : 0);
    if (moved) {
        // The signal maps old rows to new ones, so listeners can carry over their own row numbers.
        // For rows 1 and 3 moved to 5 it holds 0, 3, 1, 4, 2, 5: the entry at 1 says that t1 is
        // now in row 3.
        const QList<int> newRowOf = reordered.at(0).at(0).value<QList<int>>();
        for (int old = 0; old < 6; ++old)
            QCOMPARE(titleAt(model, newRowOf.at(old)), QStringLiteral("t%1").arg(old));
    }
}

void PlaylistModelTest::shuffleKeepsEveryTrack()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    model.setBaseTime(QTime(7, 0));
    // Lengths from 1 to 40 seconds, all different, so the start times depend on the order and
    // cannot pass by chance.
    for (int i = 0; i < 40; ++i)
        model.appendTrack(musicTrack(QStringLiteral("t%1").arg(i), (i + 1) * 1000));
    // Two calls, so that row 5 is left as played and row 10 is current.
    model.setCurrentRow(5);
    model.setCurrentRow(10);
    model.enqueue(20);
    model.setSegueOverrides(3, {{1000, 500}});
    model.setListenerPeak(10, 7);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy reordered(&model, &PlaylistModel::rowsReordered);
    QStringList before = titles(model);
    model.shuffle();
    QCOMPARE(resets.size(), 1);
    QCOMPARE(reordered.size(), 1);
    QStringList after = titles(model);
    QVERIFY(after != before);  // 40! orders: the same one again is beyond chance
    // Sorted, both lists must match, which shows that no track was lost or doubled.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    QCOMPARE(after, before);

    // The queue and the overrides go; the current row, the played mark and
    // the listener peak stay on their tracks.
    QVERIFY(model.playbackQueue().isEmpty());
    QCOMPARE(model.segueOverride(3), SegueOverride());
    QCOMPARE(titleAt(model, model.currentRow()), QStringLiteral("t10"));
    QCOMPARE(model.playedRows().size(), 1);
    QCOMPARE(titleAt(model, *model.playedRows().cbegin()), QStringLiteral("t5"));
    QCOMPARE(cell(model, model.currentRow(), 5, Qt::DisplayRole).toString(), QStringLiteral("7"));

    // Start times are those of the new order.
    QTime expected(7, 0);
    for (const Track& track : model.tracks()) {
        QCOMPARE(track.startTime, expected);
        expected = expected.addSecs(int(track.durationMs / 1000));
    }
}

// With no rows or one there is no other order, so the model must not reset and make views lose
// their selection. A real shuffle empties the queue, so the surviving queue position shows that
// none took place.
void PlaylistModelTest::shuffleOfOneRowDoesNothing()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.shuffle();
    model.appendTrack(musicTrack("only"));
    model.enqueue(0);
    model.shuffle();
    QCOMPARE(resets.size(), 0);
    QCOMPARE(model.queuePosition(0), 1);
}

void PlaylistModelTest::clearForgetsEverything()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    fill(model, numberedTitles(5));
    model.setCurrentRow(1);
    model.setCurrentRow(2);
    model.enqueue(4);
    // The list starts at row 0, so this sets overrides for rows 0 and 1.
    model.setSegueOverrides(0, {{100, 100}, {200, 200}});
    model.setListenerPeak(2, 9);

    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.clear();
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.currentRow(), -1);

    // The marks are kept by row number, so leftovers would only show once rows with those numbers
    // exist again. One row more than before is added to catch any beyond the old end.
    fill(model, numberedTitles(6));
    QVERIFY(model.playedRows().isEmpty());
    QVERIFY(model.playbackQueue().isEmpty());
    QCOMPARE(model.segueOverrides(0, 6), QList<SegueOverride>(6));
    for (int row = 0; row < 6; ++row) {
        QCOMPARE(model.listenerPeak(row), 0);
        QCOMPARE(model.queuePosition(row), 0);
        // No text colour means that no row is shown as played.
        QVERIFY(!cell(model, row, 3, Qt::ForegroundRole).isValid());
    }
}

// Files are added before their length is known, and a scan reports it later by path. Only file
// rows with that path and no length yet are filled in, and their number is returned.
void PlaylistModelTest::durationsFoundLater()
{
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    model.setBaseTime(QTime(12, 0));
    model.appendTrack(musicTrack("a", 0));
    model.appendTrack(musicTrack("b", 0));
    model.appendTrack(musicTrack("a", 0));
    model.appendTrack(musicTrack("a", 5000));  // already known: kept
    Track stream = streamTrack(0, 0);
    // Same path as the files, but a stream: its length must stay at zero.
    stream.filePath = model.tracks().at(0).filePath;
    model.appendTrack(stream);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QCOMPARE(model.setDurationForPath(QStringLiteral("/music/a.mp3"), 60000), 2);
    QCOMPARE(model.tracks().at(0).durationMs, 60000);
    QCOMPARE(model.tracks().at(2).durationMs, 60000);
    QCOMPARE(model.tracks().at(3).durationMs, 5000);
    QCOMPARE(model.tracks().at(4).durationMs, 0);
    QCOMPARE(cell(model, 0, 4, Qt::DisplayRole).toString(), QStringLiteral("01:00"));
    // The first and third rows now last a minute each, b still counts as nothing, and the fourth
    // keeps its 5 seconds, which puts the stream at 12:02:05.
    QCOMPARE(startTimeTexts(model),
             QStringList({"12:00:00 PM", "12:01:00 PM", "12:01:00 PM", "12:02:00 PM", "12:02:05 PM"}));
    // At least one signal for each of the two duration cells, plus one for the start times that
    // moved. The first names exactly the duration cell of row 0.
    QVERIFY(changed.size() >= 3);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, 4));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(0, 4));
    QCOMPARE(model.setDurationForPath(QStringLiteral("/music/none.mp3"), 1000), 0);
}

void PlaylistModelTest::totalDuration_data()
{
    constexpr qint64 longest = std::numeric_limits<qint64>::max();
    QTest::addColumn<QList<qint64>>("lengths");
    QTest::addColumn<qint64>("total");

    QTest::newRow("beyond 32 bits") << QList<qint64>{3000000000LL, 1500, 7} << 3000001507LL;
    // The negative length is skipped, not subtracted: 1,500 and not 1,100.
    QTest::newRow("negative lengths do not count") << QList<qint64>{1000, -400, 500} << 1500LL;
    // This value has no positive counterpart in 64 bits, so it must be skipped by its sign and
    // never negated.
    QTest::newRow("the most negative one") << QList<qint64>{std::numeric_limits<qint64>::min(), 20} << 20LL;
    // The sum would be 5 above the limit. The check has to come before the addition, because
    // signed overflow is undefined in C++.
    QTest::newRow("saturates") << QList<qint64>{longest - 5, 10} << longest;
    // Once the limit is reached, later negative lengths do not bring the total down again.
    QTest::newRow("and stays there") << QList<qint64>{longest, 1, -1000, longest, -5} << longest;
}

void PlaylistModelTest::totalDuration()
{
    QFETCH(QList<qint64>, lengths);
    QFETCH(qint64, total);
    CheckedPlaylist playlist;
    PlaylistModel& model = playlist.model;
    for (qsizetype i = 0; i < lengths.size(); ++i) {
        // File, stream and command rows all count.
        Track track = i % 3 == 0 ? musicTrack(QStringLiteral("t%1").arg(i)) : i % 3 == 1 ? streamTrack(0, 60000)
                                                                                           : commandTrack("stop");
        // Replaces the length the helper gave. The stream's limit of 60,000 ms stays, so a total
        // that counted limits instead of lengths would be wrong.
        track.durationMs = lengths.at(i);
        model.appendTrack(track);
    }
    QCOMPARE(model.totalDurationMs(), total);
}

OV_TEST_MAIN(PlaylistModelTest)
#include "tst_playlistmodel.moc"
