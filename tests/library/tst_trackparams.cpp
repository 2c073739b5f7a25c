#include "MusicLibrary.h"
#include "SqlStatementCounter.h"
#include "TestMain.h"
#include "TrackParams.h"
#include "TrackParamsCache.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlQuery>

namespace {

QByteArray compact(const TrackParams& params)
{
    return QJsonDocument(TrackParams::toJson(params)).toJson(QJsonDocument::Compact);
}

TrackParams read(const QByteArray& json)
{
    return TrackParams::fromJson(QJsonDocument::fromJson(json).object());
}

// The always-written keys at their defaults, for building expected texts.
const QByteArray defaultText =
    R"({"disabled":false,"end":0,"fadeIn":-1,"fadeOut":-1,"hookIn":0,"hookOut":0,"intro":0,)"
    R"("level":1,"mix":-1,"mixStart":-1,"outro":0,"rating":0,"start":0})";

TrackParams with(const std::function<void(TrackParams&)>& change)
{
    TrackParams params;
    change(params);
    return params;
}

QStringList storedPaths()
{
    QStringList paths;
    QSqlQuery query(MusicLibrary::database());
    query.exec(QStringLiteral("SELECT filepath FROM track_params ORDER BY filepath"));
    while (query.next())
        paths << query.value(0).toString();
    return paths;
}

QString storedText(const QString& path)
{
    QSqlQuery query(MusicLibrary::database());
    query.prepare(QStringLiteral("SELECT params FROM track_params WHERE filepath=?"));
    query.addBindValue(path);
    return query.exec() && query.next() ? query.value(0).toString() : QString();
}

void storeRaw(const QString& path, const QString& text)
{
    QSqlQuery query(MusicLibrary::database());
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO track_params(filepath, params) VALUES(?, ?)"));
    query.addBindValue(path);
    query.addBindValue(text);
    QVERIFY(query.exec());
}

}  // namespace

class TrackParamsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void defaultRecordJson();
    void writtenJson_data();
    void writtenJson();
    void tolerantReading_data();
    void tolerantReading();
    void fullRecordRoundTrip();
    void defaultTest_data();
    void defaultTest();

    void storeLoadSaveRemove();
    void storeKeysPathsByteForByte();
    void unreadableStoredTextLoadsDefaults_data();
    void unreadableStoredTextLoadsDefaults();
    void emptyPathNeverTouchesTheDatabase();
    void failingStatementsLoseNothingElse();
    void ratingIsClampedAndKeepsTheRest_data();
    void ratingIsClampedAndKeepsTheRest();
    void writesAreAnnouncedAndRefreshTheCache();

    void dayparts_data();
    void dayparts();
    void setHourAllowedIgnoresBadDayOrHour();
    void allowedAt_data();
    void allowedAt();
    void segueOverridePrecedence_data();
    void segueOverridePrecedence();

    void crossfadeSettingsFromThePlaybackGroup();
};

void TrackParamsTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    QVERIFY(MusicLibrary::database().tables().contains(QStringLiteral("track_params")));
}

void TrackParamsTest::init()
{
    QSqlQuery query(MusicLibrary::database());
    QVERIFY(query.exec(QStringLiteral("DELETE FROM track_params")));
}

void TrackParamsTest::defaultRecordJson()
{
    const QJsonObject object = TrackParams::toJson(TrackParams());
    QCOMPARE(object.keys(), QStringList({"disabled", "end", "fadeIn", "fadeOut", "hookIn", "hookOut",
                                         "intro", "level", "mix", "mixStart", "outro", "rating", "start"}));
    QCOMPARE(compact(TrackParams()), defaultText);
    QCOMPARE(TrackParams::fromJson(object), TrackParams());
    QVERIFY(TrackParams::isDefault(TrackParams::fromJson(object)));
}

