/*
 * Checks ScheduledEvent from several sides: its JSON form, the text for its days, whether it is
 * due at a moment, when it is due next, and the state of its start by DTMF code. Many tests are
 * tables of rows that hold the expected result next to the input. initTestCase() has to run first,
 * because it sets the time zone the date-times rely on. An empty set of days without a date means
 * daily, a date alone means that one day, and days with a date mean those weekdays from the date
 * on.
 */
#include "ScheduledEvent.h"
#include "TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <ctime>

namespace {

// Fixed dates in 2024, Europe/London: 14 June is a Friday; clocks go
// forward on 31 March (01:00 GMT -> 02:00 BST) and back on 27 October
// (02:00 BST -> 01:00 GMT).
const QDate friday(2024, 6, 14);
const QDate springForward(2024, 3, 31);
const QDate fallBack(2024, 10, 27);

// Sets what the time rules look at and leaves the other fields at their defaults. With just a time
// it gives a daily event; a date without days makes it a one-off.
ScheduledEvent makeEvent(QTime time, QList<int> days = {}, QDate date = {}, bool enabled = true)
{
    ScheduledEvent event;
    event.action = QStringLiteral("stop");
    event.time = time;
    // A set, so neither the order nor the repeats of a row's list survive.
    event.days = QSet<int>(days.cbegin(), days.cend());
    event.date = date;
    event.enabled = enabled;
    return event;
}

QJsonObject parseObject(const char* json)
{
    // Text that does not parse to an object gives an empty object, not an error. A typing slip in
    // a row's JSON thus reads like "{}".
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

}  // namespace

// Failure messages show the event as its JSON object.
char* toString(const ScheduledEvent& event)
{
    // Qt Test frees the returned text with delete[], which fits the new[] in qstrdup(). A pointer
    // into the temporary byte array would dangle.
    return qstrdup(QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact).constData());
}

class ScheduledEventTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaults();
    void roundTrip();
    void writtenKeys();
    void tolerantRead_data();
    void tolerantRead();
    void daysText_data();
    void daysText();
    void matches_data();
    void matches();
    void nextOccurrence_data();
    void nextOccurrence();
    void dtmfStartState_data();
    void dtmfStartState();
    void travelsInVariants();
};

void ScheduledEventTest::initTestCase()
{
    // Every date-time of this test is made after this, in a zone with
    // daylight saving time.
    qputenv("TZ", "Europe/London");
    // Makes the C library take up the changed TZ. The two checks after it show that the zone is in
    // force: offset 0 in January and 3600 seconds in June.
    tzset();
    QCOMPARE(QDateTime(QDate(2024, 1, 15), QTime(12, 0)).offsetFromUtc(), 0);
    QCOMPARE(QDateTime(friday, QTime(12, 0)).offsetFromUtc(), 3600);
}

void ScheduledEventTest::defaults()
{
    const ScheduledEvent event;
    QVERIFY(event.name.isEmpty() && event.action.isEmpty());
    // A valid midnight, not a null time: enabled and with neither days nor date, a fresh event is
    // due daily at 00:00.
    QCOMPARE(event.time, QTime(0, 0));
    QVERIFY(event.days.isEmpty());
    QVERIFY(event.date.isNull());
    QVERIFY(event.enabled);
    QCOMPARE(event.insertMode, 0);
    QVERIFY(!event.startPlayback && !event.dtmfOnly);
    QVERIFY(event.dtmfStart.isEmpty() && event.dtmfEnd.isEmpty());
}

