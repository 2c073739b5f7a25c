#pragma once

#include "DtmfWindow.h"
#include "ScheduledEvent.h"

#include <QDateTime>
#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QSet>
#include <QString>
#include <QTime>

// Decides what the DTMF start windows of the scheduled events call for: at
// each window check, whether listening is needed and which events start or
// are skipped because their window closed without a tone; for each received
// sequence, which events a start code starts and which end codes stop
// playback. It acts on nothing itself; the main window does what it says.
//
// The rule a reader must know: an event occurrence (its name, action and the
// date and time it is due) is started or skipped at most once, and a window
// that a check has seen open is acted on at the first check after it closed,
// however late that check comes. A window is placed on every date it can
// reach from now on which the event's day rule lets it run, so windows that
// cross midnight count on both sides.
class DtmfWindowWatch
{
public:
    // One thing the watch calls for.
    struct Decision
    {
        enum Kind {
            StartEvent,   // a start tone was heard, or the window closed without one
            SkipEvent,    // a DTMF-only event's window closed without a tone
            EndPlayback   // an end code of the event was heard
        };
        Kind kind = StartEvent;
        ScheduledEvent event;
    };

    // What a window check calls for: listening while a window is open, and
    // the events whose windows closed unheard, in list order.
    struct Check
    {
        bool windowOpen = false;
        QList<Decision> closed;
    };

    // "dtmf/beforeMin" and "dtmf/afterMin" (5 each when absent).
    static DtmfWindow windowFromSettings();
    // "dtmf/delaySec" (0 when absent): below 1 means at once.
    static int delaySecondsFromSettings();

    // The window check at `now`, with the digits received so far.
    Check check(const QList<ScheduledEvent>& events, const QDateTime& now, const QString& received,
                const DtmfWindow& window);

    // One received sequence at `now`: every enabled event is tested against
    // the same digits, so one sequence can end or start several events.
    QList<Decision> onSequence(const QList<ScheduledEvent>& events, const QDateTime& now, const QString& received,
                               const DtmfWindow& window);

    // Forgets the windows seen open while nothing acts on them (the DTMF
    // source switched off): they are neither started nor skipped later.
    void forgetOpenWindows();

    int handledCount() const { return int(m_handled.size()); }

private:
    // An event as the handled occurrences know it; its occurrences differ
    // by the date-time they are due.
    struct EventKey
    {
        QString name;
        QString action;
        QTime time;
        bool operator==(const EventKey& other) const = default;
        friend size_t qHash(const EventKey& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.name, key.action, key.time.msecsSinceStartOfDay());
        }
    };

    struct Occurrence
    {
        EventKey event;
        QDateTime due;
        bool operator==(const Occurrence& other) const = default;
        friend size_t qHash(const Occurrence& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.event, key.due.toMSecsSinceEpoch());
        }
    };

    // A date with the instant its day starts; uniformOffset when the
    // clock does not change that day.
    struct DayStart
    {
        QDate date;
        qint64 midnightMs = 0;
        bool uniformOffset = false;
    };
    static QList<DayStart> dayStarts(const QList<QDate>& dates);

    // One due occurrence of an event at a check: open, closed unheard, or
    // nothing to do.
    void checkOccurrence(const ScheduledEvent& event, const EventKey& key, const QDateTime& due,
                         const QDateTime& now, const QString& received, const DtmfWindow& window, Check& result);

    static Occurrence occurrenceOf(const ScheduledEvent& event, const QDateTime& due);
    // The dates whose occurrence of an event can have its window open, or
    // just closed, at `now`.
    static QList<QDate> candidateDates(const QDateTime& now, const DtmfWindow& window);
    // Whether a window seen open has closed by `now`, and so is overdue.
    static bool closedBy(const QDateTime& due, const QDateTime& now, const DtmfWindow& window);

    void rememberSeenOpen(const EventKey& key, const QDateTime& due);
    void forgetSeenOpen(const EventKey& key, const QDateTime& due);
    // Marks the occurrence handled; false when it already was.
    bool handle(const Occurrence& occurrence);
    // Drops what lies far enough behind `now` to matter no more.
    void prune(const QDateTime& now);

    QSet<Occurrence> m_handled;
    // Windows a check found open and nothing has acted on yet.
    QMultiHash<EventKey, QDateTime> m_seenOpen;
    // How many of those each time of day has: most events have none, and
    // this tells so without hashing their names.
    QHash<int, int> m_seenOpenTimes;
    QDate m_prunedOn;
};