void TrackParamsTest::writtenJson_data()
{
    QTest::addColumn<TrackParams>("params");
    QTest::addColumn<QByteArray>("json");

    auto replaced = [](const char* from, const char* to) {
        return QByteArray(defaultText).replace(from, to);
    };

    QTest::newRow("rating only")
        << with([](TrackParams& p) { p.rating = 7; })
        << QByteArray(R"({"disabled":false,"end":0,"fadeIn":-1,"fadeOut":-1,"hookIn":0,"hookOut":0,)"
                      R"("intro":0,"level":1,"mix":-1,"mixStart":-1,"outro":0,"rating":7,"start":0})");
    QTest::newRow("tags only")
        << with([](TrackParams& p) { p.tags = {"NEW", "Summer"}; })
        << replaced(R"("start":0})", R"("start":0,"tags":["NEW","Summer"]})");
    QTest::newRow("voiceover without a mark is not written")
        << with([](TrackParams& p) { p.voiceover.source = "/vo/id.mp3"; p.voiceover.probability = 40; })
        << defaultText;
    QTest::newRow("voiceover without a source is not written")
        << with([](TrackParams& p) { p.voiceover.ins = 5000; }) << defaultText;
    QTest::newRow("voiceover present")
        << with([](TrackParams& p) {
               p.voiceover = {5000, "/vo/id.mp3", VoiceoverParams::EndAtMark, 30, 0.8, QDate(2024, 3, 1)};
           })
        << replaced(R"("start":0})",
                    R"("start":0,"voiceover":{"ins":5000,"level":0.8,"notAfter":"2024-03-01",)"
                    R"("position":1,"probability":30,"source":"/vo/id.mp3"}})");
    QTest::newRow("voiceover without a last day")
        << with([](TrackParams& p) { p.voiceover.ins = 1; p.voiceover.source = "/vo"; })
        << replaced(R"("start":0})",
                    R"("start":0,"voiceover":{"ins":1,"level":1,"position":0,"probability":100,)"
                    R"("source":"/vo"}})");
    QTest::newRow("marks, overrides and level")
        << with([](TrackParams& p) {
               p.start = 1200; p.end = 9007199254740992; p.intro = 15000; p.outro = 170000;
               p.hookIn = 60000; p.hookOut = 75000; p.fadeIn = 0; p.mix = 4000; p.fadeOut = 800;
               p.mixStart = 3500; p.level = 0.5;
           })
        << QByteArray(R"({"disabled":false,"end":9007199254740992,"fadeIn":0,"fadeOut":800,)"
                      R"("hookIn":60000,"hookOut":75000,"intro":15000,"level":0.5,"mix":4000,)"
                      R"("mixStart":3500,"outro":170000,"rating":0,"start":1200})");
    QTest::newRow("date window and dayparts")
        << with([](TrackParams& p) {
               p.disabled = true; p.startDate = QDate(2024, 3, 1); p.endDate = QDate(2024, 3, 31);
               p.daypart[0] = 1u << 9; p.daypart[6] = 0xFFFFFF;
           })
        << QByteArray(R"({"daypart":[512,0,0,0,0,0,16777215],"disabled":true,"end":0,)"
                      R"("endDate":"2024-03-31","fadeIn":-1,"fadeOut":-1,"hookIn":0,"hookOut":0,)"
                      R"("intro":0,"level":1,"mix":-1,"mixStart":-1,"outro":0,"rating":0,"start":0,)"
                      R"("startDate":"2024-03-01"})");
    QTest::newRow("only one date")
        << with([](TrackParams& p) { p.endDate = QDate(2025, 12, 31); })
        << replaced(R"("end":0,)", R"("end":0,"endDate":"2025-12-31",)");
}

void TrackParamsTest::writtenJson()
{
    QFETCH(TrackParams, params);
    QFETCH(QByteArray, json);
    QCOMPARE(compact(params), json);
}

