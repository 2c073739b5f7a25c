#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;
class ReportTable;

// The CSV form of a report: the header line, then one line per row, every
// field in double quotes with each double quote inside doubled, fields
// joined by commas, lines ended by a line feed, UTF-8 without a byte-order
// mark. Nothing else is escaped: a line end inside a cell stays inside its
// quotes, and a cell beginning with "=", "+", "-" or "@" is written as it is.
namespace CsvExport {

// One field: "a""b" for a"b.
void appendField(QByteArray& line, const QString& text);

// One line of fields, with its line end.
QByteArray line(const QStringList& fields);

// The whole report to an open device; false when writing failed.
bool write(const ReportTable& report, QIODevice& device);

// The report to a file, replaced only once everything is written: when
// anything fails the old file stays as it was. False on failure.
bool writeFile(const ReportTable& report, const QString& path);

}  // namespace CsvExport
