#pragma once

#include <QDateTime>
#include <QString>

class QPrinter;
class ReportTable;

// The printed form of a report: one HTML document with a heading, the time
// of printing, the table with alternately shaded rows and the row count.
namespace ReportDocument {

// Every header and cell text is escaped, so a title holding "<" prints as
// written; a cell's line breaks and other controls print as blanks, as the
// view shows them. `printedAt` is written with English day and month names.
QString html(const ReportTable& report, const QDateTime& printedAt);

// Lays the document out on the printer's pages and prints it.
void print(const QString& html, QPrinter* printer);

}  // namespace ReportDocument
