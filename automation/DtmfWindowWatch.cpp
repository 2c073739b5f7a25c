/*
 * Turns the events' DTMF windows into decisions by two paths: a periodic check and the arrival of
 * a digit sequence. The check gathers the due times near now, adds windows that earlier checks saw
 * open, and judges each one; a sequence is matched against end codes first, then start codes. Both
 * paths pass through the same set of handled occurrences, so whichever acts first keeps the other
 * from acting again. Each path prunes before it looks anything up, which bounds what is
 * remembered.
 */
#include "DtmfWindowWatch.h"

#include "DtmfMonitor.h"

#include <QSettings>

#include <algorithm>

namespace {

// The window check runs this often; a window counts as just closed for as
// long after its end (ScheduledEvent::dtmfStartState says the same).
constexpr qint64 checkPeriodMs = 2000;

// Occurrences due this long before now are forgotten: no window reaches back
// that far.
constexpr int keptDays = 2;

// Negative minutes count as 0. Widening before the multiplication matters: 40000 minutes are
// 2400000000 ms, more than a 32-bit int holds.
qint64 minutesToMs(int minutes)
{
    return qint64(std::max(minutes, 0)) * 60 * 1000;
}

}  // namespace

// The default of 5 applies only to an absent key; a stored value that is not a number reads as 0.
DtmfWindow DtmfWindowWatch::windowFromSettings()
{
    const QSettings settings;
    return DtmfWindow{settings.value(QStringLiteral("dtmf/beforeMin"), 5).toInt(),
                      settings.value(QStringLiteral("dtmf/afterMin"), 5).toInt()};
}

int DtmfWindowWatch::delaySecondsFromSettings()
{
    return QSettings().value(QStringLiteral("dtmf/delaySec"), 0).toInt();
}

DtmfWindowWatch::Occurrence DtmfWindowWatch::occurrenceOf(const ScheduledEvent& event, const QDateTime& due)
{
    return Occurrence{EventKey{event.name, event.action, event.time}, due};
}

QList<QDate> DtmfWindowWatch::candidateDates(const QDateTime& now, const DtmfWindow& window)
{
    // An occurrence on date d has its window open (or just closed) at now
    // when d's time lies between now - after - one check and now + before.
    const QDate first = now.addMSecs(-minutesToMs(window.afterMin) - checkPeriodMs).date();
    // With 5 minutes on both sides and now at 23:58, the range runs from 23:52:58 today to 00:03
    // tomorrow, so both dates are candidates.
    const QDate last = now.addMSecs(minutesToMs(window.beforeMin)).date();
    QList<QDate> dates;
    for (QDate date = first; date.isValid() && date <= last; date = date.addDays(1))
        dates.append(date);
    return dates;
}

bool DtmfWindowWatch::closedBy(const QDateTime& due, const QDateTime& now, const DtmfWindow& window)
{
    // The comparison is strict: at exactly the last millisecond of the window it has not closed
    // yet.
    return now > due.addMSecs(minutesToMs(window.afterMin));
}

bool DtmfWindowWatch::handle(const Occurrence& occurrence)
{
    // Dropped even when the occurrence was handled before, so a later check no longer finds it
    // among the open windows.
    forgetSeenOpen(occurrence.event, occurrence.due);
    if (m_handled.contains(occurrence))
        return false;
    m_handled.insert(occurrence);
    return true;
}

void DtmfWindowWatch::prune(const QDateTime& now)
{
    // The sweep runs once per calendar date, not at every two-second check.
    if (m_prunedOn == now.date())
        return;
    m_prunedOn = now.date();
    const QDateTime horizon = now.addDays(-keptDays);
    const auto stale = [&horizon](const Occurrence& occurrence) { return occurrence.due < horizon; };
    m_handled.removeIf(stale);
    m_seenOpen.removeIf([&horizon](const QMultiHash<EventKey, QDateTime>::iterator& entry) {
        return entry.value() < horizon;
    });
    // The counts are rebuilt from the surviving entries, so they stay in step with the windows
    // just removed.
    m_seenOpenTimes.clear();
    for (auto open = m_seenOpen.cbegin(); open != m_seenOpen.cend(); ++open)
        ++m_seenOpenTimes[open.key().time.msecsSinceStartOfDay()];
}

