#include "GenerationFixtures.h"
#include "GenerationRun.h"
#include "PlaylistGenerator.h"
#include "TestMain.h"

#include <random>

namespace {

constexpr quint64 resolution = GenerationRun::randomResolution;

GenerationPlan plan(const QStringList& rotation, const GeneratorPools& pools, qint64 targetMs,
                    const GeneratorSettings& settings = {})
{
    return GenerationPlan{rotation, pools, targetMs, 10, settings};
}

QList<Track> generate(GenerationPlan p, const ScriptedRandom& random, int* slotCount = nullptr)
{
    GenerationRun run(std::move(p), random.source());
    const QList<Track> result = run.run();
    if (slotCount)
        *slotCount = run.slotsRun();
    return result;
}

QStringList names(const QString& prefix, const QList<int>& numbers)
{
    QStringList paths;
    for (int n : numbers)
        paths << QStringLiteral("/music/%1%2.mp3").arg(prefix).arg(n);
    return paths;
}

GeneratorSettings windows(int artist, int title, int album)
{
    GeneratorSettings settings;
    settings.noRepeatArtistMin = artist;
    settings.noRepeatTitleMin = title;
    settings.noRepeatAlbumMin = album;
    return settings;
}

// The run as the rules read, judging every pool track with the rule
// functions in every slot: the reference the prepared run must equal.
QList<Track> literalRun(const GenerationPlan& p, const GeneratorRandom& random)
{
    QList<Track> result;
    QList<GeneratorHistoryEntry> history;
    QStringList previousTags;
    qint64 total = 0;
    const int keep = qMax(p.repeatCount, 200);
    for (int slot = 0; slot < GenerationRun::slotLimit && total < p.targetMs; ++slot) {
        const QList<PoolTrack> pool = p.pools.value(p.rotation.at(slot % p.rotation.size()));
        if (pool.isEmpty())
            continue;
        QList<PoolTrack> filtered, candidates;
        QList<double> weights;
        for (const PoolTrack& t : pool) {
            if (!PlaylistGenerator::passesFilters(t.track, t.tags, p.settings))
                continue;
            filtered << t;
            if (PlaylistGenerator::violatesSeparation(t.track, history, p.settings)
                || PlaylistGenerator::violatesCannotFollow(t.tags, previousTags, p.settings))
                continue;
            const double w = PlaylistGenerator::scoreWeight(PlaylistGenerator::ratingScore(t.rating, p.settings));
            if (w <= 0)
                continue;
            candidates << t;
            weights << w;
        }
        const double x = double(random(resolution) % resolution) / double(resolution);
        const int i = PlaylistGenerator::weightedPick(weights, x);
        PoolTrack pick;
        if (i >= 0)
            pick = candidates.at(i);
        else if (!filtered.isEmpty())
            pick = filtered.at(int(random(filtered.size()) % filtered.size()));
        else
            continue;
        result << pick.track;
        const qint64 d = pick.track.durationMs;
        total += d >= 1 ? d : 180000;
        for (GeneratorHistoryEntry& e : history)
            e.minutes += d >= 1 ? int(d / 60000 + 1) : 4;
        history.prepend(GeneratorHistoryEntry{pick.track, 0});
        while (history.size() > keep)
            history.removeLast();
        previousTags = pick.tags;
    }
    return result;
}

// A pool whose names, tags and genres collide often, in mixed letter case.
QList<PoolTrack> randomPool(std::mt19937& rng, const QString& library, int count)
{
    const QStringList artists{"Abba", "ABBA", "Blur", "blur", "Édith", "ÉDITH", "Σίσυφος", "ΣΊΣΥΦΟΣ", "", "Queen"};
    const QStringList tags{"Ballad", "ballad", "Rock", "LIVE", "Fast", "slow"};
    const QStringList genres{"Pop", "pop", "Rock", "", " Pop"};
    QList<PoolTrack> pool;
    for (int i = 0; i < count; ++i) {
        PoolTrack t;
        t.track.artist = artists.at(rng() % artists.size());
        t.track.title = QStringLiteral("Song %1").arg(rng() % 12);
        t.track.album = rng() % 3 == 0 ? QString() : QStringLiteral("Album %1").arg(rng() % 5);
        t.track.genre = genres.at(rng() % genres.size());
        t.track.year = int(1975 + rng() % 40) * (rng() % 6 == 0 ? 0 : 1);
        t.track.durationMs = rng() % 7 == 0 ? 0 : qint64(30000 + rng() % 300000);
        t.track.filePath = QStringLiteral("/%1/%2.mp3").arg(library).arg(i);
        for (int k = int(rng() % 3); k > 0; --k)
            t.tags << tags.at(rng() % tags.size());
        t.rating = int(rng() % 11);
        pool << t;
    }
    return pool;
}

GeneratorSettings randomSettings(std::mt19937& rng)
{
    GeneratorSettings s = windows(int(rng() % 90), int(rng() % 240), int(rng() % 60));
    s.useRatings = rng() % 4 != 0;
    s.minRating = rng() % 3 == 0 ? int(rng() % 6) : 0;
    if (rng() % 2)
        s.tagGroups << GeneratorTagGroup{false, {"rock", "BALLAD", "fast"}};
    if (rng() % 2)
        s.tagGroups << GeneratorTagGroup{true, {"live"}};
    if (rng() % 3 == 0)
        s.genres = {"pop", "ROCK"};
    if (rng() % 3 == 0) {
        s.minYear = 1980;
        s.maxYear = rng() % 2 ? 2005 : 0;
    }
    s.cannotFollow = {{"ballad", "Ballad"}, {"Fast", "SLOW"}, {"", "Rock"}};
    return s;
}

}  // namespace

