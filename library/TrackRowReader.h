#pragma once

#include "Track.h"

#include <QHash>
#include <QSqlQuery>
#include <QSqlRecord>

// Turns rows of `tracks` into Track values. The columns are looked up by
// name once per result, so a search that returns a whole library does not
// look them up again for every row.
class TrackRowReader
{
public:
    // The columns as the query's result has them; absent ones read as empty.
    explicit TrackRowReader(const QSqlRecord& columns);

    // The track of the row the query stands on.
    Track read(const QSqlQuery& query) const;

    // A stored local time ("2024-05-01T14:03:59", or any ISO 8601 form);
    // an empty or unreadable text gives an invalid date-time.
    static QDateTime parseTime(const QString& text);

private:
    // Making a local date-time costs a time-zone lookup; the rows of a
    // library share few distinct times (tracks added in one go), so each is
    // made once per result.
    QDateTime time(const QString& text) const;
    mutable QHash<QString, QDateTime> times;

    int filePath, artist, title, album, genre, comment, year, durationMs, category, isStream, streamLimitMs,
        playCount, lastPlayed, dateAdded;
};
