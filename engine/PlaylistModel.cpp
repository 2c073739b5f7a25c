#include "PlaylistModel.h"

#include "NulInPath.h"
#include "OneLine.h"
#include "PlaylistMimeData.h"
#include "TrackParamsCache.h"
#include "UrlMask.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QMimeData>
#include <QtNumeric>
#include <QRandomGenerator>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <numeric>

namespace {

const QString removeGlyph = QStringLiteral("\u2715");
const QString stopGlyph = QStringLiteral("\u23F9");
const QString startTimeFormat = QStringLiteral("h:mm:ss AP");
constexpr int secondsPerDay = 24 * 60 * 60;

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

// Whole seconds a row adds to the next start time: rounded down, never
// negative, and reduced to one day (the time of day wraps anyway).
int startTimeStep(const Track& track)
{
    const qint64 seconds = qMax<qint64>(0, track.durationMs / 1000);
    return int(seconds % secondsPerDay);
}

QString durationText(const Track& track)
{
    if (!track.isStream)
        return Track::formatDuration(track.durationMs);
    if (track.streamLimitMs < 1)
        return QStringLiteral("LIVE");
    return Track::formatDuration(track.streamLimitMs);
}

Track streamTrack(const QString& url)
{
    Track track;
    track.artist = QStringLiteral("Online stream");
    track.filePath = url.trimmed();
    track.title = UrlMask::masked(track.filePath);
    track.isStream = true;
    return track;
}

// The track a dropped URL becomes; false when it gives none.
bool trackFromUrl(const QUrl& url, Track* track)
{
    const QString text = url.isLocalFile() ? url.toLocalFile() : url.toString();
    if (text.isEmpty())
        return false;
    if (Track::isStreamUrl(text)) {
        *track = streamTrack(text);
        return true;
    }
    if (!url.isLocalFile())
        return false;
    *track = Track::fromPath(text);
    return true;
}

// The hash with its row keys renumbered; rows mapped below 0 are dropped.
template <typename Value, typename Map>
QHash<int, Value> renumberedKeys(const QHash<int, Value>& byRow, const Map& newRowOf)
{
    QHash<int, Value> renumbered;
    for (auto it = byRow.cbegin(); it != byRow.cend(); ++it) {
        const int to = newRowOf(it.key());
        if (to >= 0)
            renumbered.insert(to, it.value());
    }
    return renumbered;
}

}  // namespace

PlaylistModel::PlaylistModel(QObject* parent)
    : QAbstractTableModel(parent)
    , m_baseTime(QTime::currentTime())
    , m_id(QUuid::createUuid())
    , m_params(new TrackParamsCache(this))
{
    connect(m_params, &TrackParamsCache::changed, this, &PlaylistModel::repaintRowsOf);
}

PlaylistModel::~PlaylistModel() = default;

// ---------------------------------------------------------------------------
// Table-model face

int PlaylistModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_tracks.size());
}

int PlaylistModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags PlaylistModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
}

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
        return row + 1;
    case StartTimeColumn:
        return track.startTime.isValid() ? track.startTime.toString(startTimeFormat) : QStringLiteral("--");
    case TitleColumn: {
        // A row is one line high: a tag's line breaks would draw over the
        // rows around it.
        const QString text = OneLine::shown(track.displayText());
        const int position = queuePosition(row);
        if (position > 0)
            return QStringLiteral("[%1]  %2").arg(QString::number(position), text);
        return text;
    }
    case DurationColumn:
        return durationText(track);
    case ListenersColumn: {
        const int peak = listenerPeak(row);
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
        return int(Qt::AlignHCenter | Qt::AlignVCenter);
    case StartTimeColumn:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant PlaylistModel::backgroundData(int row) const
{
    const Track& track = m_tracks.at(row);
    if (hourStartingAt(row) >= 0)
        return QBrush(hourStartColour);
    if (track.isCommand)
        return QBrush(commandRowColour);
    if (row == m_currentRow)
        return QBrush(currentRowColour);
    if (hasVoiceover(track))
        return QBrush(voiceoverRowColour);
    return {};
}

QVariant PlaylistModel::foregroundData(int row, int column) const
{
    if (column == RemoveColumn)
        return QBrush(removeGlyphColour);
    if (column == StopColumn)
        return QBrush(stopGlyphColour);
    const Track& track = m_tracks.at(row);
    if (row != m_currentRow && m_playedRows.contains(row))
        return QBrush(playedTextColour);
    if (track.isStream)
        return QBrush(streamTextColour);
    if (track.isCommand)
        return QBrush(commandTextColour);
    if (track.category.compare(QLatin1String("Jingle"), Qt::CaseInsensitive) == 0)
        return QBrush(jingleTextColour);
    return {};
}

bool PlaylistModel::hasVoiceover(const Track& track) const
{
    if (track.isStream || track.filePath.isEmpty())
        return false;
    return VoiceoverParams::isPresent(m_params->params(track.filePath).voiceover);
}

// ---------------------------------------------------------------------------
// Drag and drop

QStringList PlaylistModel::mimeTypes() const
{
    return {PlaylistMimeData::rowsType, QStringLiteral("text/uri-list")};
}

Qt::DropActions PlaylistModel::supportedDropActions() const
{
    return Qt::CopyAction | Qt::MoveAction;
}

QMimeData* PlaylistModel::mimeData(const QModelIndexList& indexes) const
{
    QList<int> rows;
    for (const QModelIndex& index : indexes) {
        if (index.isValid())
            rows << index.row();
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    PlaylistMimeData::Origin origin;
    origin.model = m_id;
    for (int row : std::as_const(rows)) {
        if (isRow(row))
            origin.tracks << m_tracks.at(row);
    }

    auto* data = new QMimeData;
    data->setData(PlaylistMimeData::rowsType, PlaylistMimeData::encodeRows(rows));
    data->setData(PlaylistMimeData::originType, PlaylistMimeData::encodeOrigin(origin));
    return data;
}

bool PlaylistModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                 const QModelIndex& parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (!data)
        return false;
    int destination = int(m_tracks.size());
    if (row >= 0)
        destination = row;
    else if (parent.isValid())
        destination = parent.row();

    if (data->hasFormat(PlaylistMimeData::rowsType))
        return dropRows(data, destination);
    if (data->hasUrls())
        return dropUrls(data, destination);
    return false;
}

bool PlaylistModel::dropRows(const QMimeData* data, int destination)
{
    if (data->hasFormat(PlaylistMimeData::originType)) {
        PlaylistMimeData::Origin origin;
        if (!PlaylistMimeData::decodeOrigin(data->data(PlaylistMimeData::originType), &origin))
            return false;
        if (origin.model != m_id) {
            // Rows of another playlist: copies of its tracks join this one.
            if (origin.tracks.isEmpty())
                return false;
            insertTracks(destination, origin.tracks);
            return true;
        }
    }
    // Numbers that name no row are skipped and repeated ones taken once.
    moveRowsTo(PlaylistMimeData::decodeRows(data->data(PlaylistMimeData::rowsType)), destination);
    return false;  // a move inserts nothing: the source must not remove rows
}

bool PlaylistModel::dropUrls(const QMimeData* data, int destination)
{
    QList<Track> tracks;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        // "file:///a%00.mp3" names "/a" to the system.
        if (url.isLocalFile() && NulInPath::holds(url.toLocalFile())) {
            emit pathRefused(url.toLocalFile());
            continue;
        }
        Track track;
        if (trackFromUrl(url, &track))
            tracks << track;
    }
    if (tracks.isEmpty())
        return false;
    insertTracks(destination, tracks);
    return true;
}

// ---------------------------------------------------------------------------
// Row operations

void PlaylistModel::insertTrack(int row, const Track& track)
{
    const int position = qBound(0, row, int(m_tracks.size()));
    beginInsertRows(QModelIndex(), position, position);
    m_tracks.insert(position, track);
    renumberRows([position](int r) { return r >= position ? r + 1 : r; });
    endInsertRows();
    recalcStartTimes(position);
}

void PlaylistModel::appendTrack(const Track& track)
{
    insertTrack(int(m_tracks.size()), track);
}

