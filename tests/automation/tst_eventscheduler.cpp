#include "EventScheduler.h"
#include "SpecialFiles.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>

#include <ctime>
#include <functional>

namespace {

// A hang guard: an event due now fires, and the clock is read again, within
// 1.5 s on two cores busy with other work.
constexpr int firedGuardMs = 15000;

const QDate friday(2024, 6, 14);

ScheduledEvent makeEvent(const QString& name, QTime time, const QString& action = QStringLiteral("stop"),
                         QList<int> days = {}, QDate date = {})
{
    ScheduledEvent event;
    event.name = name;
    event.action = action;
    event.time = time;
    event.days = QSet<int>(days.cbegin(), days.cend());
    event.date = date;
    return event;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

QStringList namesOf(const QList<ScheduledEvent>& events)
{
    QStringList names;
    for (const ScheduledEvent& event : events)
        names.append(event.name);
    return names;
}

// Records every fired event as "name@HH:mm:ss" of the tick that fired it.
class FiredLog
{
public:
    explicit FiredLog(EventScheduler& scheduler) : m_scheduler(scheduler)
    {
        QObject::connect(&scheduler, &EventScheduler::fired,
                         [this](const ScheduledEvent& e) { entries.append(e.name + '@' + m_now.toString("HH:mm:ss")); });
    }

    void tick(const QDateTime& now)
    {
        m_now = now;
        m_scheduler.tick(now);
    }

    // Ticks once a second over [from, to).
    void tickEverySecond(const QDateTime& from, const QDateTime& to)
    {
        for (QDateTime now = from; now < to; now = now.addSecs(1))
            tick(now);
    }

    QStringList entries;

private:
    EventScheduler& m_scheduler;
    QDateTime m_now;
};

}  // namespace

class EventSchedulerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    // The minute check.
    void firesOncePerMinuteInListOrder();
    void holdAndOff_data();
    void holdAndOff();
    void stoppedByAnEvent_data();
    void stoppedByAnEvent();
    void clockSetBackFiresAgain();
    void dtmfStartedEventsSkipped_data();
    void dtmfStartedEventsSkipped();
    void editsDuringTheMinute_data();
    void editsDuringTheMinute();
    void nestedTickDoesNotFireTwice();
    void receiverOutlastsTheMinute();
    void receiverEditsListDuringEmission();
    void weeksOfMinutes_data();
    void weeksOfMinutes();
    void timerUsesInjectedClock();

    // The store.
    void firstStartWithoutStore();
    void changesSaveAtOnce();
    void damagedStoreKeptAside_data();
    void damagedStoreKeptAside();
    void tolerantElementsLoad();
    void failedSaveAndExportAreReported();
    void import_data();
    void import();
    void exportHasTheStoreFormat();
    void indexOutsideTheList_data();
    void indexOutsideTheList();
    void nextEvent();

private:
    QString m_store;
};

void EventSchedulerTest::initTestCase()
{
    qputenv("TZ", "Europe/London");
    tzset();
}

void EventSchedulerTest::init()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir(folder).removeRecursively();
    m_store = folder + QStringLiteral("/events.json");
}

void EventSchedulerTest::firesOncePerMinuteInListOrder()
{
    EventScheduler scheduler;
    scheduler.setEvents({makeEvent("A", QTime(8, 0, 45)), makeEvent("B", QTime(8, 0)), makeEvent("C", QTime(8, 1)),
                         makeEvent("Same name and action", QTime(8, 1)), makeEvent("Same name and action", QTime(8, 1))});
    FiredLog log(scheduler);
    log.tickEverySecond(QDateTime(friday, QTime(7, 59, 58)), QDateTime(friday, QTime(8, 2, 5)));
    QCOMPARE(log.entries, QStringList({"A@08:00:00", "B@08:00:00", "C@08:01:00", "Same name and action@08:01:00",
                                       "Same name and action@08:01:00"}));
}