void ScheduledEventTest::roundTrip()
{
    ScheduledEvent full;
    // The quotes here and the backslashes in the action must survive JSON escaping.
    full.name = QStringLiteral("News \"top\" | hour");
    full.action = QStringLiteral("C:\\Jingles\\News intro.mp3");
    full.time = QTime(23, 59, 30);
    full.days = {1, 3, 7, 0, 12};  // out-of-range members are kept as they are
    full.date = QDate(2024, 2, 29);
    full.enabled = false;
    full.insertMode = 2;
    full.startPlayback = true;
    // Blanks and lower case are stored untouched; dtmfStartState() is what ignores them when it
    // compares.
    full.dtmfStart = QStringLiteral(" 12#, a1 ");
    full.dtmfEnd = QStringLiteral("99");
    full.dtmfOnly = true;

    ScheduledEvent invalidTime;
    // Differs from the default midnight. It is written as an empty text and has to come back
    // invalid.
    invalidTime.time = QTime();

    for (const ScheduledEvent& event : {full, ScheduledEvent(), invalidTime}) {
        const QJsonObject written = event.toJson();
        // Through text as well, as the store does.
        const QJsonObject reread = QJsonDocument::fromJson(QJsonDocument(written).toJson()).object();
        QCOMPARE(ScheduledEvent::fromJson(reread), event);
    }
    QCOMPARE(invalidTime.toJson().value("time").toString(), QString());
    QCOMPARE(full.toJson().value("date").toString(), QStringLiteral("2024-02-29"));
    QCOMPARE(full.toJson().value("time").toString(), QStringLiteral("23:59:30"));
}

void ScheduledEventTest::writtenKeys()
{
    ScheduledEvent event;
    // QJsonObject gives its keys sorted, hence the alphabetical lists. The DTMF keys are absent
    // while their fields have default values, whereas an unset date is still written, as an empty
    // text.
    QCOMPARE(event.toJson().keys(), QStringList({"action", "date", "days", "enabled", "insertMode", "name",
                                                 "startPlayback", "time"}));
    QCOMPARE(event.toJson().value("date").toString(), QString());
    QCOMPARE(event.toJson().value("days").toArray(), QJsonArray());

    event.dtmfStart = QStringLiteral("1");
    event.dtmfEnd = QStringLiteral("2");
    event.dtmfOnly = true;
    QCOMPARE(event.toJson().keys(), QStringList({"action", "date", "days", "dtmfEnd", "dtmfOnly", "dtmfStart",
                                                 "enabled", "insertMode", "name", "startPlayback", "time"}));
    QCOMPARE(event.toJson().value("dtmfOnly"), QJsonValue(true));
}