void PlaylistModel::insertTracks(int position, const QList<Track>& tracks)
{
    const int first = qBound(0, position, int(m_tracks.size()));
    const int count = int(tracks.size());
    beginInsertRows(QModelIndex(), first, first + count - 1);
    m_tracks.insert(first, count, Track());
    std::copy(tracks.cbegin(), tracks.cend(), m_tracks.begin() + first);
    renumberRows([first, count](int r) { return r >= first ? r + count : r; });
    endInsertRows();
    recalcStartTimes(first);
    emit tracksInserted(first, count);
}

void PlaylistModel::removeTrack(int row)
{
    if (isRow(row))
        removeRange(row, 1);
}

void PlaylistModel::removeRange(int first, int count)
{
    const int last = first + count - 1;
    beginRemoveRows(QModelIndex(), first, last);
    m_tracks.remove(first, count);
    renumberRows([first, last, count](int r) {
        if (r < first)
            return r;
        return r <= last ? -1 : r - count;
    });
    endRemoveRows();
    recalcStartTimes(first);
}

void PlaylistModel::removeRowsAbove(int end)
{
    if (end < 0)
        end = m_currentRow;
    if (end < 1)
        return;
    // One notification for the whole block: every row-follower ends where
    // removing the rows one by one from the top would leave it.
    const int count = qMin(end, int(m_tracks.size()));
    if (count > 0)
        removeRange(0, count);
    m_playedRows.clear();
}

void PlaylistModel::removeRowsBelow(int keepLast)
{
    if (keepLast < 0)
        keepLast = qMax(m_currentRow, 0);
    // Compared before adding one, so the highest row number cannot overflow.
    if (keepLast >= m_tracks.size() - 1)
        return;
    const int first = keepLast + 1;
    removeRange(first, int(m_tracks.size()) - first);
}

void PlaylistModel::clear()
{
    beginResetModel();
    m_tracks.clear();
    m_currentRow = -1;
    m_playedRows.clear();
    m_listenerPeaks.clear();
    m_playbackQueue.clear();
    m_segueOverrides.clear();
    m_params->clear();
    endResetModel();
}

void PlaylistModel::shuffle()
{
    const int count = int(m_tracks.size());
    if (count < 2)
        return;
    QList<int> oldRowAt(count);
    std::iota(oldRowAt.begin(), oldRowAt.end(), 0);
    auto* random = QRandomGenerator::global();
    for (int i = count - 1; i >= 1; --i) {
        const int j = int((quint64(random->generate()) * quint64(i + 1)) >> 32);
        std::swap(oldRowAt[i], oldRowAt[j]);
    }
    reorder(oldRowAt, ForgetQueueAndOverrides);
}

void PlaylistModel::moveRowsTo(const QList<int>& rows, int destination)
{
    QList<int> moving;
    for (int row : rows) {
        if (isRow(row))
            moving << row;
    }
    std::sort(moving.begin(), moving.end());
    moving.erase(std::unique(moving.begin(), moving.end()), moving.end());
    if (moving.isEmpty())
        return;

    const int count = int(m_tracks.size());
    const int below = int(std::lower_bound(moving.cbegin(), moving.cend(), destination) - moving.cbegin());
    const int left = count - int(moving.size());
    const int position = qBound(0, destination - below, left);

    QList<int> oldRowAt;
    oldRowAt.reserve(count);
    QList<bool> isMoving(count, false);
    for (int row : std::as_const(moving))
        isMoving[row] = true;
    for (int row = 0; row < count; ++row) {
        if (oldRowAt.size() == position)
            oldRowAt << moving;
        if (!isMoving.at(row))
            oldRowAt << row;
    }
    if (oldRowAt.size() < count)
        oldRowAt << moving;
    reorder(oldRowAt, KeepQueueAndOverrides);
}

