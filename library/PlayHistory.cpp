#include "PlayHistory.h"

#include "LibrarySql.h"
#include "MusicLibrary.h"
#include "UrlMask.h"

bool PlayHistory::tableReady = false;

namespace {

bool usable()
{
    const QSqlDatabase db = PlayHistory::database();
    return db.isValid() && db.isOpen();
}

// Makes the table on first use; false when the database cannot be used.
bool prepared()
{
    if (!PlayHistory::tableReady)
        PlayHistory::ensureTable();
    return usable();
}

// The rows of a statement over a range of play times, each made by readRow.
template<typename Row, typename ReadRow>
QList<Row> rowsBetween(const QString& sql, const QDateTime& from, const QDateTime& to, const QString& what,
                       ReadRow readRow)
{
    QList<Row> rows;
    if (!prepared())
        return rows;
    QSqlQuery query = LibrarySql::prepare(sql);
    if (!LibrarySql::run(query, {from.toString(Qt::ISODate), to.toString(Qt::ISODate)}, what))
        return rows;
    while (query.next())
        rows << readRow(query);
    return rows;
}

}  // namespace

QSqlDatabase PlayHistory::database()
{
    return MusicLibrary::database();
}

void PlayHistory::ensureTable()
{
    if (!usable())
        return;
    QSqlQuery table = LibrarySql::prepare(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS play_history( id INTEGER PRIMARY KEY AUTOINCREMENT, played_at TEXT, "
        "artist TEXT, title TEXT, filepath TEXT, duration_ms INTEGER DEFAULT 0)"));
    if (!LibrarySql::run(table, {}, QStringLiteral("create the play history")))
        return;
    QSqlQuery index =
        LibrarySql::prepare(QStringLiteral("CREATE INDEX IF NOT EXISTS idx_hist_time ON play_history(played_at)"));
    const bool made = LibrarySql::run(index, {}, QStringLiteral("create the play history's index"));
    // Holds every column the play counts read, in their grouping order, so
    // counting a long range needs neither the table nor a sort.
    QSqlQuery byTrack = LibrarySql::prepare(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS idx_hist_track ON play_history(artist,title,played_at,duration_ms)"));
    const bool madeByTrack = LibrarySql::run(byTrack, {}, QStringLiteral("create the play history's track index"));
    tableReady = made && madeByTrack;
}

void PlayHistory::logPlay(const Track& track)
{
    if (track.isCommand)
        return;
    const QDateTime now = QDateTime::currentDateTime();
    if (!track.filePath.isEmpty() && !track.isStream)
        MusicLibrary::recordPlay(track.filePath, now);
    if (!prepared())
        return;

    QSqlQuery query = LibrarySql::prepare(QStringLiteral(
        "INSERT INTO play_history(played_at,artist,title,filepath,duration_ms) VALUES(?,?,?,?,?)"));
    // A stream's address may carry its password, in the address or in a
    // title or artist made from it; the history goes into reports and CSV
    // files, so it keeps the address with the password masked.
    const QString path = track.isStream ? UrlMask::masked(track.filePath) : track.filePath;
    const auto shown = [&track](const QString& text) {
        return track.isStream ? UrlMask::maskedIn(text, track.filePath) : text;
    };
    const QString title = track.title.isEmpty() ? path : shown(track.title);
    LibrarySql::run(query, {LibrarySql::timeText(now), shown(track.artist), title, path, track.durationMs},
                    QStringLiteral("log the play of %1").arg(track.displayText()));
}

QList<PlayHistoryEntry> PlayHistory::entriesBetween(const QDateTime& from, const QDateTime& to)
{
    return rowsBetween<PlayHistoryEntry>(
        QStringLiteral("SELECT played_at,artist,title,filepath,duration_ms FROM play_history "
                       "WHERE played_at BETWEEN ? AND ? ORDER BY played_at"),
        from, to, QStringLiteral("read the play history"), [](const QSqlQuery& query) {
            PlayHistoryEntry entry;
            entry.playedAt = QDateTime::fromString(query.value(0).toString(), Qt::ISODate);
            entry.artist = query.value(1).toString();
            entry.title = query.value(2).toString();
            entry.filePath = query.value(3).toString();
            entry.durationMs = query.value(4).toLongLong();
            return entry;
        });
}

int PlayHistory::countBetween(const QDateTime& from, const QDateTime& to)
{
    const QList<int> counts = rowsBetween<int>(
        QStringLiteral("SELECT COUNT(*) FROM play_history WHERE played_at BETWEEN ? AND ?"), from, to,
        QStringLiteral("count the plays"), [](const QSqlQuery& query) { return query.value(0).toInt(); });
    return counts.value(0);
}

QList<PlaySummaryRow> PlayHistory::summaryBetween(const QDateTime& from, const QDateTime& to)
{
    // A short range is found through the time index and sorted into groups;
    // a long one is cheaper to group by walking the track index whole (a
    // million plays: a third of a second against over a second).
    const bool walkTrackIndex = tableReady && countBetween(from, to) >= trackIndexGroupingFrom;
    const QString source = walkTrackIndex ? QStringLiteral("play_history INDEXED BY idx_hist_track")
                                          : QStringLiteral("play_history");
    return rowsBetween<PlaySummaryRow>(
        QStringLiteral("SELECT artist,title,COUNT(*),COALESCE(SUM(duration_ms),0) FROM %1 "
                       "WHERE played_at BETWEEN ? AND ? GROUP BY artist,title ORDER BY COUNT(*) DESC, artist")
            .arg(source),
        from, to, QStringLiteral("read the play counts"), [](const QSqlQuery& query) {
            PlaySummaryRow row;
            row.artist = query.value(0).toString();
            row.title = query.value(1).toString();
            row.plays = query.value(2).toInt();
            row.totalMs = query.value(3).toLongLong();
            return row;
        });
}