void EventSchedulerTest::holdAndOff_data()
{
    QTest::addColumn<bool>("useHold");
    QTest::addColumn<QTime>("pauseAt");
    QTest::addColumn<QTime>("resumeAt");
    QTest::addColumn<QStringList>("fired");

    for (const bool useHold : {true, false}) {
        const QByteArray how = useHold ? "hold" : "off";
        QTest::newRow(how + ", resumed inside the minute")
            << useHold << QTime(8, 59, 50) << QTime(9, 0, 20) << QStringList({"Top@09:00:20", "Next@09:01:00"});
        QTest::newRow(how + ", resumed after the minute")
            << useHold << QTime(8, 59, 50) << QTime(9, 1, 5) << QStringList({"Next@09:01:05"});
        QTest::newRow(how + " after firing")
            << useHold << QTime(9, 0, 10) << QTime(9, 0, 40) << QStringList({"Top@09:00:00", "Next@09:01:00"});
    }
}

void EventSchedulerTest::holdAndOff()
{
    QFETCH(bool, useHold);
    QFETCH(QTime, pauseAt);
    QFETCH(QTime, resumeAt);
    QFETCH(QStringList, fired);

    EventScheduler scheduler;
    scheduler.setEvents({makeEvent("Top", QTime(9, 0)), makeEvent("Next", QTime(9, 1))});
    FiredLog log(scheduler);
    QSignalSpy switched(&scheduler, &EventScheduler::switchesChanged);
    const auto pause = [&](bool paused) { useHold ? scheduler.setHold(paused) : scheduler.setEnabled(!paused); };
    for (QDateTime now(friday, QTime(8, 59)); now.time() < QTime(9, 2); now = now.addSecs(1)) {
        if (now.time() == pauseAt)
            pause(true);
        if (now.time() == resumeAt)
            pause(false);
        log.tick(now);
    }
    QCOMPARE(log.entries, fired);
    // Views of the switches hear of each real change, and only of those.
    QCOMPARE(switched.size(), 2);
    pause(false);
    QCOMPARE(switched.size(), 2);
}

void EventSchedulerTest::stoppedByAnEvent_data()
{
    QTest::addColumn<bool>("useHold");
    QTest::addColumn<QTime>("resumeAt");
    QTest::addColumn<QStringList>("fired");

    for (const bool useHold : {true, false}) {
        const QByteArray how = useHold ? "hold" : "off";
        QTest::newRow(how + ", resumed inside the minute")
            << useHold << QTime(9, 0, 30) << QStringList({"Off@09:00:00", "News@09:00:30"});
        QTest::newRow(how + ", resumed after the minute")
            << useHold << QTime(9, 1, 5) << QStringList({"Off@09:00:00"});
    }
}

void EventSchedulerTest::stoppedByAnEvent()
{
    QFETCH(bool, useHold);
    QFETCH(QTime, resumeAt);
    QFETCH(QStringList, fired);

    // The first event of the minute switches the scheduler off, as the
    // command "scheduler off 600" does: the next one waits for it.
    EventScheduler scheduler;
    scheduler.setEvents({makeEvent("Off", QTime(9, 0), "scheduler off 600"), makeEvent("News", QTime(9, 0))});
    FiredLog log(scheduler);
    const auto pause = [&](bool paused) { useHold ? scheduler.setHold(paused) : scheduler.setEnabled(!paused); };
    connect(&scheduler, &EventScheduler::fired, this, [&](const ScheduledEvent& e) {
        if (e.name == "Off")
            pause(true);
    });
    for (QDateTime now(friday, QTime(8, 59, 58)); now.time() < QTime(9, 1, 30); now = now.addSecs(1)) {
        if (now.time() == resumeAt)
            pause(false);
        log.tick(now);
    }
    QCOMPARE(log.entries, fired);
}

void EventSchedulerTest::clockSetBackFiresAgain()
{
    EventScheduler scheduler;
    QList<ScheduledEvent> events;
    for (int minute = 1; minute <= 5; ++minute)
        events.append(makeEvent(QString::number(minute), QTime(10, minute)));
    scheduler.setEvents(events);
    FiredLog log(scheduler);

    const QStringList once{"1@10:01:00", "2@10:02:00", "3@10:03:00", "4@10:04:00", "5@10:05:00"};
    log.tickEverySecond(QDateTime(friday, QTime(10, 0, 30)), QDateTime(friday, QTime(10, 5, 30)));
    QCOMPARE(log.entries, once);
    log.entries.clear();
    log.tickEverySecond(QDateTime(friday, QTime(10, 1)), QDateTime(friday, QTime(10, 5, 30)));
    QCOMPARE(log.entries, once);
}

