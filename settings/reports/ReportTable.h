#pragma once

#include "PlayHistory.h"
#include "Track.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QList>
#include <QStringList>

// One report of the report generator as a read-only table: the play log or
// the play counts of a range of time, or the all-time statistics of every
// library track. It keeps the rows as they came from the play history or
// the library and makes each cell's text when it is asked for, so a report
// of a million plays costs no million strings; the view, the CSV export and
// the printout all read the same texts. cellText gives a tag as stored, line
// breaks and all, as the CSV export keeps it; the view and the printout show
// each cell on one line (OneLine::shown).
//
// The rule a reader must know: generate() replaces the whole report and
// returns its one-line summary; the library statistics ignore the range.
class ReportTable : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Kind { PlayLog = 0, PlayCounts = 1, LibraryStatistics = 2 };

    explicit ReportTable(QObject* parent = nullptr);

    // The chooser's texts, by kind.
    static QStringList kindNames();

    QString generate(int kind, const QDateTime& from, const QDateTime& to);
    void clear();

    // The report's rows, already in their order.
    QString showPlayLog(const QList<PlayHistoryEntry>& entries, const QDateTime& from, const QDateTime& to);
    QString showPlayCounts(const QList<PlaySummaryRow>& rows);
    QString showLibraryStatistics(const QList<Track>& tracks);

    // Every non-stream track of every library, most played first; equal
    // play counts by artist in the user's locale collation.
    static QList<Track> libraryTracksByPlays();
    static void sortByPlays(QList<Track>& tracks);

    QStringList headers() const { return m_headers; }
    QString cellText(int row, int column) const;

    // "--:--" for 0 or less, else minutes (not capped) and seconds, each at
    // least two digits: 999 ms is "00:00", 7509 s is "125:09".
    static QString durationText(qint64 ms);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void replace(int kind, const QStringList& headers);
    QString playLogCell(int row, int column) const;
    QString playCountCell(int row, int column) const;
    QString libraryCell(int row, int column) const;

    int m_kind = -1;
    QStringList m_headers;
    QList<PlayHistoryEntry> m_plays;
    QList<PlaySummaryRow> m_counts;
    QList<Track> m_tracks;
};
