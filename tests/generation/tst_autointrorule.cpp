/*
 * Checks how an AutoIntroRule is stored as JSON and how it decides whether, when and with which
 * file it applies: conditions on a track, cooldown, start position, and the expansion of sources
 * into files. The tests share no state; each builds its own rule, and the helpers above the class
 * supply rules, a track and files on disk. Most of the decisions are tested from tables, with rows
 * placed on both sides of a limit. Tests that need real files first get a folder from
 * TestEnvironment and fill it before asking the rule.
 */
#include "AutoIntroRule.h"
#include "TestEnvironment.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <limits>

namespace {

// Sets nothing but the condition, so a result from conditionMatches cannot come from another
// setting of the rule.
AutoIntroRule conditionRule(const QString& field, const QString& value)
{
    AutoIntroRule rule;
    rule.condField = field;
    rule.condValue = value;
    return rule;
}

// The year and the comment differ on purpose: 2001 occurs only in the comment text, so a match on
// it proves that the comment was searched.
Track sample()
{
    Track track;
    track.artist = QStringLiteral("ABBA");
    track.title = QStringLiteral("Dancing Queen");
    track.album = QStringLiteral("Arrival");
    track.genre = QStringLiteral("Pop");
    track.comment = QStringLiteral("Remastered 2001");
    track.year = 1976;
    track.durationMs = 230000;
    return track;
}

// Creates the file or empties an existing one; its folder must exist, since QFile does not create
// folders. A failure to open ends the whole run through qFatal, because later comparisons of file
// lists would be meaningless. Media files can stay empty: the tests expect them to be listed all
// the same, so the content is not examined.
void touch(const QString& path, const QByteArray& bytes = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once per row and reads the
// columns with QFETCH. Column names and types must therefore agree in both.
class TestAutoIntroRule : public QObject
{
    Q_OBJECT

private slots:
    // These defaults are also what fromJson falls back on when a key is absent or has the wrong
    // type, so changing one changes how existing stored rules are read.
    void defaultsOfANewRule()
    {
        const AutoIntroRule rule;
        QVERIFY(rule.enabled);
        QCOMPARE(rule.probability, 100);
        QCOMPARE(rule.position, 0);
        QCOMPARE(rule.posValue, 0);
        QCOMPARE(rule.positionSecs, 0.0);
        QCOMPARE(rule.cooldownSecs, 0);
        QVERIFY(!rule.tagsMatchAll);
        QVERIFY(!rule.lastUsed.isValid());
        QVERIFY(rule.name.isEmpty() && rule.sources.isEmpty() && rule.condField.isEmpty());
        // An empty object reads as a new rule.
        QCOMPARE(AutoIntroRule::fromJson(QJsonObject()), rule);
    }

    // Sets fifteen fields and expects fifteen keys, so a field that toJson leaves out shows in the
    // count, and one that fromJson fails to restore shows in the final comparison.
    void writesEveryKey()
    {
        AutoIntroRule rule;
        rule.name = QStringLiteral("Morning");
        rule.enabled = false;
        rule.sources = {"/j/a.mp3", "/j/folder"};
        rule.probability = 33;
        rule.condField = QStringLiteral("year");
        rule.condValue = QStringLiteral("1990-1999");
        rule.skipAfterTypes = {"Commercial"};
        // The empty entry has to survive the round trip; dropping blanks from the list would
        // change the rule.
        rule.skipFileTypes = {"Jingle", ""};
        rule.mustTags = {"Summer", "Upbeat"};
        rule.tagsMatchAll = true;
        rule.position = 1;
        rule.posValue = 2;
        rule.positionSecs = 8.5;
        rule.cooldownSecs = 600;
        // The 999 milliseconds show that the stored time is cut to whole seconds and not rounded:
        // 10:30:15.999 is written as 10:30:15.
        rule.lastUsed = QDateTime(QDate(2024, 5, 6), QTime(10, 30, 15, 999));

        const QJsonObject json = rule.toJson();
        QCOMPARE(json.keys().size(), 15);
        QCOMPARE(json.value("name").toString(), QStringLiteral("Morning"));
        // The fallback true makes a missing key fail here, as it would otherwise read as the
        // expected false.
        QCOMPARE(json.value("enabled").toBool(true), false);
        QCOMPARE(json.value("sources").toArray(), QJsonArray({"/j/a.mp3", "/j/folder"}));
        QCOMPARE(json.value("probability").toInt(), 33);
        QCOMPARE(json.value("skipFileTypes").toArray(), QJsonArray({"Jingle", ""}));
        QCOMPARE(json.value("tagsMatchAll").toBool(), true);
        QCOMPARE(json.value("positionSecs").toDouble(), 8.5);
        QCOMPARE(json.value("lastUsed").toString(), QStringLiteral("2024-05-06T10:30:15"));

        AutoIntroRule back = AutoIntroRule::fromJson(json);
        QCOMPARE(back.lastUsed, QDateTime(QDate(2024, 5, 6), QTime(10, 30, 15)));
        // The milliseconds are lost in the text, so the original time is put back before the rules
        // are compared as a whole.
        back.lastUsed = rule.lastUsed;
        QCOMPARE(back, rule);

        // An invalid time is left out altogether instead of being written as an empty text, which
        // takes the count from 15 to 14.
        rule.lastUsed = QDateTime();
        QVERIFY(!rule.toJson().contains("lastUsed"));
        QCOMPARE(rule.toJson().keys().size(), 14);
    }

    // Each row gives the JSON text and then what the rule must hold after reading it. A value of
    // the wrong type is not converted: the field keeps its default, such as 100 for the
    // probability, and the rest of the rule is still read.
    void readsOnlyValuesOfTheirType_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("probability");
        QTest::addColumn<int>("cooldownSecs");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<bool>("lastUsedValid");
        QTest::newRow("fractional probability") << QByteArray(R"({"probability":50.5})") << 100 << 0 << true
                                                << QStringList() << false;
        QTest::newRow("probability as text") << QByteArray(R"({"probability":"50"})") << 100 << 0 << true
                                             << QStringList() << false;
        QTest::newRow("cooldown as text") << QByteArray(R"({"cooldownSecs":"600"})") << 100 << 0 << true
                                          << QStringList() << false;
        // 4294967296 is 2^32, whose low 32 bits are 0; the probability must fall back to 100 and
        // not be cut to 0. The cooldown is the smallest int, which still fits and is taken as it
        // is.
        QTest::newRow("beyond 32 bits") << QByteArray(R"({"probability":4294967296,"cooldownSecs":-2147483648})")
                                        << 100 << std::numeric_limits<int>::min() << true << QStringList() << false;
        QTest::newRow("enabled as number") << QByteArray(R"({"enabled":0})") << 100 << 0 << true << QStringList()
                                           << false;
        // A number in the list turns into an empty text and keeps its place, so the entries after
        // it do not shift.
        QTest::newRow("number among the sources") << QByteArray(R"({"sources":["/a.mp3",7,"/b.mp3"]})") << 100 << 0
                                                  << true << QStringList{"/a.mp3", "", "/b.mp3"} << false;
        QTest::newRow("sources as text") << QByteArray(R"({"sources":"/a.mp3"})") << 100 << 0 << true
                                         << QStringList() << false;
        QTest::newRow("unreadable last use") << QByteArray(R"({"lastUsed":"yesterday"})") << 100 << 0 << true
                                             << QStringList() << false;
        QTest::newRow("readable last use") << QByteArray(R"({"lastUsed":"2024-01-02T03:04:05"})") << 100 << 0
                                           << true << QStringList() << true;
    }

    void readsOnlyValuesOfTheirType()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, probability);
        QFETCH(int, cooldownSecs);
        QFETCH(bool, enabled);
        QFETCH(QStringList, sources);
        QFETCH(bool, lastUsedValid);
        // Text that fails to parse would give an empty object and so the defaults, which many rows
        // expect; new rows need well-formed JSON to prove anything.
        const AutoIntroRule rule = AutoIntroRule::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(rule.probability, probability);
        QCOMPARE(rule.cooldownSecs, cooldownSecs);
        QCOMPARE(rule.enabled, enabled);
        QCOMPARE(rule.sources, sources);
        QCOMPARE(rule.lastUsed.isValid(), lastUsedValid);
    }

    // A year is compared as a number, a duration in seconds against the track's milliseconds. Both
    // ends of a range belong to it.
    void conditions_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("year");
        QTest::addColumn<qint64>("durationMs");
        QTest::addColumn<bool>("matches");
        QTest::newRow("no field") << "" << "1990" << 1976 << qint64(0) << true;
        QTest::newRow("blank value") << "year" << "   " << 1976 << qint64(0) << true;
        QTest::newRow("range, lower end") << "year" << "1990-1999" << 1990 << qint64(0) << true;
        QTest::newRow("range, upper end") << "year" << "1990-1999" << 1999 << qint64(0) << true;
        QTest::newRow("range, beyond") << "year" << "1990-1999" << 2000 << qint64(0) << false;
        // The ends are not swapped: 1995 is not at least 1999, so nothing can match a reversed
        // range.
        QTest::newRow("reversed range") << "year" << "1999-1990" << 1995 << qint64(0) << false;
        // A missing upper end does not make an open range, nor is the text read as the single
        // number 1990.
        QTest::newRow("dash with nothing after") << "year" << "1990-" << 1990 << qint64(0) << false;
        QTest::newRow("range with blanks") << "year" << "1990 - 1999" << 1995 << qint64(0) << true;
        QTest::newRow("one number with blanks") << "year" << " 1990 " << 1990 << qint64(0) << true;
        QTest::newRow("one number, other year") << "year" << "1990" << 1991 << qint64(0) << false;
        // A dash at the start is a sign, not the separator of a range.
        QTest::newRow("negative number") << "year" << "-5" << -5 << qint64(0) << true;
        QTest::newRow("not a number") << "year" << "nineties" << 1995 << qint64(0) << false;
        QTest::newRow("field in capitals") << "YEAR" << "1976" << 1976 << qint64(0) << true;
        QTest::newRow("duration range, lower end") << "duration" << "180-240" << 0 << qint64(180000) << true;
        QTest::newRow("duration range, upper end") << "duration" << "180-240" << 0 << qint64(240000) << true;
        // 240 seconds are 240000 ms, so 240001 is outside; the track's length is not rounded to
        // whole seconds first.
        QTest::newRow("duration range, a millisecond over") << "duration" << "180-240" << 0 << qint64(240001) << false;
        QTest::newRow("duration exactly") << "duration" << "200" << 0 << qint64(200000) << true;
        QTest::newRow("duration a millisecond off") << "duration" << "200" << 0 << qint64(200001) << false;
        QTest::newRow("decimal seconds") << "duration" << "200.5" << 0 << qint64(200500) << true;
    }

    void conditions()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(int, year);
        QFETCH(qint64, durationMs);
        QFETCH(bool, matches);
        Track track;
        track.year = year;
        track.durationMs = durationMs;
        QCOMPARE(conditionRule(field, value).conditionMatches(track), matches);
    }

    // Text fields match on a part of the text, ignoring case. The rows run against the one track
    // from sample().
    void textConditions_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("matches");
        QTest::newRow("artist substring, any case") << "artist" << "abb" << true;
        QTest::newRow("field named in capitals") << "Artist" << "abba" << true;
        // The word is in the title but not in the artist, so this row fails if a condition looks
        // beyond its own field.
        QTest::newRow("artist mismatch") << "artist" << "queen" << false;
        QTest::newRow("title") << "title" << "QUEEN" << true;
        QTest::newRow("album") << "album" << "rival" << true;
        QTest::newRow("genre") << "genre" << "rock" << false;
        QTest::newRow("comment") << "comment" << "2001" << true;
        QTest::newRow("value trimmed") << "genre" << "  pop  " << true;
        QTest::newRow("unknown field lets every track through") << "mood" << "happy" << true;
    }

    void textConditions()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(bool, matches);
        QCOMPARE(conditionRule(field, value).conditionMatches(sample()), matches);
    }

    // The limit itself counts as elapsed: 599 of 600 seconds still blocks, 600 does not. A rule
    // without a last use or without a positive cooldown is never held back.
    void cooldowns_data()
    {
        QTest::addColumn<int>("cooldownSecs");
        QTest::addColumn<qint64>("usedSecondsAgo");  // negative: in the future
        QTest::addColumn<bool>("lastUsedValid");
        QTest::addColumn<bool>("elapsed");
        QTest::newRow("599 of 600 seconds") << 600 << qint64(599) << true << false;
        QTest::newRow("600 of 600 seconds") << 600 << qint64(600) << true << true;
        QTest::newRow("never used") << 600 << qint64(0) << false << true;
        QTest::newRow("no cooldown") << 0 << qint64(0) << true << true;
        QTest::newRow("negative cooldown") << -5 << qint64(0) << true << true;
        // Minus 3600 seconds ago is an hour ahead, so the time since the last use is below even a
        // one-second cooldown and the rule stays blocked.
        QTest::newRow("last use in the future") << 1 << qint64(-3600) << true << false;
    }

    void cooldowns()
    {
        QFETCH(int, cooldownSecs);
        QFETCH(qint64, usedSecondsAgo);
        QFETCH(bool, lastUsedValid);
        QFETCH(bool, elapsed);
        // A fixed time keeps the result independent of the clock. addSecs carries the 500 ms over
        // to the last use, so the difference is a whole number of seconds.
        const QDateTime now(QDate(2024, 5, 6), QTime(12, 0, 0, 500));
        AutoIntroRule rule;
        rule.cooldownSecs = cooldownSecs;
        if (lastUsedValid)
            rule.lastUsed = now.addSecs(-usedSecondsAgo);
        QCOMPARE(rule.cooldownElapsed(now), elapsed);
    }

    // posValue chooses the source of the position: 1 the intro mark, 2 the fade-in, both converted
    // from milliseconds, as in 8500 to 8.5. A mark of 0 or a fade-in of -1 counts as unset, and
    // then, as for an unknown posValue, the rule's fixed seconds apply.
    void positions_data()
    {
        QTest::addColumn<int>("posValue");
        QTest::addColumn<qint64>("introMs");
        QTest::addColumn<qint64>("fadeInMs");
        QTest::addColumn<double>("seconds");
        QTest::newRow("fixed seconds") << 0 << qint64(9000) << qint64(2000) << 4.5;
        QTest::newRow("intro mark") << 1 << qint64(8500) << qint64(2000) << 8.5;
        QTest::newRow("no intro mark") << 1 << qint64(0) << qint64(2000) << 4.5;
        QTest::newRow("fade-in") << 2 << qint64(9000) << qint64(2250) << 2.25;
        QTest::newRow("fade-in unset") << 2 << qint64(9000) << qint64(-1) << 4.5;
        QTest::newRow("unknown value type") << 7 << qint64(9000) << qint64(2000) << 4.5;
    }

    void positions()
    {
        QFETCH(int, posValue);
        QFETCH(qint64, introMs);
        QFETCH(qint64, fadeInMs);
        QFETCH(double, seconds);
        AutoIntroRule rule;
        rule.posValue = posValue;
        // 4.5 equals none of the marks in the table, so a fallback cannot be mistaken for a mark.
        rule.positionSecs = 4.5;
        QCOMPARE(rule.positionSeconds(introMs, fadeInMs), seconds);
    }

    // A folder gives its audio files by name (any case of extension), not
    // its other files, hidden files or subfolders; a playlist its lines.
    void sourcesFromFoldersPlaylistsAndFiles()
    {
        const QString root = TestEnvironment::makeFolder(QStringLiteral("jingles"));
        const QString folder = root + QStringLiteral("/folder");
        // Creates the folder and its subfolder in one call, which the files below depend on.
        QDir().mkpath(folder + QStringLiteral("/sub"));
        // Written before a.ogg but expected after it, which shows that the order comes from the
        // names.
        touch(folder + QStringLiteral("/b.MP3"));
        touch(folder + QStringLiteral("/a.ogg"));
        touch(folder + QStringLiteral("/notes.txt"));
        touch(folder + QStringLiteral("/.hidden.mp3"));
        touch(folder + QStringLiteral("/sub/deep.mp3"));
        touch(root + QStringLiteral("/single.wav"));
        // The blank line and the lines starting with # give nothing. A bare name is taken relative
        // to the playlist's own folder, an absolute path stays as it is. bare.mp3 is never
        // created, yet it is expected: playlist entries are not checked for existence.
        touch(root + QStringLiteral("/list.M3U"), "#EXTM3U\n\n#EXTINF:3,x\nbare.mp3\n/elsewhere/abs.mp3\n");
        touch(root + QStringLiteral("/readme.txt"));

        // The result follows the order of the sources. Named directly, a missing file, a missing
        // playlist, a text file and an empty entry add nothing, while single.wav, named twice, is
        // returned twice and so counts double in a draw.
        const QStringList sources{folder,
                                  root + QStringLiteral("/list.M3U"),
                                  root + QStringLiteral("/single.wav"),
                                  root + QStringLiteral("/readme.txt"),
                                  root + QStringLiteral("/missing.mp3"),
                                  root + QStringLiteral("/missing.m3u8"),
                                  QString(),
                                  root + QStringLiteral("/single.wav")};
        QCOMPARE(AutoIntroRule::sourceFiles(sources),
                 (QStringList{folder + "/a.ogg", folder + "/b.MP3", root + "/bare.mp3", "/elsewhere/abs.mp3",
                              root + "/single.wav", root + "/single.wav"}));
    }

    // With three files the index is the size of the number modulo 3, its sign ignored: -4 gives 4
    // mod 3 = 1, where a wrap from below would give 2. The smallest int has no positive
    // counterpart in 32 bits, so its size has to be taken in a wider type.
    void pickSourceWrapsEveryDraw_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("index");
        QTest::newRow("zero") << 0 << 0;
        QTest::newRow("wraps") << 7 << 1;
        QTest::newRow("negative") << -4 << 1;
        QTest::newRow("most negative") << std::numeric_limits<int>::min() << 2;  // 2^31 mod 3
        QTest::newRow("largest") << std::numeric_limits<int>::max() << 1;
    }

    void pickSourceWrapsEveryDraw()
    {
        QFETCH(int, n);
        QFETCH(int, index);
        // The row's name goes into the folder name, so each row works on its own files.
        const QString root = TestEnvironment::makeFolder(QStringLiteral("pick-%1").arg(QTest::currentDataTag()));
        AutoIntroRule rule;
        for (const char* name : {"j0.mp3", "j1.mp3", "j2.mp3"}) {
            touch(root + QLatin1Char('/') + QLatin1String(name));
            rule.sources << root + QLatin1Char('/') + QLatin1String(name);
        }
        // Each source is one existing file, so the drawn index can be looked up directly in the
        // sources.
        QCOMPARE(rule.pickSource(n), rule.sources.at(index));
    }

    // With nothing to draw from, the result is an empty text and no division by a count of zero
    // takes place. The second case has two sources that yield no file, so what matters is the
    // expanded list and not the number of sources.
    void pickSourceWithoutFiles()
    {
        AutoIntroRule rule;
        QCOMPARE(rule.pickSource(5), QString());
        rule.sources = {QString(), QStringLiteral("/no/such/folder")};
        QCOMPARE(rule.pickSource(std::numeric_limits<int>::min()), QString());
    }
};

// The moc output is included at the end because the Q_OBJECT class is defined in this .cpp and not
// in a header; it needs the full class before it.
OV_TEST_MAIN(TestAutoIntroRule)
#include "tst_autointrorule.moc"