void EventSchedulerTest::dtmfStartedEventsSkipped_data()
{
    QTest::addColumn<QString>("dtmfStart");
    QTest::addColumn<QString>("dtmfEnd");
    QTest::addColumn<bool>("dtmfOnly");
    QTest::addColumn<bool>("fires");

    QTest::newRow("start sequence") << "12#" << "" << false << false;
    QTest::newRow("start sequence, dtmf only") << " 5 " << "" << true << false;
    QTest::newRow("blank start sequence") << "  " << "" << false << true;
    QTest::newRow("only an end sequence") << "" << "99" << false << true;
    QTest::newRow("dtmf only without a start sequence") << "" << "" << true << true;
}

void EventSchedulerTest::dtmfStartedEventsSkipped()
{
    QFETCH(QString, dtmfStart);
    QFETCH(QString, dtmfEnd);
    QFETCH(bool, dtmfOnly);
    QFETCH(bool, fires);

    ScheduledEvent event = makeEvent("Show", QTime(12, 0));
    event.dtmfStart = dtmfStart;
    event.dtmfEnd = dtmfEnd;
    event.dtmfOnly = dtmfOnly;
    EventScheduler scheduler;
    scheduler.setEvents({event});
    FiredLog log(scheduler);
    log.tickEverySecond(QDateTime(friday, QTime(11, 59, 58)), QDateTime(friday, QTime(12, 0, 3)));
    QCOMPARE(log.entries.size(), fires ? 1 : 0);
}

void EventSchedulerTest::editsDuringTheMinute_data()
{
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QStringList>("firedAfterEdit");

    // The list before the edit: X, A, A (twins), B fired at 09:00:00; L is
    // due at 10:00.
    QTest::newRow("delete the first") << "delete X" << QStringList();
    QTest::newRow("delete one twin") << "delete first A" << QStringList();
    QTest::newRow("delete the last") << "delete L" << QStringList();
    QTest::newRow("insert a due event in front") << "insert N in front" << QStringList({"N@09:00:30"});
    QTest::newRow("append a due event") << "append N" << QStringList({"N@09:00:30"});
    QTest::newRow("append a third twin") << "append A" << QStringList({"A@09:00:30"});
    QTest::newRow("reverse the list") << "reverse" << QStringList();
    QTest::newRow("import the same list") << "export and import" << QStringList();
    QTest::newRow("change only the insert mode") << "B to mode 2" << QStringList();
    QTest::newRow("change the action: a new event") << "B to action c" << QStringList({"B@09:00:30"});
}

void EventSchedulerTest::editsDuringTheMinute()
{
    QFETCH(QString, edit);
    QFETCH(QStringList, firedAfterEdit);

    const ScheduledEvent x = makeEvent("X", QTime(9, 0), "a");
    const ScheduledEvent a = makeEvent("A", QTime(9, 0), "a");
    const ScheduledEvent b = makeEvent("B", QTime(9, 0), "b");
    const ScheduledEvent l = makeEvent("L", QTime(10, 0), "later");
    const ScheduledEvent n = makeEvent("N", QTime(9, 0), "n");
    EventScheduler scheduler;
    scheduler.setEvents({x, a, a, b, l});
    FiredLog log(scheduler);
    log.tickEverySecond(QDateTime(friday, QTime(8, 59, 58)), QDateTime(friday, QTime(9, 0, 30)));
    QCOMPARE(log.entries, QStringList({"X@09:00:00", "A@09:00:00", "A@09:00:00", "B@09:00:00"}));
    log.entries.clear();

    const QString exported = TestEnvironment::makeFolder("edits") + "/list.ovevents";
    const QHash<QString, std::function<void()>> edits{
        {"delete X", [&] { scheduler.removeEvent(0); }},
        {"delete first A", [&] { scheduler.removeEvent(1); }},
        {"delete L", [&] { scheduler.removeEvent(4); }},
        {"insert N in front", [&] { scheduler.setEvents({n, x, a, a, b, l}); }},
        {"append N", [&] { scheduler.addEvent(n); }},
        {"append A", [&] { scheduler.addEvent(a); }},
        {"reverse", [&] { scheduler.setEvents({l, b, a, a, x}); }},
        {"export and import",
         [&] {
             QVERIFY(scheduler.exportToFile(exported));
             QVERIFY(scheduler.importFromFile(exported));
         }},
        {"B to mode 2",
         [&] {
             ScheduledEvent changed = b;
             changed.insertMode = 2;
             scheduler.updateEvent(3, changed);
         }},
        {"B to action c",
         [&] {
             ScheduledEvent changed = b;
             changed.action = "c";
             scheduler.updateEvent(3, changed);
         }},
    };
    QVERIFY(edits.contains(edit));
    edits.value(edit)();
    log.tickEverySecond(QDateTime(friday, QTime(9, 0, 30)), QDateTime(friday, QTime(9, 1, 30)));
    QCOMPARE(log.entries, firedAfterEdit);
}

