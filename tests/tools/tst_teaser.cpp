/*
 * Tests how a teaser, a short run of hooks cut from coming tracks with optional jingles around
 * them, is chosen, planned and written as a WAV file. Track rows and settings go through
 * pickHook() and buildPlan() into a list of elements, which previewLines() turns into text and
 * render() into audio. Hook marks are not set on the Track: they are saved with TrackParams under
 * the file's path and looked up again by that path. The library database is therefore initialised
 * once before the tests, while stored teaser settings are removed before each test run.
 */
#include "MusicLibrary.h"
#include "Teaser.h"
#include "TestMain.h"
#include "ToolsTestSupport.h"
#include "TrackParams.h"

#include <QSettings>
#include <QSignalSpy>

using namespace ToolsTestSupport;

namespace {

// The default artist and title give the label "Artist - Title". No hook marks are set here; a test
// that wants them saves TrackParams under the same path.
Track song(const QString& path, qint64 durationMs, const QString& artist = "Artist", const QString& title = "Title")
{
    Track track;
    track.filePath = path;
    track.durationMs = durationMs;
    track.artist = artist;
    track.title = title;
    return track;
}

// Flattens a plan to "kind:label" strings so that a whole plan compares as one list. The kind
// prints as its number, 0 for a jingle and 1 for a hook, so the expected lists depend on the order
// of that enum.
QStringList labels(const QList<TeaserElement>& plan)
{
    QStringList list;
    for (const TeaserElement& element : plan)
        list << QStringLiteral("%1:%2").arg(element.kind).arg(element.label);
    return list;
}

}  // namespace

// Qt Test finds the tests through the private slots and runs them in the order declared. A slot
// named like a test with _data added fills the table for that test, which then runs once per row.
class TeaserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void settingsDefaultsAndRoundTrip();
    void eligibility_data();
    void eligibility();
    void hookPlacement_data();
    void hookPlacement();
    void planOrder_data();
    void planOrder();
    void planHooksCarryTheirCut();
    void previewLines_data();
    void previewLines();
    void upcomingRowsAndInsertionIndex_data();
    void upcomingRowsAndInsertionIndex();
    void theTeaserRow();
    void rendersThePlan();
};

// Runs once, before the first test. hookPlacement() saves its marks in the library's database, so
// without this step it would have nowhere to put them.
void TeaserTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
}

// Runs before each test and again before each table row. Removing the group "teaser" takes the
// keys below it too, so settings saved by one test cannot become the starting point of the next.
void TeaserTest::init()
{
    QSettings().remove(QStringLiteral("teaser"));
}

void TeaserTest::settingsDefaultsAndRoundTrip()
{
    // With nothing stored, load() has to equal a default-constructed object; the literal values
    // below then pin those defaults, so a change in both places at once still shows.
    QCOMPARE(TeaserSettings::load(), TeaserSettings());
    const TeaserSettings defaults = TeaserSettings::load();
    QVERIFY(defaults.startJingle.isEmpty() && defaults.transitionJingle.isEmpty() && defaults.endJingle.isEmpty());
    QCOMPARE(defaults.maxTracks, 4);
    QCOMPARE(defaults.autoHookMs, 12000);
    QCOMPARE(defaults.crossfadeMs, 300);

    // Stored as given, limits included: they apply where a plan is made.
    TeaserSettings changed;
    changed.startJingle = "/j/start.mp3";
    changed.transitionJingle = "/j/between.mp3";
    changed.endJingle = "/j/end.mp3";
    // 0 tracks and a 500 ms hook lie below the limits seen elsewhere: planOrder_data() expects one
    // hook from 0 tracks, and hookPlacement_data() expects 1000 ms from 500.
    changed.maxTracks = 0;
    changed.autoHookMs = 500;
    changed.crossfadeMs = 750;
    changed.save();
    QCOMPARE(TeaserSettings::load(), changed);
    // Reads the raw keys rather than going through load(). Renaming a key in both save() and
    // load() would pass the round trip above yet lose what users have already stored.
    const QSettings settings;
    QCOMPARE(settings.value("teaser/startJingle").toString(), QStringLiteral("/j/start.mp3"));
    QCOMPARE(settings.value("teaser/transitionJingle").toString(), QStringLiteral("/j/between.mp3"));
    QCOMPARE(settings.value("teaser/endJingle").toString(), QStringLiteral("/j/end.mp3"));
    QCOMPARE(settings.value("teaser/maxTracks").toInt(), 0);
    QCOMPARE(settings.value("teaser/autoHookMs").toInt(), 500);
    QCOMPARE(settings.value("teaser/crossfadeMs").toInt(), 750);
}

