// The rows' planned start times, counted from the base time in whole
// seconds of each row, the clock hours they start, and the playlist's total
// length.

#include "PlaylistModel.h"

#include <QtNumeric>

#include <limits>

namespace {

constexpr int secondsPerDay = 24 * 60 * 60;

// Whole seconds a row adds to the next start time: rounded down, never
// negative, and reduced to one day (the time of day wraps anyway).
int startTimeStep(const Track& track)
{
    const qint64 seconds = qMax<qint64>(0, track.durationMs / 1000);
    return int(seconds % secondsPerDay);
}

}  // namespace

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