void EventSchedulerTest::nestedTickDoesNotFireTwice()
{
    // A receiver that runs a local event loop lets the timer tick again
    // inside the emission.
    EventScheduler scheduler;
    scheduler.setEvents({makeEvent("Render", QTime(9, 0), "renderplaylist x.wav"), makeEvent("News", QTime(9, 0))});
    QStringList fired;
    const QDateTime start(friday, QTime(9, 0));
    int nested = 0;
    connect(&scheduler, &EventScheduler::fired, this, [&](const ScheduledEvent& e) {
        fired.append(e.name);
        if (nested++ < 3)
            scheduler.tick(start.addMSecs(500 * nested));
    });
    for (int second = 0; second < 5; ++second)
        scheduler.tick(start.addSecs(second));
    QCOMPARE(fired, QStringList({"Render", "News"}));
}

void EventSchedulerTest::receiverOutlastsTheMinute()
{
    // A receiver that renders for a minute and a half keeps serving the
    // timer meanwhile: the rest of the old minute fires once, inside the
    // render, and not again when the render returns.
    EventScheduler scheduler;
    scheduler.setEvents({makeEvent("Render", QTime(9, 0), "renderplaylist x.wav"),
                         makeEvent("News", QTime(9, 0), "news.mp3"), makeEvent("Jingle", QTime(9, 1), "jingle.mp3"),
                         makeEvent("News", QTime(9, 2), "news.mp3")});
    FiredLog log(scheduler);
    connect(&scheduler, &EventScheduler::fired, this, [&](const ScheduledEvent& e) {
        if (e.name == "Render")
            log.tickEverySecond(QDateTime(friday, QTime(9, 0, 1)), QDateTime(friday, QTime(9, 1, 30)));
    });
    log.tickEverySecond(QDateTime(friday, QTime(8, 59, 58)), QDateTime(friday, QTime(9, 0, 1)));
    log.tickEverySecond(QDateTime(friday, QTime(9, 1, 30)), QDateTime(friday, QTime(9, 2, 30)));
    QCOMPARE(log.entries,
             QStringList({"Render@09:00:00", "News@09:00:01", "Jingle@09:01:00", "News@09:02:00"}));
}

void EventSchedulerTest::receiverEditsListDuringEmission()
{
    // The event that fires removes itself; the walk goes on over the
    // shifted list and every event still fires exactly once in its minute.
    EventScheduler scheduler;
    scheduler.setEvents({makeEvent("X", QTime(9, 0)), makeEvent("A", QTime(9, 0), "a"),
                         makeEvent("B", QTime(9, 0), "b")});
    QStringList fired;
    connect(&scheduler, &EventScheduler::fired, this, [&](const ScheduledEvent& e) {
        if (e.name == "X")
            scheduler.removeEvent(0);
        fired.append(e.name + '/' + e.action);
    });
    for (QDateTime now(friday, QTime(9, 0)); now.time() < QTime(9, 1, 10); now = now.addSecs(1))
        scheduler.tick(now);
    fired.sort();
    QCOMPARE(fired, QStringList({"A/a", "B/b", "X/stop"}));
    QCOMPARE(namesOf(scheduler.events()), QStringList({"A", "B"}));
}