void ScheduledEventTest::tolerantRead_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<ScheduledEvent>("expected");

    // The event a row expects when the odd part of its JSON is ignored.
    const ScheduledEvent daily = [] {
        ScheduledEvent event;
        event.action = QStringLiteral("stop");
        event.time = QTime(8, 0);
        return event;
    }();
    // Copies daily and lets the row change the copy, so an expected event spells out just where it
    // differs. It holds daily by reference and must not outlive this function.
    auto with = [&daily](auto change) {
        ScheduledEvent event = daily;
        change(event);
        return event;
    };

    QTest::newRow("only action and time") << QByteArray(R"({"action":"stop","time":"08:00:00"})") << daily;
    QTest::newRow("unknown keys and any order")
        << QByteArray(R"({"time":"08:00:00","colour":"red","action":"stop","file":"x.mp3"})") << daily;
    // The seconds are required. Without them the time becomes invalid, not midnight, and an event
    // with an invalid time is never due.
    QTest::newRow("time without seconds")
        << QByteArray(R"({"action":"stop","time":"08:00"})") << with([](auto& e) { e.time = QTime(); });
    QTest::newRow("time not a string")
        << QByteArray(R"({"action":"stop","time":800})") << with([](auto& e) { e.time = QTime(); });
    QTest::newRow("time missing") << QByteArray(R"({"action":"stop"})") << with([](auto& e) { e.time = QTime(); });
    // An entry that is not a whole number becomes 0, which no weekday has: [1,"3",2.5] gives {0,
    // 1}. If such entries were dropped, a list of nothing else would end up empty and mean daily.
    QTest::newRow("days with a string and a fraction")
        << QByteArray(R"({"action":"stop","time":"08:00:00","days":[1,"3",2.5]})")
        << with([](auto& e) { e.days = {0, 1}; });
    // 1e12 does not fit an int and becomes 0 as well, instead of being cut down to some other day.
    QTest::newRow("days beyond 32 bits") << QByteArray(R"({"action":"stop","time":"08:00:00","days":[1e12,7]})")
                                         << with([](auto& e) { e.days = {0, 7}; });
    QTest::newRow("days duplicates collapse")
        << QByteArray(R"({"action":"stop","time":"08:00:00","days":[5,5,1]})")
        << with([](auto& e) { e.days = {1, 5}; });
    // Unlike a bad entry, a bad list as a whole is ignored, which leaves the event daily.
    QTest::newRow("days not an array") << QByteArray(R"({"action":"stop","time":"08:00:00","days":"1,2"})")
                                       << daily;
    // There is no month 13, so the date stays null and puts no limit on the event.
    QTest::newRow("date unparseable") << QByteArray(R"({"action":"stop","time":"08:00:00","date":"2024-13-45"})")
                                      << daily;
    QTest::newRow("date a number") << QByteArray(R"({"action":"stop","time":"08:00:00","date":20240101})")
                                   << daily;
    QTest::newRow("date set") << QByteArray(R"({"action":"stop","time":"08:00:00","date":"2024-06-14"})")
                              << with([](auto& e) { e.date = friday; });
    // Text is not converted to a bool: the default true stays, although the text says false.
    QTest::newRow("enabled as a string")
        << QByteArray(R"({"action":"stop","time":"08:00:00","enabled":"false"})") << daily;
    QTest::newRow("enabled false") << QByteArray(R"({"action":"stop","time":"08:00:00","enabled":false})")
                                   << with([](auto& e) { e.enabled = false; });
    // JSON has one kind of number, so 2.0 counts as the whole number 2, while 1.5 in the next row
    // is refused and leaves the default 0.
    QTest::newRow("insert mode 2.0") << QByteArray(R"({"action":"stop","time":"08:00:00","insertMode":2.0})")
                                     << with([](auto& e) { e.insertMode = 2; });
    QTest::newRow("insert mode 1.5") << QByteArray(R"({"action":"stop","time":"08:00:00","insertMode":1.5})")
                                     << daily;
    QTest::newRow("insert mode as a string")
        << QByteArray(R"({"action":"stop","time":"08:00:00","insertMode":"2"})") << daily;
    // Reading checks the type but not the range, so code that uses the mode can meet values like
    // 7.
    QTest::newRow("insert mode out of range kept")
        << QByteArray(R"({"action":"stop","time":"08:00:00","insertMode":7})")
        << with([](auto& e) { e.insertMode = 7; });
    QTest::newRow("start playback as a string")
        << QByteArray(R"({"action":"stop","time":"08:00:00","startPlayback":"true"})") << daily;
    // Both fields fall back to an empty text, which is why the expected event clears the action
    // that daily has.
    QTest::newRow("name and action not strings")
        << QByteArray(R"({"name":5,"action":["stop"],"time":"08:00:00"})")
        << with([](auto& e) { e.action.clear(); });
    QTest::newRow("dtmf fields") << QByteArray(
        R"({"action":"stop","time":"08:00:00","dtmfStart":"12#","dtmfEnd":"0","dtmfOnly":true})")
                                 << with([](auto& e) {
                                        e.dtmfStart = QStringLiteral("12#");
                                        e.dtmfEnd = QStringLiteral("0");
                                        e.dtmfOnly = true;
                                    });
    QTest::newRow("dtmf fields of the wrong type")
        << QByteArray(R"({"action":"stop","time":"08:00:00","dtmfStart":12,"dtmfEnd":null,"dtmfOnly":"yes"})")
        << daily;
    // Nothing but the time differs from a default event: missing in the JSON, it is invalid, not
    // midnight.
    QTest::newRow("empty object") << QByteArray("{}") << ScheduledEvent{.time = QTime()};
}

void ScheduledEventTest::tolerantRead()
{
    QFETCH(QByteArray, json);
    QFETCH(ScheduledEvent, expected);
    QCOMPARE(ScheduledEvent::fromJson(parseObject(json.constData())), expected);
}

void ScheduledEventTest::daysText_data()
{
    QTest::addColumn<QList<int>>("days");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QString>("text");

    // Days count from 1 for Monday to 7 for Sunday, as in QDate::dayOfWeek(). An empty set and a
    // full one read the same.
    QTest::newRow("every day") << QList<int>{} << QDate() << "Daily";
    QTest::newRow("all seven") << QList<int>{1, 2, 3, 4, 5, 6, 7} << QDate() << "Daily";
    QTest::newRow("Monday first") << QList<int>{5, 1} << QDate() << "Mon,Fri";
    // Once days are set, they alone make the text; the start date does not show.
    QTest::newRow("weekend from a date") << QList<int>{7, 6} << friday << "Sat,Sun";
    QTest::newRow("one-off") << QList<int>{} << QDate(2024, 3, 5) << "5 Mar 2024";
    QTest::newRow("out-of-range members") << QList<int>{0, 1, 9} << QDate() << "Mon";
    // The set is not empty, so this is not "Daily". With 0 skipped no day is left to name, in line
    // with matches(), which never finds such an event due.
    QTest::newRow("only out-of-range") << QList<int>{0} << QDate() << "";
}

