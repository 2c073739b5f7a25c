/*
 * Holds one report at a time and serves it as a table model. Which of the three row lists is in
 * use depends on the current kind, and row count, headers and cell texts all follow from it. Each
 * report is installed inside one model reset, with the other two lists emptied, so a view never
 * sees a kind paired with another kind's rows. Cell text is computed on demand by a per-kind
 * method; the view gets it in its one-line form, while direct callers get it unaltered.
 */
#include "ReportTable.h"

#include "MusicLibrary.h"
#include "OneLine.h"

#include <QCollator>

#include <algorithm>

namespace {

const QString rangeFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// Every count but 1 takes the "s", zero included: "0 tracks", "1 track".
QString plural(qsizetype count)
{
    return count == 1 ? QString() : QStringLiteral("s");
}

// "yyyy-MM-dd HH:mm:ss", written by hand: a play log of a million rows asks
// for this a million times on export.
QString playTimeText(const QDateTime& when)
{
    if (!when.isValid())
        return {};
    const QDate date = when.date();
    const QTime time = when.time();
    const int year = date.year();
    // The buffer below has room for a four-digit year only; other years take the slower general
    // way.
    if (year < 1000 || year > 9999)
        return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    char text[19];
    // Writes the digits from right to left and pads with zeros: put(5, 3, 2) sets "03" at
    // positions 5 and 6.
    const auto put = [&text](int at, int value, int digits) {
        for (int i = digits - 1; i >= 0; --i) {
            text[at + i] = char('0' + value % 10);
            value /= 10;
        }
    };
    put(0, year, 4);
    text[4] = '-';
    put(5, date.month(), 2);
    text[7] = '-';
    put(8, date.day(), 2);
    text[10] = ' ';
    put(11, time.hour(), 2);
    text[13] = ':';
    put(14, time.minute(), 2);
    text[16] = ':';
    put(17, time.second(), 2);
    // The array has no terminating NUL, so its length, 19, is passed along.
    return QString::fromLatin1(text, sizeof text);
}

}  // namespace

ReportTable::ReportTable(QObject* parent) : QAbstractTableModel(parent) {}

// The order must match the values of Kind, since the chooser's index is used as the kind.
QStringList ReportTable::kindNames()
{
    return {QStringLiteral("Play log (chronological)"), QStringLiteral("Play counts (aggregated)"),
            QStringLiteral("Library statistics (all-time)")};
}

// Clears first, so an unknown kind, such as the -1 of a chooser with nothing selected, leaves an
// empty table and an empty summary. It also drops the old rows before the new ones are fetched.
QString ReportTable::generate(int kind, const QDateTime& from, const QDateTime& to)
{
    clear();
    switch (kind) {
    case PlayLog:
        return showPlayLog(PlayHistory::entriesBetween(from, to), from, to);
    case PlayCounts:
        return showPlayCounts(PlayHistory::summaryBetween(from, to));
    case LibraryStatistics:
        return showLibraryStatistics(libraryTracksByPlays());
    default:
        return {};
    }
}

void ReportTable::clear()
{
    replace(-1, {});
}

// Sets the kind and headers and leaves no rows. With -1 and no headers, rowCount() and
// columnCount() are both 0.
void ReportTable::replace(int kind, const QStringList& headers)
{
    beginResetModel();
    m_kind = kind;
    m_headers = headers;
    m_plays.clear();
    m_counts.clear();
    m_tracks.clear();
    endResetModel();
}

// The kind, headers and rows have to change between beginResetModel() and endResetModel(), because
// attached views read the model again once the reset ends. The range is used only for the summary;
// the entries are not filtered here.
QString ReportTable::showPlayLog(const QList<PlayHistoryEntry>& entries, const QDateTime& from, const QDateTime& to)
{
    beginResetModel();
    m_kind = PlayLog;
    m_headers = {QStringLiteral("Time"), QStringLiteral("Artist"), QStringLiteral("Title"), QStringLiteral("Duration")};
    m_plays = entries;
    m_counts.clear();
    m_tracks.clear();
    endResetModel();
    // "plays" even for one: the summary has no singular form.
    return QStringLiteral("%1 plays between %2 and %3")
        .arg(QString::number(entries.size()), from.toString(rangeFormat), to.toString(rangeFormat));
}

QString ReportTable::showPlayCounts(const QList<PlaySummaryRow>& rows)
{
    beginResetModel();
    m_kind = PlayCounts;
    m_headers = {QStringLiteral("Artist"), QStringLiteral("Title"), QStringLiteral("Plays"),
                 QStringLiteral("Total time")};
    m_plays.clear();
    m_counts = rows;
    m_tracks.clear();
    endResetModel();
    // One row gives "1 distinct track played in range", three give "3 distinct tracks played in
    // range". It counts rows, not plays.
    return QStringLiteral("%1 distinct track%2 played in range").arg(QString::number(rows.size()), plural(rows.size()));
}