void EventSchedulerTest::weeksOfMinutes_data()
{
    QTest::addColumn<QDate>("firstDay");
    QTest::addColumn<int>("dayCount");
    QTest::addColumn<QList<ScheduledEvent>>("events");
    QTest::addColumn<QList<int>>("fireCounts");

    ScheduledEvent disabled = makeEvent("disabled", QTime(8, 0));
    disabled.enabled = false;
    ScheduledEvent dtmf = makeEvent("dtmf", QTime(8, 0));
    dtmf.dtmfStart = "1";

    // Three weeks from Monday 18 March 2024, across the change to summer
    // time on 31 March: the 01:30 of that night never comes.
    QTest::newRow("three weeks into summer time")
        << QDate(2024, 3, 18) << 21
        << QList<ScheduledEvent>{makeEvent("daily", QTime(8, 0)),
                                 makeEvent("midnight", QTime(0, 0)),
                                 makeEvent("last minute", QTime(23, 59, 59)),
                                 makeEvent("weekdays", QTime(17, 30), "a", {1, 2, 3, 4, 5}),
                                 makeEvent("half past one", QTime(1, 30)),
                                 makeEvent("one-off", QTime(12, 0), "b", {}, QDate(2024, 3, 27)),
                                 makeEvent("weekends from 25 March", QTime(10, 0), "c", {6, 7}, QDate(2024, 3, 25)),
                                 disabled,
                                 dtmf}
        << QList<int>{21, 21, 21, 15, 20, 1, 4, 0, 0};

    // A week across the change back on 27 October: 01:30 comes twice.
    QTest::newRow("a week out of summer time")
        << QDate(2024, 10, 21) << 7
        << QList<ScheduledEvent>{makeEvent("daily", QTime(8, 0)), makeEvent("half past one", QTime(1, 30)),
                                 makeEvent("Sundays", QTime(1, 15), "a", {7})}
        << QList<int>{7, 8, 2};
}

void EventSchedulerTest::weeksOfMinutes()
{
    QFETCH(QDate, firstDay);
    QFETCH(int, dayCount);
    QFETCH(QList<ScheduledEvent>, events);
    QFETCH(QList<int>, fireCounts);

    EventScheduler scheduler;
    scheduler.setEvents(events);
    QHash<QString, int> counts;
    QStringList problems;
    QDateTime now(firstDay, QTime(0, 0));
    QSet<QString> firedThisMinute;
    qint64 minute = -1;
    connect(&scheduler, &EventScheduler::fired, this, [&](const ScheduledEvent& e) {
        ++counts[e.name];
        // Within about a second of the minute's start, once per minute.
        if (now.time().second() > 1)
            problems.append(e.name + " late at " + now.toString(Qt::ISODate));
        if (firedThisMinute.contains(e.name))
            problems.append(e.name + " twice at " + now.toString(Qt::ISODate));
        firedThisMinute.insert(e.name);
    });

    // A timer that fires about once a second, as a loaded machine's does.
    QRandomGenerator jitter(42);
    const QDateTime end(firstDay.addDays(dayCount), QTime(0, 0));
    while (now < end) {
        // Minutes since the epoch tell the two runs of a repeated hour apart.
        const qint64 key = now.toMSecsSinceEpoch() / 60000;
        if (key != minute) {
            minute = key;
            firedThisMinute.clear();
        }
        scheduler.tick(now);
        now = now.addMSecs(700 + jitter.bounded(600));
    }

    QVERIFY2(problems.isEmpty(), qPrintable(problems.mid(0, 5).join('\n')));
    for (int i = 0; i < events.size(); ++i)
        QCOMPARE(counts.value(events.at(i).name), fireCounts.at(i));
}

void EventSchedulerTest::timerUsesInjectedClock()
{
    EventScheduler scheduler;
    scheduler.setEvents({makeEvent("Top", QTime(8, 0))});
    int clockReads = 0;
    scheduler.setClock([&clockReads] {
        ++clockReads;
        return QDateTime(friday, QTime(8, 0, 10));
    });
    QSignalSpy fired(&scheduler, &EventScheduler::fired);
    QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 1, firedGuardMs);
    const int readsAtFire = clockReads;
    QTRY_VERIFY_WITH_TIMEOUT(clockReads > readsAtFire, firedGuardMs);
    QCOMPARE(fired.size(), 1);
    QCOMPARE(fired.first().first().value<ScheduledEvent>().name, QStringLiteral("Top"));
}

