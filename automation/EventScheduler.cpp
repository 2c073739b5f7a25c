#include "EventScheduler.h"

#include "AutomationLog.h"
#include "NulInPath.h"
#include "RegularFileReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {

constexpr int checkIntervalMs = 1000;

// An event list the operator picks is read on the GUI thread: 16 MiB holds
// tens of thousands of events, far beyond any real schedule.
constexpr qint64 maxEventListBytes = 16 * 1024 * 1024;

// The local minute of a date-time as one number (days and minutes); it
// identifies the minute like its "yyyyMMddHHmm" text does, and costs less
// once a second.
qint64 minuteKey(const QDateTime& now)
{
    const QTime clock = now.time();
    return now.date().toJulianDay() * 24 * 60 + clock.hour() * 60 + clock.minute();
}

QByteArray eventsToJson(const QList<ScheduledEvent>& events)
{
    QJsonArray array;
    for (const ScheduledEvent& event : events)
        array.append(event.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Written to a temporary file beside the target and renamed over it, so a
// crash or a full disk never leaves a half-written file behind.
bool writeAtomically(const QString& path, const QByteArray& content, QString* errorText)
{
    // The system would write the file named by the path up to its NUL.
    if (NulInPath::holds(path)) {
        *errorText = QString::fromLatin1(NulInPath::problem);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        *errorText = file.errorString();
        return false;
    }
    return true;
}

// The top-level array of a JSON text, or nothing when the text does not
// parse or holds something else.
std::optional<QJsonArray> topLevelArray(const QByteArray& content)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array();
}

// Elements that are not objects read as empty objects: events that never
// fire, but keep their place in the list.
QList<ScheduledEvent> eventsFromArray(const QJsonArray& array)
{
    QList<ScheduledEvent> events;
    events.reserve(array.size());
    for (const QJsonValue& element : array)
        events.append(ScheduledEvent::fromJson(element.toObject()));
    return events;
}

bool holdsOnlyObjects(const QJsonArray& array)
{
    return std::all_of(array.begin(), array.end(), [](const QJsonValue& element) { return element.isObject(); });
}

// Copies a store that could not be read beside it, before any save replaces
// it, so the operator's events can still be recovered by hand.
void keepDamagedStore(const QString& path, const QByteArray& content)
{
    const QString keptPath = path + QStringLiteral(".bad");
    QString errorText;
    if (writeAtomically(keptPath, content, &errorText)) {
        qCWarning(lcAutomation).noquote() << "The event store" << path
                                          << "is not a list of events; the scheduler starts empty and the file"
                                             " was kept as"
                                          << keptPath;
    } else {
        qCWarning(lcAutomation).noquote() << "The event store" << path
                                          << "is not a list of events and could not be kept as" << keptPath << ":"
                                          << errorText;
    }
}

}  // namespace

EventScheduler::EventScheduler(QObject* parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(checkIntervalMs);
    connect(m_timer, &QTimer::timeout, this,
            [this] { tick(currentTime()); });
    m_timer->start();
}

QString EventScheduler::eventsFilePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/.ondiravox");
    QDir().mkpath(folder);
    return folder + QStringLiteral("/events.json");
}

void EventScheduler::load()
{
    m_events.clear();
    const QString path = eventsFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // No store is the first start; one that is there but cannot be read
        // is worth a line, since the next change saves over it.
        if (QFileInfo::exists(path)) {
            qCWarning(lcAutomation).noquote() << "Could not read the event store" << path << ":"
                                              << file.errorString() << "; the scheduler starts empty";
        }
        return;
    }

    const QByteArray content = file.readAll();
    const std::optional<QJsonArray> array = topLevelArray(content);
    if (array)
        m_events = eventsFromArray(*array);
    else
        keepDamagedStore(path, content);
    emit changed();
}

bool EventScheduler::save()
{
    const QString path = eventsFilePath();
    QString errorText;
    if (writeAtomically(path, eventsToJson(m_events), &errorText))
        return true;
    qCWarning(lcAutomation).noquote() << "Could not save the scheduled events to" << path << ":" << errorText;
    return false;
}

bool EventScheduler::exportToFile(const QString& path) const
{
    QString errorText;
    if (writeAtomically(path, eventsToJson(m_events), &errorText))
        return true;
    qCWarning(lcAutomation).noquote() << "Could not export the scheduled events to" << path << ":" << errorText;
    return false;
}