void TeaserTest::eligibility_data()
{
    QTest::addColumn<Track>("track");
    QTest::addColumn<bool>("eligible");

    // A command has neither path nor duration here, while the stream and the voice track do have a
    // path. Their flags alone must rule them out, whatever else the row holds.
    Track command;
    command.isCommand = true;
    command.command = "stop";
    Track stream = song("http://127.0.0.1:9/live", 0);
    stream.isStream = true;
    Track voiceTrack = song("/music/vt.mp3", 30000);
    voiceTrack.isVoiceTrack = true;

    QTest::newRow("a file") << song("/music/a.mp3", 180000) << true;
    QTest::newRow("a command row") << command << false;
    QTest::newRow("a stream") << stream << false;
    QTest::newRow("a voice track") << voiceTrack << false;
    QTest::newRow("no file path") << song("", 180000) << false;
}

void TeaserTest::eligibility()
{
    QFETCH(Track, track);
    QFETCH(bool, eligible);
    QCOMPARE(Teaser::isEligible(track), eligible);
}

// Each row gives a duration, the wanted length and the stored marks, with 0 for a mark not set,
// followed by the expected cut. Where found is false the last two columns are only fillers, as the
// test does not compare them.
void TeaserTest::hookPlacement_data()
{
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<int>("autoHookMs");
    QTest::addColumn<qint64>("hookIn");
    QTest::addColumn<qint64>("hookOut");
    QTest::addColumn<bool>("found");
    QTest::addColumn<qint64>("startMs");
    QTest::addColumn<qint64>("lengthMs");

    // A third of 90000 is 30000, and 30000 + 12000 still fits inside the track.
    QTest::newRow("a third into the track") << qint64(90000) << 12000 << qint64(0) << qint64(0) << true << qint64(30000) << qint64(12000);
    // A third would be 5000, but 5000 + 12000 = 17000 passes the end at 15000. The start moves
    // back to 15000 - 12000 = 3000, so the full length is kept.
    QTest::newRow("earlier when it would run past the end") << qint64(15000) << 12000 << qint64(0) << qint64(0) << true << qint64(3000) << qint64(12000);
    QTest::newRow("a short track whole") << qint64(5000) << 12000 << qint64(0) << qint64(0) << true << qint64(0) << qint64(5000);
    QTest::newRow("unknown duration") << qint64(0) << 12000 << qint64(0) << qint64(0) << true << qint64(0) << qint64(12000);
    // The limit is sharp: 1999 ms gives no hook and 2000 ms does. A duration of 0 means unknown,
    // not short, and so still gives a hook from the start.
    QTest::newRow("under two seconds gives none") << qint64(1999) << 12000 << qint64(0) << qint64(0) << false << qint64(0) << qint64(0);
    QTest::newRow("two seconds gives one") << qint64(2000) << 12000 << qint64(0) << qint64(0) << true << qint64(0) << qint64(2000);
    // An unknown duration leaves the wanted length as the sole limit, which shows its range: 500
    // is raised to 1000 and 30000 lowered to 20999, just under 21 s.
    QTest::newRow("a hook length of 500 is 1000") << qint64(0) << 500 << qint64(0) << qint64(0) << true << qint64(0) << qint64(1000);
    QTest::newRow("a hook length of 30000 is 20999") << qint64(0) << 30000 << qint64(0) << qint64(0) << true << qint64(0) << qint64(20999);
    QTest::newRow("marks of 20 s") << qint64(90000) << 12000 << qint64(5000) << qint64(25000) << true << qint64(5000) << qint64(20000);
    // 26000 - 5000 is exactly 21000, one millisecond too long. Marks that do not qualify are not
    // trimmed; the placement falls back to the automatic 30000 and 12000.
    QTest::newRow("marks of 21 s are ignored") << qint64(90000) << 12000 << qint64(5000) << qint64(26000) << true << qint64(30000) << qint64(12000);
    QTest::newRow("only a hook-out mark") << qint64(90000) << 12000 << qint64(0) << qint64(8000) << true << qint64(0) << qint64(8000);
    QTest::newRow("marks the wrong way round") << qint64(90000) << 12000 << qint64(9000) << qint64(8000) << true << qint64(30000) << qint64(12000);
    // Valid marks win over the two-second minimum: 900 - 100 = 800 ms is taken from a track of
    // 1500 ms that would give no automatic hook.
    QTest::newRow("marks on a short track") << qint64(1500) << 12000 << qint64(100) << qint64(900) << true << qint64(100) << qint64(800);
}