void ScheduledEventTest::daysText()
{
    QFETCH(QList<int>, days);
    QFETCH(QDate, date);
    QFETCH(QString, text);
    QCOMPARE(makeEvent(QTime(8, 0), days, date).daysText(), text);
}

void ScheduledEventTest::matches_data()
{
    QTest::addColumn<ScheduledEvent>("event");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<bool>("due");

    // The 30 seconds are there to be ignored: matches() compares hour and minute, so the event is
    // due from 08:00:00.000 to 08:00:59.999 and repeated calls within that minute all give true.
    const ScheduledEvent daily = makeEvent(QTime(8, 0, 30));
    QTest::newRow("whole minute: second 0") << daily << QDateTime(friday, QTime(8, 0)) << true;
    QTest::newRow("whole minute: last millisecond") << daily << QDateTime(friday, QTime(8, 0, 59, 999)) << true;
    QTest::newRow("minute before") << daily << QDateTime(friday, QTime(7, 59, 59, 999)) << false;
    QTest::newRow("minute after") << daily << QDateTime(friday, QTime(8, 1)) << false;
    QTest::newRow("other hour") << daily << QDateTime(friday, QTime(9, 0)) << false;
    QTest::newRow("disabled") << makeEvent(QTime(8, 0), {}, {}, false) << QDateTime(friday, QTime(8, 0))
                              << false;
    // Asked at midnight on purpose, so that an invalid time taken for 00:00 would show up.
    QTest::newRow("invalid time") << makeEvent(QTime()) << QDateTime(friday, QTime(0, 0)) << false;
    QTest::newRow("midnight") << makeEvent(QTime(0, 0)) << QDateTime(friday, QTime(0, 0, 1)) << true;

    const ScheduledEvent oneOff = makeEvent(QTime(8, 0), {}, friday);
    QTest::newRow("one-off on its date") << oneOff << QDateTime(friday, QTime(8, 0)) << true;
    QTest::newRow("one-off a week later") << oneOff << QDateTime(friday.addDays(7), QTime(8, 0)) << false;
    QTest::newRow("one-off the day before") << oneOff << QDateTime(friday.addDays(-1), QTime(8, 0)) << false;

    // With days set, the date is the first day on which the rule counts, not a day of its own.
    // Friday 14 June is no weekend day, Saturday 15 and Sunday 23 June are due, and Saturday 8
    // June is too early.
    const ScheduledEvent weekendFrom = makeEvent(QTime(8, 0), {6, 7}, friday);
    QTest::newRow("weekend: the Friday of its date") << weekendFrom << QDateTime(friday, QTime(8, 0)) << false;
    QTest::newRow("weekend: next Saturday") << weekendFrom << QDateTime(friday.addDays(1), QTime(8, 0)) << true;
    QTest::newRow("weekend: Sunday a week on") << weekendFrom << QDateTime(friday.addDays(9), QTime(8, 0))
                                                << true;
    QTest::newRow("weekend: Saturday before the date")
        << weekendFrom << QDateTime(friday.addDays(-6), QTime(8, 0)) << false;

    const ScheduledEvent mondays = makeEvent(QTime(8, 0), {1});
    QTest::newRow("Mondays: a Monday") << mondays << QDateTime(QDate(2024, 6, 17), QTime(8, 0)) << true;
    QTest::newRow("Mondays: a Tuesday") << mondays << QDateTime(QDate(2024, 6, 18), QTime(8, 0)) << false;
    // A set that holds just 0 is not empty, so it must not be taken for daily.
    QTest::newRow("only day 0: never") << makeEvent(QTime(8, 0), {0}) << QDateTime(QDate(2024, 6, 17), QTime(8, 0))
                                       << false;

    // The repeated hour of the change back to winter time is due twice; the
    // skipped hour of the change to summer time never comes.
    const QDateTime beforeFallBack(fallBack, QTime(0, 30));
    const ScheduledEvent halfPastOne = makeEvent(QTime(1, 30));
    // Reached by adding seconds, since 01:30 on this date names two moments. From 00:30 BST, 3600
    // seconds lead to 01:30 BST and 7200 to 01:30 GMT.
    QTest::newRow("repeated hour, summer time") << halfPastOne << beforeFallBack.addSecs(3600) << true;
    QTest::newRow("repeated hour, winter time") << halfPastOne << beforeFallBack.addSecs(2 * 3600) << true;
    // One hour after 00:30 GMT the clock shows 02:30 BST, so 01:30 is never seen that day.
    QTest::newRow("after the skipped hour")
        << halfPastOne << QDateTime(springForward, QTime(0, 30)).addSecs(3600) << false;
}

