#include "ScheduledEvent.h"

#include "DtmfMonitor.h"

#include <QJsonArray>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace {

const QString timeFormat = QStringLiteral("HH:mm:ss");
const QString dateFormat = QStringLiteral("yyyy-MM-dd");

// Events travel in queued signals and variants under this name.
[[maybe_unused]] const int scheduledEventTypeId = qRegisterMetaType<ScheduledEvent>("ScheduledEvent");

// The check of the DTMF windows runs every 2000 ms, so a window counts as
// "just closed" for that long after its end.
constexpr qint64 justClosedMs = 2000;

QString stringValue(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : QString();
}

bool boolValue(const QJsonObject& object, const QString& key, bool fallback)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

// Each element becomes an integer; a fraction, a number outside the 32-bit
// range or anything that is not a number becomes 0.
QSet<int> daysValue(const QJsonObject& object)
{
    QSet<int> days;
    const QJsonArray array = object.value(QStringLiteral("days")).toArray();
    for (const QJsonValue& element : array)
        days.insert(element.toInt(0));
    return days;
}

// The starts of a wall-clock time on one day: none when the clocks skip over
// it, two when they go back and the time comes twice (earlier one first).
QList<QDateTime> startsOn(const QDate& day, const QTime& time)
{
    const QDateTime start(day, time);
    if (!start.isValid() || start.date() != day || start.time() != time)
        return {};
    // Which of two repeated times the constructor picks is up to the
    // platform, so look at both sides (clocks move by an hour, or by half
    // an hour in a few zones).
    for (const int shiftSeconds : {3600, 1800}) {
        const QDateTime earlier = start.addSecs(-shiftSeconds);
        if (earlier.date() == day && earlier.time() == time)
            return {earlier, start};
        const QDateTime later = start.addSecs(shiftSeconds);
        if (later.date() == day && later.time() == time)
            return {start, later};
    }
    return {start};
}

}  // namespace

ScheduledEvent ScheduledEvent::fromJson(const QJsonObject& object)
{
    ScheduledEvent event;
    event.name = stringValue(object, QStringLiteral("name"));
    event.action = stringValue(object, QStringLiteral("action"));
    event.time = QTime::fromString(stringValue(object, QStringLiteral("time")), timeFormat);
    event.days = daysValue(object);
    const QString date = stringValue(object, QStringLiteral("date"));
    event.date = date.isEmpty() ? QDate() : QDate::fromString(date, Qt::ISODate);
    event.enabled = boolValue(object, QStringLiteral("enabled"), true);
    event.insertMode = object.value(QStringLiteral("insertMode")).toInt(AfterCurrent);
    event.startPlayback = boolValue(object, QStringLiteral("startPlayback"), false);
    event.dtmfStart = stringValue(object, QStringLiteral("dtmfStart"));
    event.dtmfEnd = stringValue(object, QStringLiteral("dtmfEnd"));
    event.dtmfOnly = boolValue(object, QStringLiteral("dtmfOnly"), false);
    return event;
}

QJsonObject ScheduledEvent::toJson() const
{
    QList<int> sortedDays = days.values();
    std::sort(sortedDays.begin(), sortedDays.end());
    QJsonArray dayArray;
    for (const int day : sortedDays)
        dayArray.append(day);

    QJsonObject object;
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("action"), action);
    object.insert(QStringLiteral("time"), time.isValid() ? time.toString(timeFormat) : QString());
    object.insert(QStringLiteral("days"), dayArray);
    object.insert(QStringLiteral("date"), date.isValid() ? date.toString(dateFormat) : QString());
    object.insert(QStringLiteral("enabled"), enabled);
    object.insert(QStringLiteral("insertMode"), insertMode);
    object.insert(QStringLiteral("startPlayback"), startPlayback);
    if (!dtmfStart.isEmpty())
        object.insert(QStringLiteral("dtmfStart"), dtmfStart);
    if (!dtmfEnd.isEmpty())
        object.insert(QStringLiteral("dtmfEnd"), dtmfEnd);
    if (dtmfOnly)
        object.insert(QStringLiteral("dtmfOnly"), true);
    return object;
}

QString ScheduledEvent::daysText() const
{
    // Fixed English forms: the scheduling windows do not follow the locale.
    if (date.isValid() && days.isEmpty())
        return QLocale::c().toString(date, QStringLiteral("d MMM yyyy"));
    if (days.isEmpty() || days.size() == 7)
        return QStringLiteral("Daily");

    static const QStringList names{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    QStringList shown;
    for (int day = 1; day <= 7; ++day) {
        if (days.contains(day))
            shown.append(names.at(day - 1));
    }
    return shown.join(QLatin1Char(','));
}

bool ScheduledEvent::isDueOn(const QDate& day) const
{
    if (days.isEmpty())
        return !date.isValid() || day == date;
    return days.contains(day.dayOfWeek()) && (!date.isValid() || day >= date);
}

bool ScheduledEvent::matches(const QDateTime& now) const
{
    if (!enabled || !time.isValid())
        return false;
    const QTime clock = now.time();
    if (clock.hour() != time.hour() || clock.minute() != time.minute())
        return false;
    return isDueOn(now.date());
}

QDateTime ScheduledEvent::nextOccurrence(const QDateTime& from) const
{
    if (!enabled || !time.isValid() || !from.isValid())
        return {};
    for (int offset = 0; offset <= 7; ++offset) {
        const QDate day = from.date().addDays(offset);
        if (!isDueOn(day))
            continue;
        for (const QDateTime& start : startsOn(day, time)) {
            if (start >= from)
                return start;
        }
    }
    return {};
}

bool ScheduledEvent::hasDtmfStart() const
{
    return !dtmfStart.trimmed().isEmpty();
}

int ScheduledEvent::dtmfStartState(const QDateTime& scheduled, const QDateTime& now, const QString& received,
                                   const DtmfWindow& window) const
{
    if (!hasDtmfStart())
        return NoDtmfStart;

    const QDateTime windowStart = scheduled.addSecs(-60 * qint64(std::max(window.beforeMin, 0)));
    const QDateTime windowEnd = scheduled.addSecs(60 * qint64(std::max(window.afterMin, 0)));
    if (now < windowStart || now >= windowEnd.addMSecs(justClosedMs))
        return OutsideWindow;
    if (now <= windowEnd && DtmfMonitor::sequenceMatches(received, dtmfStart))
        return StartHeard;
    if (now < windowEnd)
        return WindowOpen;
    return dtmfOnly ? ClosedSkip : ClosedStart;
}
