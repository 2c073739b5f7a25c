// What each cell of the playlist shows: the column headers, the text of
// each column, the tips, and the fonts and colours that mark the current,
// played, command, stream, jingle and voiceover rows and the start of an
// hour.

#include "PlaylistModel.h"

#include "OneLine.h"
#include "TrackParamsCache.h"

#include <QBrush>
#include <QColor>
#include <QFont>

namespace {

const QString removeGlyph = QStringLiteral("\u2715");
const QString stopGlyph = QStringLiteral("\u23F9");
// With AP present, h runs from 1 to 12: 15:04:05 shows as "3:04:05 PM" and five past midnight as
// "12:05:00 AM".
const QString startTimeFormat = QStringLiteral("h:mm:ss AP");

// Row colours, fixed RGB values.
const QColor hourStartColour(226, 240, 226);
const QColor commandRowColour(255, 235, 200);
const QColor currentRowColour(179, 215, 255);
const QColor voiceoverRowColour(255, 214, 234);
const QColor removeGlyphColour(200, 60, 60);
const QColor stopGlyphColour(150, 110, 40);
const QColor playedTextColour(150, 150, 150);
const QColor streamTextColour(40, 130, 150);
const QColor commandTextColour(160, 90, 0);
const QColor jingleTextColour(120, 120, 120);

// A stream shows its time limit and never its durationMs, even when one was recorded for it. A
// limit of 0 means none and reads LIVE; a limit of 90000 is formatted as a minute and a half.
QString durationText(const Track& track)
{
    if (!track.isStream)
        return Track::formatDuration(track.durationMs);
    if (track.streamLimitMs < 1)
        return QStringLiteral("LIVE");
    return Track::formatDuration(track.streamLimitMs);
}

}  // namespace

// The vertical header gets no text, where the Qt base class would number the rows; NumberColumn
// does that instead.
QVariant PlaylistModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case RemoveColumn:
    case StopColumn:
        return QString();
    case NumberColumn:
        return QStringLiteral("#");
    case StartTimeColumn:
        return QStringLiteral("Start time");
    case TitleColumn:
        return QStringLiteral("Track Title");
    case DurationColumn:
        return QStringLiteral("Duration");
    case ListenersColumn:
        return QStringLiteral("\u266B");
    default:
        return {};
    }
}

// The row and column are checked here once for all the helpers below, which read m_tracks.at(row)
// unchecked. A new caller of those helpers must make the same check first.
QVariant PlaylistModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !isRow(index.row()) || index.column() < 0 || index.column() >= ColumnCount)
        return {};
    const int row = index.row();
    switch (role) {
    case Qt::DisplayRole:
        return displayData(row, index.column());
    case Qt::ToolTipRole:
        return toolTipData(row, index.column());
    case Qt::FontRole:
        return fontData(row);
    case Qt::TextAlignmentRole:
        return alignmentData(index.column());
    case Qt::BackgroundRole:
        return backgroundData(row);
    case Qt::ForegroundRole:
        return foregroundData(row, index.column());
    default:
        return {};
    }
}

QVariant PlaylistModel::displayData(int row, int column) const
{
    const Track& track = m_tracks.at(row);
    switch (column) {
    case RemoveColumn:
        return removeGlyph;
    case NumberColumn:
        // Rows count from 0 inside the model and from 1 on screen.
        return row + 1;
    case StartTimeColumn:
        return track.startTime.isValid() ? track.startTime.toString(startTimeFormat) : QStringLiteral("--");
    case TitleColumn: {
        // A row is one line high: a tag's line breaks would draw over the
        // rows around it.
        const QString text = OneLine::shown(track.displayText());
        const int position = queuePosition(row);
        // A track second in the queue shows as "[2]  Title". Both values go into one arg call, so
        // a title that itself contains "%1" stays as it is.
        if (position > 0)
            return QStringLiteral("[%1]  %2").arg(QString::number(position), text);
        return text;
    }
    case DurationColumn:
        return durationText(track);
    case ListenersColumn: {
        const int peak = listenerPeak(row);
        // A row with no recorded peak gives 0 and stays blank.
        return peak > 0 ? QString::number(peak) : QString();
    }
    case StopColumn:
        return track.isCommand ? QString() : stopGlyph;
    default:
        return {};
    }
}