void TrackParamsTest::tolerantReading_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<TrackParams>("expected");

    QTest::newRow("empty object") << QByteArray("{}") << TrackParams();
    QTest::newRow("unknown keys only") << QByteArray(R"({"colour":"red","x":[1]})") << TrackParams();
    QTest::newRow("fractional marks truncate")
        << QByteArray(R"({"start":1500.9,"end":-20.7,"mixStart":99.99})")
        << with([](TrackParams& p) { p.start = 1500; p.end = -20; p.mixStart = 99; });
    QTest::newRow("fractional override inherits")
        << QByteArray(R"({"fadeIn":1500.5,"mix":4000,"fadeOut":3000000000})")
        << with([](TrackParams& p) { p.mix = 4000; });
    QTest::newRow("wrong types take defaults")
        << QByteArray(R"({"start":"100","fadeIn":"5","level":"loud","rating":true,"disabled":1,)"
                      R"("tags":"NEW","daypart":7,"mixStart":null})")
        << TrackParams();
    QTest::newRow("values kept as read")
        << QByteArray(R"({"rating":15,"level":2.5,"voiceover":{"ins":10,"source":"s","position":2,)"
                      R"("probability":-5}})")
        << with([](TrackParams& p) {
               p.rating = 15; p.level = 2.5;
               p.voiceover.ins = 10; p.voiceover.source = "s"; p.voiceover.position = 2;
               p.voiceover.probability = -5;
           });
    QTest::newRow("fractional rating is unrated") << QByteArray(R"({"rating":7.5})") << TrackParams();
    QTest::newRow("voiceover that is not an object")
        << QByteArray(R"({"voiceover":"loud"})") << TrackParams();
    QTest::newRow("voiceover partial")
        << QByteArray(R"({"voiceover":{"ins":2500.6,"notAfter":"2024-02-30"}})")
        << with([](TrackParams& p) { p.voiceover.ins = 2500; });
    QTest::newRow("voiceover last day")
        << QByteArray(R"({"voiceover":{"notAfter":"2024-06-30","level":0.25}})")
        << with([](TrackParams& p) { p.voiceover.notAfter = QDate(2024, 6, 30); p.voiceover.level = 0.25; });
    QTest::newRow("tags that are not strings")
        << QByteArray(R"({"tags":["A",3,null,"B"]})")
        << with([](TrackParams& p) { p.tags = {"A", "", "", "B"}; });
    QTest::newRow("impossible dates are invalid")
        << QByteArray(R"({"startDate":"2024-02-30","endDate":"31/03/2024"})") << TrackParams();
    QTest::newRow("single daypart excludes the other days")
        << QByteArray(R"({"daypart":[16777215]})")
        << with([](TrackParams& p) { p.daypart[0] = 0xFFFFFF; });
    QTest::newRow("daypart longer than a week")
        << QByteArray(R"({"daypart":[1,2,3,4,5,6,7,8,9]})")
        << with([](TrackParams& p) { p.daypart = {1, 2, 3, 4, 5, 6, 7}; });
    QTest::newRow("daypart with bad elements")
        << QByteArray(R"({"daypart":[1.9,"2",-4,5e10,16]})")
        << with([](TrackParams& p) { p.daypart[0] = 1; p.daypart[4] = 16; });
    QTest::newRow("marks beyond 64 bits")
        << QByteArray(R"({"start":1e30,"hookOut":-1e30})") << TrackParams();
}

void TrackParamsTest::tolerantReading()
{
    QFETCH(QByteArray, json);
    QFETCH(TrackParams, expected);
    QCOMPARE(read(json), expected);
}

void TrackParamsTest::fullRecordRoundTrip()
{
    TrackParams params;
    params.start = 1;
    params.end = 2;
    params.intro = 3;
    params.outro = 4;
    params.hookIn = 5;
    params.hookOut = 6;
    params.fadeIn = 7;
    params.mix = 8;
    params.fadeOut = 9;
    params.mixStart = 10;
    params.voiceover = {11, "/vo/folder", VoiceoverParams::EndAtMark, 12, 0.75, QDate(2030, 1, 2)};
    params.level = 0.123456789;
    params.rating = 10;
    params.tags = {"NEW", "Jazz"};
    params.disabled = true;
    params.startDate = QDate(2024, 1, 1);
    params.endDate = QDate(2024, 12, 31);
    params.daypart = {1, 2, 4, 8, 16, 32, 0xFFFFFF};
    QCOMPARE(read(compact(params)), params);
}

void TrackParamsTest::defaultTest_data()
{
    QTest::addColumn<TrackParams>("params");
    QTest::addColumn<bool>("isDefault");

    QTest::newRow("defaults") << TrackParams() << true;
    QTest::newRow("any negative override inherits")
        << with([](TrackParams& p) { p.fadeIn = -5; p.mix = -100; p.fadeOut = -2; p.mixStart = -9; }) << true;
    QTest::newRow("level within 1e-12") << with([](TrackParams& p) { p.level = 1.0000000000001; }) << true;
    QTest::newRow("level 1.001") << with([](TrackParams& p) { p.level = 1.001; }) << false;
    QTest::newRow("level 0") << with([](TrackParams& p) { p.level = 0.0; }) << false;
    QTest::newRow("voiceover source without mark")
        << with([](TrackParams& p) { p.voiceover.source = "/vo/a.mp3"; p.voiceover.level = 0.2; }) << true;
    QTest::newRow("voiceover present")
        << with([](TrackParams& p) { p.voiceover.source = "/vo/a.mp3"; p.voiceover.ins = 1; }) << false;
    QTest::newRow("hook out") << with([](TrackParams& p) { p.hookOut = 1; }) << false;
    QTest::newRow("negative start mark") << with([](TrackParams& p) { p.start = -1; }) << false;
    QTest::newRow("fade-in 0") << with([](TrackParams& p) { p.fadeIn = 0; }) << false;
    QTest::newRow("mix start 0") << with([](TrackParams& p) { p.mixStart = 0; }) << false;
    QTest::newRow("rating") << with([](TrackParams& p) { p.rating = 1; }) << false;
    QTest::newRow("tag") << with([](TrackParams& p) { p.tags = {"NEW"}; }) << false;
    QTest::newRow("disabled") << with([](TrackParams& p) { p.disabled = true; }) << false;
    QTest::newRow("start date alone") << with([](TrackParams& p) { p.startDate = QDate(2024, 1, 1); }) << false;
    QTest::newRow("sunday mask") << with([](TrackParams& p) { p.daypart[6] = 1; }) << false;
}

