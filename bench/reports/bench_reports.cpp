// Speed of the report generator over a station's play history: 1,000,000
// plays (about six years of a busy station) of 5,000 distinct tracks, in a
// real library database, reported through the report generator's window.
//
// Figures and their targets:
//   report_1m_history_ms     the play-count report over all 1,000,000 plays  <= 1000
//   playlog_1m_history_ms    the play log of the same range                  (reported)
//   csv_export_1m_rows_s     CSV export of the 1,000,000-row play log        <= 3
//   csv_export_mb            size of that CSV file                           (reported)
//   peak_rss_mb              peak resident memory of the run                 (reported)

#include "BenchFigures.h"
#include "MusicLibrary.h"
#include "PlayHistory.h"
#include "ProductIdentity.h"
#include "ReportGeneratorDialog.h"
#include "ReportTable.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <cstdio>

namespace {

constexpr int historyRows = 1000000;
constexpr int distinctTracks = 5000;
constexpr int artists = 800;
constexpr int secondsBetweenPlays = 200;

void note(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

const QDateTime firstPlay(QDate(2019, 1, 1), QTime(0, 0));

// The stored form of the i-th play's time, worked out in UTC so that a
// million rows cost no million time-zone look-ups; the stored text is read
// back as local time, as the program stores it.
QString playTime(int i)
{
    static const QDateTime start(QDate(2019, 1, 1), QTime(0, 0), Qt::UTC);
    return start.addSecs(qint64(i) * secondsBetweenPlays).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// The history table filled straight through SQL in one transaction: the
// figures are about reading it back.
bool fillHistory()
{
    PlayHistory::ensureTable();
    QSqlDatabase db = MusicLibrary::database();
    if (!db.transaction())
        return false;
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral(
        "INSERT INTO play_history(played_at,artist,title,filepath,duration_ms) VALUES(?,?,?,?,?)"));
    for (int i = 0; i < historyRows; ++i) {
        // Popular tracks come round more often than the rest.
        const int track = int((qint64(i) * 7919 + (i % 13) * (i % 97)) % distinctTracks);
        const int artist = track % artists;
        insert.bindValue(0, playTime(i));
        insert.bindValue(1, QStringLiteral("Artist %1").arg(artist));
        insert.bindValue(2, QStringLiteral("Title number %1").arg(track));
        insert.bindValue(3, QStringLiteral("/srv/music/%1/%2.mp3").arg(artist).arg(track));
        insert.bindValue(4, 150000 + (track % 180) * 1000);
        if (!insert.exec())
            return false;
    }
    return db.commit();
}

void chooseRange(ReportGeneratorDialog& dialog, int kind)
{
    dialog.findChild<QDateTimeEdit*>(QStringLiteral("reportFrom"))->setDateTime(firstPlay);
    dialog.findChild<QDateTimeEdit*>(QStringLiteral("reportTo"))
        ->setDateTime(firstPlay.addSecs(qint64(historyRows) * secondsBetweenPlays));
    dialog.findChild<QComboBox*>(QStringLiteral("reportKind"))->setCurrentIndex(kind);
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProductIdentity::apply();

    if (!MusicLibrary::initialize()) {
        note("The library database could not be opened");
        return 1;
    }
    note("Filling 1,000,000 plays...");
    if (!fillHistory()) {
        note("The play history could not be filled");
        return 1;
    }

    ReportGeneratorDialog dialog;

    chooseRange(dialog, ReportTable::PlayCounts);
    const double countsMs = medianMilliseconds(3, [&dialog] { dialog.generate(); });
    if (dialog.report()->rowCount() != distinctTracks) {
        std::fprintf(stderr, "The play counts have %d rows, not %d\n", dialog.report()->rowCount(), distinctTracks);
        return 1;
    }
    printFigure("report_1m_history_ms", countsMs, "ms", 1);

    chooseRange(dialog, ReportTable::PlayLog);
    const double logMs = elapsedMilliseconds([&dialog] { dialog.generate(); });
    if (dialog.report()->rowCount() != historyRows) {
        std::fprintf(stderr, "The play log has %d rows, not %d\n", dialog.report()->rowCount(), historyRows);
        return 1;
    }
    printFigure("playlog_1m_history_ms", logMs, "ms", 1);

    const QString csvPath = TestEnvironment::makeFolder(QStringLiteral("export")) + QStringLiteral("/report.csv");
    bool written = false;
    const double exportMs = elapsedMilliseconds([&] { written = dialog.writeCsv(csvPath); });
    if (!written) {
        note("The CSV file could not be written");
        return 1;
    }
    printFigure("csv_export_1m_rows_s", exportMs / 1000.0, "s", 2);
    printFigure("csv_export_mb", double(QFileInfo(csvPath).size()) / (1024.0 * 1024.0), "MB", 1);
    printFigure("peak_rss_mb", peakResidentMegabytes(), "MB", 1);
    return 0;
}
