/*
 * Feeds a DtmfWindowWatch scripted times and tones and compares what it reports, turned into short
 * text, with the expected words. A test builds a list of ScheduledEvents and hands it to run()
 * with its steps; run() calls check() or onSequence() for a step, and the describe() overloads
 * turn the returned decisions into text such as "shut start News". Times come from the step text,
 * not from the system clock. The watch remembers windows and starts from one step to the next, and
 * across two runs on the same object, so an expected answer depends on the steps before it.
 */
#include "DtmfWindowWatch.h"
#include "EventFixtures.h"
#include "TestMain.h"

#include <QSettings>

using EventFixtures::makeEvent;

namespace {

// The weekday rows rely on this date being a Monday, day 1 in Qt's numbering; another date would
// need other day lists there.
const QDate day(2024, 6, 17);

// "11:58:00" on the test's day, "+1 00:02:00" on the day after.
QDateTime at(const QString& text)
{
    QString clock = text;
    int days = 0;
    if (clock.startsWith(QLatin1Char('+'))) {
        // For "+1 00:02:00" the first section is "+1"; mid(1) drops the sign, giving 1 day, and
        // the second section leaves "00:02:00" as the clock.
        days = clock.section(QLatin1Char(' '), 0, 0).mid(1).toInt();
        clock = clock.section(QLatin1Char(' '), 1);
    }
    return QDateTime(day.addDays(days), QTime::fromString(clock, QStringLiteral("HH:mm:ss")));
}

// What decisions call for: "start News skip Ads end Music".
QString describe(const QList<DtmfWindowWatch::Decision>& decisions)
{
    // Words follow the order of the list, so the expected strings also fix the order in which the
    // watch reports its decisions. An empty list gives an empty string.
    QStringList words;
    for (const DtmfWindowWatch::Decision& decision : decisions) {
        switch (decision.kind) {
        case DtmfWindowWatch::Decision::StartEvent:
            words << QStringLiteral("start");
            break;
        case DtmfWindowWatch::Decision::SkipEvent:
            words << QStringLiteral("skip");
            break;
        case DtmfWindowWatch::Decision::EndPlayback:
            words << QStringLiteral("end");
            break;
        }
        words << decision.event.name;
    }
    return words.join(QLatin1Char(' '));
}

// A check as "open" or "shut" followed by what it calls for.
QString describe(const DtmfWindowWatch::Check& check)
{
    const QString decisions = describe(check.closed);
    // The space is added only when there are decisions, so a quiet check reads exactly "open" or
    // "shut". Both parts can occur together: "open start News" means one window closed while
    // another is still open.
    return (check.windowOpen ? QStringLiteral("open") : QStringLiteral("shut"))
           + (decisions.isEmpty() ? QString() : QLatin1Char(' ') + decisions);
}

// Runs steps "<time> check" and "<time> tone <digits>" against the watch and
// gives what each one said.
QStringList run(DtmfWindowWatch& watch, const QList<ScheduledEvent>& events, const DtmfWindow& window,
                const QStringList& steps)
{
    QStringList said;
    for (const QString& step : steps) {
        // The search includes the leading space, so left(word) is the bare time, also for "+1
        // 00:05:01 check", where the first space belongs to the day offset.
        const qsizetype word = step.indexOf(QStringLiteral(" check"));
        if (word >= 0) {
            said << describe(watch.check(events, at(step.left(word)), QString(), window));
            continue;
        }
        // A step without " check" is taken as a tone, so it must contain " tone ". That marker is
        // 6 characters long, hence tone + 6 for the digits: "11:58:00 tone 912" gives "912".
        const qsizetype tone = step.indexOf(QStringLiteral(" tone "));
        const QString decisions = describe(watch.onSequence(events, at(step.left(tone)), step.mid(tone + 6), window));
        // A tone that calls for nothing is written as "-", which keeps one answer per step and the
        // two lists aligned.
        said << (decisions.isEmpty() ? QStringLiteral("-") : decisions);
    }
    return said;
}

// With the defaults, a tone of 12 starts the event inside its window, and the event also starts
// unheard once the window has closed. Passing dtmfOnly turns that unheard start into a skip.
ScheduledEvent dtmfEvent(const QString& name, QTime time, const QString& start = QStringLiteral("12"),
                         bool dtmfOnly = false)
{
    ScheduledEvent event = makeEvent(name, QStringLiteral("/jingles/") + name + QStringLiteral(".mp3"), time);
    event.dtmfStart = start;
    event.dtmfOnly = dtmfOnly;
    return event;
}

}  // namespace

// The decisions of the DTMF window check and of received sequences over
// the life of a window: tones inside and outside it, windows that close
// unheard, checks that come late, and windows across midnight.
class DtmfWindowWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void timeline_data();
    void timeline();
    void occurrencesAreKeptApartByNameActionAndTime();
    void endCodesAndSharedSequences();
    void switchedOffWindowsAreForgotten();
    void onlyOnTheDaysOfTheRule_data();
    void onlyOnTheDaysOfTheRule();
    void settings();
};