void ScheduledEventTest::matches()
{
    QFETCH(ScheduledEvent, event);
    QFETCH(QDateTime, now);
    QFETCH(bool, due);
    // Guards the table itself: a row with an invalid moment would say nothing about the event.
    QVERIFY(now.isValid());
    QCOMPARE(event.matches(now), due);
}

void ScheduledEventTest::nextOccurrence_data()
{
    QTest::addColumn<ScheduledEvent>("event");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("next");

    const ScheduledEvent daily = makeEvent(QTime(8, 0));
    QTest::newRow("later today") << daily << QDateTime(friday, QTime(7, 0)) << QDateTime(friday, QTime(8, 0));
    // The start of the search is included: 08:00:00.000 finds itself, and one millisecond later
    // the answer is tomorrow.
    QTest::newRow("at that very millisecond")
        << daily << QDateTime(friday, QTime(8, 0)) << QDateTime(friday, QTime(8, 0));
    QTest::newRow("one millisecond later")
        << daily << QDateTime(friday, QTime(8, 0, 0, 1)) << QDateTime(friday.addDays(1), QTime(8, 0));
    // Unlike in matches(), the seconds decide here. By 08:00:10 a start at 08:00:00 would have
    // passed, but 08:00:30 is still to come.
    QTest::newRow("seconds of the event count")
        << makeEvent(QTime(8, 0, 30)) << QDateTime(friday, QTime(8, 0, 10)) << QDateTime(friday, QTime(8, 0, 30));
    QTest::newRow("Mondays from a Tuesday") << makeEvent(QTime(8, 0), {1})
                                            << QDateTime(QDate(2024, 6, 18), QTime(9, 0))
                                            << QDateTime(QDate(2024, 6, 24), QTime(8, 0));
    // The same weekday is seven days away, so the search has to cover today and the seven days
    // after it.
    QTest::newRow("Monday passed today, next week") << makeEvent(QTime(8, 0), {1})
                                                    << QDateTime(QDate(2024, 6, 17), QTime(9, 0))
                                                    << QDateTime(QDate(2024, 6, 24), QTime(8, 0));
    QTest::newRow("one-off seven days ahead") << makeEvent(QTime(8, 0), {}, friday.addDays(7))
                                              << QDateTime(friday, QTime(9, 0))
                                              << QDateTime(friday.addDays(7), QTime(8, 0));
    // Day eight lies beyond the search. An invalid date-time is the answer for "nothing found".
    QTest::newRow("one-off eight days ahead")
        << makeEvent(QTime(8, 0), {}, friday.addDays(8)) << QDateTime(friday, QTime(9, 0)) << QDateTime();
    QTest::newRow("one-off passed") << makeEvent(QTime(8, 0), {}, friday) << QDateTime(friday, QTime(9, 0))
                                    << QDateTime();
    // The rule will come due later, but its start on 23 June is out of reach. An invalid result
    // therefore does not mean that the event is over for good.
    QTest::newRow("weekly rule starting in nine days")
        << makeEvent(QTime(8, 0), {1, 2, 3, 4, 5, 6, 7}, friday.addDays(9)) << QDateTime(friday, QTime(9, 0))
        << QDateTime();
    // Friday 14 June at 08:00 fits the weekdays but lies before the start date, so the answer is
    // Monday 17 June.
    QTest::newRow("weekly rule starting in three days")
        << makeEvent(QTime(8, 0), {1, 5}, friday.addDays(3)) << QDateTime(friday, QTime(7, 0))
        << QDateTime(friday.addDays(3), QTime(8, 0));
    QTest::newRow("disabled") << makeEvent(QTime(8, 0), {}, {}, false) << QDateTime(friday, QTime(7, 0))
                              << QDateTime();
    QTest::newRow("invalid time") << makeEvent(QTime()) << QDateTime(friday, QTime(7, 0)) << QDateTime();
    QTest::newRow("never-due days") << makeEvent(QTime(8, 0), {0, 8}) << QDateTime(friday, QTime(7, 0))
                                    << QDateTime();

    // Daylight saving time.
    QTest::newRow("into summer time: 23 hours on")
        << daily << QDateTime(springForward.addDays(-1), QTime(9, 0)) << QDateTime(springForward, QTime(8, 0));
    // 01:30 does not exist on 31 March. The day is passed over; the event does not move to a
    // nearby time.
    QTest::newRow("skipped time: the day after")
        << makeEvent(QTime(1, 30)) << QDateTime(springForward, QTime(0, 0))
        << QDateTime(springForward.addDays(1), QTime(1, 30));
    // Midnight is still BST. From here 90 minutes lead to 01:30 BST, 105 to 01:45 BST and 150 to
    // 01:30 GMT, so a search begun after the first 01:30 finds the second one on the same day.
    const QDateTime beforeFallBack(fallBack, QTime(0, 0));
    QTest::newRow("repeated time: summer time first")
        << makeEvent(QTime(1, 30)) << beforeFallBack << beforeFallBack.addSecs(90 * 60);
    QTest::newRow("repeated time: then winter time")
        << makeEvent(QTime(1, 30)) << beforeFallBack.addSecs(105 * 60) << beforeFallBack.addSecs(150 * 60);
    // From 08:00 on 26 October to 08:00 on 27 October 25 hours pass. Adding 24 hours to the last
    // occurrence would give 07:00.
    QTest::newRow("out of winter time: 25 hours on")
        << daily << QDateTime(fallBack.addDays(-1), QTime(9, 0)) << QDateTime(fallBack, QTime(8, 0));
}

