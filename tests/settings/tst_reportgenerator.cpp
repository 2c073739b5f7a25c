/*
 * Checks the play and library reports from the database to what the user gets: table rows, summary
 * line, CSV file, printed HTML and PDF. Tests fill a fresh database through addPlay and addTrack,
 * then mostly work the dialog by its named widgets with choose() and compare the rows as flat text
 * from rowsOf(). Most of them share the plays of addFixedHistory and the range from rangeFrom to
 * rangeTo, whose expected texts follow from those numbers. Where a click opens message boxes or a
 * file chooser, their answers are queued beforehand.
 */
#include "CsvExport.h"
#include "LibraryTestDatabase.h"
#include "ModalAnswers.h"
#include "MusicLibrary.h"
#include "PlayHistory.h"
#include "ReportDocument.h"
#include "ReportGeneratorDialog.h"
#include "ReportTable.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>

using namespace LibraryTestDatabase;

namespace {

// The text carries no zone, so it is read as local time. A text that is not ISO gives an invalid
// date, not an error.
QDateTime at(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

// A failed QVERIFY here marks the test as failed but returns only from this helper; the calling
// test goes on.
void addPlay(const QString& playedAt, const QString& artist, const QString& title, qint64 durationMs)
{
    QVERIFY(LibraryTestDatabase::addPlay(playedAt, artist, title, durationMs));
}

// Two days of plays: a quoted title, a play under a second, an unknown
// length, a cell with a comma and a line end, a cell that looks like a
// spreadsheet formula, a long set that adds up past two hours, and one
// play on the day after the range.
void addFixedHistory()
{
    addPlay("2024-03-01T08:00:00", "Alpha Band", "First \"Hit\"", 183000);
    // 999 ms is a known length that shows as 00:00, unlike the 0 further down, which stands for an
    // unknown length and shows as --:--.
    addPlay("2024-03-01T08:03:10", "beta", "Second", 999);
    addPlay("2024-03-01T09:00:00", "Alpha Band", "First \"Hit\"", 183000);
    addPlay("2024-03-01T20:00:00", "DJ Long", "Long Set", 3600000);
    addPlay("2024-03-02T10:00:00", "=cmd", "Title, with comma\nand line", 0);
    // With the hour of the day before this makes 3600000 + 3909000 = 7509000 ms, shown as 125:09.
    addPlay("2024-03-02T22:00:00", "DJ Long", "Long Set", 3909000);
    addPlay("2024-03-03T00:00:01", "Later", "Next Day", 1000);
}

// The range ends at midnight after 2 March, so both days are covered whole and the play one second
// past that midnight falls outside.
const QDateTime rangeFrom = at("2024-03-01T00:00:00");
const QDateTime rangeTo = at("2024-03-03T00:00:00");

// One string per row, cells joined with "|". cellText gives the tags as stored, so a line end
// inside a title stays in the result.
QStringList rowsOf(const ReportTable& report)
{
    QStringList rows;
    for (int row = 0; row < report.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < report.columnCount(); ++column)
            cells << report.cellText(row, column);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// A track in a library with its play statistics.
void addTrack(MusicLibrary& library, const QString& path, const QString& artist, int plays,
              const QString& lastPlayed = QString(), const QString& added = QStringLiteral("2023-12-24T09:00:00"))
{
    Track track;
    track.filePath = path;
    track.artist = artist;
    track.title = QStringLiteral("Song of ") + artist;
    QVERIFY(library.addTrack(track));
    // Adding a track does not set these statistics, so they are written straight into the table.
    // The library is part of the condition because the same path can stand in two libraries with
    // separate counts.
    QVERIFY(exec(QStringLiteral("UPDATE tracks SET play_count=%1, last_played='%2', date_added='%3' "
                                "WHERE filepath='%4' AND library='%5'")
                     .arg(plays)
                     .arg(lastPlayed, added, path, library.name)));
}

// Sets the range and kind, then generates by a click, as a user would. The kind serves directly as
// the list index, so the list's order must match the values of ReportTable's kinds.
void choose(ReportGeneratorDialog& dialog, int kind, const QDateTime& from, const QDateTime& to)
{
    dialog.findChild<QDateTimeEdit*>(QStringLiteral("reportFrom"))->setDateTime(from);
    dialog.findChild<QDateTimeEdit*>(QStringLiteral("reportTo"))->setDateTime(to);
    dialog.findChild<QComboBox*>(QStringLiteral("reportKind"))->setCurrentIndex(kind);
    dialog.findChild<QPushButton*>(QStringLiteral("reportGenerate"))->click();
}

// A file that is missing or cannot be opened gives empty bytes, so comparing with expected content
// then fails.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// QtTest runs init before each test function and again before each data row, so the rows of one
// function do not see each other's plays or tracks.
class ReportGeneratorTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void opensOnTheLastSevenDays();
    void playLog();
    void playCounts();
    void oneRowSummaries();
    void libraryStatistics();
    void durationTexts_data();
    void durationTexts();
    void csvBytes();
    void exportNames_data();
    void exportNames();
    void exportAndPrintNeedRowsAndAWritableFile();
    void printedDocument();
    void tagsOfManyLinesShowOnOneLine_data();
    void tagsOfManyLinesShowOnOneLine();
    void printsToPdf();
};

void ReportGeneratorTest::init()
{
    // The name is built from the function and the data row. A function without rows has a null
    // tag, which adds nothing after the dash.
    startFresh(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-') + QTest::currentDataTag());
    QVERIFY(MusicLibrary::initialize());
}

void ReportGeneratorTest::opensOnTheLastSevenDays()
{
    const QDateTime now = QDateTime::currentDateTime();
    // One play on each side of the seven-day limit: eight days ago must be left out, yesterday
    // must be listed.
    addPlay(now.addDays(-8).toString(Qt::ISODate), "Old", "Too old", 1000);
    addPlay(now.addDays(-1).toString(Qt::ISODate), "Recent", "Yesterday", 1000);

    ReportGeneratorDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Report Generator"));
    QCOMPARE(dialog.minimumSize(), QSize(720, 500));
    auto* from = dialog.findChild<QDateTimeEdit*>(QStringLiteral("reportFrom"));
    auto* to = dialog.findChild<QDateTimeEdit*>(QStringLiteral("reportTo"));
    QCOMPARE(from->displayFormat(), QStringLiteral("yyyy-MM-dd HH:mm"));
    QVERIFY(from->calendarPopup() && to->calendarPopup());
    // The dialog takes its own current time a little after `now`, so up to a minute of difference
    // is allowed, in either direction.
    QVERIFY(qAbs(from->dateTime().secsTo(now.addDays(-7))) < 60);
    QVERIFY(qAbs(to->dateTime().secsTo(now)) < 60);
    auto* kinds = dialog.findChild<QComboBox*>(QStringLiteral("reportKind"));
    QCOMPARE(kinds->count(), 3);
    QCOMPARE(kinds->itemText(0), QStringLiteral("Play log (chronological)"));
    QCOMPARE(kinds->itemText(1), QStringLiteral("Play counts (aggregated)"));
    QCOMPARE(kinds->itemText(2), QStringLiteral("Library statistics (all-time)"));

    // Generated at opening: the play log of the week.
    QCOMPARE(dialog.report()->headers(), QStringList({"Time", "Artist", "Title", "Duration"}));
    QCOMPARE(dialog.report()->rowCount(), 1);
    QCOMPARE(dialog.report()->cellText(0, 2), QStringLiteral("Yesterday"));
    // The rest of the summary holds the current time and is left out of the comparison.
    QVERIFY(dialog.summary().startsWith(QStringLiteral("1 plays between ")));
    auto* table = dialog.findChild<QTableView*>(QStringLiteral("reportTable"));
    QCOMPARE(table->model(), dialog.report());
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
}

void ReportGeneratorTest::playLog()
{
    addFixedHistory();
    ReportGeneratorDialog dialog;
    // Six of the seven plays are listed, oldest first. Minutes do not roll over into hours:
    // 3600000 ms is 60:00 and 3909000 ms is 65:09.
    choose(dialog, ReportTable::PlayLog, rangeFrom, rangeTo);
    QCOMPARE(rowsOf(*dialog.report()), QStringList({
                                            "2024-03-01 08:00:00|Alpha Band|First \"Hit\"|03:03",
                                            "2024-03-01 08:03:10|beta|Second|00:00",
                                            "2024-03-01 09:00:00|Alpha Band|First \"Hit\"|03:03",
                                            "2024-03-01 20:00:00|DJ Long|Long Set|60:00",
                                            "2024-03-02 10:00:00|=cmd|Title, with comma\nand line|--:--",
                                            "2024-03-02 22:00:00|DJ Long|Long Set|65:09",
                                        }));
    QCOMPARE(dialog.summary(), QStringLiteral("6 plays between 2024-03-01 00:00 and 2024-03-03 00:00"));
}

void ReportGeneratorTest::playCounts()
{
    addFixedHistory();
    ReportGeneratorDialog dialog;
    // The six plays in range become four rows, as plays of the same artist and title are added up:
    // twice 183000 ms gives 366 s, or 06:06. A total of 0 still reads as unknown.
    choose(dialog, ReportTable::PlayCounts, rangeFrom, rangeTo);
    QCOMPARE(dialog.report()->headers(), QStringList({"Artist", "Title", "Plays", "Total time"}));
    // Most played first; equal counts by artist in code-point order.
    QCOMPARE(rowsOf(*dialog.report()), QStringList({
                                            "Alpha Band|First \"Hit\"|2|06:06",
                                            "DJ Long|Long Set|2|125:09",
                                            "=cmd|Title, with comma\nand line|1|--:--",
                                            "beta|Second|1|00:00",
                                        }));
    // The summary counts rows of the report, not plays, hence 4 and not 6.
    QCOMPARE(dialog.summary(), QStringLiteral("4 distinct tracks played in range"));

    // A range without plays is an empty report.
    choose(dialog, ReportTable::PlayCounts, at("2020-01-01T00:00:00"), at("2020-01-02T00:00:00"));
    QCOMPARE(dialog.report()->rowCount(), 0);
    QCOMPARE(dialog.summary(), QStringLiteral("0 distinct tracks played in range"));
}

void ReportGeneratorTest::oneRowSummaries()
{
    addFixedHistory();
    ReportGeneratorDialog dialog;
    // This one minute contains only the play at 08:03:10, so both play reports have a single row.
    const QDateTime from = at("2024-03-01T08:03:00");
    const QDateTime to = at("2024-03-01T08:04:00");
    choose(dialog, ReportTable::PlayLog, from, to);
    // The play log's summary says "plays" for one row too, while the other two kinds change to
    // "track".
    QCOMPARE(dialog.summary(), QStringLiteral("1 plays between 2024-03-01 08:03 and 2024-03-01 08:04"));
    choose(dialog, ReportTable::PlayCounts, from, to);
    QCOMPARE(dialog.summary(), QStringLiteral("1 distinct track played in range"));

    // Library statistics read the tracks of the libraries, not the play history: the fixed history
    // adds no rows here, and one track with 3 plays is the whole report.
    MusicLibrary library;
    library.open(QStringLiteral("Only"));
    addTrack(library, QStringLiteral("/m/one.mp3"), QStringLiteral("One"), 3);
    choose(dialog, ReportTable::LibraryStatistics, from, to);
    QCOMPARE(dialog.summary(), QStringLiteral("1 track in the library, 0 never played"));
}

void ReportGeneratorTest::libraryStatistics()
{
    // US English is set as the default to show that the report's dates keep their year-month-day
    // form whatever the user's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    MusicLibrary music;
    music.open(QStringLiteral("Music"));
    addTrack(music, QStringLiteral("/m/beta.mp3"), QStringLiteral("Beta"), 5, QStringLiteral("2024-02-01T07:05:00"));
    addTrack(music, QStringLiteral("/m/zed.mp3"), QStringLiteral("zed"), 7, QStringLiteral("2024-03-01T10:20:30"));
    addTrack(music, QStringLiteral("/m/alpha.mp3"), QStringLiteral("alpha"), 5, QStringLiteral("2024-02-02T07:05:00"));
    // A track without dates: an empty last play is shown as "never", an empty added date as an
    // empty cell.
    addTrack(music, QStringLiteral("/m/never.mp3"), QStringLiteral("Nobody"), 0, QString(), QString());
    // The stream does not turn up in the expected rows, and the summary counts five tracks without
    // it.
    music.addStream(QStringLiteral("Live"), QStringLiteral("http://radio.example/live"));
    MusicLibrary jingles;
    jingles.open(QStringLiteral("Jingles"));
    // The same file with the same numbers in a second library gets a row of its own, which is why
    // zed stands twice at the top.
    addTrack(jingles, QStringLiteral("/m/zed.mp3"), QStringLiteral("zed"), 7, QStringLiteral("2024-03-01T10:20:30"));

    ReportGeneratorDialog dialog;
    // The range plays no part.
    choose(dialog, ReportTable::LibraryStatistics, at("1990-01-01T00:00:00"), at("1990-01-02T00:00:00"));
    QCOMPARE(dialog.report()->headers(), QStringList({"Artist", "Title", "Plays", "Last played", "Added"}));
    // Most plays come first. Of the two tracks with 5 plays, alpha precedes Beta, although "B"
    // comes before "a" in code-point order, so ties are not settled here as in the play counts.
    QCOMPARE(rowsOf(*dialog.report()), QStringList({
                                            "zed|Song of zed|7|2024-03-01 10:20|2023-12-24",
                                            "zed|Song of zed|7|2024-03-01 10:20|2023-12-24",
                                            "alpha|Song of alpha|5|2024-02-02 07:05|2023-12-24",
                                            "Beta|Song of Beta|5|2024-02-01 07:05|2023-12-24",
                                            "Nobody|Song of Nobody|0|never|",
                                        }));
    QCOMPARE(dialog.summary(), QStringLiteral("5 tracks in the library, 1 never played"));
    // Leaves the C locale as the default for the tests that follow.
    QLocale::setDefault(QLocale::c());
}

void ReportGeneratorTest::durationTexts_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");

    // Zero and negative lengths count as unknown. Known ones are cut down to whole seconds, not
    // rounded, so 999 ms is 00:00 and 1000 ms is 00:01.
    QTest::newRow("unknown") << qint64(0) << "--:--";
    QTest::newRow("negative") << qint64(-5) << "--:--";
    QTest::newRow("under a second") << qint64(999) << "00:00";
    QTest::newRow("a second") << qint64(1000) << "00:01";
    // 7509000 ms is 7509 s, and 125 * 60 = 7500 leaves 9: the minutes go on past 59 and there is
    // no hours part.
    QTest::newRow("over two hours") << qint64(7509000) << "125:09";
}

void ReportGeneratorTest::durationTexts()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(ReportTable::durationText(ms), text);
}

// Every field quoted, quotes doubled, a line end kept inside its quotes,
// the formula-like cell written as it is, line feeds, UTF-8 without BOM.
void ReportGeneratorTest::csvBytes()
{
    addFixedHistory();
    // Adds letters outside ASCII for the encoding check; 61000 ms gives 01:01.
    addPlay("2024-03-02T23:00:00", "Ünïcödé", "Ça va", 61000);
    ReportTable report;
    report.generate(ReportTable::PlayLog, rangeFrom, rangeTo);
    const QString path = TestEnvironment::makeFolder(QStringLiteral("csv")) + QStringLiteral("/log.csv");
    QVERIFY(CsvExport::writeFile(report, path));
    // The whole file is compared byte for byte, so a BOM or carriage returns would fail it. The
    // title First "Hit" ends in three quotes: two for the doubled inner one and one that closes
    // the field.
    QCOMPARE(fileBytes(path),
             QStringLiteral("\"Time\",\"Artist\",\"Title\",\"Duration\"\n"
                            "\"2024-03-01 08:00:00\",\"Alpha Band\",\"First \"\"Hit\"\"\",\"03:03\"\n"
                            "\"2024-03-01 08:03:10\",\"beta\",\"Second\",\"00:00\"\n"
                            "\"2024-03-01 09:00:00\",\"Alpha Band\",\"First \"\"Hit\"\"\",\"03:03\"\n"
                            "\"2024-03-01 20:00:00\",\"DJ Long\",\"Long Set\",\"60:00\"\n"
                            "\"2024-03-02 10:00:00\",\"=cmd\",\"Title, with comma\nand line\",\"--:--\"\n"
                            "\"2024-03-02 22:00:00\",\"DJ Long\",\"Long Set\",\"65:09\"\n"
                            "\"2024-03-02 23:00:00\",\"Ünïcödé\",\"Ça va\",\"01:01\"\n")
                 .toUtf8());

    // The system would stop at the NUL and write "plays".
    const QString folder = QFileInfo(path).absolutePath();
    // The name is cut at the NUL only on its way to the system, so the export has to refuse it
    // beforehand; the next line checks that no file "plays" came into being.
    QVERIFY(!CsvExport::writeFile(report, folder + QStringLiteral("/plays") + QChar(0) + QStringLiteral(".csv")));
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/plays")));
}

void ReportGeneratorTest::exportNames_data()
{
    QTest::addColumn<QString>("chosen");   // below the test's folder
    QTest::addColumn<QString>("written");

    QTest::newRow("no full stop: .csv added") << "plays" << "plays.csv";
    QTest::newRow("own suffix kept") << "plays.txt" << "plays.txt";
    // A full stop anywhere in the chosen path, even in a folder's name, keeps .csv from being
    // added, so this file is written without a suffix.
    QTest::newRow("a full stop in the folder") << "exports.2024/plays" << "exports.2024/plays";
}

void ReportGeneratorTest::exportNames()
{
    QFETCH(QString, chosen);
    QFETCH(QString, written);

    addFixedHistory();
    // No full stop on the way to the test's folder, or nothing would be added.
    const QString folder =
        TestEnvironment::makeFolder(QStringLiteral("export-") + QString::fromUtf8(QTest::currentDataTag()).remove('.'));
    // The folder is named after the data row, whose tag may hold a full stop itself; that is
    // removed above, and this makes sure the rest of the path has none.
    QVERIFY(!folder.contains(QLatin1Char('.')));
    QVERIFY(QDir(folder).mkpath(QStringLiteral("exports.2024")));
    ReportGeneratorDialog dialog;
    choose(dialog, ReportTable::PlayCounts, rangeFrom, rangeTo);

    ModalAnswers answers;
    answers.then(ModalAnswers::choose(folder + QLatin1Char('/') + chosen)).then(ModalAnswers::acknowledge());
    dialog.findChild<QPushButton*>(QStringLiteral("reportExport"))->click();
    // The chooser has a title but no text, so nothing follows its bar.
    QCOMPARE(answers.seen(), QStringList({"Export report | ", "Report Generator | Report exported."}));
    const QByteArray header("\"Artist\",\"Title\",\"Plays\",\"Total time\"\n");
    // The header of the play counts is enough to show that the report went to the expected name.
    QVERIFY(fileBytes(folder + QLatin1Char('/') + written).startsWith(header));
}

void ReportGeneratorTest::exportAndPrintNeedRowsAndAWritableFile()
{
    // The fresh database has no plays, so the report made at opening is empty, and both buttons
    // answer with a message instead of a chooser or a print dialog.
    ReportGeneratorDialog dialog;
    ModalAnswers answers;
    answers.then(ModalAnswers::acknowledge()).then(ModalAnswers::acknowledge());
    dialog.findChild<QPushButton*>(QStringLiteral("reportExport"))->click();
    dialog.findChild<QPushButton*>(QStringLiteral("reportPrint"))->click();
    QCOMPARE(answers.seen(), QStringList({"Report Generator | Generate a report first.",
                                          "Print report | Generate a report first."}));

    // A folder where the file should go: nothing is written.
    addFixedHistory();
    choose(dialog, ReportTable::PlayLog, rangeFrom, rangeTo);
    // The full stop in the folder's name matters: without it .csv would be added to the choice and
    // the export would go to a new file beside the folder.
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("taken.csv"));
    answers.then(ModalAnswers::choose(folder)).then(ModalAnswers::acknowledge());
    dialog.findChild<QPushButton*>(QStringLiteral("reportExport"))->click();
    // seen() keeps growing over the whole test; mid(2) skips the two messages from the first part.
    QCOMPARE(answers.seen().mid(2), QStringList({"Export report | ", "Report Generator | Could not write the file."}));
    QVERIFY(QFileInfo(folder).isDir());
    QVERIFY(QDir(folder).isEmpty());

