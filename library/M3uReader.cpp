#include "M3uReader.h"

#include "NulInPath.h"
#include "RegularFileReader.h"
#include "Track.h"

#include <QFileInfo>
#include <QMap>
#include <QStringDecoder>

#include <algorithm>

namespace M3uReader {

namespace {

// How much of a file is looked at to tell text from binary.
constexpr qsizetype binaryCheckBytes = 4096;

// Moves the entries that hold a NUL character from `entries` to `leftOut`.
void leaveOutNulEntries(Result& result)
{
    // A UTF-16 or UTF-32 playlist can spell a NUL character that no UTF-8
    // one can (its NUL byte makes it binary).
    const auto holdsNul = [](const QString& entry) { return NulInPath::holds(entry); };
    for (const QString& entry : std::as_const(result.entries)) {
        if (holdsNul(entry))
            result.leftOut << entry;
    }
    result.entries.removeIf(holdsNul);
}

}  // namespace

Result read(const QString& path)
{
    Result result;
    const RegularFileReader::Result file = RegularFileReader::read(path, maxFileBytes);
    if (file.outcome != RegularFileReader::Outcome::Read) {
        result.refused = RegularFileReader::refusalText(file.outcome, maxFileBytes);
        return result;
    }
    result.opened = true;
    const QByteArray& bytes = file.bytes;
    if (isBinary(bytes.first(std::min<qsizetype>(bytes.size(), binaryCheckBytes)))) {
        result.binary = true;
        return result;
    }
    const QString text = decode(bytes);
    // By the name of the file that was read: a link named "x.m3u" may lead
    // to any file.
    const QString readFile = QFileInfo(path).canonicalFilePath();
    result.recognised = isPlaylistFile(readFile.isEmpty() ? path : readFile, text);
    const QString folder = QFileInfo(path).absolutePath();
    result.entries = isPls(path, text) ? entriesOfPls(text, folder) : entriesOf(text, folder);
    leaveOutNulEntries(result);
    return result;
}

bool isBinary(const QByteArray& head)
{
    if (!head.contains('\0'))
        return false;
    const auto marked = QStringConverter::encodingForData(head);
    return !marked || *marked == QStringConverter::Utf8;
}

namespace {

// The first line of a text that is not blank, trimmed.
QStringView firstLine(const QString& text)
{
    const auto lines = QStringView(text).split(QLatin1Char('\n'));
    for (QStringView raw : lines) {
        const QStringView line = raw.trimmed();
        if (!line.isEmpty())
            return line;
    }
    return {};
}

}  // namespace

bool isPlaylistFile(const QString& path, const QString& text)
{
    const QString suffix = QFileInfo(path).suffix();
    for (const char* known : {"m3u", "m3u8", "pls"}) {
        if (suffix.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    }
    const QStringView header = firstLine(text);
    // "#EXTM3U" may carry attributes after it on the same line.
    return header.startsWith(QLatin1String("#EXTM3U"), Qt::CaseInsensitive)
           || header.compare(QLatin1String("[playlist]"), Qt::CaseInsensitive) == 0;
}

bool isPls(const QString& path, const QString& text)
{
    if (QFileInfo(path).suffix().compare(QLatin1String("pls"), Qt::CaseInsensitive) == 0)
        return true;
    return firstLine(text).compare(QLatin1String("[playlist]"), Qt::CaseInsensitive) == 0;
}

QStringList entriesOfPls(const QString& text, const QString& folder)
{
    // Entry number to value; the map keeps them in number order.
    QMap<qint64, QString> byNumber;
    const auto lines = QStringView(text).split(QLatin1Char('\n'));
    for (QStringView raw : lines) {
        const QStringView line = raw.trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 5 || !line.startsWith(QLatin1String("file"), Qt::CaseInsensitive))
            continue;
        bool isNumber = false;
        const qint64 number = line.mid(4, equals - 4).trimmed().toLongLong(&isNumber);
        if (!isNumber)
            continue;
        const QString value = line.mid(equals + 1).trimmed().toString();
        if (value.isEmpty())
            continue;
        byNumber.insert(number, value);
    }
    QStringList entries;
    entries.reserve(byNumber.size());
    for (const QString& value : std::as_const(byNumber))
        entries << resolveEntry(value, folder);
    return entries;
}

QString decode(const QByteArray& bytes)
{
    // The decoder drops a leading byte-order mark of its own encoding.
    const auto marked = QStringConverter::encodingForData(bytes);
    QStringDecoder decoder(marked.value_or(QStringConverter::Utf8));
    return decoder.decode(bytes);
}

QStringList entriesOf(const QString& text, const QString& folder)
{
    QStringList entries;
    // Splitting at line feeds and trimming accepts CR LF and LF alike.
    const auto lines = QStringView(text).split(QLatin1Char('\n'));
    for (QStringView raw : lines) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        entries << resolveEntry(line.toString(), folder);
    }
    return entries;
}

QString resolveEntry(const QString& line, const QString& folder)
{
    if (Track::isStreamUrl(line) || isAbsoluteEntry(line))
        return line;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + line;
    return folder + QLatin1Char('/') + line;
}

bool isAbsoluteEntry(const QString& line)
{
    if (line.startsWith(QLatin1Char('/')) || line.startsWith(QLatin1Char('\\')))
        return true;
    return line.size() >= 2 && line.at(1) == QLatin1Char(':');
}

}  // namespace M3uReader