void ScheduledEventTest::nextOccurrence()
{
    QFETCH(ScheduledEvent, event);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, next);

    const QDateTime result = event.nextOccurrence(from);
    // Compared first, because for an expected "nothing found" there is no date-time to look at
    // further.
    QCOMPARE(result.isValid(), next.isValid());
    if (next.isValid()) {
        QCOMPARE(result, next);
        // Date-times are equal when they are the same instant, whatever offset they carry. The
        // offset tells the two 01:30 of 27 October apart: 3600 for the first, 0 for the second.
        QCOMPARE(result.offsetFromUtc(), next.offsetFromUtc());
        // Ties the two methods together: a moment that nextOccurrence() names must be one at which
        // matches() finds the event due.
        QVERIFY(event.matches(result));
    }
}

void ScheduledEventTest::dtmfStartState_data()
{
    QTest::addColumn<QString>("codes");
    QTest::addColumn<bool>("dtmfOnly");
    QTest::addColumn<int>("beforeMin");
    QTest::addColumn<int>("afterMin");
    QTest::addColumn<qint64>("nowMs");  // from the scheduled time
    QTest::addColumn<QString>("received");
    // In these rows 0 goes with a blank start code, 1 with an open window and no code heard, 2
    // with the code heard in time, and 5 with a moment before the window or well after it. Just
    // after the end it is 3, or 4 if dtmfOnly is set.
    QTest::addColumn<int>("state");

    // Typed as qint64 so that products such as 5 * minute have the type of the nowMs column; Qt
    // Test does not convert a plain int to it.
    const qint64 minute = 60000;
    QTest::newRow("no start code") << "" << false << 5 << 5 << qint64(0) << "1" << 0;
    QTest::newRow("blank start code") << "  " << false << 5 << 5 << qint64(0) << "" << 0;
    // Even 90 minutes late and with dtmfOnly set it is 0, so a blank code is decided before the
    // window is looked at.
    QTest::newRow("blank start code long after") << " " << true << 5 << 5 << 90 * minute << "" << 0;
    // The window opens at -300000 ms. One millisecond earlier even the right code does not count.
    QTest::newRow("before the window") << "12#" << false << 5 << 5 << -5 * minute - 1 << "12#" << 5;
    QTest::newRow("window start") << "12#" << false << 5 << 5 << -5 * minute << "" << 1;
    QTest::newRow("window start, heard") << "12#" << false << 5 << 5 << -5 * minute << "12#" << 2;
    // The received digits must end with the code: "12#5" fails, while "0012#" further down passes.
    QTest::newRow("open, other digits") << "12#" << false << 5 << 5 << qint64(0) << "12#5" << 1;
    // A negative length counts as 0, so the window opens at the scheduled time itself: closed at
    // -1 ms, open at 0.
    QTest::newRow("negative before: opens at the time") << "12#" << false << -3 << 5 << qint64(-1) << "" << 5;
    QTest::newRow("negative before: open at the time") << "12#" << false << -3 << 5 << qint64(0) << "" << 1;
    // The end still belongs to the window for a code that was heard. Without one, the same
    // millisecond already counts as closed, as the next two rows show.
    QTest::newRow("window end, heard") << "12#" << false << 5 << 5 << 5 * minute << "0012#" << 2;
    QTest::newRow("window end, not heard") << "12#" << false << 5 << 5 << 5 * minute << "" << 3;
    QTest::newRow("window end, dtmf only") << "12#" << true << 5 << 5 << 5 * minute << "" << 4;
    QTest::newRow("just closed, heard too late") << "12#" << false << 5 << 5 << 5 * minute + 1 << "12#" << 3;
    QTest::newRow("just closed, dtmf only") << "12#" << true << 5 << 5 << 5 * minute + 1 << "12#" << 4;
    // The states 3 and 4 last for less than two seconds after the end: 1999 ms still gives 3, and
    // 2000 ms gives 5. A caller that asks less often can miss them.
    QTest::newRow("last just-closed millisecond") << "12#" << false << 5 << 5 << 5 * minute + 1999 << "" << 3;
    QTest::newRow("closed 2000 ms ago") << "12#" << false << 5 << 5 << 5 * minute + 2000 << "" << 5;
    QTest::newRow("closed an hour ago") << "12#" << true << 5 << 5 << 65 * minute << "" << 5;
    QTest::newRow("negative after: ends at the time") << "12#" << false << 5 << -1 << qint64(1) << "" << 3;
    // The start code is a list split at commas, with blanks trimmed and case ignored. One match is
    // enough: "77A1" ends with "a1".
    QTest::newRow("codes in lower case with blanks") << " a1 , 12# " << false << 5 << 5 << qint64(0) << "77A1" << 2;
    QTest::newRow("received in lower case") << "A1" << false << 5 << 5 << qint64(0) << "a1" << 2;
}