    // A cancelled chooser says nothing.
    answers.then(ModalAnswers::cancel());
    dialog.findChild<QPushButton*>(QStringLiteral("reportExport"))->click();
    // Two refusals, then chooser and error message, then the cancelled chooser make 5; a sixth
    // entry would mean that cancelling brought up a message.
    QCOMPARE(answers.seen().size(), 5);
}

void ReportGeneratorTest::printedDocument()
{
    addFixedHistory();
    ReportTable report;
    // Ending at noon leaves three plays of the first morning, which add up to two rows: Alpha Band
    // twice and beta once.
    report.generate(ReportTable::PlayCounts, rangeFrom, at("2024-03-01T12:00:00"));
    // The time of printing is passed in, so the page can be compared as a whole. Quotes in a title
    // are escaped for HTML, and the second row carries the shading.
    const QString html = ReportDocument::html(report, at("2024-03-05T18:07:00"));
    QCOMPARE(html, QStringLiteral("<h2>Ondiravox report</h2>"
                                  "<p style='color:#555;'>Tuesday 5 March 2024, 18:07</p>"
                                  "<table width='100%' cellspacing='0' cellpadding='4'>"
                                  "<tr style='background:#eee;'><th align='left'>Artist</th><th align='left'>Title</th>"
                                  "<th align='left'>Plays</th><th align='left'>Total time</th></tr>"
                                  "<tr><td>Alpha Band</td><td>First &quot;Hit&quot;</td><td>2</td><td>06:06</td></tr>"
                                  "<tr style='background:#f7f7f7;'><td>beta</td><td>Second</td><td>1</td>"
                                  "<td>00:00</td></tr>"
                                  "</table><p style='color:#555;'>2 rows</p>"));
}