void TrackParamsTest::defaultTest()
{
    QFETCH(TrackParams, params);
    QFETCH(bool, isDefault);
    QCOMPARE(TrackParams::isDefault(params), isDefault);
}

void TrackParamsTest::storeLoadSaveRemove()
{
    const QString path = QStringLiteral("/music/Artist - Song.mp3");
    QCOMPARE(TrackParams::load(path), TrackParams());

    TrackParams first;
    first.mix = 4000;
    TrackParams::save(path, first);
    TrackParams second;
    second.tags = {"NEW"};
    second.voiceover = {3000, "/vo", VoiceoverParams::StartAtMark, 100, 1.0, {}};
    TrackParams::save(path, second);
    QCOMPARE(storedPaths(), QStringList{path});
    QCOMPARE(storedText(path), QString::fromUtf8(compact(second)));
    QCOMPARE(TrackParams::load(path), second);

    // Saving the defaults deletes the row; for a path without a row it stores nothing.
    TrackParams::save(path, TrackParams());
    QVERIFY(storedPaths().isEmpty());
    TrackParams::save(QStringLiteral("/music/other.mp3"), TrackParams());
    QVERIFY(storedPaths().isEmpty());

    TrackParams::save(path, first);
    TrackParams::remove(path);
    QVERIFY(storedPaths().isEmpty());
    QCOMPARE(TrackParams::load(path), TrackParams());
}

void TrackParamsTest::storeKeysPathsByteForByte()
{
    const QString path = QStringLiteral("/music/a.mp3");
    TrackParams params;
    params.rating = 4;
    TrackParams::save(path, params);
    QCOMPARE(TrackParams::load(path).rating, 4);
    QCOMPARE(TrackParams::load(QStringLiteral("/music/A.mp3")), TrackParams());
    QCOMPARE(TrackParams::load(QStringLiteral("/music//a.mp3")), TrackParams());
    // A quote in a path is data, never SQL.
    const QString quoted = QStringLiteral("/music/O'Brien - It's \"Here\".mp3");
    TrackParams::save(quoted, params);
    QCOMPARE(TrackParams::load(quoted).rating, 4);
    QCOMPARE(storedPaths().size(), 2);
}

void TrackParamsTest::unreadableStoredTextLoadsDefaults_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("not JSON") << QStringLiteral("{rating: 7");
    QTest::newRow("an array") << QStringLiteral("[{\"rating\":7}]");
    QTest::newRow("a number") << QStringLiteral("7");
    QTest::newRow("empty") << QString();
}

void TrackParamsTest::unreadableStoredTextLoadsDefaults()
{
    QFETCH(QString, text);
    const QString path = QStringLiteral("/music/damaged %1.mp3").arg(QTest::currentDataTag());
    storeRaw(path, text);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("stored record of .*damaged.* is not a JSON object"));
    QCOMPARE(TrackParams::load(path), TrackParams());
    // Read again and again (the engine does, while the track plays), it is
    // reported once.
    QTest::failOnWarning(QRegularExpression(".*"));
    for (int i = 0; i < 20; ++i)
        QCOMPARE(TrackParams::load(path), TrackParams());

    // The next save replaces the damaged text.
    TrackParams::setRating(path, 3);
    QCOMPARE(TrackParams::load(path).rating, 3);
    QCOMPARE(storedPaths(), QStringList{path});
}