void DtmfWindowWatchTest::init()
{
    // Qt Test calls init() before each test function and each data row, so values stored by
    // settings() can't reach another test and the defaults are what a fresh read gives.
    QSettings().clear();
}

void DtmfWindowWatchTest::timeline_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("dtmfOnly");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("said");

    const QTime noon(12, 0);
    // With 5 minutes on either side of noon the window opens at 11:55:00 inclusive. The tone 912
    // would match code 12 too, but News has already been started for this occurrence, so it
    // answers "-". The window still counts as open until its end.
    QTest::newRow("a tone inside the window starts the event once")
        << noon << 5 << 5 << false
        << QStringList{"11:54:58 check", "11:55:00 check", "11:58:00 tone 12", "11:58:30 tone 912",
                       "12:04:59 check", "12:05:01 check", "12:05:03 check"}
        << QStringList{"shut", "open", "start News", "-", "open", "shut", "shut"};
    QTest::newRow("no tone: the first check after the window starts it, once")
        << noon << 5 << 5 << false
        << QStringList{"11:56:00 check", "12:04:59 check", "12:05:01 check", "12:05:02 check", "12:05:03 check"}
        << QStringList{"open", "open", "shut start News", "shut", "shut"};
    QTest::newRow("DTMF-only without a tone is skipped")
        << noon << 5 << 5 << true << QStringList{"11:56:00 check", "12:05:01 check", "12:05:03 check"}
        << QStringList{"open", "shut skip News", "shut"};
    // The late tone neither starts News nor uses up the occurrence: the check in the same second
    // still reports the skip.
    QTest::newRow("a tone after the window starts nothing")
        << noon << 5 << 5 << true << QStringList{"11:59:00 check", "12:05:01 tone 12", "12:05:01 check"}
        << QStringList{"open", "-", "shut skip News"};
    QTest::newRow("any code of the list, in either case")
        << noon << 5 << 5 << false << QStringList{"12:00:00 tone 97A*"} << QStringList{"start News"};
    // At 12:09:30 the window is four and a half minutes past its end. It is acted on only because
    // the check at 12:04:58 saw it open and the watch remembered that.
    QTest::newRow("a late check still acts on a window it saw open")
        << noon << 5 << 5 << false << QStringList{"12:04:58 check", "12:09:30 check", "12:09:32 check"}
        << QStringList{"open", "shut start News", "shut"};
    QTest::newRow("a window never seen open is left alone after its end")
        << noon << 5 << 5 << false << QStringList{"12:05:03 check", "12:30:00 check"} << QStringList{"shut", "shut"};
    // Together with the row above this brackets the tolerance for a window never seen open: a
    // first check 1 second after the end still starts the event, one 3 seconds after it does not.
    QTest::newRow("a window seen only as it closed still counts")
        << noon << 5 << 5 << false << QStringList{"12:05:01 check"} << QStringList{"shut start News"};
    // The window runs from 23:55 to midnight and belongs to the next day's occurrence. The check
    // at 11:59:00 shows that this day's own midnight, long past, is not picked up.
    QTest::newRow("an event at midnight with no time after starts once")
        << QTime(0, 0) << 5 << 0 << false
        << QStringList{"11:59:00 check", "23:58:00 check", "+1 00:00:01 check", "+1 00:00:03 check",
                       "+1 00:00:30 check"}
        << QStringList{"shut", "open", "shut start News", "shut", "shut"};
    // The window runs from 23:55 to 00:05 of the next day, so at 00:03 the watch has to find the
    // occurrence that was scheduled on the day before.
    QTest::newRow("a window past midnight stays open after it")
        << QTime(23, 58) << 3 << 7 << false
        << QStringList{"23:56:00 check", "+1 00:02:00 check", "+1 00:03:00 tone 12", "+1 00:05:01 check"}
        << QStringList{"open", "open", "start News", "shut"};
    QTest::newRow("a window past midnight closes after it")
        << QTime(23, 58) << 3 << 7 << false << QStringList{"+1 00:04:58 check", "+1 00:05:01 check"}
        << QStringList{"open", "shut start News"};
    QTest::newRow("a window before midnight opens for the next day")
        << QTime(0, 2) << 5 << 5 << false << QStringList{"23:57:30 check", "23:58:00 tone 12", "+1 00:07:01 check"}
        << QStringList{"open", "start News", "shut"};
    // Starting News on the first day must not block the second: a start is remembered per
    // occurrence, not per event.
    QTest::newRow("each day has its own occurrence")
        << noon << 5 << 5 << false
        << QStringList{"11:58:00 tone 12", "12:05:01 check", "+1 11:59:00 check", "+1 11:59:30 tone 12"}
        << QStringList{"start News", "shut", "open", "start News"};
    // Both sides become 0, so the window opens and ends at 12:00:00. The end is exclusive: at that
    // very second the check already says "shut" and starts the event.
    QTest::newRow("negative minutes count as none")
        << noon << -3 << -3 << false << QStringList{"11:59:59 check", "12:00:00 check", "12:00:01 check"}
        << QStringList{"shut", "shut start News", "shut"};
}