// The view and the printout show a tag's line breaks, tabs and other
// controls as blanks, in every kind of report; the CSV export, like the
// history and the library, keeps the tag as it came.
void ReportGeneratorTest::tagsOfManyLinesShowOnOneLine_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("artistColumn");  // the title follows it

    // The play log has the time in its first column, which moves the artist to column 1; the other
    // two kinds begin with the artist.
    QTest::newRow("play log") << int(ReportTable::PlayLog) << 1;
    QTest::newRow("play counts") << int(ReportTable::PlayCounts) << 0;
    QTest::newRow("library statistics") << int(ReportTable::LibraryStatistics) << 0;
}

void ReportGeneratorTest::tagsOfManyLinesShowOnOneLine()
{
    QFETCH(int, kind);
    QFETCH(int, artistColumn);

    const QString artist = QStringLiteral("Ann\nBo");
    const QString title = QStringLiteral("First\r\nline\u2029second\tpart\u2028");
    // The same tags go into the history and into a library, so that whichever kind is chosen finds
    // exactly one row.
    addPlay("2024-03-01T08:00:00", artist, title, 183000);
    MusicLibrary library;
    library.open(QStringLiteral("Music"));
    Track track;
    track.filePath = QStringLiteral("/m/two\nlines.mp3");
    track.artist = artist;
    track.title = title;
    QVERIFY(library.addTrack(track));

    ReportGeneratorDialog dialog;
    choose(dialog, kind, rangeFrom, rangeTo);
    const ReportTable& report = *dialog.report();
    QCOMPARE(report.rowCount(), 1);
    const QString shownArtist = QStringLiteral("Ann Bo");
    // One blank for each control character, neither merged nor trimmed: the carriage return and
    // line feed give two blanks after "First", and the line separator at the end leaves a trailing
    // one.
    const QString shownTitle = QStringLiteral("First  line second part ");
    // The view reads data(), which has the blanks, while cellText() hands out the tag unchanged;
    // the printout follows the first and the CSV export the second.
    QCOMPARE(report.index(0, artistColumn).data().toString(), shownArtist);
    QCOMPARE(report.index(0, artistColumn + 1).data().toString(), shownTitle);
    QCOMPARE(report.cellText(0, artistColumn), artist);
    QCOMPARE(report.cellText(0, artistColumn + 1), title);

    const QString html = ReportDocument::html(report, at("2024-03-05T18:07:00"));
    QVERIFY2(html.contains("<td>" + shownArtist + "</td><td>" + shownTitle + "</td>"), qPrintable(html));

    const QString path = TestEnvironment::makeFolder(QStringLiteral("lines")) + QStringLiteral("/report.csv");
    QVERIFY(CsvExport::writeFile(report, path));
    // The comma after the title's closing quote is there because further columns follow the title
    // in all three kinds.
    QVERIFY(fileBytes(path).contains(("\"" + artist + "\",\"" + title + "\",").toUtf8()));
}