class TestGenerationRun : public QObject
{
    Q_OBJECT

private slots:
    // Ten four-minute tracks fill an hour in 15 picks; the title window
    // keeps the first ten apart, then every candidate is ruled out and the
    // pick falls back to a uniform draw among the ten.
    void separationByMinutesThenFallback()
    {
        ScriptedRandom random({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 3, 0, 9, 0, 0, 0, 2});
        const QList<Track> result = generate(plan({"A"}, {{"A", distinctPool("t", 10)}}, 3600000), random);
        QCOMPARE(result.size(), 15);
        QCOMPARE(pathsOf(result), names("t", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 7, 3, 9, 0, 2}));
        QList<quint64> expectedBounds(10, resolution);
        for (int slot = 10; slot < 15; ++slot)
            expectedBounds << resolution << 10;
        QCOMPARE(random.bounds(), expectedBounds);
    }

    // Tracks without a length count three minutes and age older picks by
    // four: an artist window of 60 minutes frees an artist 15 picks later.
    void tracksWithoutALength()
    {
        ScriptedRandom random;
        const QList<Track> result =
            generate(plan({"A"}, {{"A", distinctPool("t", 16, 0)}}, 3600000, windows(60, 0, 0)), random);
        QCOMPARE(result.size(), 20);
        QCOMPARE(pathsOf(result), names("t", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3}));
    }

    // Only the newest max(count, 200) picks are compared: a repeat further
    // back is allowed whatever its window, unless the count keeps more.
    void separationByCount_data()
    {
        QTest::addColumn<int>("repeatCount");
        QTest::addColumn<int>("pickAfter201");
        QTest::newRow("count 10 keeps 200") << 10 << 0;
        QTest::newRow("count 300 keeps 300") << 300 << 57;
    }

    void separationByCount()
    {
        QFETCH(int, repeatCount);
        QFETCH(int, pickAfter201);
        // 201 one-millisecond tracks age each other by one minute a pick.
        GenerationPlan p = plan({"A"}, {{"A", distinctPool("t", 201, 1)}}, 202, windows(1440, 1440, 1440));
        p.repeatCount = repeatCount;
        QList<quint64> draws(201, 0);
        draws << 0 << 57;  // slot 201: the weighted draw, then a fallback draw if needed
        const QList<Track> result = generate(p, ScriptedRandom(draws));
        QCOMPARE(result.size(), 202);
        QCOMPARE(result.at(200).filePath, QStringLiteral("/music/t200.mp3"));
        QCOMPARE(result.at(201).filePath, QStringLiteral("/music/t%1.mp3").arg(pickAfter201));
    }

    // A library without tracks keeps its turn and draws nothing; one whose
    // tracks all fail the filters draws and yields nothing; neither is made
    // up from another library.
    void emptyTurnsKeepTheirPlace_data()
    {
        QTest::addColumn<bool>("bHasFilteredTracks");
        QTest::addColumn<QList<quint64>>("bounds");
        QTest::newRow("empty pool") << false << QList<quint64>(4, resolution);
        QTest::newRow("pool filtered out") << true << QList<quint64>(6, resolution);
    }

    void emptyTurnsKeepTheirPlace()
    {
        QFETCH(bool, bHasFilteredTracks);
        QFETCH(QList<quint64>, bounds);
        GeneratorSettings settings = windows(0, 0, 0);
        settings.genres = {"Rock"};
        QList<PoolTrack> a = distinctPool("a", 3, 60000);
        for (PoolTrack& t : a)
            t.track.genre = QStringLiteral("rock");
        GeneratorPools pools{{"A", a}, {"B", bHasFilteredTracks ? distinctPool("b", 3, 60000) : QList<PoolTrack>()}};
        ScriptedRandom random;
        int slotCount = 0;
        const QList<Track> result = generate(plan({"A", "B", "A"}, pools, 4 * 60000, settings), random, &slotCount);
        // Picks on slotCount 0, 2, 3 and 5.
        QCOMPARE(result.size(), 4);
        QCOMPARE(slotCount, 6);
        QCOMPARE(random.bounds(), bounds);
        for (const Track& t : result)
            QVERIFY(t.filePath.startsWith(QLatin1String("/music/a")));
    }

    void noTrackPassesTheFilters()
    {
        GeneratorSettings settings;
        settings.tagGroups = {{false, {"Nowhere"}}};
        ScriptedRandom random;
        int slotCount = -1;
        QVERIFY(generate(plan({"A", "B"}, {{"A", distinctPool("a", 50)}, {"B", {}}}, 3600000, settings), random, &slotCount)
                    .isEmpty());
        // The run ends at once: no slot, no draw.
        QCOMPARE(slotCount, 0);
        QVERIFY(random.bounds().isEmpty());
    }

    // Ballad after ballad with ballads only: from the second slot every
    // candidate is ruled out and the fallback still picks a ballad.
    void cannotFollowFallsBackToTheFiltered()
    {
        QList<PoolTrack> pool;
        for (int i = 0; i < 4; ++i)
            pool << poolTrack(QStringLiteral("b%1").arg(i), 60000, {"Ballad"});
        GeneratorSettings settings = windows(0, 0, 0);
        settings.cannotFollow = {{"Ballad", "Ballad"}};
        ScriptedRandom random({0, 0, 3, 0, 1});
        QCOMPARE(pathsOf(generate(plan({"A"}, {{"A", pool}}, 3 * 60000, settings), random)),
                 names("b", {0, 3, 1}));
        QCOMPARE(random.bounds(), (QList<quint64>{resolution, resolution, 4, resolution, 4}));
    }

    // The previous tags come from the last pick, whatever library gave it.
    void previousTagsCrossLibraries()
    {
        GeneratorSettings settings = windows(0, 0, 0);
        settings.cannotFollow = {{"Ballad", "ballad"}};
        const GeneratorPools pools{{"A", {poolTrack("a0", 60000, {"BALLAD"})}},
                                   {"B", {poolTrack("b0", 60000, {"Ballad"}), poolTrack("b1", 60000, {"Rock"})}}};
        ScriptedRandom random;
        QCOMPARE(pathsOf(generate(plan({"A", "B"}, pools, 2 * 60000, settings), random)),
                 (QStringList{"/music/a0.mp3", "/music/b1.mp3"}));
    }

    // Weights 3.5 (rated 10), 1 (unrated) and 0.3671 (rated 1) laid end to
    // end over a total of 4.8671.
    void ratingWeightsSteerTheDraw_data()
    {
        QTest::addColumn<quint64>("draw");
        QTest::addColumn<QString>("pick");
        QTest::newRow("inside the first weight") << quint64(700000) << "r10";
        QTest::newRow("inside the second") << quint64(750000) << "r0";
        QTest::newRow("inside the third") << quint64(990000) << "r1";
    }

    void ratingWeightsSteerTheDraw()
    {
        QFETCH(quint64, draw);
        QFETCH(QString, pick);
        const QList<PoolTrack> pool{poolTrack("r10", 60000, {}, 10), poolTrack("r0", 60000, {}, 0),
                                    poolTrack("r1", 60000, {}, 1)};
        const QList<Track> result = generate(plan({"A"}, {{"A", pool}}, 1, windows(0, 0, 0)), ScriptedRandom({draw}));
        QCOMPARE(pathsOf(result), QStringList{QStringLiteral("/music/%1.mp3").arg(pick)});
    }

    // With a minimum rating no track reaches, every slot falls back to a
    // uniform pick; with ratings off the minimum does nothing.
    void minimumRatingOutOfReach_data()
    {
        QTest::addColumn<bool>("useRatings");
        QTest::addColumn<QList<quint64>>("bounds");
        QTest::newRow("ratings on") << true << QList<quint64>{resolution, 3, resolution, 3};
        QTest::newRow("ratings off") << false << QList<quint64>{resolution, resolution};
    }

    void minimumRatingOutOfReach()
    {
        QFETCH(bool, useRatings);
        QFETCH(QList<quint64>, bounds);
        GeneratorSettings settings = windows(0, 0, 0);
        settings.useRatings = useRatings;
        settings.minRating = 8;
        const QList<PoolTrack> pool{poolTrack("a", 60000, {}, 7), poolTrack("b", 60000, {}, 0),
                                    poolTrack("c", 60000, {}, 3)};
        ScriptedRandom random({0, 2, 0, 1});
        const QList<Track> result = generate(plan({"A"}, {{"A", pool}}, 2 * 60000, settings), random);
        QCOMPARE(result.size(), 2);
        QCOMPARE(random.bounds(), bounds);
    }

    // The run stops in the slot where the total first reaches the target,
    // and never runs more than the slot limit.
    void stopsAtTheTargetOrTheSlotLimit()
    {
        ScriptedRandom random;
        QCOMPARE(generate(plan({"A"}, {{"A", distinctPool("t", 10, 250000)}}, 1000001, windows(0, 0, 0)), random)
                     .size(),
                 5);
        int slotCount = 0;
        GenerationPlan endless = plan({"A", "B"}, {{"A", distinctPool("t", 2, 1)}, {"B", {}}}, 1000000000,
                                      windows(0, 0, 0));
        QCOMPARE(generate(endless, ScriptedRandom(), &slotCount).size(), GenerationRun::slotLimit / 2);
        QCOMPARE(slotCount, GenerationRun::slotLimit);
    }

    void cancelStopsAtTheNextSlot()
    {
        std::atomic_bool cancel{false};
        GenerationRun run(plan({"A"}, {{"A", distinctPool("t", 3, 1)}}, 1000000, windows(0, 0, 0)),
                          [&cancel](quint64) -> quint64 {
                              cancel = true;
                              return 0;
                          });
        run.setCancelFlag(&cancel);
        QCOMPARE(run.run().size(), 1);
        QCOMPARE(run.slotsRun(), 1);
    }

    void reportsProgressUpToTheTarget()
    {
        GenerationRun run(plan({"A"}, {{"A", distinctPool("t", 4, 60000)}}, 4 * 60000, windows(0, 0, 0)),
                          ScriptedRandom().source());
        QList<int> reports;
        run.setProgress([&reports](int percent) { reports << percent; });
        run.run();
        QCOMPARE(reports, (QList<int>{25, 50, 75, 100}));
    }

    // The prepared run picks exactly what judging every track with the rule
    // functions in every slot picks, over pools full of near-repeats.
    void equalsTheLiteralRules_data()
    {
        QTest::addColumn<uint>("seed");
        for (uint seed = 1; seed <= 40; ++seed)
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }

    void equalsTheLiteralRules()
    {
        QFETCH(uint, seed);
        std::mt19937 rng(seed);
        GenerationPlan p;
        p.pools = {{"A", randomPool(rng, "a", 20 + int(rng() % 60))},
                   {"B", randomPool(rng, "b", int(rng() % 15))},
                   {"C", {}}};
        p.rotation = {"A", "B", "A", "C"};
        if (seed % 5 == 0)
            p.rotation = {"B"};
        p.settings = randomSettings(rng);
        p.targetMs = qint64(1 + rng() % 6) * 3600000;
        p.repeatCount = int(1 + rng() % 100);

        std::mt19937_64 drawsA(seed), drawsB(seed);
        const GeneratorRandom fast = [&drawsA](quint64 bound) { return drawsA() % bound; };
        const GeneratorRandom literal = [&drawsB](quint64 bound) { return drawsB() % bound; };
        const QList<Track> expected = literalRun(p, literal);
        GenerationRun run(p, fast);
        QCOMPARE(pathsOf(run.run()), pathsOf(expected));
    }
};

OV_TEST_MAIN(TestGenerationRun)
#include "tst_generationrun.moc"