void ScheduledEventTest::dtmfStartState()
{
    QFETCH(QString, codes);
    QFETCH(bool, dtmfOnly);
    QFETCH(int, beforeMin);
    QFETCH(int, afterMin);
    QFETCH(qint64, nowMs);
    QFETCH(QString, received);
    QFETCH(int, state);

    ScheduledEvent event = makeEvent(QTime(12, 0));
    event.dtmfStart = codes;
    event.dtmfOnly = dtmfOnly;
    const QDateTime scheduled(friday, QTime(12, 0));
    // The scheduled moment is passed in, so nowMs is an offset from it and the days and date of
    // the event play no part in these rows.
    QCOMPARE(event.dtmfStartState(scheduled, scheduled.addMSecs(nowMs), received, DtmfWindow{beforeMin, afterMin}),
             state);
}

void ScheduledEventTest::travelsInVariants()
{
    ScheduledEvent event = makeEvent(QTime(9, 15), {2});
    event.name = QStringLiteral("Traffic");
    // fromName() finds a type just when it has been registered, so this fails if the name is
    // unknown to the meta-type system or belongs to another type.
    QCOMPARE(QMetaType::fromName("ScheduledEvent"), QMetaType::fromType<ScheduledEvent>());
    QCOMPARE(QVariant::fromValue(event).value<ScheduledEvent>(), event);
}

OV_TEST_MAIN(ScheduledEventTest)
#include "tst_scheduledevent.moc"
