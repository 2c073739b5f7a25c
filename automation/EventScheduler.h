#pragma once

#include "ScheduledEvent.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QTimer;

// Keeps the station's scheduled events, stores them in "events.json" and,
// once a second, emits fired() for every enabled event due in the current
// minute, in list order, once per minute. It decides only when; what an
// event does is up to the receiver of fired().
//
// Off (setEnabled(false)) and held (setHold(true)) both stop firing; neither
// is stored, so every run starts on and not held. A minute that passes while
// off, held or jumped over by the clock is not caught up later.
class EventScheduler : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // Starts the once-a-second check at once; loads nothing.
    explicit EventScheduler(QObject* parent = nullptr);

    // "events.json" in the per-user configuration folder (created when
    // missing).
    static QString eventsFilePath();

    // The events in the operator's order; change them only through the
    // operations below, which save at once.
    const QList<ScheduledEvent>& events() const { return m_events; }

    // Replaces the list by the store's content; changed() when the file
    // could be opened. A store that cannot be read as a list of events is
    // copied to "events.json.bad" first, so the next save loses nothing.
    void load();

    // Writes the list to the store, atomically; false (and a warning) when
    // it could not be written.
    bool save();

    void setEvents(const QList<ScheduledEvent>& events);
    void addEvent(const ScheduledEvent& event);
    void updateEvent(int index, const ScheduledEvent& event);  // index outside the list: nothing
    void removeEvent(int index);                               // index outside the list: nothing

    // Writes the list to any file in the store's format; false (and a
    // warning) when it could not be written.
    bool exportToFile(const QString& path) const;

    // Replaces the list by a file's events, saves and emits changed(). A
    // file that cannot be opened, or that is not a JSON array of event
    // objects, changes nothing and gives false.
    bool importFromFile(const QString& path);

    // The events of an event-list file, read as importFromFile reads them,
    // without touching any scheduler: false (and a warning) when the file
    // cannot be opened, is not a regular file of at most 16 MiB (a FIFO or a
    // device is never opened for reading), or is not a JSON array of event
    // objects.
    static bool readEventList(const QString& path, QList<ScheduledEvent>* events);

    // The event with the earliest next occurrence at or after `from` (the
    // first in list order on a tie), and that occurrence in `when`; a
    // default event and an invalid `when` when none occurs within a week.
    ScheduledEvent nextEvent(const QDateTime& from, QDateTime* when = nullptr) const;

    // The on and hold switches; switchesChanged() tells every view of them
    // when either really changes, whoever changed it.
    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    bool hold() const { return m_hold; }
    void setHold(bool hold);

    // The minute check; the timer calls it with the clock's time.
    void tick(const QDateTime& now);

    // The time source of the timer's checks; the local clock by default.
    void setClock(Clock clock);

    // The time by the scheduler's clock, for views that show what comes next.
    QDateTime currentTime() const;

signals:
    void fired(ScheduledEvent e);
    void changed();
    void switchesChanged();

private:
    // What an event fired in this minute is known by: its name and action,
    // and how many due events with the same name and action came before it
    // in the list (0 for the first).
    struct FiredKey
    {
        QString name;
        QString action;
        int ordinal = 0;
        bool operator==(const FiredKey& other) const = default;
        friend size_t qHash(const FiredKey& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.name, key.action, key.ordinal);
        }
    };

    // Every change of the list is saved at once and announced.
    void saveAndAnnounce();

    // Whether a receiver of fired() has ended the walk over the minute's
    // events: by switching the scheduler off or holding it, or by running
    // an event loop into another minute.
    bool stoppedDuringEmission(qint64 minute) const;

    QList<ScheduledEvent> m_events;
    QTimer* m_timer = nullptr;
    Clock m_clock;
    bool m_enabled = true;
    bool m_hold = false;
    qint64 m_lastMinuteKey = -1;  // the local minute of the last check
    QSet<FiredKey> m_firedThisMinute;
};
