#include "LibraryTestDatabase.h"
#include "MainWindowTestAccess.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "ToolActionsTestSupport.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabBar>

using namespace ToolActionsTestSupport;

namespace {

// The table rows of the printout, header first.
QStringList tableRows(const QString& html)
{
    QStringList rows;
    const QRegularExpression row(QStringLiteral("<tr.*?</tr>"));
    for (const QRegularExpressionMatch& match : row.globalMatch(html))
        rows << match.captured(0);
    return rows;
}

QString dataRow(int number, const QString& start, const QString& text, const QString& duration)
{
    return QStringLiteral("<tr%1><td align='right'>%2</td><td>%3</td><td>%4</td><td align='right'>%5</td></tr>")
        .arg(number % 2 == 0 ? QStringLiteral(" style='background:#f7f7f7;'") : QString())
        .arg(number)
        .arg(start, text, duration);
}

}  // namespace

class MainWindowPrintTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void thePlaylistAsATable();
    void aTrackOfManyLinesPrintsAsOnScreen();
    void anEmptyPlaylist();
    void theHeadingNamesTheTab();
    void theDateLineIsEnglish();
    void printingToPdf();
    void aCancelledPrintDoesNothing();
    void aPrintThatCannotBeWrittenIsAFailure();

private:
    // Answers the print dialog: prints into `pdf`, or cancels when empty.
    void answerPrintDialog(const QString& pdf, QString* title = nullptr);
};

void MainWindowPrintTest::init()
{
    LibraryTestDatabase::startFresh(QStringLiteral("mainwindowprint-") + QTest::currentTestFunction());
    QVERIFY(MusicLibrary::initialize());
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
}

void MainWindowPrintTest::thePlaylistAsATable()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* viewed = w.viewedPlaylist();
    viewed->setBaseTime(QTime(10, 0, 0));
    viewed->appendTrack(songRow(QStringLiteral("AC/DC"), QStringLiteral("<Rock> & Roll"), 185000));
    viewed->appendTrack(songRow(QString(), QStringLiteral("Unknown length"), 0));
    Track live = streamRow(QStringLiteral("http://radio.example/live"));
    live.title = QStringLiteral("Live & loud");
    live.durationMs = 600000;
    viewed->appendTrack(live);
    viewed->appendTrack(stopRow());
    viewed->appendTrack(songRow(QStringLiteral("Long"), QStringLiteral("Suite"), 75 * 60000 + 9500));
    const QList<Track> rows = viewed->tracks();

    const QString html = window.playlistHtml();
    const QStringList table = tableRows(html);
    QCOMPARE(table.size(), 6);
    QCOMPARE(table.first(), QStringLiteral("<tr style='background:#eee;'><th align='right'>#</th><th align='left'>Start</th>"
                                           "<th align='left'>Track</th><th align='right'>Duration</th></tr>"));
    const auto start = [&rows](int row) { return rows.at(row).startTime.toString(QStringLiteral("HH:mm:ss")); };
    QCOMPARE(start(0), QStringLiteral("10:00:00"));
    QCOMPARE(table.at(1), dataRow(1, start(0), QStringLiteral("AC/DC - &lt;Rock&gt; &amp; Roll"), "03:05"));
    QCOMPARE(table.at(2), dataRow(2, start(1), QStringLiteral("Unknown length"), "--:--"));
    QCOMPARE(table.at(3), dataRow(3, start(2), rows.at(2).displayText().toHtmlEscaped(), "LIVE"));
    QCOMPARE(table.at(4), dataRow(4, start(3), rows.at(3).displayText().toHtmlEscaped(), "--:--"));
    QCOMPARE(table.at(5), dataRow(5, start(4), QStringLiteral("Long - Suite"), "75:09"));
    QVERIFY(html.startsWith(QLatin1String("<h2>Playlist 1</h2><p style='color:#555;'>Ondiravox &mdash; ")));
    QVERIFY(html.contains(QLatin1String("<table width='100%' cellspacing='0' cellpadding='4' border='0'>")));
    QVERIFY(html.endsWith(QStringLiteral("</table><p style='color:#555;'>5 tracks, total %1</p>")
                              .arg(Track::formatDuration(viewed->totalDurationMs()))));

    // Rows without a planned start print a dash.
    viewed->setBaseTime(QTime());
    QCOMPARE(tableRows(window.playlistHtml()).at(1),
             dataRow(1, QStringLiteral("-"), QStringLiteral("AC/DC - &lt;Rock&gt; &amp; Roll"), "03:05"));
}