bool EventScheduler::importFromFile(const QString& path)
{
    QList<ScheduledEvent> events;
    if (!readEventList(path, &events))
        return false;
    setEvents(events);
    return true;
}

bool EventScheduler::readEventList(const QString& path, QList<ScheduledEvent>* events)
{
    const RegularFileReader::Result file = RegularFileReader::read(path, maxEventListBytes);
    if (file.outcome == RegularFileReader::Outcome::CannotOpen) {
        qCWarning(lcAutomation).noquote() << "Could not open the event list" << path << ":" << file.error;
        return false;
    }
    if (file.outcome != RegularFileReader::Outcome::Read) {
        qCWarning(lcAutomation).noquote()
            << "Not imported:" << path
            << QStringLiteral("(%1); the schedule is unchanged")
                   .arg(RegularFileReader::refusalText(file.outcome, maxEventListBytes));
        return false;
    }
    const std::optional<QJsonArray> array = topLevelArray(file.bytes);
    if (!array || !holdsOnlyObjects(*array)) {
        qCWarning(lcAutomation).noquote() << "Not imported:" << path
                                          << "is not a list of events; the schedule is unchanged";
        return false;
    }
    *events = eventsFromArray(*array);
    return true;
}

void EventScheduler::setEvents(const QList<ScheduledEvent>& events)
{
    m_events = events;
    saveAndAnnounce();
}

void EventScheduler::addEvent(const ScheduledEvent& event)
{
    m_events.append(event);
    saveAndAnnounce();
}

void EventScheduler::updateEvent(int index, const ScheduledEvent& event)
{
    if (index < 0 || index >= m_events.size())
        return;
    m_events[index] = event;
    saveAndAnnounce();
}

void EventScheduler::removeEvent(int index)
{
    if (index < 0 || index >= m_events.size())
        return;
    m_events.removeAt(index);
    saveAndAnnounce();
}

void EventScheduler::saveAndAnnounce()
{
    save();
    emit changed();
}

ScheduledEvent EventScheduler::nextEvent(const QDateTime& from, QDateTime* when) const
{
    const ScheduledEvent* best = nullptr;
    QDateTime bestTime;
    for (const ScheduledEvent& event : m_events) {
        const QDateTime occurrence = event.nextOccurrence(from);
        if (occurrence.isValid() && (!bestTime.isValid() || occurrence < bestTime)) {
            best = &event;
            bestTime = occurrence;
        }
    }
    if (when)
        *when = bestTime;
    return best ? *best : ScheduledEvent();
}

void EventScheduler::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit switchesChanged();
}

void EventScheduler::setHold(bool hold)
{
    if (m_hold == hold)
        return;
    m_hold = hold;
    emit switchesChanged();
}

void EventScheduler::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime EventScheduler::currentTime() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void EventScheduler::tick(const QDateTime& now)
{
    if (!m_enabled || m_hold || !now.isValid())
        return;

    const qint64 minute = minuteKey(now);
    if (minute != m_lastMinuteKey) {
        m_lastMinuteKey = minute;
        m_firedThisMinute.clear();
    }

    // An event is known by what it is, not by its place in the list:
    // deleting or inserting another event during the minute shifts places
    // but must not fire an event twice. Events alike in name and action are
    // told apart by their order among the due ones.
    QHash<FiredKey, int> alikeSoFar;
    // Size and element are read again at every step: a receiver of fired()
    // may change the list, or run a nested event loop in which this check
    // runs again; the key is recorded before the emission for that reason.
    for (qsizetype i = 0; i < m_events.size(); ++i) {
        const ScheduledEvent& event = m_events.at(i);
        if (!event.matches(now) || event.hasDtmfStart())
            continue;
        FiredKey key{event.name, event.action, 0};
        key.ordinal = alikeSoFar[key]++;
        if (m_firedThisMinute.contains(key))
            continue;
        m_firedThisMinute.insert(key);
        emit fired(event);
        if (stoppedDuringEmission(minute))
            return;
    }
}

bool EventScheduler::stoppedDuringEmission(qint64 minute) const
{
    // An event may switch the scheduler off or hold it ("scheduler off"):
    // the rest wait, and fire if it resumes within their minute.
    if (!m_enabled || m_hold)
        return true;
    // A receiver whose event loop ran on into another minute (a long
    // render) has let the checks of that minute run and forget this one's
    // keys: the rest of this minute fired in the nested checks or is over,
    // and must not fire again now.
    return m_lastMinuteKey != minute;
}