void PlaylistModel::reorder(const QList<int>& oldRowAt, ReorderMode mode)
{
    beginResetModel();
    if (mode == ForgetQueueAndOverrides) {
        m_segueOverrides.clear();
        m_playbackQueue.clear();
    }
    const int count = int(oldRowAt.size());
    QList<int> newRowOf(count);
    int firstChanged = count;
    for (int row = 0; row < count; ++row) {
        newRowOf[oldRowAt.at(row)] = row;
        if (oldRowAt.at(row) != row && firstChanged == count)
            firstChanged = row;
    }
    // Follow each cycle of the permutation, moving the tracks in place.
    QList<bool> placed(count, false);
    for (int start = firstChanged; start < count; ++start) {
        if (placed.at(start) || oldRowAt.at(start) == start)
            continue;
        Track carried = std::move(m_tracks[start]);
        int row = start;
        for (int from = oldRowAt.at(row); from != start; from = oldRowAt.at(row)) {
            m_tracks[row] = std::move(m_tracks[from]);
            placed[row] = true;
            row = from;
        }
        m_tracks[row] = std::move(carried);
        placed[row] = true;
    }
    renumberRows([&newRowOf, count](int r) { return r < count ? newRowOf.at(r) : r; });
    emit rowsReordered(newRowOf);
    endResetModel();
    recalcStartTimes(firstChanged);
}

void PlaylistModel::renumberRows(const RowMap& newRowOf)
{
    auto mapped = [&](int row) { return row < 0 ? row : newRowOf(row); };

    m_currentRow = mapped(m_currentRow);

    QList<int> queue;
    for (int row : std::as_const(m_playbackQueue)) {
        const int to = mapped(row);
        if (to >= 0)
            queue << to;
    }
    m_playbackQueue = queue;

    QSet<int> played;
    for (int row : std::as_const(m_playedRows)) {
        const int to = mapped(row);
        if (to >= 0)
            played.insert(to);
    }
    m_playedRows = played;

    m_segueOverrides = renumberedKeys(m_segueOverrides, mapped);
    m_listenerPeaks = renumberedKeys(m_listenerPeaks, mapped);
}

int PlaylistModel::setDurationForPath(const QString& path, qint64 durationMs)
{
    int changed = 0;
    int firstChanged = -1;
    for (int row = 0; row < m_tracks.size(); ++row) {
        const Track& track = m_tracks.at(row);
        if (track.isStream || track.durationMs >= 1 || track.filePath != path)
            continue;
        m_tracks[row].durationMs = durationMs;
        emit dataChanged(index(row, DurationColumn), index(row, DurationColumn));
        if (firstChanged < 0)
            firstChanged = row;
        ++changed;
    }
    if (changed > 0)
        recalcStartTimes(firstChanged + 1);
    return changed;
}

void PlaylistModel::setRowDuration(int row, qint64 durationMs)
{
    if (!isRow(row))
        return;
    m_tracks[row].durationMs = durationMs;
    emit dataChanged(index(row, DurationColumn), index(row, DurationColumn));
    recalcStartTimes(row + 1);
}

// ---------------------------------------------------------------------------
// Start times and hour markers

void PlaylistModel::setBaseTime(const QTime& time)
{
    m_baseTime = time;
    recalcStartTimes();
}

void PlaylistModel::recalcStartTimes(int fromRow)
{
    const int count = int(m_tracks.size());
    if (count == 0)
        return;
    // Rows before fromRow keep their times; start from the row before it.
    const int first = qBound(0, fromRow, count - 1);
    QTime time = m_baseTime;
    if (first > 0) {
        const Track& previous = m_tracks.at(first - 1);
        time = previous.startTime.addSecs(startTimeStep(previous));
    }
    for (int row = first; row < count; ++row) {
        Track& track = m_tracks[row];
        track.startTime = time;
        time = time.addSecs(startTimeStep(track));
    }
    emit dataChanged(index(first, StartTimeColumn), index(count - 1, StartTimeColumn));
}

int PlaylistModel::hourStartingAt(int row) const
{
    if (!m_showHourMarkers || !isRow(row))
        return -1;
    const QTime start = m_tracks.at(row).startTime;
    if (!start.isValid())
        return -1;
    if (row == 0)
        return start.hour();
    const QTime previous = m_tracks.at(row - 1).startTime;
    if (!previous.isValid() || previous.hour() == start.hour())
        return -1;
    return start.hour();
}

void PlaylistModel::setShowHourMarkers(bool on)
{
    if (m_showHourMarkers == on)
        return;
    m_showHourMarkers = on;
    repaintAll();
}

