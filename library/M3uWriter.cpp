#include "M3uWriter.h"

#include "NulInPath.h"

#include <QSaveFile>

namespace M3uWriter {

namespace {

// Control characters (NUL, line breaks, tabs, escapes ...) and the Unicode
// line and paragraph separators. A line break would spill the title into a
// line of its own, and a NUL makes a reader take the whole file for binary.
bool isControlOrBreak(QChar c)
{
    return c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029);
}

}  // namespace

QByteArray lineEnd()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}

QString entryTitle(const Track& track)
{
    QString title;
    if (!track.artist.isEmpty() && !track.title.isEmpty())
        title = track.artist + QStringLiteral(" - ") + track.title;
    else if (!track.title.isEmpty())
        title = track.title;
    else
        title = track.filePath;
    for (QChar& c : title) {
        if (isControlOrBreak(c))
            c = QLatin1Char(' ');
    }
    return title;
}

bool isWritablePath(const QString& path)
{
    return !path.contains(QLatin1Char('\n')) && !path.contains(QLatin1Char('\r')) && !path.contains(QChar(0));
}

QByteArray render(const QList<Track>& rows, int* written, QStringList* leftOut)
{
    const QByteArray end = lineEnd();
    QByteArray text;
    // About a hundred bytes a row; one allocation for most playlists.
    text.reserve(16 + rows.size() * 128);
    text += "#EXTM3U" + end;
    int count = 0;
    for (const Track& row : rows) {
        if (row.isCommand)
            continue;
        if (!isWritablePath(row.filePath)) {
            if (leftOut)
                *leftOut << row.filePath;
            continue;
        }
        text += "#EXTINF:" + QByteArray::number(row.durationMs / 1000) + ',' + entryTitle(row).toUtf8() + end;
        text += row.filePath.toUtf8() + end;
        ++count;
    }
    if (written)
        *written = count;
    return text;
}

Result write(const QString& path, const QList<Track>& rows)
{
    Result result;
    const QByteArray text = render(rows, &result.tracks, &result.leftOut);
    // The system would write the file named by the path up to its NUL.
    if (NulInPath::holds(path))
        return result;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return result;
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return result;
    }
    result.saved = file.commit();
    return result;
}

}  // namespace M3uWriter
