#pragma once

#include "DtmfWindow.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QTime>

// One scheduler event: what it does, when it is due, how its result enters
// the on-air playlist and which DTMF sequences start it or end playback.
// A plain value, copied freely.
struct ScheduledEvent
{
    // Where an event's rows go in the on-air playlist. Other values act as
    // AfterCurrent.
    enum InsertMode { AfterCurrent = 0, AtEnd = 1, ReplaceAndPlay = 2 };

    // What dtmfStartState() reports.
    enum DtmfStartState {
        NoDtmfStart = 0,       // the event has no DTMF start sequence
        WindowOpen = 1,        // waiting for a start tone
        StartHeard = 2,        // a start code has been heard inside the window
        ClosedStart = 3,       // window just closed without a tone: start the event
        ClosedSkip = 4,        // window just closed without a tone: DTMF-only, skip it
        OutsideWindow = 5      // not open yet, or closed 2000 ms or more ago
    };

    QString name;
    QString action;         // "mic"/"linein" target, "stop", a command line, a stream URL or a file path
    QTime time{0, 0};       // hour and minute count; may be invalid (never due)
    QSet<int> days;         // 1 = Monday .. 7 = Sunday; empty = no weekday rule
    QDate date;             // one-off date (empty days) or first date of the weekly rule
    bool enabled = true;
    int insertMode = AfterCurrent;
    bool startPlayback = false;
    QString dtmfStart;      // comma-separated codes that start the event inside its window
    QString dtmfEnd;        // comma-separated codes that stop playback
    bool dtmfOnly = false;  // skip instead of start when the window closes without a tone

    // Reads an event; never fails: missing keys and values of the wrong JSON
    // type fall back to their defaults, unknown keys are ignored.
    static ScheduledEvent fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    // "d MMM yyyy" for a one-off date, "Daily", or the weekdays as "Mon,Fri".
    QString daysText() const;

    // Whether the event is due in the minute of `now` (local time).
    bool matches(const QDateTime& now) const;

    // The first start at or after `from` within today and the next seven
    // days; an invalid date-time when there is none.
    QDateTime nextOccurrence(const QDateTime& from) const;

    // The state of the DTMF start window around `scheduled` at `now`, given
    // the digits received so far (one of DtmfStartState).
    int dtmfStartState(const QDateTime& scheduled, const QDateTime& now, const QString& received,
                       const DtmfWindow& window) const;

    // Whether a blank-trimmed DTMF start sequence is set; such an event is
    // started by the DTMF handling, never by the minute tick.
    bool hasDtmfStart() const;

    // Whether the day rule (days and date) lets the event run on that date;
    // the time and the enabled flag play no part.
    bool isDueOn(const QDate& day) const;

    bool operator==(const ScheduledEvent& other) const = default;
};

Q_DECLARE_METATYPE(ScheduledEvent)
