/*
 * Builds track records from paths and commands, and turns records back into display text. A path
 * is split into artist and title by its file name alone; display goes the other way, joining the
 * two or falling back to the title and then the path. Streams take the same fallback, but the
 * resulting text is then masked against the stream's address.
 */
#include "Track.h"

#include "UrlMask.h"

#include <QFileInfo>

const QStringList audioExtensions = {
    QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("ogg"), QStringLiteral("flac"),
    QStringLiteral("m4a"), QStringLiteral("aac"), QStringLiteral("opus"), QStringLiteral("wma"),
    QStringLiteral("aiff"), QStringLiteral("alac"),
};

namespace {

// Registers the record under the names the signals and QVariant use. Runs
// before the program's entry, like the extension list above.
[[maybe_unused]] const int trackTypeId = qRegisterMetaType<Track>("Track");
[[maybe_unused]] const int trackListTypeId = qRegisterMetaType<QList<Track>>("QList<Track>");

const QString separator = QStringLiteral(" - ");

QString artistTitleOrPath(const Track& track)
{
    if (!track.artist.isEmpty() && !track.title.isEmpty())
        return track.artist + separator + track.title;
    if (!track.title.isEmpty())
        return track.title;
    return track.filePath;
}

}  // namespace

FileNameSplit splitFileName(const QString& path)
{
    // Either slash counts, so a Windows path splits on any platform. With neither present both
    // searches give -1, and the name starts at 0.
    const int cut = qMax(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    QString base = path.mid(cut + 1);
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    // A leading dot is kept, so ".mp3" does not become an empty name.
    if (dot > 0)
        base.truncate(dot);

    FileNameSplit split;
    const int at = base.indexOf(separator);
    // The first separator decides: "A - B - C.mp3" gives artist "A" and title "B - C". A separator
    // at position 0 would leave no artist, so the whole name becomes the title.
    if (at >= 1) {
        split.artist = base.left(at).trimmed();
        split.title = base.mid(at + separator.size()).trimmed();
    } else {
        split.title = base;
    }
    return split;
}

Track Track::fromPath(const QString& path)
{
    Track track;
    track.filePath = path;
    const FileNameSplit split = splitFileName(path);
    track.artist = split.artist;
    track.title = split.title;
    return track;
}

Track Track::commandRow(const QString& command)
{
    Track track;
    track.isCommand = true;
    track.command = command;
    return track;
}

bool Track::isStreamUrl(const QString& text)
{
    static const char* const schemes[] = {"http://", "https://", "mms://", "rtsp://", "rtmp://"};
    const QString trimmed = text.trimmed();
    for (const char* scheme : schemes) {
        if (trimmed.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString Track::formatDuration(qint64 ms)
{
    if (ms < 1)
        return QStringLiteral("--:--");
    // Seconds are cut, not rounded, and minutes never roll into hours: 1999 ms gives "00:01" and
    // 3725000 ms gives "62:05".
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString Track::displayText() const
{
    if (isCommand)
        return QStringLiteral(">> ") + command.toUpper() + QStringLiteral(" <<");
    // A stream's title is often its address: the password stays hidden.
    if (isStream)
        return UrlMask::maskedIn(artistTitleOrPath(*this), filePath);
    return artistTitleOrPath(*this);
}

bool isSupportedAudioFile(const QString& path)
{
    return audioExtensions.contains(QFileInfo(path).suffix().toLower());
}