// Handled occurrences stay recorded, so switching the source off and on cannot start one a second
// time.
void DtmfWindowWatch::forgetOpenWindows()
{
    m_seenOpen.clear();
    m_seenOpenTimes.clear();
}

void DtmfWindowWatch::rememberSeenOpen(const EventKey& key, const QDateTime& due)
{
    // A window stays open over many checks, and a multi-hash would store the same due time again
    // at each one, inflating the count.
    if (m_seenOpen.contains(key, due))
        return;
    m_seenOpen.insert(key, due);
    ++m_seenOpenTimes[key.time.msecsSinceStartOfDay()];
}

void DtmfWindowWatch::forgetSeenOpen(const EventKey& key, const QDateTime& due)
{
    const qsizetype removed = m_seenOpen.remove(key, due);
    if (removed == 0)
        return;
    const int time = key.time.msecsSinceStartOfDay();
    // A count that reaches zero is removed, because check() takes the mere presence of a time as a
    // sign of an open window.
    if ((m_seenOpenTimes[time] -= int(removed)) <= 0)
        m_seenOpenTimes.remove(time);
}

DtmfWindowWatch::Check DtmfWindowWatch::check(const QList<ScheduledEvent>& events, const QDateTime& now,
                                              const QString& received, const DtmfWindow& window)
{
    prune(now);
    Check result;
    const QList<DayStart> days = dayStarts(candidateDates(now, window));
    const qint64 nowMs = now.toMSecsSinceEpoch();
    const qint64 beforeMs = minutesToMs(window.beforeMin);
    const qint64 afterMs = minutesToMs(window.afterMin);
    QList<QDateTime> dues;
    for (const ScheduledEvent& event : events) {
        if (!event.enabled || !event.time.isValid() || !event.hasDtmfStart())
            continue;
        const qint64 timeOfDayMs = event.time.msecsSinceStartOfDay();
        // Only a cheap hint: the time of day may belong to another event, and the lookup by full
        // key below settles it.
        const bool anySeenOpen = m_seenOpenTimes.contains(int(timeOfDayMs));
        dues.clear();
        for (const DayStart& day : days) {
            // A window opens only on the days the event's rule allows.
            if (!event.isDueOn(day.date))
                continue;
            // Most events are nowhere near their window: tell that from the
            // plain numbers, without building a local date-time.
            if (day.uniformOffset && !anySeenOpen) {
                const qint64 dueMs = day.midnightMs + timeOfDayMs;
                // For an event due at 12:00 with 5 minutes on both sides, this keeps checks from
                // 11:55:00 up to but not including 12:05:02. The extra two seconds let the check
                // after the end still see the window as just closed.
                if (nowMs < dueMs - beforeMs || nowMs >= dueMs + afterMs + checkPeriodMs)
                    continue;
            }
            dues.append(QDateTime(day.date, event.time));
        }
        if (dues.isEmpty() && !anySeenOpen)
            continue;

        const EventKey key{event.name, event.action, event.time};
        // Windows seen open by an earlier check, which this one may come too
        // late to find just closed.
        for (auto open = m_seenOpen.constFind(key); open != m_seenOpen.cend() && open.key() == key; ++open) {
            // The day rule is asked again because the event may have been edited since its window
            // was seen open. Due times already gathered from the candidate dates are not added
            // twice.
            if (!dues.contains(open.value()) && event.isDueOn(open.value().date()))
                dues.append(open.value());
        }
        // Judged only after the lookup loop has finished, since checkOccurrence() adds to and
        // removes from the hash that loop walks.
        for (const QDateTime& due : std::as_const(dues))
            checkOccurrence(event, key, due, now, received, window, result);
    }
    return result;
}