void EventSchedulerTest::firstStartWithoutStore()
{
    EventScheduler scheduler;
    QSignalSpy changed(&scheduler, &EventScheduler::changed);
    scheduler.load();
    QVERIFY(scheduler.events().isEmpty());
    QCOMPARE(changed.size(), 0);
    QVERIFY(QFileInfo(m_store).dir().exists());
    QCOMPARE(EventScheduler::eventsFilePath(), m_store);
    QVERIFY(!QFile::exists(m_store));

    scheduler.addEvent(makeEvent("First", QTime(6, 0)));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(QJsonDocument::fromJson(readFile(m_store)).array().size(), 1);
}

void EventSchedulerTest::changesSaveAtOnce()
{
    const QList<ScheduledEvent> events{makeEvent("One", QTime(6, 0)), makeEvent("Two", QTime(7, 0), "b", {1, 3}),
                                       makeEvent("Three", QTime(8, 0), "c", {}, friday)};
    {
        EventScheduler scheduler;
        QSignalSpy changed(&scheduler, &EventScheduler::changed);
        scheduler.setEvents(events);
        scheduler.addEvent(makeEvent("Four", QTime(9, 0)));
        scheduler.updateEvent(3, makeEvent("Four b", QTime(9, 30)));
        scheduler.removeEvent(0);
        QCOMPARE(changed.size(), 4);
        scheduler.setEnabled(false);
        scheduler.setHold(true);
    }

    // Indented JSON text, four blanks a level, and no temporary file left.
    const QByteArray text = readFile(m_store);
    QVERIFY(text.startsWith("[\n    {\n        \""));
    QCOMPARE(QDir(QFileInfo(m_store).path()).entryList(QDir::Files), QStringList({"events.json"}));

    EventScheduler reloaded;
    QSignalSpy changed(&reloaded, &EventScheduler::changed);
    reloaded.load();
    QCOMPARE(changed.size(), 1);
    QCOMPARE(reloaded.events(), QList<ScheduledEvent>({events.at(1), events.at(2), makeEvent("Four b", QTime(9, 30))}));
    // On and not held at every start.
    QVERIFY(reloaded.enabled());
    QVERIFY(!reloaded.hold());
}

void EventSchedulerTest::damagedStoreKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("olderCopyExists");

    QTest::newRow("not JSON") << QByteArray("this is not JSON") << false;
    QTest::newRow("cut short") << QByteArray(R"([ {"name": "News", "action": "stop", "ti)") << false;
    QTest::newRow("an object, not an array") << QByteArray(R"({"name":"News","action":"stop"})") << false;
    QTest::newRow("empty file") << QByteArray() << false;
    QTest::newRow("replaces an older copy") << QByteArray("[{]") << true;
}

void EventSchedulerTest::damagedStoreKeptAside()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, olderCopyExists);

    const QString kept = m_store + QStringLiteral(".bad");
    QDir().mkpath(QFileInfo(m_store).path());
    writeFile(m_store, content);
    if (olderCopyExists)
        writeFile(kept, "older damage");

    EventScheduler scheduler;
    QSignalSpy changed(&scheduler, &EventScheduler::changed);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not a list of events.*kept as .*events\\.json\\.bad"));
    scheduler.load();
    QVERIFY(scheduler.events().isEmpty());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(readFile(kept), content);
    QCOMPARE(readFile(m_store), content);

    // The next change saves over the store; the copy stays.
    scheduler.addEvent(makeEvent("New", QTime(6, 0)));
    QCOMPARE(QJsonDocument::fromJson(readFile(m_store)).array().size(), 1);
    QCOMPARE(readFile(kept), content);
}

