/*
 * Exercises AutoIntroRules, which picks a jingle for a playlist track, from three sides: what is
 * kept in QSettings, which rule wins for a track, and what the winning rule inserts. Small
 * builders make rules whose jingle files exist and tracks the rules accept, so a test changes one
 * property and watches the result move. Time and random rolls are passed in as arguments, which
 * makes every outcome repeatable. The tests share the application's settings and one jingle
 * folder; the settings are wiped before each test, while the jingle files stay.
 */
#include "AutoIntroRules.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

// Lets a rule travel as a test data column, as passedOverBy_data() uses it. The macro specialises
// a Qt template, so it has to stay outside the anonymous namespace below.
Q_DECLARE_METATYPE(AutoIntroRule)

namespace {

// The clock for all tests. It has no milliseconds, and must not gain them: stored times come back
// in whole seconds, and the cooldown test compares a reloaded time with this value.
const QDateTime now(QDate(2024, 5, 6), QTime(12, 0));

// A jingle file that exists, so a rule naming it has a source.
QString jingleFile(const QString& name)
{
    // Made on the first call and shared by all later ones, so the same name gives the same path
    // throughout the program and a test can call jingleFile() again to state the path it expects.
    static const QString folder = TestEnvironment::makeFolder(QStringLiteral("jingles"));
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    // Opening for writing creates an empty file, which is enough because only its existence counts
    // here. A file from an earlier call is left alone; failure ends the whole test program.
    if (!file.exists() && !file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The one source is named after the rule, so rules of the same name share a file. Fields not set
// here keep the defaults of AutoIntroRule, and with probability 100 the result applies to any
// track from music().
AutoIntroRule rule(const QString& name, int probability = 100)
{
    AutoIntroRule r;
    r.name = name;
    r.probability = probability;
    r.sources = {jingleFile(name + QStringLiteral(".mp3"))};
    return r;
}

// The order of the list matters: matchRule() returns the index of the first rule that applies, or
// -1.
AutoIntroRules switchedOn(const QList<AutoIntroRule>& rules)
{
    AutoIntroRules store;
    store.enabled = true;
    store.rules = rules;
    return store;
}

// The tags set here are the ones matchRule() tests; choose() goes by the tags in TrackParams
// instead.
Track music(const QString& category = QStringLiteral("Music"), const QStringList& tags = {})
{
    Track track;
    track.artist = QStringLiteral("ABBA");
    track.title = QStringLiteral("Waterloo");
    track.filePath = QStringLiteral("/music/waterloo.mp3");
    track.category = category;
    track.tags = tags;
    return track;
}

// Reads the raw value, so a test can judge the stored text itself without relying on load().
QByteArray storedRules()
{
    return QSettings().value("autointro/rules").toByteArray();
}

}  // namespace

class TestAutoIntroRules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and every data row. Without it, rules saved by
    // one test would be loaded by the next.
    void init() { QSettings().clear(); }

    void absentKeysLoadSwitchedOffWithoutRules()
    {
        // Starts from a filled store, so load() has to reset both fields itself; leaving them
        // alone when the keys are absent would fail here.
        AutoIntroRules store = switchedOn({rule("old")});
        store.load();
        QVERIFY(!store.enabled);
        QVERIFY(store.rules.isEmpty());
        store.save();
        QCOMPARE(QSettings().value("autointro/enabled").toBool(), false);
        QCOMPARE(storedRules(), QByteArray("[]"));
    }

    void savesAndLoadsEveryRuleInOrder()
    {
        AutoIntroRules store;
        store.enabled = true;
        AutoIntroRule first = rule("First", 30);
        first.condField = QStringLiteral("genre");
        first.condValue = QStringLiteral("pop");
        // The empty string is a list entry of its own and has to survive the round trip.
        first.skipAfterTypes = {"Commercial", ""};
        first.skipFileTypes = {"Jingle"};
        first.mustTags = {"Summer"};
        first.tagsMatchAll = true;
        first.position = 1;
        first.posValue = 1;
        first.positionSecs = 2.5;
        first.cooldownSecs = 900;
        // The 250 milliseconds are there to be lost: the time is stored to the second, so the
        // expected value is cut to 9:15:42 before the comparison.
        first.lastUsed = QDateTime(QDate(2024, 5, 6), QTime(9, 15, 42, 250));
        AutoIntroRule second = rule("Second");
        second.enabled = false;
        // The default rule has neither name nor sources, yet it must be kept in its place and not
        // dropped on saving or loading.
        store.rules = {first, second, AutoIntroRule()};
        store.save();

        // Compact text: no blanks or line breaks between tokens.
        QVERIFY(!storedRules().contains('\n'));
        QVERIFY(!storedRules().contains(": "));
        QCOMPARE(QJsonDocument::fromJson(storedRules()).array().size(), 3);

        AutoIntroRules loaded;
        loaded.load();
        QVERIFY(loaded.enabled);
        first.lastUsed = QDateTime(QDate(2024, 5, 6), QTime(9, 15, 42));
        QCOMPARE(loaded.rules, (QList<AutoIntroRule>{first, second, AutoIntroRule()}));
    }

    void damagedStoredRules_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("rules");
        // The text breaks off after the colon, so it doesn't parse and the whole list loads as
        // empty.
        QTest::newRow("not JSON") << QVariant(QByteArray("[{\"name\":")) << 0;
        QTest::newRow("an object instead of an array") << QVariant(QByteArray("{\"name\":\"x\"}")) << 0;
        // The only row stored as a string and not as bytes. Its non-ASCII name shows whether the
        // conversion to bytes keeps the characters.
        QTest::newRow("text value") << QVariant(QStringLiteral("[{\"name\":\"Ünï\"}]")) << 1;
        QTest::newRow("element that is no object") << QVariant(QByteArray("[3,{\"name\":\"x\"}]")) << 2;
    }