void DtmfWindowWatchTest::timeline()
{
    QFETCH(QTime, time);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(bool, dtmfOnly);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, said);

    DtmfWindowWatch watch;
    // The spaces and the lower-case "a" are deliberate: the watch has to split the list at the
    // comma, trim the codes and ignore case to match 97A* and 12.
    const QList<ScheduledEvent> events{dtmfEvent(QStringLiteral("News"), time, QStringLiteral(" 7a* , 12"), dtmfOnly)};
    QCOMPARE(run(watch, events, DtmfWindow{before, after}, steps), said);
}

void DtmfWindowWatchTest::occurrencesAreKeptApartByNameActionAndTime()
{
    // Two events named alike at one time, with different actions, both run;
    // so do two alike at different times. An exact twin is the same event.
    ScheduledEvent first = dtmfEvent(QStringLiteral("News"), QTime(12, 0));
    ScheduledEvent second = first;
    second.action = QStringLiteral("/jingles/other.mp3");
    ScheduledEvent later = dtmfEvent(QStringLiteral("News"), QTime(12, 3));
    // The list holds four entries but three distinct events, since first appears twice. One tone
    // at 11:59:00 falls in the windows of both times, 11:55 to 12:05 and 11:58 to 12:08, and gives
    // three starts.
    const QList<ScheduledEvent> events{first, second, first, later};
    DtmfWindowWatch watch;
    const DtmfWindow window{5, 5};
    QCOMPARE(run(watch, events, window, {"11:59:00 tone 12", "12:08:01 check"}),
             QStringList({"start News start News start News", "shut"}));
    // The count is read after the check at 12:08:01, so the three starts are still remembered once
    // their windows have closed.
    QCOMPARE(watch.handledCount(), 3);

    // Without tones, each closes on its own.
    DtmfWindowWatch unheard;
    // At 12:05:01 the two noon events have closed, but the one at 12:03 stays open until 12:08,
    // hence "open" before their starts.
    QCOMPARE(run(unheard, events, window, {"12:04:00 check", "12:05:01 check", "12:08:01 check"}),
             QStringList({"open", "open start News start News", "shut start News"}));
}

void DtmfWindowWatchTest::endCodesAndSharedSequences()
{
    ScheduledEvent news = dtmfEvent(QStringLiteral("News"), QTime(12, 0), QStringLiteral("12"));
    news.dtmfEnd = QStringLiteral("912");
    ScheduledEvent ads = dtmfEvent(QStringLiteral("Ads"), QTime(12, 1), QStringLiteral("3"));
    ScheduledEvent music = makeEvent(QStringLiteral("Music"), QStringLiteral("stop"), QTime(18, 0));
    music.dtmfEnd = QStringLiteral("12, 4");  // an end code without a start: it ends at any time
    ScheduledEvent disabled = dtmfEvent(QStringLiteral("Off"), QTime(12, 0), QStringLiteral("12"));
    disabled.dtmfEnd = QStringLiteral("12");
    // Both of its codes match tones used below, yet no "Off" appears in the answers: a disabled
    // event is neither started nor ended.
    disabled.enabled = false;
    const QList<ScheduledEvent> events{news, ads, music, disabled};

    DtmfWindowWatch watch;
    // A sequence may be longer than the code: 912 also matches Music's 12, and 13 matches Ads's 3.
    // Ending News does not use up its start, which 412 triggers 20 seconds later. The step at
    // 03:00:00 goes back in time without losing the starts already recorded. The last check comes
    // 1 second after Ads's window ends, when an unheard event would still be started.
    QCOMPARE(run(watch, events, DtmfWindow{5, 5},
                 {// News's end code is tested first and wins over its start code.
                  "11:58:00 tone 912", "11:58:10 tone 13",
                  // One sequence starts News and ends Music.
                  "11:58:20 tone 412", "03:00:00 tone 4",
                  // Both were started by tones: their windows close quietly.
                  "12:06:01 check"}),
             QStringList({"end News end Music", "start Ads", "start News end Music", "end Music", "shut"}));
}

