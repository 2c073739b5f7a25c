// Printing: the viewed playlist as an HTML table, and the print dialog
// that puts an HTML text on paper (or into a PDF file).

#include "MainWindow.h"

#include "OneLine.h"
#include "PlaylistModel.h"

#include <QDateTime>
#include <QLocale>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QTabBar>
#include <QTextDocument>

namespace {

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// A row's length in the printout: minutes are not capped at 59.
QString printedDuration(const Track& track)
{
    if (track.isStream)
        return QStringLiteral("LIVE");
    if (track.durationMs < 1)
        return QStringLiteral("--:--");
    const qint64 seconds = track.durationMs / 1000;
    return QStringLiteral("%1:%2").arg(twoDigits(seconds / 60), twoDigits(seconds % 60));
}

QString printedStart(const Track& track)
{
    return track.startTime.isValid() ? track.startTime.toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("-");
}

}  // namespace

QString MainWindow::playlistHtml() const
{
    const int tab = playlistTabs ? playlistTabs->currentIndex() : -1;
    const QString title = tab >= 0 && tab < playlistNames.size() ? playlistNames.at(tab) : QStringLiteral("Playlist");
    // The C locale gives English day and month names whatever the system's.
    const QString printedAt =
        QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("dddd d MMMM yyyy, HH:mm"));

    QString html;
    html += QStringLiteral("<h2>") + title.toHtmlEscaped() + QStringLiteral("</h2>");
    html += QStringLiteral("<p style='color:#555;'>Ondiravox &mdash; ") + printedAt + QStringLiteral("</p>");
    html += QStringLiteral("<table width='100%' cellspacing='0' cellpadding='4' border='0'>");
    html += QStringLiteral("<tr style='background:#eee;'><th align='right'>#</th><th align='left'>Start</th>"
                           "<th align='left'>Track</th><th align='right'>Duration</th></tr>");
    const QList<Track> rows = viewedPlaylist ? viewedPlaylist->tracks() : QList<Track>();
    // A row reads as on screen: a tag's line or paragraph breaks and other
    // controls as blanks.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Track& track = rows.at(i);
        html += QStringLiteral("<tr%1><td align='right'>%2</td><td>%3</td><td>%4</td><td align='right'>%5</td></tr>")
                    .arg(i % 2 == 1 ? QStringLiteral(" style='background:#f7f7f7;'") : QString())
                    .arg(i + 1)
                    .arg(printedStart(track), OneLine::shown(track.displayText()).toHtmlEscaped(),
                         printedDuration(track));
    }
    html += QStringLiteral("</table>");
    html += QStringLiteral("<p style='color:#555;'>%1 tracks, total %2</p>")
                .arg(rows.size())
                .arg(Track::formatDuration(viewedPlaylist ? viewedPlaylist->totalDurationMs() : 0));
    return html;
}

void MainWindow::onPrintPlaylist()
{
    printPlaylist(playlistHtml(), QStringLiteral("playlist"));
}

void MainWindow::printPlaylist(const QString& html, const QString& what)
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Print ") + what);
    if (dialog.exec() != QDialog::Accepted)
        return;

    QTextDocument document;
    document.setHtml(html);
    document.print(&printer);
    // A printer or file that could not be opened is a failure, not a print.
    if (printer.printerState() == QPrinter::Error || printer.printerState() == QPrinter::Aborted) {
        appendLog(QStringLiteral("Print failed: ") + what);
        QMessageBox::warning(this, QStringLiteral("Print ") + what, QStringLiteral("The %1 could not be printed.").arg(what));
        return;
    }
    appendLog(QStringLiteral("Printed: ") + what);
}