QVariant PlaylistModel::toolTipData(int row, int column) const
{
    switch (column) {
    case StartTimeColumn: {
        const int hour = hourStartingAt(row);
        // Hour 0 is midnight and a real result, so the test is against negative numbers, not zero.
        // Hour 9 is padded to two digits: "Start of the 09:00 hour".
        if (hour >= 0)
            return QStringLiteral("Start of the %1:00 hour").arg(hour, 2, 10, QLatin1Char('0'));
        return {};
    }
    case TitleColumn: {
        const int position = queuePosition(row);
        if (position > 0)
            return QStringLiteral("Playback queue position %1").arg(position);
        return {};
    }
    case RemoveColumn:
        return QStringLiteral("Remove this track");
    case StopColumn:
        return QStringLiteral("Insert a STOP command after this track");
    default:
        return {};
    }
}

// Bold marks the current row and commands, italic marks voice tracks, and a voice track on air
// gets both. Other rows return nothing, which leaves the view's own font in place.
QVariant PlaylistModel::fontData(int row) const
{
    const Track& track = m_tracks.at(row);
    const bool bold = row == m_currentRow || track.isCommand;
    if (!bold && !track.isVoiceTrack)
        return {};
    QFont font;
    font.setWeight(bold ? QFont::Bold : QFont::Normal);
    font.setItalic(track.isVoiceTrack);
    return font;
}

QVariant PlaylistModel::alignmentData(int column) const
{
    switch (column) {
    case RemoveColumn:
    case NumberColumn:
    case DurationColumn:
    case StopColumn:
        // Sent as a plain int, a form in which Qt views accept this role.
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    case StartTimeColumn:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

// The first rule that matches wins, so the order is the priority. An on-air row that also starts
// an hour takes the hour colour, not the current-row one; its bold font still marks it.
QVariant PlaylistModel::backgroundData(int row) const
{
    const Track& track = m_tracks.at(row);
    if (hourStartingAt(row) >= 0)
        return QBrush(hourStartColour);
    if (track.isCommand)
        return QBrush(commandRowColour);
    if (row == m_currentRow)
        return QBrush(currentRowColour);
    // Tested last, so parameters are looked up only for rows that no earlier rule has coloured.
    if (hasVoiceover(track))
        return QBrush(voiceoverRowColour);
    return {};
}

// The two glyph columns keep their colours whatever the row's state. In the others, played comes
// before the track's kind, so a played stream turns grey like any other played row.
QVariant PlaylistModel::foregroundData(int row, int column) const
{
    if (column == RemoveColumn)
        return QBrush(removeGlyphColour);
    if (column == StopColumn)
        return QBrush(stopGlyphColour);
    const Track& track = m_tracks.at(row);
    // A row played earlier and now on air again is not greyed while it is current.
    if (row != m_currentRow && m_playedRows.contains(row))
        return QBrush(playedTextColour);
    if (track.isStream)
        return QBrush(streamTextColour);
    if (track.isCommand)
        return QBrush(commandTextColour);
    // Case is ignored but the whole word must match: "JINGLE" counts, "Jingles" does not.
    if (track.category.compare(QLatin1String("Jingle"), Qt::CaseInsensitive) == 0)
        return QBrush(jingleTextColour);
    return {};
}

bool PlaylistModel::hasVoiceover(const Track& track) const
{
    // Parameters are looked up by file path, so streams and rows without a path are settled before
    // the lookup.
    if (track.isStream || track.filePath.isEmpty())
        return false;
    // Read through the cache on each paint; when the cache reports a change for a path,
    // repaintRowsOf makes the views ask again.
    return VoiceoverParams::isPresent(m_params->params(track.filePath).voiceover);
}
