#include "M3uReader.h"

#include "Track.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace M3uReader {

Result read(const QString& path)
{
    Result result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    result.opened = true;
    result.entries = entriesOf(decode(file.readAll()), QFileInfo(path).absolutePath());
    return result;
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
