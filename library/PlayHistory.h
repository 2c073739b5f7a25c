#pragma once

#include "Track.h"

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

// One play as the history keeps it.
struct PlayHistoryEntry
{
    QDateTime playedAt;  // local time of the start
    QString artist;
    QString title;
    QString filePath;    // file path, or the URL of a stream
    qint64 durationMs = 0;
};

// The plays of one artist and title in a range of time.
struct PlaySummaryRow
{
    QString artist;
    QString title;
    int plays = 0;
    qint64 totalMs = 0;
};

// The station's log of everything that went on air: one row per track start
// in the table `play_history` of the library database. Rows are never
// deleted. The table is made on first use.
class PlayHistory
{
public:
    // Set once the table and its index exist on the library connection; the
    // next use tries again while it is false.
    static bool tableReady;

    // The library connection "ov_library".
    static QSqlDatabase database();

    // Makes the table and its index when the connection is open.
    static void ensureTable();

    // Records one start of a track and counts the play in the library;
    // command rows are ignored, streams are logged but not counted.
    static void logPlay(const Track& track);

    // The plays that started between the two moments, both included, oldest
    // first. The bounds compare as ISO 8601 texts with the stored local times.
    static QList<PlayHistoryEntry> entriesBetween(const QDateTime& from, const QDateTime& to);

    // The number of plays of the same range.
    static int countBetween(const QDateTime& from, const QDateTime& to);

    // The plays of the same range counted per artist and title, most played
    // first, then by artist.
    static QList<PlaySummaryRow> summaryBetween(const QDateTime& from, const QDateTime& to);

    // From this many plays in a range on, summaryBetween groups them along
    // the index by artist and title instead of sorting them.
    static constexpr int trackIndexGroupingFrom = 100000;
};