void TeaserTest::hookPlacement()
{
    QFETCH(qint64, durationMs);
    QFETCH(int, autoHookMs);
    QFETCH(qint64, hookIn);
    QFETCH(qint64, hookOut);
    QFETCH(bool, found);
    QFETCH(qint64, startMs);
    QFETCH(qint64, lengthMs);

    // The row's name is part of the path because saved marks stay in the database between rows.
    // With one shared path, a row could pick up the marks of the row before it.
    const QString path = QStringLiteral("/music/hook-%1.mp3").arg(QTest::currentDataTag());
    TrackParams params;
    params.hookIn = hookIn;
    params.hookOut = hookOut;
    TrackParams::save(path, params);

    // No row expects -1, so a pickHook() that returns true without filling its results fails the
    // comparisons.
    qint64 start = -1;
    qint64 length = -1;
    QCOMPARE(Teaser::pickHook(song(path, durationMs), autoHookMs, start, length), found);
    if (found) {
        QCOMPARE(start, startMs);
        QCOMPARE(length, lengthMs);
    }
}

void TeaserTest::planOrder_data()
{
    QTest::addColumn<QList<Track>>("tracks");
    QTest::addColumn<TeaserSettings>("settings");
    QTest::addColumn<QStringList>("expected");  // kind:label

    const QList<Track> three{song("/m/1.mp3", 90000, "A", "One"), song("/m/2.mp3", 90000, "B", "Two"),
                             song("/m/3.mp3", 90000, "C", "Three")};
    TeaserSettings allJingles;
    allJingles.startJingle = "/j/start.mp3";
    allJingles.transitionJingle = "/j/between.mp3";
    allJingles.endJingle = "/j/end.mp3";

    // The transition goes between hooks, not after each one: three hooks take two transitions,
    // with the start and ending jingles outside them. That makes 1 + 3 + 2 + 1 = 7 elements.
    QTest::newRow("three hooks and every jingle")
        << three << allJingles
        << QStringList{"0:Start jingle", "1:A - One", "0:Transition", "1:B - Two", "0:Transition", "1:C - Three",
                       "0:Ending jingle"};

    TeaserSettings twoTracks;
    twoTracks.maxTracks = 2;
    twoTracks.transitionJingle = "/j/between.mp3";
    QTest::newRow("at most maxTracks hooks") << three << twoTracks
                                             << QStringList{"1:A - One", "0:Transition", "1:B - Two"};

    TeaserSettings none;
    none.maxTracks = 0;
    QTest::newRow("maxTracks 0 gives one hook") << three << none << QStringList{"1:A - One"};
    none.maxTracks = -4;
    QTest::newRow("negative maxTracks gives one hook") << three << none << QStringList{"1:A - One"};

    // maxTracks counts hooks, not rows looked at. With a limit of 1, the command, stream, voice
    // track, row without a path and 1500 ms track are passed over, and the sixth row supplies the
    // hook.
    Track command;
    command.isCommand = true;
    command.command = "pause";
    Track stream = song("http://127.0.0.1:9/live", 0);
    stream.isStream = true;
    Track voiceTrack = song("/m/vt.mp3", 30000);
    voiceTrack.isVoiceTrack = true;
    TeaserSettings oneTrack;
    oneTrack.maxTracks = 1;
    QTest::newRow("rows without a hook do not count")
        << QList<Track>{command, stream, voiceTrack, song("", 90000), song("/m/short.mp3", 1500), three.at(2)}
        << oneTrack << QStringList{"1:C - Three"};

    // A jingle never stands without a hook: neither row gives one, so the start and ending jingles
    // are left out as well.
    QTest::newRow("no hook, no plan, whatever the jingles")
        << QList<Track>{command, song("/m/short.mp3", 1999)} << allJingles << QStringList{};

    // Without an artist there is no " - " in the label, and without a title either, the path
    // stands in for it.
    QTest::newRow("a title alone is the label")
        << QList<Track>{song("/m/t.mp3", 90000, "", "Only Title"), song("/m/p.mp3", 90000, "", "")} << TeaserSettings()
        << QStringList{"1:Only Title", "1:/m/p.mp3"};
}