QString ReportTable::showLibraryStatistics(const QList<Track>& tracks)
{
    beginResetModel();
    m_kind = LibraryStatistics;
    m_headers = {QStringLiteral("Artist"), QStringLiteral("Title"), QStringLiteral("Plays"),
                 QStringLiteral("Last played"), QStringLiteral("Added")};
    m_plays.clear();
    m_counts.clear();
    m_tracks = tracks;
    endResetModel();
    // Goes by the play count alone, whereas the "Last played" column goes by the date.
    const auto neverPlayed = std::count_if(tracks.cbegin(), tracks.cend(),
                                           [](const Track& track) { return track.playCount == 0; });
    return QStringLiteral("%1 track%2 in the library, %3 never played")
        .arg(QString::number(tracks.size()), plural(tracks.size()), QString::number(neverPlayed));
}

QList<Track> ReportTable::libraryTracksByPlays()
{
    QList<Track> tracks;
    for (const QString& name : MusicLibrary::libraryNames()) {
        // Each library gets its own object, gone before the next one is opened; the tracks are
        // copied out of it.
        MusicLibrary library;
        library.open(name);
        // A file kept in two libraries is listed twice.
        for (const Track& track : library.search(QString())) {
            if (!track.isStream)
                tracks << track;
        }
    }
    sortByPlays(tracks);
    return tracks;
}

// A track with 5 plays comes before one with 3, whatever the artists. std::sort is not stable, so
// tracks equal in both plays and artist may come out in any order.
void ReportTable::sortByPlays(QList<Track>& tracks)
{
    const QCollator collator;  // the user's locale
    std::sort(tracks.begin(), tracks.end(), [&collator](const Track& a, const Track& b) {
        if (a.playCount != b.playCount)
            return a.playCount > b.playCount;
        return collator.compare(a.artist, b.artist) < 0;
    });
}

QString ReportTable::durationText(qint64 ms)
{
    return Track::formatDuration(ms);
}

// The bounds check protects the at() calls of the cell methods, which need a valid row. An outside
// row or column gives an empty text.
QString ReportTable::cellText(int row, int column) const
{
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount())
        return {};
    switch (m_kind) {
    case PlayLog:
        return playLogCell(row, column);
    case PlayCounts:
        return playCountCell(row, column);
    case LibraryStatistics:
        return libraryCell(row, column);
    default:
        return {};
    }
}

QString ReportTable::playLogCell(int row, int column) const
{
    const PlayHistoryEntry& entry = m_plays.at(row);
    switch (column) {
    case 0:
        return playTimeText(entry.playedAt);
    case 1:
        return entry.artist;
    case 2:
        return entry.title;
    // Only column 3 gets here, as cellText() has checked the column against the four headers.
    default:
        return durationText(entry.durationMs);
    }
}

QString ReportTable::playCountCell(int row, int column) const
{
    const PlaySummaryRow& counted = m_counts.at(row);
    switch (column) {
    case 0:
        return counted.artist;
    case 1:
        return counted.title;
    case 2:
        return QString::number(counted.plays);
    default:
        return durationText(counted.totalMs);
    }
}

QString ReportTable::libraryCell(int row, int column) const
{
    const Track& track = m_tracks.at(row);
    switch (column) {
    case 0:
        return track.artist;
    case 1:
        return track.title;
    case 2:
        return QString::number(track.playCount);
    case 3:
        // A track without a valid date reads "never" here, while a missing "Added" date below
        // stays blank.
        return track.lastPlayed.isValid() ? track.lastPlayed.toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                          : QStringLiteral("never");
    default:
        return track.dateAdded.isValid() ? track.dateAdded.toString(QStringLiteral("yyyy-MM-dd")) : QString();
    }
}

int ReportTable::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    if (parent.isValid())
        return 0;
    switch (m_kind) {
    case PlayLog:
        return int(m_plays.size());
    case PlayCounts:
        return int(m_counts.size());
    case LibraryStatistics:
        return int(m_tracks.size());
    default:
        return 0;
    }
}

int ReportTable::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant ReportTable::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid())
        return {};
    // A row of the view is one line high, whatever line breaks a tag holds.
    return OneLine::shown(cellText(index.row(), index.column()));
}

QVariant ReportTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Horizontal)
        return section >= 0 && section < m_headers.size() ? QVariant(m_headers.at(section)) : QVariant();
    // Row headings count from 1, so section 0 shows "1".
    return section + 1;
}