void DtmfWindowWatch::checkOccurrence(const ScheduledEvent& event, const EventKey& key, const QDateTime& due,
                                      const QDateTime& now, const QString& received, const DtmfWindow& window,
                                      Check& result)
{
    const Occurrence occurrence{key, due};
    int state = event.dtmfStartState(due, now, received, window);
    // A late check finds the window simply outside. If 12:00 with 5 minutes after was seen open
    // and the next check comes at 12:07, the closing is made up for here: a DTMF-only event is
    // skipped, another one starts.
    if (state == ScheduledEvent::OutsideWindow && m_seenOpen.contains(key, due) && closedBy(due, now, window))
        state = event.dtmfOnly ? ScheduledEvent::ClosedSkip : ScheduledEvent::ClosedStart;

    switch (state) {
    case ScheduledEvent::WindowOpen:
    case ScheduledEvent::StartHeard:
        result.windowOpen = true;
        // A handled occurrence still asks for listening but is not remembered as open. A start
        // tone found here yields no decision; onSequence() makes that one.
        if (!m_handled.contains(occurrence))
            rememberSeenOpen(key, due);
        break;
    case ScheduledEvent::ClosedStart:
        if (handle(occurrence))
            result.closed.append(Decision{Decision::StartEvent, event});
        break;
    case ScheduledEvent::ClosedSkip:
        if (handle(occurrence))
            result.closed.append(Decision{Decision::SkipEvent, event});
        break;
    default:
        break;
    }
}

// Computed once per check, so the local time conversions are paid per date and not per event. A
// day with a clock change, 23 hours long for instance, is marked non-uniform and check() builds
// its real date-times.
QList<DtmfWindowWatch::DayStart> DtmfWindowWatch::dayStarts(const QList<QDate>& dates)
{
    QList<DayStart> days;
    for (const QDate& date : dates) {
        const QDateTime midnight(date, QTime(0, 0));
        const QDateTime nextMidnight(date.addDays(1), QTime(0, 0));
        // A day whose two midnights share their offset has no clock change,
        // so its times are plain offsets from the first.
        const bool uniform = midnight.offsetFromUtc() == nextMidnight.offsetFromUtc()
                             && midnight.msecsTo(nextMidnight) == qint64(24) * 60 * 60 * 1000;
        days.append(DayStart{date, midnight.toMSecsSinceEpoch(), uniform});
    }
    return days;
}

QList<DtmfWindowWatch::Decision> DtmfWindowWatch::onSequence(const QList<ScheduledEvent>& events,
                                                             const QDateTime& now, const QString& received,
                                                             const DtmfWindow& window)
{
    prune(now);
    QList<Decision> actions;
    const QList<QDate> dates = candidateDates(now, window);
    for (const ScheduledEvent& event : events) {
        if (!event.enabled)
            continue;
        // End codes need no window, day or valid time, only an enabled event. A match leaves out
        // the start test, so one sequence never both ends playback and starts the same event.
        if (!event.dtmfEnd.trimmed().isEmpty() && DtmfMonitor::sequenceMatches(received, event.dtmfEnd)) {
            actions.append(Decision{Decision::EndPlayback, event});
            continue;
        }
        if (!event.hasDtmfStart() || !event.time.isValid())
            continue;
        for (const QDate& date : dates) {
            if (!event.isDueOn(date))
                continue;
            const QDateTime due(date, event.time);
            const Occurrence occurrence = occurrenceOf(event, due);
            if (m_handled.contains(occurrence)
                || event.dtmfStartState(due, now, received, window) != ScheduledEvent::StartHeard)
                continue;
            // Marking it here also drops it from the open windows, so the check after the window
            // closes does not start or skip it again.
            handle(occurrence);
            actions.append(Decision{Decision::StartEvent, event});
            // One sequence starts an event at most once, even when long windows of two dates
            // overlap.
            break;
        }
    }
    return actions;
}