void EventSchedulerTest::tolerantElementsLoad()
{
    QDir().mkpath(QFileInfo(m_store).path());
    writeFile(m_store, R"([1, {"name":"Top","action":"stop","time":"09:00:00"}, "x"])");
    EventScheduler scheduler;
    scheduler.load();
    QCOMPARE(scheduler.events().size(), 3);
    QCOMPARE(scheduler.events().at(1).name, QStringLiteral("Top"));
    QVERIFY(!scheduler.events().at(0).time.isValid());
    QVERIFY(scheduler.events().at(2).enabled);
    QVERIFY(!QFile::exists(m_store + ".bad"));
    // Loading writes nothing back.
    QCOMPARE(readFile(m_store), QByteArray(R"([1, {"name":"Top","action":"stop","time":"09:00:00"}, "x"])"));
}

void EventSchedulerTest::failedSaveAndExportAreReported()
{
    // A folder where the store should be makes every save fail, and the
    // store unreadable.
    QVERIFY(QDir().mkpath(m_store));
    EventScheduler scheduler;
    QSignalSpy changed(&scheduler, &EventScheduler::changed);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not read the event store .*events\\.json"));
    scheduler.load();
    QCOMPARE(changed.size(), 0);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not save the scheduled events to .*events\\.json"));
    scheduler.addEvent(makeEvent("Kept in memory", QTime(6, 0)));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(namesOf(scheduler.events()), QStringList({"Kept in memory"}));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not save"));
    QVERIFY(!scheduler.save());

    const QString missingFolder = TestEnvironment::makeFolder("export") + "/missing/list.ovevents";
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not export the scheduled events to .*list\\.ovevents"));
    QVERIFY(!scheduler.exportToFile(missingFolder));
    QVERIFY(!QFile::exists(missingFolder));

    // The system would stop at the NUL and write "list".
    const QString withNul = TestEnvironment::makeFolder("export") + "/list" + QChar(0) + ".ovevents";
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not export the scheduled events to .*NUL character"));
    QVERIFY(!scheduler.exportToFile(withNul));
    QVERIFY(!QFile::exists(TestEnvironment::makeFolder("export") + "/list"));
}

void EventSchedulerTest::import_data()
{
    QTest::addColumn<QByteArray>("content");  // "<missing>" for no file at all
    QTest::addColumn<bool>("imported");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("events") << QByteArray(R"([{"name":"P","time":"07:00:00"},{"name":"Q","time":"08:00:00"}])")
                            << true << QStringList({"P", "Q"});
    QTest::newRow("empty array") << QByteArray("[]") << true << QStringList();
    QTest::newRow("objects with nothing known") << QByteArray(R"([{"colour":"red"}])") << true << QStringList({""});
    QTest::newRow("missing file") << QByteArray("<missing>") << false << QStringList({"Old"});
    QTest::newRow("not JSON") << QByteArray("name=P") << false << QStringList({"Old"});
    QTest::newRow("empty file") << QByteArray() << false << QStringList({"Old"});
    QTest::newRow("an object") << QByteArray(R"({"name":"P","time":"07:00:00"})") << false << QStringList({"Old"});
    QTest::newRow("array of numbers") << QByteArray("[1, 2, 3]") << false << QStringList({"Old"});
    QTest::newRow("objects and a string") << QByteArray(R"([{"name":"P"}, "Q"])") << false << QStringList({"Old"});
    // Never opened for reading: no wait for a writer, no endless read.
    QTest::newRow("FIFO") << QByteArray("<fifo>") << false << QStringList({"Old"});
    QTest::newRow("link to /dev/zero") << QByteArray("<zero>") << false << QStringList({"Old"});
    QTest::newRow("above 16 MiB") << QByteArray("<huge>") << false << QStringList({"Old"});
}