qint64 PlaylistModel::totalDurationMs() const
{
    // Lengths from files or drops may be absurd: a negative one is no length
    // at all, and the sum stops at the largest value instead of wrapping
    // round to a negative playlist length.
    constexpr qint64 longest = std::numeric_limits<qint64>::max();
    qint64 total = 0;
    for (const Track& track : m_tracks) {
        if (track.durationMs > 0 && qAddOverflow(total, track.durationMs, &total))
            return longest;
    }
    return total;
}

// ---------------------------------------------------------------------------
// Repaints

void PlaylistModel::refreshAll()
{
    m_params->clear();
    repaintAll();
}

void PlaylistModel::repaintAll()
{
    if (!m_tracks.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_tracks.size()) - 1, ColumnCount - 1));
}

void PlaylistModel::repaintRow(int row)
{
    if (isRow(row))
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void PlaylistModel::repaintRowsOf(const QString& path)
{
    for (int row = 0; row < m_tracks.size(); ++row) {
        if (m_tracks.at(row).filePath == path)
            repaintRow(row);
    }
}

// ---------------------------------------------------------------------------
// Current row, played set, queue, overrides and listener peaks

void PlaylistModel::setCurrentRow(int row)
{
    const int old = m_currentRow;
    if (isRow(old)) {
        if (row != old) {
            if (row >= 0)
                m_playedRows.insert(old);
            m_currentRow = row;
        }
        repaintRow(old);
    } else {
        m_currentRow = row;
    }
    if (row != old)
        repaintRow(row);
}

void PlaylistModel::clearPlayed()
{
    if (m_playedRows.isEmpty())
        return;
    m_playedRows.clear();
    repaintAll();
}

void PlaylistModel::enqueue(int row)
{
    if (!isRow(row) || m_playbackQueue.contains(row))
        return;
    m_playbackQueue << row;
    repaintRow(row);
    emit playOrderChanged();
}

int PlaylistModel::takeNextQueued()
{
    while (!m_playbackQueue.isEmpty()) {
        const int row = m_playbackQueue.takeFirst();
        if (isRow(row)) {
            repaintAll();
            emit playOrderChanged();
            return row;
        }
    }
    return -1;
}

void PlaylistModel::removeFromQueue(int row)
{
    if (m_playbackQueue.removeOne(row)) {
        repaintAll();
        emit playOrderChanged();
    }
}

void PlaylistModel::moveInQueue(int from, int to)
{
    const int size = int(m_playbackQueue.size());
    if (from < 0 || from >= size || to < 0 || to >= size)
        return;
    if (from != to)
        m_playbackQueue.move(from, to);
    repaintAll();
    emit playOrderChanged();
}

void PlaylistModel::clearQueue()
{
    if (m_playbackQueue.isEmpty())
        return;
    m_playbackQueue.clear();
    repaintAll();
    emit playOrderChanged();
}

int PlaylistModel::queuePosition(int row) const
{
    return int(m_playbackQueue.indexOf(row)) + 1;
}

void PlaylistModel::setSegueOverrides(int firstRow, const QList<SegueOverride>& overrides)
{
    for (int i = 0; i < overrides.size(); ++i) {
        const int row = firstRow + i;
        if (overrides.at(i).isSet())
            m_segueOverrides.insert(row, overrides.at(i));
        else
            m_segueOverrides.remove(row);
    }
    emit playOrderChanged();
}

QList<SegueOverride> PlaylistModel::segueOverrides(int firstRow, int count) const
{
    QList<SegueOverride> overrides;
    for (int i = 0; i < count; ++i)
        overrides << segueOverride(firstRow + i);
    return overrides;
}

SegueOverride PlaylistModel::segueOverride(int row) const
{
    return m_segueOverrides.value(row, SegueOverride{});
}

void PlaylistModel::setListenerPeak(int row, int listeners)
{
    if (!isRow(row) || listeners <= 0 || m_listenerPeaks.value(row) >= listeners)
        return;
    m_listenerPeaks.insert(row, listeners);
    const QModelIndex cell = index(row, ListenersColumn);
    emit dataChanged(cell, cell);
}
