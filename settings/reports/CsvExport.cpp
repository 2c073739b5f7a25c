/*
 * Turns a report into quoted CSV text and writes it to a device or to a file. Text flows from the
 * table's cells through the field quoting into one byte buffer, which goes to the device whenever
 * it has grown large enough, so a long report is never held in memory as a whole. The file form
 * runs the same writer on a temporary file that replaces the target only on commit.
 */
#include "CsvExport.h"

#include "NulInPath.h"
#include "ReportTable.h"

#include <QIODevice>
#include <QSaveFile>

namespace {

// Lines are gathered and written in blocks of about this size.
constexpr qsizetype blockBytes = 1 << 20;

}  // namespace

namespace CsvExport {

void appendField(QByteArray& line, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    line += '"';
    // In UTF-8 no byte of a multi-byte character equals a double quote, so the test and the
    // doubling can work byte by byte.
    if (!bytes.contains('"')) {
        line += bytes;
    } else {
        for (const char c : bytes) {
            if (c == '"')
                line += '"';
            line += c;
        }
    }
    line += '"';
}

QByteArray line(const QStringList& fields)
{
    QByteArray text;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += ',';
        appendField(text, fields.at(i));
    }
    text += '\n';
    return text;
}

bool write(const ReportTable& report, QIODevice& device)
{
    QByteArray block = line(report.headers());
    block.reserve(blockBytes + 4096);
    const int columns = report.columnCount();
    const int rows = report.rowCount();
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (column > 0)
                block += ',';
            appendField(block, report.cellText(row, column));
        }
        block += '\n';
        if (block.size() >= blockBytes) {
            if (device.write(block) != block.size())
                return false;
            // Unlike clear(), resize(0) does not give up the reserved memory.
            block.resize(0);
        }
    }
    // Writes the rest: the header alone for an empty report, or nothing when the last row has just
    // filled a block.
    return device.write(block) == block.size();
}

bool writeFile(const ReportTable& report, const QString& path)
{
    // The system would write the file named by the path up to its NUL.
    if (NulInPath::holds(path))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    if (!write(report, file)) {
        file.cancelWriting();
        return false;
    }
    // Errors can still surface here, so the result of commit() counts too.
    return file.commit();
}

}  // namespace CsvExport