void TrackParamsTest::emptyPathNeverTouchesTheDatabase()
{
    SqlStatementCounter statements(MusicLibrary::database());
    QVERIFY(statements.isValid());
    TrackParams params;
    params.rating = 5;
    QCOMPARE(TrackParams::load(QString()), TrackParams());
    TrackParams::save(QString(), params);
    QCOMPARE(statements.count(), 0);

    TrackParams::load(QStringLiteral("/music/x.mp3"));
    QCOMPARE(statements.count(), 1);
    QVERIFY(storedPaths().isEmpty());
}

void TrackParamsTest::failingStatementsLoseNothingElse()
{
    QSqlQuery query(MusicLibrary::database());
    QVERIFY(query.exec(QStringLiteral("DROP TABLE track_params")));
    const QString path = QStringLiteral("/music/lost.mp3");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read /music/lost.mp3 - .*no such table"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot store /music/lost.mp3 - .*no such table"));
    TrackParams::setRating(path, 5);
    QTest::failOnWarning(QRegularExpression(".*"));  // each failure is logged once
    for (int i = 0; i < 20; ++i)
        QCOMPARE(TrackParams::load(path), TrackParams());

    TrackParams::ensureTable();
    TrackParams::setRating(path, 5);
    QCOMPARE(TrackParams::load(path).rating, 5);
}

void TrackParamsTest::ratingIsClampedAndKeepsTheRest_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("stored");
    QTest::newRow("in range") << 7 << 7;
    QTest::newRow("above ten") << 11 << 10;
    QTest::newRow("far above") << INT_MAX << 10;
    QTest::newRow("negative") << -3 << 0;
    QTest::newRow("cleared") << 0 << 0;
}

void TrackParamsTest::ratingIsClampedAndKeepsTheRest()
{
    QFETCH(int, value);
    QFETCH(int, stored);

    const QString bare = QStringLiteral("/music/bare.mp3");
    TrackParams::setRating(bare, value);
    QCOMPARE(TrackParams::load(bare).rating, stored);
    QCOMPARE(storedPaths().contains(bare), stored != 0);

    const QString tagged = QStringLiteral("/music/tagged.mp3");
    TrackParams params;
    params.tags = {"NEW"};
    params.mix = 3000;
    params.rating = 2;
    TrackParams::save(tagged, params);
    TrackParams::setRating(tagged, value);
    params.rating = stored;
    QCOMPARE(TrackParams::load(tagged), params);
}

void TrackParamsTest::writesAreAnnouncedAndRefreshTheCache()
{
    const QString path = QStringLiteral("/music/voiced.mp3");
    TrackParamsCache cache;
    QSignalSpy changed(&cache, &TrackParamsCache::changed);
    SqlStatementCounter statements(MusicLibrary::database());

    QCOMPARE(cache.params(path).rating, 0);
    QCOMPARE(cache.params(path).rating, 0);
    QCOMPARE(statements.count(), 1);

    TrackParams::setRating(path, 6);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), path);
    QCOMPARE(cache.params(path).rating, 6);

    TrackParams::remove(path);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(cache.params(path).rating, 0);

    // A write by another program is seen after clear().
    storeRaw(path, QStringLiteral(R"({"rating":9})"));
    QCOMPARE(cache.params(path).rating, 0);
    cache.clear();
    QCOMPARE(cache.params(path).rating, 9);
}

void TrackParamsTest::dayparts_data()
{
    QTest::addColumn<TrackParams>("params");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<bool>("allowed");

    const TrackParams none;
    const TrackParams monday9 = with([](TrackParams& p) { TrackParams::setHourAllowed(p, 0, 9, true); });
    QTest::newRow("no masks, any hour") << none << 3 << 17 << true;
    QTest::newRow("no masks, bad day and hour") << none << 9 << 30 << true;
    QTest::newRow("monday 9") << monday9 << 0 << 9 << true;
    QTest::newRow("monday 10") << monday9 << 0 << 10 << false;
    QTest::newRow("tuesday 9") << monday9 << 1 << 9 << false;
    QTest::newRow("masks set, bad day and hour") << monday9 << 9 << 30 << false;
    QTest::newRow("masks set, hour 24") << monday9 << 0 << 24 << false;
    QTest::newRow("masks set, negative day") << monday9 << -1 << 9 << false;
    QTest::newRow("sunday 23")
        << with([](TrackParams& p) { TrackParams::setHourAllowed(p, 6, 23, true); }) << 6 << 23 << true;
}