void TeaserTest::planOrder()
{
    QFETCH(QList<Track>, tracks);
    QFETCH(TeaserSettings, settings);
    QFETCH(QStringList, expected);
    QCOMPARE(labels(Teaser::buildPlan(tracks, settings)), expected);
}

// Checks the fields that the kind:label strings leave out. A jingle carries 0 for start and
// length, while the hook carries the cut from pickHook(): 90000 / 3 = 30000 and the default 12000.
void TeaserTest::planHooksCarryTheirCut()
{
    TeaserSettings settings;
    settings.startJingle = "/j/start.mp3";
    const QList<TeaserElement> plan = Teaser::buildPlan({song("/m/1.mp3", 90000)}, settings);
    QCOMPARE(plan.size(), qsizetype(2));
    QCOMPARE(plan.at(0), (TeaserElement{TeaserElement::Jingle, "/j/start.mp3", 0, 0, "Start jingle"}));
    QCOMPARE(plan.at(1), (TeaserElement{TeaserElement::Hook, "/m/1.mp3", 30000, 12000, "Artist - Title"}));
}

void TeaserTest::previewLines_data()
{
    QTest::addColumn<QList<TeaserElement>>("plan");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("jingles and hooks")
        << QList<TeaserElement>{{TeaserElement::Jingle, "/j/s.mp3", 0, 0, "Start jingle"},
                                {TeaserElement::Hook, "/m/1.mp3", 30000, 12000, "A - One"},
                                {TeaserElement::Jingle, "/j/e.mp3", 0, 0, "Ending jingle"}}
        << QStringList{"[jingle] Start jingle", "[hook] A - One", "[jingle] Ending jingle"};
    // Each break character becomes one blank and none are merged, so "\r\n" leaves two blanks and
    // the final paragraph separator leaves one at the end.
    QTest::newRow("a track of many lines")
        << QList<TeaserElement>{{TeaserElement::Hook, "/m/1.mp3", 30000, 12000, "A\nB - One\r\nTwo\tThree\u2029"}}
        << QStringList{"[hook] A B - One  Two Three "};
    // An empty plan still previews as one line, so whoever shows the list has something to
    // display.
    QTest::newRow("an empty plan") << QList<TeaserElement>{} << QStringList{"(no eligible upcoming tracks)"};
}

void TeaserTest::previewLines()
{
    QFETCH(QList<TeaserElement>, plan);
    QFETCH(QStringList, lines);
    QCOMPARE(Teaser::previewLines(plan), lines);
}

// The first upcoming row is the one after the row on air, with negative rows treated as -1: -5
// gives 0 and 2 gives 3. A row past the end gives 8 from 7, which is not cut to the list's size,
// and the upcoming list is then empty.
void TeaserTest::upcomingRowsAndInsertionIndex_data()
{
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<int>("firstUpcoming");
    QTest::addColumn<QStringList>("upcomingTitles");

    QTest::newRow("nothing on air") << -1 << 0 << QStringList{"a", "b", "c"};
    QTest::newRow("the first row on air") << 0 << 1 << QStringList{"b", "c"};
    QTest::newRow("the last row on air") << 2 << 3 << QStringList{};
    QTest::newRow("a stale row beyond the end") << 7 << 8 << QStringList{};
    QTest::newRow("a negative row") << -5 << 0 << QStringList{"a", "b", "c"};
}

