/*
 * Builds Track values from the rows of a query result. The constructor turns column names into
 * positions, and read() then fetches each field by position. Both time columns go through time(),
 * which remembers the texts it has met and leaves new ones to parseTime().
 */
#include "TrackRowReader.h"

#include <QVariant>

namespace {

// indexOf() gives -1 for an absent column; the null QVariant returned here then converts to an
// empty string or 0.
QVariant valueAt(const QSqlQuery& query, int index)
{
    return index < 0 ? QVariant() : query.value(index);
}

}  // namespace

// The positions fit only queries with the same column order as this record; with another order
// read() would fill fields from the wrong columns.
TrackRowReader::TrackRowReader(const QSqlRecord& columns)
    : filePath(columns.indexOf(QLatin1String("filepath"))),
      artist(columns.indexOf(QLatin1String("artist"))),
      title(columns.indexOf(QLatin1String("title"))),
      album(columns.indexOf(QLatin1String("album"))),
      genre(columns.indexOf(QLatin1String("genre"))),
      comment(columns.indexOf(QLatin1String("comment"))),
      year(columns.indexOf(QLatin1String("year"))),
      durationMs(columns.indexOf(QLatin1String("duration_ms"))),
      category(columns.indexOf(QLatin1String("category"))),
      isStream(columns.indexOf(QLatin1String("is_stream"))),
      streamLimitMs(columns.indexOf(QLatin1String("stream_limit_ms"))),
      playCount(columns.indexOf(QLatin1String("play_count"))),
      lastPlayed(columns.indexOf(QLatin1String("last_played"))),
      dateAdded(columns.indexOf(QLatin1String("date_added")))
{
}

Track TrackRowReader::read(const QSqlQuery& query) const
{
    Track track;
    track.filePath = valueAt(query, filePath).toString();
    track.artist = valueAt(query, artist).toString();
    track.title = valueAt(query, title).toString();
    track.album = valueAt(query, album).toString();
    track.genre = valueAt(query, genre).toString();
    track.comment = valueAt(query, comment).toString();
    track.year = valueAt(query, year).toInt();
    track.durationMs = valueAt(query, durationMs).toLongLong();
    track.category = valueAt(query, category).toString();
    track.isStream = valueAt(query, isStream).toInt() != 0;
    track.streamLimitMs = valueAt(query, streamLimitMs).toLongLong();
    track.playCount = valueAt(query, playCount).toInt();
    track.lastPlayed = time(valueAt(query, lastPlayed).toString());
    track.dateAdded = time(valueAt(query, dateAdded).toString());
    return track;
}

QDateTime TrackRowReader::time(const QString& text) const
{
    if (text.isEmpty())
        return {};
    auto known = times.constFind(text);
    // An unreadable text is stored as well, as an invalid date-time, so it is parsed only once.
    if (known == times.constEnd())
        known = times.insert(text, parseTime(text));
    return *known;
}

QDateTime TrackRowReader::parseTime(const QString& text)
{
    if (text.isEmpty())
        return {};
    // The form the library writes, read directly: a general ISO parse of
    // every row is a large part of listing a big library.
    static const QString shape = QStringLiteral("dddd-dd-ddTdd:dd:dd");
    // Equal length is required first, which also keeps text.at(i) in range. "2024-05-01T14:03:59"
    // has the 19 characters of the shape; with a "Z" added it has 20 and goes to the ISO parse,
    // which takes the zone into account.
    bool stored = text.size() == shape.size();
    for (qsizetype i = 0; stored && i < shape.size(); ++i)
        stored = shape.at(i) == QLatin1Char('d') ? text.at(i).isDigit() : text.at(i) == shape.at(i);
    if (!stored)
        return QDateTime::fromString(text, Qt::ISODate);
    auto number = [&](int from, int length) { return QStringView(text).mid(from, length).toInt(); };
    // For "2024-05-01T14:03:59" the pieces are 2024, 5, 1 and 14, 3, 59, taken as local time. A
    // month of 13 passes the shape test but makes the date, and so the result, invalid.
    return QDateTime(QDate(number(0, 4), number(5, 2), number(8, 2)),
                     QTime(number(11, 2), number(14, 2), number(17, 2)));
}