void TrackParamsTest::dayparts()
{
    QFETCH(TrackParams, params);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(bool, allowed);
    QCOMPARE(TrackParams::isHourAllowed(params, day, hour), allowed);
}

void TrackParamsTest::setHourAllowedIgnoresBadDayOrHour()
{
    TrackParams params;
    QVERIFY(!TrackParams::hasDaypart(params));
    TrackParams::setHourAllowed(params, 7, 9, true);
    TrackParams::setHourAllowed(params, 0, 24, true);
    TrackParams::setHourAllowed(params, -1, 0, true);
    QVERIFY(!TrackParams::hasDaypart(params));

    TrackParams::setHourAllowed(params, 2, 0, true);
    TrackParams::setHourAllowed(params, 2, 23, true);
    QCOMPARE(params.daypart[2], 0x800001u);
    TrackParams::setHourAllowed(params, 2, 0, false);
    QCOMPARE(params.daypart[2], 0x800000u);
    QVERIFY(TrackParams::hasDaypart(params));
    TrackParams::setHourAllowed(params, 2, 23, false);
    QVERIFY(!TrackParams::hasDaypart(params));
}

void TrackParamsTest::allowedAt_data()
{
    QTest::addColumn<TrackParams>("params");
    QTest::addColumn<QDateTime>("moment");
    QTest::addColumn<bool>("allowed");

    const TrackParams march = with([](TrackParams& p) {
        p.startDate = QDate(2024, 3, 1);
        p.endDate = QDate(2024, 3, 31);
    });
    const TrackParams startOnly = with([](TrackParams& p) { p.startDate = QDate(2024, 3, 1); });
    const TrackParams monday9 = with([](TrackParams& p) { p.daypart[0] = 1u << 9; });
    const TrackParams disabled = with([](TrackParams& p) { p.disabled = true; });
    const TrackParams marchMondays9 = with([](TrackParams& p) {
        p.startDate = QDate(2024, 3, 1);
        p.endDate = QDate(2024, 3, 31);
        p.daypart[0] = 1u << 9;
    });
    // 2024-03-04 is a Monday.
    const QDate monday(2024, 3, 4);

    QTest::newRow("defaults") << TrackParams() << QDateTime(monday, QTime(3, 0)) << true;
    QTest::newRow("first day at midnight") << march << QDateTime(QDate(2024, 3, 1), QTime(0, 0)) << true;
    QTest::newRow("last day at 23:59") << march << QDateTime(QDate(2024, 3, 31), QTime(23, 59)) << true;
    QTest::newRow("day after the window") << march << QDateTime(QDate(2024, 4, 1), QTime(0, 0)) << false;
    QTest::newRow("day before the window") << march << QDateTime(QDate(2024, 2, 29), QTime(23, 59)) << false;
    QTest::newRow("start date alone sets no limit") << startOnly << QDateTime(QDate(2020, 1, 1), QTime(12, 0)) << true;
    QTest::newRow("monday 09:00") << monday9 << QDateTime(monday, QTime(9, 0)) << true;
    QTest::newRow("monday 09:59") << monday9 << QDateTime(monday, QTime(9, 59, 59)) << true;
    QTest::newRow("monday 10:00") << monday9 << QDateTime(monday, QTime(10, 0)) << false;
    QTest::newRow("monday 08:59") << monday9 << QDateTime(monday, QTime(8, 59)) << false;
    QTest::newRow("tuesday 09:00") << monday9 << QDateTime(monday.addDays(1), QTime(9, 0)) << false;
    QTest::newRow("next monday 09:30") << monday9 << QDateTime(monday.addDays(7), QTime(9, 30)) << true;
    QTest::newRow("masks and an invalid moment") << monday9 << QDateTime() << false;
    QTest::newRow("window and daypart both hold") << marchMondays9 << QDateTime(monday, QTime(9, 5)) << true;
    QTest::newRow("daypart holds, window not")
        << marchMondays9 << QDateTime(QDate(2024, 4, 1), QTime(9, 5)) << false;
    QTest::newRow("disabled, otherwise free") << disabled << QDateTime(monday, QTime(9, 0)) << false;
    QTest::newRow("disabled in its window and hour")
        << with([&](TrackParams& p) { p = marchMondays9; p.disabled = true; })
        << QDateTime(monday, QTime(9, 0)) << false;
}