// A row prints a tag's line breaks, tabs and paragraph separators as
// blanks, as the playlist shows them; the playlist keeps the tags.
void MainWindowPrintTest::aTrackOfManyLinesPrintsAsOnScreen()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* viewed = w.viewedPlaylist();
    const QString artist = QStringLiteral("AC\nDC");
    const QString title = QStringLiteral("High\r\nVoltage\u2029<live>\t");
    viewed->appendTrack(songRow(artist, title, 185000));
    viewed->setBaseTime(QTime());

    const QStringList table = tableRows(window.playlistHtml());
    QCOMPARE(table.size(), 2);
    QCOMPARE(table.at(1),
             dataRow(1, QStringLiteral("-"), QStringLiteral("AC DC - High  Voltage &lt;live&gt; "), "03:05"));
    QCOMPARE(viewed->tracks().first().artist, artist);
    QCOMPARE(viewed->tracks().first().title, title);
}

void MainWindowPrintTest::anEmptyPlaylist()
{
    MainWindow window;
    const QString html = window.playlistHtml();
    QCOMPARE(tableRows(html).size(), 1);
    QVERIFY(html.endsWith(QLatin1String("</tr></table><p style='color:#555;'>0 tracks, total --:--</p>")));
}

// The heading is the tab's playlist name, escaped, without the on-air mark.
void MainWindowPrintTest::theHeadingNamesTheTab()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.renamePlaylist(1, QStringLiteral("Rock & <Roll>"));
    w.playlistTabs()->setCurrentIndex(1);
    QCOMPARE(w.viewedPlaylist(), w.playlists().at(1));
    window.setActivePlaylist(1);
    QVERIFY(w.playlistTabs()->tabText(1).startsWith(QStringLiteral("\u25B6")));
    QVERIFY(window.playlistHtml().startsWith(QLatin1String("<h2>Rock &amp; &lt;Roll&gt;</h2>")));
}

// English names and the 24-hour clock, whatever the locale says.
void MainWindowPrintTest::theDateLineIsEnglish()
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    MainWindow window;
    const QDateTime from = QDateTime::currentDateTime();
    const QString html = window.playlistHtml();
    const QDateTime to = QDateTime::currentDateTime();
    QLocale::setDefault(before);

    const QRegularExpression line(QStringLiteral("<p style='color:#555;'>Ondiravox &mdash; (.*?)</p>"));
    const QString printed = line.match(html).captured(1);
    const auto english = [](const QDateTime& at) {
        static const char* const days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
        static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
        return QStringLiteral("%1 %2 %3 %4, %5")
            .arg(QLatin1String(days[at.date().dayOfWeek() - 1]))
            .arg(at.date().day())
            .arg(QLatin1String(months[at.date().month() - 1]))
            .arg(at.date().year())
            .arg(at.time().toString(QStringLiteral("HH:mm")));
    };
    QVERIFY2(printed == english(from) || printed == english(to), qPrintable(printed));
}

void MainWindowPrintTest::answerPrintDialog(const QString& pdf, QString* title)
{
    ModalDriver::whenShown<QPrintDialog>([pdf, title](QPrintDialog* dialog) {
        if (title)
            *title = dialog->windowTitle();
        if (pdf.isEmpty()) {
            dialog->reject();
            return;
        }
        // The dialog's own printer choice: "Print to File (PDF)" and a name.
        auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
        if (printers)
            printers->setCurrentIndex(printers->count() - 1);
        if (auto* fileName = dialog->findChild<QLineEdit*>(QStringLiteral("filename")))
            fileName->setText(pdf);
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(pdf);
        dialog->accept();
    });
}

void MainWindowPrintTest::printingToPdf()
{
    const QString pdf = TestEnvironment::makeFolder(QStringLiteral("print")) + QStringLiteral("/playlist.pdf");
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(songRow(QStringLiteral("Band"), QStringLiteral("Song"), 185000));
    QAction* entry = w.menuEntry(QStringLiteral("Print playlist..."));
    QVERIFY(entry && entry->isEnabled());

    QString title;
    answerPrintDialog(pdf, &title);
    entry->trigger();
    QCOMPARE(title, QStringLiteral("Print playlist"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Printed: playlist"));
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.read(5) == "%PDF-");
    QVERIFY(file.size() > 1000);
}

void MainWindowPrintTest::aCancelledPrintDoesNothing()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    const QStringList logBefore = w.logTexts();
    answerPrintDialog(QString());
    window.printPlaylist(QStringLiteral("<p>report</p>"), QStringLiteral("report"));
    QCOMPARE(w.logTexts(), logBefore);
}

void MainWindowPrintTest::aPrintThatCannotBeWrittenIsAFailure()
{
    const QString pdf = TestEnvironment::root() + QStringLiteral("/no such folder/playlist.pdf");
    MainWindow window;
    MainWindowTestAccess w(window);
    answerPrintDialog(pdf);
    QString boxTitle;
    ModalDriver::whenShown<QMessageBox>([&boxTitle](QMessageBox* box) {
        boxTitle = box->windowTitle();
        box->accept();
    });
    window.onPrintPlaylist();
    QCOMPARE(boxTitle, QStringLiteral("Print playlist"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Print failed: playlist"));
    QVERIFY(!w.logTexts().contains(QStringLiteral("Printed: playlist")));
}

OV_TEST_MAIN(MainWindowPrintTest)
#include "tst_mainwindowprint.moc"