    void damagedStoredRules()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, rules);
        QSettings().setValue("autointro/enabled", true);
        QSettings().setValue("autointro/rules", stored);
        AutoIntroRules store;
        store.load();
        // The switch is loaded on its own: a damaged rule list doesn't turn the feature off.
        QVERIFY(store.enabled);
        QCOMPARE(store.rules.size(), rules);
        if (stored.typeId() == QMetaType::QString)
            QCOMPARE(store.rules.first().name, QStringLiteral("Ünï"));
        if (rules == 2) {
            // A default rule: listed, but it never applies.
            QCOMPARE(store.rules.first(), AutoIntroRule());
            QCOMPARE(store.rules.at(1).name, QStringLiteral("x"));
            // The second rule holds only a name and so has no sources; with neither rule applying,
            // the result is -1.
            QCOMPARE(store.matchRule(music(), now, 0, QString()), -1);
        }
    }

    void neverForCommandsStreamsOrWhileOff()
    {
        AutoIntroRules store = switchedOn({rule("any")});
        // Shows first that the rule applies to plain music, so each -1 below can only come from
        // the one flag that was changed.
        QCOMPARE(store.matchRule(music(), now, 0, QString()), 0);
        Track command = music();
        command.isCommand = true;
        QCOMPARE(store.matchRule(command, now, 0, QString()), -1);
        Track stream = music();
        stream.isStream = true;
        QCOMPARE(store.matchRule(stream, now, 0, QString()), -1);
        store.enabled = false;
        QCOMPARE(store.matchRule(music(), now, 0, QString()), -1);
    }

    // Each of the rule's tests in turn passes the first rule over, so the
    // second one (which always applies) wins.
    void passedOverBy_data()
    {
        QTest::addColumn<AutoIntroRule>("first");
        QTest::addColumn<Track>("track");
        QTest::addColumn<int>("roll");
        QTest::addColumn<QString>("previousType");
        QTest::addColumn<int>("index");

        AutoIntroRule r = rule("r");
        QTest::newRow("applies") << r << music() << 0 << QString() << 0;
        r.enabled = false;
        QTest::newRow("disabled") << r << music() << 0 << QString() << 1;
        // Each case starts from a fresh rule so that only one test can fail. Reusing the variable
        // is fine, because a row keeps its own copy.
        r = rule("r");
        r.sources.clear();
        QTest::newRow("no sources") << r << music() << 0 << QString() << 1;
        r = rule("r");
        r.condField = "artist";
        r.condValue = "queen";
        QTest::newRow("condition") << r << music() << 0 << QString() << 1;
        r = rule("r");
        r.skipFileTypes = {"jingle"};
        QTest::newRow("own type, any case") << r << music("Jingle") << 0 << QString() << 1;
        QTest::newRow("other own type") << r << music("Music") << 0 << QString() << 0;
        r = rule("r");
        r.mustTags = {"Summer", "Upbeat"};
        r.tagsMatchAll = true;
        QTest::newRow("all tags, one missing") << r << music("Music", {"summer"}) << 0 << QString() << 1;
        QTest::newRow("all tags, both there") << r << music("Music", {"UPBEAT", "summer"}) << 0 << QString() << 0;
        r.tagsMatchAll = false;
        QTest::newRow("any tag, one there") << r << music("Music", {"summer"}) << 0 << QString() << 0;
        QTest::newRow("any tag, none there") << r << music("Music", {"winter"}) << 0 << QString() << 1;
        r = rule("r");
        r.cooldownSecs = 600;
        // 599 of 600 seconds have passed, so the rule still waits. At exactly 600 it is free
        // again, so the end of the cooldown counts as cooled down.
        r.lastUsed = now.addSecs(-599);
        QTest::newRow("cooling down") << r << music() << 0 << QString() << 1;
        r.lastUsed = now.addSecs(-600);
        QTest::newRow("cooled down") << r << music() << 0 << QString() << 0;
        r = rule("r");
        r.skipAfterTypes = {"Commercial"};
        QTest::newRow("after a skipped type, any case") << r << music() << 0 << "commercial" << 1;
        QTest::newRow("after an unknown type") << r << music() << 0 << QString() << 0;
        // A rule applies when the roll is below its probability: 29 passes for 30, 50 doesn't, and
        // 99 fails for 99.
        r = rule("r", 30);
        QTest::newRow("probability 30, roll 50") << r << music() << 50 << QString() << 1;
        QTest::newRow("probability 30, roll 29") << r << music() << 29 << QString() << 0;
        r = rule("r", 99);
        QTest::newRow("probability 99, roll 99") << r << music() << 99 << QString() << 1;
        r = rule("r", 0);
        QTest::newRow("probability 0, roll 0") << r << music() << 0 << QString() << 1;
        // 1000 isn't below 250, yet the rule must apply: above 100 the roll no longer matters.
        r = rule("r", 250);
        QTest::newRow("probability above 100, roll beyond 99") << r << music() << 1000 << QString() << 0;
    }

    void passedOverBy()
    {
        QFETCH(AutoIntroRule, first);
        QFETCH(Track, track);
        QFETCH(int, roll);
        QFETCH(QString, previousType);
        QFETCH(int, index);
        const AutoIntroRules store = switchedOn({first, rule("fallback", 100)});
        QCOMPARE(store.matchRule(track, now, roll, previousType), index);
    }

    // Probability 100 fires on every roll; 0 on none.
    void probabilityAcrossEveryRoll()
    {
        const AutoIntroRules always = switchedOn({rule("always", 100)});
        const AutoIntroRules never = switchedOn({rule("never", 0)});
        for (int roll = 0; roll < 100; ++roll) {
            QCOMPARE(always.matchRule(music(), now, roll, QString()), 0);
            QCOMPARE(never.matchRule(music(), now, roll, QString()), -1);
        }
    }

    void considersOnlyMusicAfterANonJingle_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<Track>("target");
        QTest::addColumn<QString>("categoryBefore");
        QTest::addColumn<bool>("considered");
        Track command = music();
        command.isCommand = true;
        Track stream = music();
        stream.isStream = true;
        QTest::newRow("music after music") << true << music() << "Music" << true;
        // An empty category stands for having no row before the target.
        QTest::newRow("first row") << true << music() << "" << true;
        QTest::newRow("switched off") << false << music() << "Music" << false;
        QTest::newRow("command row") << true << command << "Music" << false;
        QTest::newRow("stream") << true << stream << "Music" << false;
        QTest::newRow("after a jingle") << true << music() << "Jingle" << false;
        // The category is compared with exact case here, unlike the type lists of a rule, which
        // matchRule() compares in any case.
        QTest::newRow("after a lower-case jingle") << true << music() << "jingle" << true;
    }

    void considersOnlyMusicAfterANonJingle()
    {
        QFETCH(bool, enabled);
        QFETCH(Track, target);
        QFETCH(QString, categoryBefore);
        QFETCH(bool, considered);
        AutoIntroRules store = switchedOn({rule("r")});
        store.enabled = enabled;
        QCOMPARE(store.considers(target, categoryBefore), considered);
    }

    // The tags tested are those of the stored parameters; the mix point is
    // the rule's point in whole milliseconds.
    void choosesAJingleWithItsMixPoint()
    {
        AutoIntroRule tagged = rule("Tagged");
        tagged.mustTags = {"Summer"};
        // With this setting the point comes from the track's intro mark: the 8599 in the
        // parameters is expected below, not the 3000 that 3.0 seconds would give.
        tagged.posValue = AutoIntroRule::IntroMark;
        tagged.positionSecs = 3.0;
        tagged.sources = {jingleFile("s0.mp3"), jingleFile("s1.mp3")};
        AutoIntroRule plain = rule("Plain");
        const AutoIntroRules store = switchedOn({tagged, plain});

        TrackParams params;
        params.tags = {"summer"};
        params.intro = 8599;
        // The 3 selects the source and lies past the last index of a two-file list; it must still
        // land on a valid entry, here s1.mp3.
        const AutoIntroRules::Choice summer = store.choose(music("Music", {"ignored"}), params, now, 0, 3, QString());
        QVERIFY(summer.inserts());
        QCOMPARE(summer.rule, 0);
        QCOMPARE(summer.jinglePath, jingleFile("s1.mp3"));
        QCOMPARE(summer.segue, (SegueOverride{8599, -1}));
        QCOMPARE(store.insertionLogLine(summer), QStringLiteral("Auto Intro (Tagged): s1.mp3"));

        // Without the tag the second rule applies; its point is 0: no override.
        const AutoIntroRules::Choice other = store.choose(music("Music", {"Summer"}), TrackParams(), now, 0, 0, {});
        QCOMPARE(other.rule, 1);
        QVERIFY(!other.segue.isSet());
    }

    void fixedPointOfEightAndAHalfSeconds()
    {
        AutoIntroRule r = rule("Fixed");
        // The position value keeps its default, so the seconds give the point: 8.5 times 1000 is
        // 8500. Cutting to whole seconds first would give 8000.
        r.positionSecs = 8.5;
        const AutoIntroRules::Choice choice = switchedOn({r}).choose(music(), TrackParams(), now, 0, 0, QString());
        QCOMPARE(choice.segue, (SegueOverride{8500, -1}));
    }

    void aRuleWithoutFilesInsertsNothing()
    {
        AutoIntroRule r = rule("Empty");
        // The list has an entry, but no file exists at that path, so there is nothing to insert.
        r.sources = {QStringLiteral("/no/such/jingle.mp3")};
        const AutoIntroRules::Choice choice = switchedOn({r}).choose(music(), TrackParams(), now, 0, 0, QString());
        QVERIFY(!choice.inserts());
        QVERIFY(choice.jinglePath.isEmpty());
    }

    // The first use starts the cooldown, and it survives a reload.
    void recordUseStartsTheCooldownAcrossLoads()
    {
        AutoIntroRule r = rule("Hourly");
        r.cooldownSecs = 3600;
        AutoIntroRules store = switchedOn({r});
        QCOMPARE(store.matchRule(music(), now, 0, QString()), 0);
        // No save() follows, so recordUse() has to store the rules itself. It must store the
        // switch too: the settings began empty, and a missing switch would load as off and make
        // the last check fail.
        store.recordUse(0, now);
        store.recordUse(5, now);  // no such rule: nothing happens

        AutoIntroRules restarted;
        restarted.load();
        QCOMPARE(restarted.rules.first().lastUsed, now);
        QCOMPARE(restarted.matchRule(music(), now.addSecs(3599), 0, QString()), -1);
        QCOMPARE(restarted.matchRule(music(), now.addSecs(3600), 0, QString()), 0);
    }

    void switchesRulesByName()
    {
        AutoIntroRules store = switchedOn({rule("Morning"), rule("show"), rule("Morning Show")});
        // Names match as a whole and in any case, so "show" reaches the second rule but not
        // "Morning Show". The return value counts the rules reached.
        QCOMPARE(store.setEnabledByName({"morning", "show"}, false), 2);
        QCOMPARE(store.rules.at(0).enabled, false);
        QCOMPARE(store.rules.at(1).enabled, false);
        QCOMPARE(store.rules.at(2).enabled, true);
        QCOMPARE(store.setEnabledByName({"morning show"}, false), 1);
        QCOMPARE(store.rules.at(2).enabled, false);
    }
};

// The .moc include after this line brings in the meta-object code for the Q_OBJECT class above; a
// class defined in a .cpp file doesn't link without it.
OV_TEST_MAIN(TestAutoIntroRules)
#include "tst_autointrorules.moc"