void TeaserTest::upcomingRowsAndInsertionIndex()
{
    QFETCH(int, currentRow);
    QFETCH(int, firstUpcoming);
    QFETCH(QStringList, upcomingTitles);

    const QList<Track> rows{song("/m/a.mp3", 9000, "", "a"), song("/m/b.mp3", 9000, "", "b"),
                            song("/m/c.mp3", 9000, "", "c")};
    QCOMPARE(Teaser::firstUpcomingRow(currentRow), firstUpcoming);
    QStringList titles;
    for (const Track& track : Teaser::upcomingTracks(rows, currentRow))
        titles << track.title;
    QCOMPARE(titles, upcomingTitles);
}

// The title drops only the last extension, so "teaser.evening.mp3" keeps its inner dot. The
// duration stays 0, and the three flags stay false so that the row counts as an ordinary file.
void TeaserTest::theTeaserRow()
{
    const Track row = Teaser::teaserTrack("/home/op/Ondiravox/VoiceTracks/teaser.evening.mp3");
    QCOMPARE(row.filePath, QStringLiteral("/home/op/Ondiravox/VoiceTracks/teaser.evening.mp3"));
    QCOMPARE(row.artist, QStringLiteral("Teaser"));
    QCOMPARE(row.title, QStringLiteral("teaser.evening"));
    QVERIFY(!row.isCommand && !row.isStream && !row.isVoiceTrack);
    QCOMPARE(row.durationMs, qint64(0));
    QCOMPARE(row.category, Track().category);
}

void TeaserTest::rendersThePlan()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("render"));
    // 22050 frames at 44100 Hz are half a second and 441000 are ten. The two constant levels
    // differ in sign, which lets a single sample tell which source it came from.
    const QString jingle = constantWav(folder + "/jingle.wav", 0.5, 22050, 44100, 2);
    const QString track = constantWav(folder + "/track.wav", -0.25, 441000, 44100, 2);
    QVERIFY(!jingle.isEmpty() && !track.isEmpty());
    TeaserSettings settings;
    settings.startJingle = jingle;
    settings.autoHookMs = 2000;
    const QList<TeaserElement> plan = Teaser::buildPlan({song(track, 10000)}, settings);
    QCOMPARE(plan.size(), qsizetype(2));

    Teaser teaser;
    QSignalSpy log(&teaser, &Teaser::logMessage);
    QSignalSpy progress(&teaser, &Teaser::progress);
    // The crossfade is passed to render() itself, so the 100 ms here apply and not the 300 ms
    // default of the settings that made the plan.
    QVERIFY(teaser.render(plan, folder + "/teaser.wav", 100));
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.at(0).at(0).toString(), QStringLiteral("Teaser: wrote teaser.wav (2 elements)"));
    QCOMPARE(progress.constLast().at(0).toInt(), 100);

    // Half a second of jingle and a 2-second hook, overlapping by 100 ms.
    const WavFile wav = readWav(folder + "/teaser.wav");
    // 2000 ms are 88200 frames and the 100 ms overlap is 4410, counted once: 22050 + 88200 - 4410
    // = 105840 frames, times two channels.
    QCOMPARE(wav.samples.size(), qsizetype((22050 + 88200 - 4410) * 2));
    // The file ends inside the hook at its plain level: -0.25 * 32767 = -8191.75, cut to -8191. A
    // fade at the end, or the jingle in last place, would give another value.
    QCOMPARE(int(wav.samples.constLast()), -8191);

    // An empty plan is a failure and must not leave a file behind that could pass for a teaser.
    QVERIFY(!teaser.render({}, folder + "/empty.wav", 100));
    QVERIFY(!QFileInfo::exists(folder + "/empty.wav"));
}

OV_TEST_MAIN(TeaserTest)
#include "tst_teaser.moc"