void ReportGeneratorTest::printsToPdf()
{
    PlayHistory::ensureTable();
    // One play a minute from 10:00 on: i = 75 gives hour 75 / 60 + 10 = 11 and minute 15, so the
    // 120 plays fill two hours inside the range. The angle brackets in the artist would be taken
    // for a tag if the printout did not escape them.
    for (int i = 0; i < 120; ++i)
        addPlay(QStringLiteral("2024-03-01T%1:%2:00").arg(i / 60 + 10).arg(i % 60, 2, 10, QLatin1Char('0')),
                QStringLiteral("Artist <%1>").arg(i), QStringLiteral("Title %1").arg(i), 1000 * i);
    ReportGeneratorDialog dialog;
    choose(dialog, ReportTable::PlayLog, rangeFrom, rangeTo);
    QCOMPARE(dialog.report()->rowCount(), 120);

    const QString path = TestEnvironment::makeFolder(QStringLiteral("print")) + QStringLiteral("/report.pdf");
    // The printer writes to a file and is handed straight to printTo, so no print dialog opens and
    // no real printer is needed.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    dialog.printTo(&printer);

    const QByteArray pdf = fileBytes(path);
    QVERIFY(pdf.startsWith("%PDF-"));
    // The end marker may be followed by a line end, which trimmed() takes off.
    QVERIFY(pdf.trimmed().endsWith("%%EOF"));
    // 120 rows do not fit one page.
    qsizetype pageCount = 0;
    // Counts the page objects in the raw PDF. [^s] leaves out /Type /Pages, the node that groups
    // them, and Latin-1 turns each byte into one character, so binary parts of the file do no
    // harm.
    auto pages = QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]")).globalMatch(QString::fromLatin1(pdf));
    while (pages.hasNext()) {
        pages.next();
        ++pageCount;
    }
    QVERIFY2(pageCount >= 2, qPrintable(QString::number(pageCount)));
}

OV_TEST_MAIN(ReportGeneratorTest)
#include "tst_reportgenerator.moc"