void DtmfWindowWatchTest::switchedOffWindowsAreForgotten()
{
    const QList<ScheduledEvent> events{dtmfEvent(QStringLiteral("News"), QTime(12, 0))};
    DtmfWindowWatch watch;
    QCOMPARE(run(watch, events, DtmfWindow{5, 5}, {"11:59:00 check"}), QStringList{"open"});
    // Without this call the check at 12:20:00 would be a late check on a window seen open, and
    // would start News.
    watch.forgetOpenWindows();
    QCOMPARE(run(watch, events, DtmfWindow{5, 5}, {"12:20:00 check"}), QStringList{"shut"});
}

void DtmfWindowWatchTest::onlyOnTheDaysOfTheRule_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QList<int>>("days");
    QTest::addColumn<int>("dateOffset");  // days after the test's day (a Monday); -1: no date
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("said");

    const QTime noon(12, 0);
    // These steps cover an opening, a tone and a closing, so a day that is not allowed must stay
    // quiet at all three.
    const QStringList aroundNoon{"11:58:00 check", "11:58:30 tone 12", "12:05:01 check"};
    QTest::newRow("its weekday") << noon << QList<int>{1, 3} << -1 << aroundNoon
                                 << QStringList{"open", "start News", "shut"};
    QTest::newRow("another weekday") << noon << QList<int>{2} << -1 << aroundNoon
                                     << QStringList{"shut", "-", "shut"};
    QTest::newRow("unheard on another weekday") << noon << QList<int>{2} << -1
                                                << QStringList{"12:04:00 check", "12:05:01 check"}
                                                << QStringList{"shut", "shut"};
    QTest::newRow("a one-off date tomorrow")
        << noon << QList<int>{} << 1 << aroundNoon + QStringList{"+1 11:58:00 check", "+1 11:59:00 tone 12"}
        << QStringList{"shut", "-", "shut", "open", "start News"};
    // With both days and a date set, the date is the first day on which the weekdays count. This
    // Monday matches, but the rule begins a week later.
    QTest::newRow("its weekday before the rule's first date")
        << noon << QList<int>{1} << 7 << aroundNoon << QStringList{"shut", "-", "shut"};
    // The rule is tested against the day the event is scheduled on, not the day of the check: the
    // window opens on Monday at 23:57 for Tuesday 00:02.
    QTest::newRow("a window before midnight for an allowed next day")
        << QTime(0, 2) << QList<int>{2} << -1 << QStringList{"23:58:00 check", "23:59:00 tone 12"}
        << QStringList{"open", "start News"};
    // The reverse case: the check falls on Tuesday, which is allowed, but the window still open by
    // the clock belongs to Monday's 23:58.
    QTest::newRow("a window after midnight of a day not allowed")
        << QTime(23, 58) << QList<int>{2} << -1 << QStringList{"+1 00:02:00 check", "+1 00:02:30 tone 12"}
        << QStringList{"shut", "-"};
}

// The day rule of an event holds for DTMF starts as for timed ones: no
// window opens, and nothing starts or is skipped, on a day it does not allow.
void DtmfWindowWatchTest::onlyOnTheDaysOfTheRule()
{
    QFETCH(QTime, time);
    QFETCH(QList<int>, days);
    QFETCH(int, dateOffset);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, said);

    ScheduledEvent news = dtmfEvent(QStringLiteral("News"), time);
    news.days = QSet<int>(days.cbegin(), days.cend());
    // For -1 the date stays as makeEvent left it, so the weekdays alone decide.
    if (dateOffset >= 0)
        news.date = day.addDays(dateOffset);
    DtmfWindowWatch watch;
    QCOMPARE(run(watch, {news}, DtmfWindow{5, 5}, steps), said);
}

void DtmfWindowWatchTest::settings()
{
    // These first reads rely on init() having cleared the store; the expected values are the
    // built-in defaults.
    QCOMPARE(DtmfWindowWatch::windowFromSettings().beforeMin, 5);
    QCOMPARE(DtmfWindowWatch::windowFromSettings().afterMin, 5);
    QCOMPARE(DtmfWindowWatch::delaySecondsFromSettings(), 0);
    QSettings settings;
    settings.setValue(QStringLiteral("dtmf/beforeMin"), 2);
    settings.setValue(QStringLiteral("dtmf/afterMin"), 9);
    settings.setValue(QStringLiteral("dtmf/delaySec"), 3);
    // The static readers fetch the stored values again at each call, so the changes show at once,
    // without a watch object or a restart.
    QCOMPARE(DtmfWindowWatch::windowFromSettings().beforeMin, 2);
    QCOMPARE(DtmfWindowWatch::windowFromSettings().afterMin, 9);
    QCOMPARE(DtmfWindowWatch::delaySecondsFromSettings(), 3);
}

// The test class has Q_OBJECT and is defined in a .cpp, so moc's output must be included after the
// class; without it the build lacks the class's meta-object.
OV_TEST_MAIN(DtmfWindowWatchTest)
#include "tst_dtmfwindowwatch.moc"