void TrackParamsTest::allowedAt()
{
    QFETCH(TrackParams, params);
    QFETCH(QDateTime, moment);
    QFETCH(bool, allowed);
    QCOMPARE(TrackParams::allowedAt(params, moment), allowed);
}

void TrackParamsTest::segueOverridePrecedence_data()
{
    QTest::addColumn<int>("trackMix");
    QTest::addColumn<int>("trackFadeOut");
    QTest::addColumn<SegueOverride>("segue");
    QTest::addColumn<int>("mixPointMs");
    QTest::addColumn<int>("fadeOutMs");

    QTest::newRow("nothing overrides") << -1 << -1 << SegueOverride{} << 2500 << 2500;
    QTest::newRow("track mix, junction fade-out") << 4000 << -1 << SegueOverride{-1, 800} << 4000 << 800;
    QTest::newRow("junction beats track") << 4000 << 3000 << SegueOverride{1000, 200} << 1000 << 200;
    QTest::newRow("zero values override") << 0 << 0 << SegueOverride{} << 0 << 0;
    QTest::newRow("junction zero over track") << 4000 << 3000 << SegueOverride{0, -1} << 0 << 3000;
    QTest::newRow("other negatives inherit") << -7 << -1000 << SegueOverride{-5, -2} << 2500 << 2500;
}

void TrackParamsTest::segueOverridePrecedence()
{
    QFETCH(int, trackMix);
    QFETCH(int, trackFadeOut);
    QFETCH(SegueOverride, segue);
    QFETCH(int, mixPointMs);
    QFETCH(int, fadeOutMs);

    CrossfadeSettings music;
    music.crossfadeEnabled = true;
    music.triggerMixEnabled = true;
    music.triggerMixDb = -20.5;
    music.fadeOutOnMix = false;
    music.minCrossfadeMs = 30000;
    TrackParams params;
    params.mix = trackMix;
    params.fadeOut = trackFadeOut;
    params.fadeIn = 100;     // never part of the junction values
    params.mixStart = 9000;  // nor is the mix start

    CrossfadeSettings expected = music;
    expected.mixPointMs = mixPointMs;
    expected.fadeOutMs = fadeOutMs;
    QCOMPARE(TrackParams::applySegueOverrides(music, params, segue), expected);
}

void TrackParamsTest::crossfadeSettingsFromThePlaybackGroup()
{
    QSettings settings;
    settings.remove(QStringLiteral("playback"));
    const CrossfadeSettings defaults = CrossfadeSettings::load();
    QCOMPARE(defaults.crossfadeEnabled, false);
    QCOMPARE(defaults.mixPointMs, 2500);
    QCOMPARE(defaults.fadeOutMs, 2500);
    QCOMPARE(defaults.triggerMixEnabled, false);
    QCOMPARE(defaults.triggerMixDb, -14.0);
    QCOMPARE(defaults.fadeOutOnMix, true);
    QCOMPARE(defaults.minCrossfadeMs, 45000);

    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), true);
    settings.setValue(QStringLiteral("playback/mixPointMs"), 4000);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), QStringLiteral("1800"));
    settings.setValue(QStringLiteral("playback/triggerMixEnabled"), QStringLiteral("true"));
    settings.setValue(QStringLiteral("playback/triggerMixDb"), -20.5);
    settings.setValue(QStringLiteral("playback/fadeOutOnMix"), false);
    settings.setValue(QStringLiteral("playback/minCrossfadeMs"), QStringLiteral("soon"));
    const CrossfadeSettings stored = CrossfadeSettings::load();
    QCOMPARE(stored.crossfadeEnabled, true);
    QCOMPARE(stored.mixPointMs, 4000);
    QCOMPARE(stored.fadeOutMs, 1800);
    QCOMPARE(stored.triggerMixEnabled, true);
    QCOMPARE(stored.triggerMixDb, -20.5);
    QCOMPARE(stored.fadeOutOnMix, false);
    QCOMPARE(stored.minCrossfadeMs, 0);  // a value of the wrong type reads as zero

    CrossfadeSettings changed = defaults;
    changed.mixPointMs = 1234;
    changed.triggerMixDb = -9.25;
    CrossfadeSettings::save(changed);
    QCOMPARE(CrossfadeSettings::load(), changed);
    settings.remove(QStringLiteral("playback"));
}

OV_TEST_MAIN(TrackParamsTest)
#include "tst_trackparams.moc"
