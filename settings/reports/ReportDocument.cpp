/*
 * Builds the printable form of a report as one HTML string and lays it out on a printer. The two
 * steps are separate, so the HTML can be made and examined without a printer. Rows and headers
 * come from the table, and everything taken from it is escaped before it joins the markup.
 */
#include "ReportDocument.h"

#include "OneLine.h"
#include "ReportTable.h"

#include <QLocale>
#include <QPrinter>
#include <QTextDocument>

namespace ReportDocument {

QString html(const ReportTable& report, const QDateTime& printedAt)
{
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    QString text = QStringLiteral("<h2>Ondiravox report</h2>");
    text += QStringLiteral("<p style='color:#555;'>")
            + english.toString(printedAt, QStringLiteral("dddd d MMMM yyyy, HH:mm"))
            + QStringLiteral("</p><table width='100%' cellspacing='0' cellpadding='4'>");

    text += QStringLiteral("<tr style='background:#eee;'>");
    for (const QString& header : report.headers())
        text += QStringLiteral("<th align='left'>") + header.toHtmlEscaped() + QStringLiteral("</th>");
    text += QStringLiteral("</tr>");

    const int rows = report.rowCount();
    const int columns = report.columnCount();
    for (int row = 0; row < rows; ++row) {
        // Row 0 is plain, row 1 shaded, row 2 plain again.
        text += row % 2 == 0 ? QStringLiteral("<tr>") : QStringLiteral("<tr style='background:#f7f7f7;'>");
        // A cell reads as on screen: a tag's line or paragraph breaks and
        // other controls as blanks.
        for (int column = 0; column < columns; ++column)
            text += QStringLiteral("<td>") + OneLine::shown(report.cellText(row, column)).toHtmlEscaped()
                    + QStringLiteral("</td>");
        text += QStringLiteral("</tr>");
    }
    // arg() applies to this last piece alone, so a "%1" in a title is left as it stands.
    text += QStringLiteral("</table><p style='color:#555;'>%1 rows</p>").arg(rows);
    return text;
}

void print(const QString& html, QPrinter* printer)
{
    // The document is needed only while printing, so it lives on the stack.
    QTextDocument document;
    document.setHtml(html);
    document.print(printer);
}

}  // namespace ReportDocument