void EventSchedulerTest::import()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, imported);
    QFETCH(QStringList, names);

    EventScheduler scheduler;
    scheduler.setEvents({makeEvent("Old", QTime(5, 0))});
    const QByteArray storeBefore = readFile(m_store);
    const QString path = TestEnvironment::makeFolder("import") + "/list.ovevents";
    QString refusal;
    if (content == "<fifo>") {
        QVERIFY(!SpecialFiles::makeFifo(path).isEmpty());
        refusal = "not a regular file";
    } else if (content == "<zero>") {
        QVERIFY(!SpecialFiles::makeLink("/dev/zero", path).isEmpty());
        refusal = "not a regular file";
    } else if (content == "<huge>") {
        QVERIFY(!SpecialFiles::makeSparseFile(path, 16 * 1024 * 1024 + 1).isEmpty());
        refusal = "larger than 16 MiB";
    } else if (content != "<missing>") {
        writeFile(path, content);
    }

    QSignalSpy changed(&scheduler, &EventScheduler::changed);
    if (!refusal.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("list\\.ovevents \\(" + refusal + "\\)"));
    else if (!imported)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("list\\.ovevents"));
    // A reader stuck on the FIFO is let go after two seconds, and the
    // release tells it happened.
    const SpecialFiles::FifoRelease release(path, 2000);
    QCOMPARE(scheduler.importFromFile(path), imported);
    QVERIFY(!release.released());
    QCOMPARE(namesOf(scheduler.events()), names);
    QCOMPARE(changed.size(), imported ? 1 : 0);
    if (imported)
        QCOMPARE(QJsonDocument::fromJson(readFile(m_store)).array().size(), names.size());
    else
        QCOMPARE(readFile(m_store), storeBefore);
}

void EventSchedulerTest::exportHasTheStoreFormat()
{
    EventScheduler scheduler;
    scheduler.setEvents({makeEvent("A", QTime(6, 0), "x", {2, 4}), makeEvent("B", QTime(), "y", {}, friday)});
    const QString path = TestEnvironment::makeFolder("export") + "/week.ovevents";
    QVERIFY(scheduler.exportToFile(path));
    QCOMPARE(readFile(path), readFile(m_store));

    EventScheduler other;
    QVERIFY(other.importFromFile(path));
    QCOMPARE(other.events(), scheduler.events());
}

void EventSchedulerTest::indexOutsideTheList_data()
{
    QTest::addColumn<int>("index");
    QTest::newRow("-1") << -1;
    QTest::newRow("size") << 2;
    QTest::newRow("far beyond") << 1000;
}

void EventSchedulerTest::indexOutsideTheList()
{
    QFETCH(int, index);
    EventScheduler scheduler;
    const QList<ScheduledEvent> events{makeEvent("A", QTime(6, 0)), makeEvent("B", QTime(7, 0))};
    scheduler.setEvents(events);
    QSignalSpy changed(&scheduler, &EventScheduler::changed);
    scheduler.updateEvent(index, makeEvent("C", QTime(8, 0)));
    scheduler.removeEvent(index);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(scheduler.events(), events);
}

void EventSchedulerTest::nextEvent()
{
    EventScheduler scheduler;
    QDateTime when = QDateTime(friday, QTime(1, 0));
    QCOMPARE(scheduler.nextEvent(QDateTime(friday, QTime(9, 0)), &when), ScheduledEvent());
    QVERIFY(!when.isValid());

    ScheduledEvent disabledEarliest = makeEvent("Disabled", QTime(9, 5));
    disabledEarliest.enabled = false;
    scheduler.setEvents({makeEvent("Tomorrow", QTime(8, 0)), disabledEarliest, makeEvent("First at ten", QTime(10, 0)),
                         makeEvent("Second at ten", QTime(10, 0), "other"), makeEvent("Eleven", QTime(11, 0))});
    QCOMPARE(scheduler.nextEvent(QDateTime(friday, QTime(9, 0)), &when).name, QStringLiteral("First at ten"));
    QCOMPARE(when, QDateTime(friday, QTime(10, 0)));
    QCOMPARE(scheduler.nextEvent(QDateTime(friday, QTime(10, 0, 1)), &when).name, QStringLiteral("Eleven"));
    QCOMPARE(scheduler.nextEvent(QDateTime(friday, QTime(11, 0, 1)), &when).name, QStringLiteral("Tomorrow"));
    QCOMPARE(when, QDateTime(friday.addDays(1), QTime(8, 0)));
    QCOMPARE(scheduler.nextEvent(QDateTime(friday, QTime(11, 0, 1))).name, QStringLiteral("Tomorrow"));
}

OV_TEST_MAIN(EventSchedulerTest)
#include "tst_eventscheduler.moc"
