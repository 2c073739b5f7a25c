/*
 * Sorts an event's trimmed action into one of a few kinds and builds the matching rows. The order
 * of the tests decides: a NUL character refuses the target, then come the stop word, streams and
 * playlists, and whatever is left is taken as a file path. Passwords in addresses are masked in
 * texts meant for reading, while the row's path keeps the full address.
 */
#include "EventRows.h"

#include "M3uReader.h"
#include "NulInPath.h"
#include "UrlMask.h"

namespace EventRows {

namespace {

Track stopMarker()
{
    Track row;
    row.isCommand = true;
    row.command = QStringLiteral("stop");
    return row;
}

Track streamRow(const QString& address, const QString& title)
{
    Track row;
    row.artist = QStringLiteral("Online stream");
    row.title = title;
    row.filePath = address;
    row.isStream = true;
    return row;
}

// Entries are told apart the way a playlist the operator opens tells them
// apart, so a scheduled playlist airs exactly as a loaded one would.
Result playlistRows(const QString& path)
{
    Result result;
    const M3uReader::Result read = M3uReader::read(path);
    // A refusal is tested before a failed opening, so its own reason reaches the problem text.
    if (!read.refused.isEmpty()) {
        result.problem = QStringLiteral("Scheduled playlist not read (%1): %2").arg(read.refused, path);
        return result;
    }
    if (!read.opened) {
        result.problem = QStringLiteral("Scheduled playlist could not be read: %1").arg(path);
        return result;
    }
    for (const QString& entry : read.entries)
        result.rows << (Track::isStreamUrl(entry) ? streamRow(entry, UrlMask::masked(entry)) : Track::fromPath(entry));
    if (!read.leftOut.isEmpty()) {
        QStringList shown;
        for (const QString& entry : read.leftOut)
            shown << NulInPath::shown(UrlMask::masked(entry));
        // The problem can accompany rows: the entries that could be used are still returned.
        result.problem = QStringLiteral("Scheduled playlist %1: entries left out (a NUL character in the path): %2")
                             .arg(path, shown.join(QStringLiteral(", ")));
    }
    // Skipped when entries were left out, so that the message naming them is not replaced.
    if (result.rows.isEmpty() && read.leftOut.isEmpty())
        result.problem = QStringLiteral("Scheduled playlist lists no entries: %1").arg(path);
    return result;
}

}  // namespace

bool isStreamTarget(const QString& target)
{
    return Track::isStreamUrl(target);
}

bool isPlaylistTarget(const QString& target)
{
    // Streams are ruled out first, so a stream address ending in ".m3u8" becomes one stream row
    // and is not read as a playlist file.
    if (isStreamTarget(target))
        return false;
    for (const char* suffix : {".m3u", ".m3u8", ".pls"}) {
        if (target.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

Result forEvent(const ScheduledEvent& event)
{
    const QString target = event.action.trimmed();
    if (NulInPath::holds(target))
        return {{}, QStringLiteral("Scheduled event not run: ") + NulInPath::refusal(UrlMask::masked(target))};
    // The whole trimmed action must be the word, so " Stop " matches and "stop.mp3" goes on as a
    // file.
    if (target.compare(QLatin1String("stop"), Qt::CaseInsensitive) == 0)
        return {{stopMarker()}, {}};
    // Stream and file rows keep the action as it is stored; an unnamed
    // stream is titled by its address with the password masked.
    if (isStreamTarget(target))
        return {{streamRow(event.action, event.name.isEmpty() ? UrlMask::masked(event.action) : event.name)}, {}};
    if (isPlaylistTarget(target))
        return playlistRows(target);
    return {{Track::fromPath(event.action)}, {}};
}

}  // namespace EventRows
