/*
 * Tests the generator's rules as plain functions, without a database or a job. Separation, filters
 * and cannot-follow rules decide whether a candidate may play; ratingScore() turns its rating into
 * a score, scoreWeight() turns the score into a weight, and weightedPick() chooses an index from
 * such weights. Most cases are table rows that sit on or next to a limit, and each row's name
 * states the rule it checks.
 */
#include "PlaylistGenerator.h"
#include "TestMain.h"

#include <cmath>
#include <limits>

// Lists of both types are used as data columns below, and QTest stores column values through the
// meta-type system.
Q_DECLARE_METATYPE(GeneratorTagGroup)
Q_DECLARE_METATYPE(CannotFollowRule)

using namespace PlaylistGenerator;

namespace {

// Title and album stay empty unless given. An empty text never counts as a repeat, so a row can
// test one field without the others interfering.
Track track(const QString& artist, const QString& title = {}, const QString& album = {})
{
    Track t;
    t.artist = artist;
    t.title = title;
    t.album = album;
    return t;
}

// The minutes say how long ago the track played, as seen from the candidate.
GeneratorHistoryEntry entry(const Track& t, int minutes)
{
    return GeneratorHistoryEntry{t, minutes};
}

// Stands for damaged input: every comparison with NaN is false, so it slips through a plain range
// check.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

}  // namespace

class TestPlaylistGenerator : public QObject
{
    Q_OBJECT

private slots:
    void separation_data()
    {
        QTest::addColumn<Track>("candidate");
        QTest::addColumn<Track>("earlier");
        QTest::addColumn<int>("minutes");
        QTest::addColumn<bool>("violates");
        // Defaults: artist 60, title 180, album 30 minutes.
        QTest::newRow("artist inside its window, other case") << track("ABBA") << track("abba") << 59 << true;
        // A window ends before its last minute: 59 is still inside the 60, 60 is not. The title
        // and album rows below show the same edge at 180 and at 30.
        QTest::newRow("artist at its window") << track("ABBA") << track("abba") << 60 << false;
        QTest::newRow("negative age counts as 0") << track("ABBA") << track("ABBA") << -5 << true;
        // Title and album are empty here as well, so the row shows that none of the three fields
        // matches on an empty text.
        QTest::newRow("empty artist never repeats") << track("") << track("") << 0 << false;
        // The artists differ, so only the title window can report a repeat. The album rows use
        // different artists and titles for the same reason.
        QTest::newRow("title inside its window") << track("A", "Song") << track("B", "SONG") << 179 << true;
        QTest::newRow("title at its window") << track("A", "Song") << track("B", "Song") << 180 << false;
        QTest::newRow("album inside its window") << track("A", "x", "Gold") << track("B", "y", "gold") << 29 << true;
        QTest::newRow("album at its window") << track("A", "x", "Gold") << track("B", "y", "Gold") << 30 << false;
        // Texts are compared untrimmed; a trailing blank makes another artist.
        QTest::newRow("whole texts only") << track("ABBA ") << track("ABBA") << 0 << false;
        QTest::newRow("no partial match") << track("AB") << track("ABBA") << 0 << false;
        // Lower-casing would not be enough: the capital sigma becomes σ, while the final form ς
        // stays as it is. Case folding maps both to σ.
        QTest::newRow("case folding beyond ASCII") << track("ÉDITH Σ") << track("édith ς") << 0 << true;
    }

    void separation()
    {
        QFETCH(Track, candidate);
        QFETCH(Track, earlier);
        QFETCH(int, minutes);
        QFETCH(bool, violates);
        QCOMPARE(violatesSeparation(candidate, {entry(earlier, minutes)}, GeneratorSettings()), violates);
    }

    void separationWindowsSwitchedOff()
    {
        GeneratorSettings settings;
        settings.noRepeatArtistMin = 0;
        // A negative window switches its check off just as 0 does; it must not be taken as a limit
        // to compare ages with.
        settings.noRepeatTitleMin = -10;
        settings.noRepeatAlbumMin = 0;
        const Track same = track("A", "T", "L");
        QVERIFY(!violatesSeparation(same, {entry(same, 0)}, settings));
        // Any one entry of the history is enough.
        settings.noRepeatAlbumMin = 5;
        // The first entry shares nothing with the candidate. The second shares the album at 4
        // minutes, inside the window of 5, so the search must go on past the first entry.
        QVERIFY(violatesSeparation(same, {entry(track("X"), 0), entry(same, 4)}, settings));
        QVERIFY(!violatesSeparation(same, {}, settings));
    }

    void filters_data()
    {
        QTest::addColumn<QList<GeneratorTagGroup>>("groups");
        QTest::addColumn<QStringList>("genres");
        QTest::addColumn<int>("minYear");
        QTest::addColumn<int>("maxYear");
        QTest::addColumn<QString>("genre");
        QTest::addColumn<int>("year");
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<bool>("passes");
        using Groups = QList<GeneratorTagGroup>;
        const Groups none;
        QTest::newRow("no filters, unset year") << none << QStringList() << 0 << 0 << "" << 0 << QStringList() << true;
        QTest::newRow("include in other case") << Groups{{false, {"rock"}}} << QStringList() << 0 << 0 << "" << 0
                                               << QStringList{"ROCK"} << true;
        QTest::newRow("include, untagged track") << Groups{{false, {"rock"}}} << QStringList() << 0 << 0 << "" << 0
                                                 << QStringList() << false;
        QTest::newRow("exclude in other case") << Groups{{true, {"live"}}} << QStringList() << 0 << 0 << "" << 0
                                               << QStringList{"Live"} << false;
        // The tag satisfies the include group and hits the exclude group; the exclusion wins.
        QTest::newRow("include and exclude share a tag")
            << Groups{{false, {"Rock", "Live"}}, {true, {"live"}}} << QStringList() << 0 << 0 << "" << 0
            << QStringList{"Live"} << false;
        // Groups are joined by "and", the tags inside one by "or": Rock satisfies the first group,
        // but nothing satisfies the second.
        QTest::newRow("every include group needs one of its tags")
            << Groups{{false, {"Rock"}}, {false, {"Fast"}}} << QStringList() << 0 << 0 << "" << 0
            << QStringList{"Rock"} << false;
        QTest::newRow("a group without tags is skipped") << Groups{{false, {}}} << QStringList() << 0 << 0 << "" << 0
                                                         << QStringList() << true;
        // A group holding an empty tag is not a group without tags. It still filters, and a track
        // tagged Rock does not pass it.
        QTest::newRow("an empty tag needs an empty tag") << Groups{{false, {""}}} << QStringList() << 0 << 0 << ""
                                                         << 0 << QStringList{"Rock"} << false;
        // The blanks around Pop are intended: the list's entries are trimmed before comparing, the
        // track's own genre is not.
        const QStringList genres{"Rock", " Pop "};
        QTest::newRow("empty genre") << none << genres << 0 << 0 << "" << 0 << QStringList() << false;
        QTest::newRow("genre in other case, list trimmed") << none << genres << 0 << 0 << "pop" << 0 << QStringList()
                                                           << true;
        QTest::newRow("track genre is not trimmed") << none << genres << 0 << 0 << " Pop" << 0 << QStringList()
                                                    << false;
        QTest::newRow("from 1980: 1979") << none << QStringList() << 1980 << 0 << "" << 1979 << QStringList() << false;
        // A year of 0 means unknown, and an unknown year fails as soon as either bound is set.
        QTest::newRow("from 1980: unset") << none << QStringList() << 1980 << 0 << "" << 0 << QStringList() << false;
        QTest::newRow("from 1980: 2024") << none << QStringList() << 1980 << 0 << "" << 2024 << QStringList() << true;
        // 0 lies below 1999, so a bare comparison would let the track through; the unset year has
        // to be caught separately.
        QTest::newRow("to 1999: unset") << none << QStringList() << 0 << 1999 << "" << 0 << QStringList() << false;
        QTest::newRow("to 1999: 1999") << none << QStringList() << 0 << 1999 << "" << 1999 << QStringList() << true;
        QTest::newRow("to 1999: 2000") << none << QStringList() << 0 << 1999 << "" << 2000 << QStringList() << false;
        QTest::newRow("1980 to 1999: 2000") << none << QStringList() << 1980 << 1999 << "" << 2000 << QStringList()
                                            << false;
        QTest::newRow("1980 to 1999: 1985") << none << QStringList() << 1980 << 1999 << "" << 1985 << QStringList()
                                            << true;
        // With both bounds at 0 the year is not looked at, whatever its value.
        QTest::newRow("negative year, no bounds") << none << QStringList() << 0 << 0 << "" << -4 << QStringList()
                                                  << true;
    }

    void filters()
    {
        QFETCH(QList<GeneratorTagGroup>, groups);
        QFETCH(QStringList, genres);
        QFETCH(int, minYear);
        QFETCH(int, maxYear);
        QFETCH(QString, genre);
        QFETCH(int, year);
        QFETCH(QStringList, tags);
        QFETCH(bool, passes);
        GeneratorSettings settings;
        settings.tagGroups = groups;
        settings.genres = genres;
        settings.minYear = minYear;
        settings.maxYear = maxYear;
        Track candidate;
        // Artist, title and album stay empty, as the filters look only at genre, year and the tags
        // passed alongside.
        candidate.genre = genre;
        candidate.year = year;
        QCOMPARE(passesFilters(candidate, tags, settings), passes);
    }

    void cannotFollow_data()
    {
        QTest::addColumn<QList<CannotFollowRule>>("rules");
        QTest::addColumn<QStringList>("candidateTags");
        QTest::addColumn<QStringList>("previousTags");
        QTest::addColumn<bool>("violates");
        using Rules = QList<CannotFollowRule>;
        QTest::newRow("ballad after ballad, any case") << Rules{{"Ballad", "Ballad"}} << QStringList{"BALLAD"}
                                                       << QStringList{"ballad", "Slow"} << true;
        // An empty list stands for the missing previous pick, so the first track of a playlist
        // breaks no rule.
        QTest::newRow("no previous pick") << Rules{{"Ballad", "Ballad"}} << QStringList{"Ballad"} << QStringList()
                                          << false;
        // {"Fast", "Slow"} reads "Fast after Slow": the first side is matched against the
        // candidate, the second against the track before it. Slow after Fast is therefore allowed.
        QTest::newRow("direction matters") << Rules{{"Fast", "Slow"}} << QStringList{"Slow"} << QStringList{"Fast"}
                                           << false;
        QTest::newRow("second rule triggers") << Rules{{"Fast", "Slow"}, {"Slow", "Fast"}} << QStringList{"Slow"}
                                              << QStringList{"Fast"} << true;
        // Both tag lists contain an empty tag on purpose. If empty sides were compared, the first
        // rule would match "" and Fast, and the second Slow and "".
        QTest::newRow("empty sides are skipped") << Rules{{"", "Fast"}, {"Slow", ""}} << QStringList{"", "Slow"}
                                                 << QStringList{"Fast", ""} << false;
    }

    void cannotFollow()
    {
        QFETCH(QList<CannotFollowRule>, rules);
        QFETCH(QStringList, candidateTags);
        QFETCH(QStringList, previousTags);
        QFETCH(bool, violates);
        GeneratorSettings settings;
        settings.cannotFollow = rules;
        QCOMPARE(violatesCannotFollow(candidateTags, previousTags, settings), violates);
    }

    void ratingScores_data()
    {
        QTest::addColumn<bool>("useRatings");
        QTest::addColumn<int>("minRating");
        QTest::addColumn<int>("rating");
        QTest::addColumn<int>("score");
        // With ratings off every track gets the neutral 50, and the minimum is ignored too, as the
        // next row shows.
        QTest::newRow("ratings off") << false << 3 << 9 << 50;
        QTest::newRow("ratings off, below minimum") << false << 8 << 1 << 50;
        // -1 marks a track that is ruled out. An unrated track has rating 0 and so falls below any
        // positive minimum.
        QTest::newRow("minimum 3, unrated") << true << 3 << 0 << -1;
        QTest::newRow("minimum 3, rated 2") << true << 3 << 2 << -1;
        QTest::newRow("minimum 3, rated 3") << true << 3 << 3 << 30;
        // Without a minimum an unrated track scores 50, the same as a rating of 5, and is not put
        // last. Other ratings score ten times their value.
        QTest::newRow("no minimum, unrated") << true << 0 << 0 << 50;
        QTest::newRow("no minimum, rated 10") << true << 0 << 10 << 100;
        QTest::newRow("no minimum, rated 1") << true << 0 << 1 << 10;
        // The rating has to be capped before it is multiplied by ten, since the product would
        // overflow an int.
        QTest::newRow("damaged rating is capped") << true << 0 << std::numeric_limits<int>::max() << 100;
    }

    void ratingScores()
    {
        QFETCH(bool, useRatings);
        QFETCH(int, minRating);
        QFETCH(int, rating);
        QFETCH(int, score);
        GeneratorSettings settings;
        settings.useRatings = useRatings;
        settings.minRating = minRating;
        QCOMPARE(ratingScore(rating, settings), score);
    }

    void weightsOfRatings()
    {
        // The table follows 3.5 to the power of (score - 50) / 50. Rating 8 scores 80, and 3.5 to
        // the power of 0.6 is 2.1205. Rating 10 is thus 3.5 times as likely as rating 5 or an
        // unrated track.
        const QList<QPair<int, double>> table{{0, 1.0},     {1, 0.3671},  {2, 0.4716}, {3, 0.6059},
                                              {4, 0.7784},  {5, 1.0},     {6, 1.2847}, {7, 1.6505},
                                              {8, 2.1205},  {9, 2.7243},  {10, 3.5}};
        const GeneratorSettings settings;
        // 5e-5 is half a unit of the table's fourth decimal, so the rounded values pass and a
        // wrong digit does not.
        for (const auto& [rating, weight] : table)
            QVERIFY2(std::abs(scoreWeight(ratingScore(rating, settings)) - weight) < 5e-5,
                     qPrintable(QString::number(rating)));
        // A ruled-out score becomes weight 0, which weightedPick() never chooses.
        QCOMPARE(scoreWeight(-1), 0.0);
        // Scores above 100 gain nothing over 100.
        QCOMPARE(scoreWeight(250), 3.5);
    }

    void weightedPicks_data()
    {
        QTest::addColumn<QList<double>>("weights");
        QTest::addColumn<double>("x");
        QTest::addColumn<int>("index");
        // The weights add up to 4, so x = 0.5 asks for 2. The pick is the first index whose
        // running sum exceeds that: 1 and 2 do not, 4 does.
        QTest::newRow("running sums 1, 2, 4 against 2") << QList<double>{1, 1, 2} << 0.5 << 2;
        // The target is 0, and the running sum after the first weight is also 0. Only a strict
        // comparison skips that entry.
        QTest::newRow("zero weight first") << QList<double>{0, 5} << 0.0 << 1;
        // -1 tells the caller that nothing can be picked; it is not a usable index.
        QTest::newRow("nothing positive") << QList<double>{-1, 0} << 0.3 << -1;
        // An x of exactly 1 would ask for the whole sum of 3, which no running sum exceeds, so it
        // is drawn just below 1.
        QTest::newRow("x of 1 is clamped") << QList<double>{3} << 1.0 << 0;
        QTest::newRow("empty list") << QList<double>{} << 0.5 << -1;
        QTest::newRow("boundary goes to the next") << QList<double>{1, 1} << 0.5 << 1;
        QTest::newRow("below the boundary") << QList<double>{1, 1} << 0.4999 << 0;
        QTest::newRow("negative x is 0") << QList<double>{0, 2, 2} << -3.0 << 1;
        QTest::newRow("NaN x is 0") << QList<double>{0, 2, 2} << notANumber << 1;
        // NaN must be left out of the total as well, or the target itself would become NaN.
        QTest::newRow("NaN weight counts 0") << QList<double>{notANumber, 1, notANumber} << 0.99 << 1;
        // Negative weights count as 0 in the total, which is 1 here and not -1. The target stays
        // below 1 and the first entry takes it.
        QTest::newRow("non-positive weight at the end is never picked") << QList<double>{1, 0, -2} << 0.999999
                                                                        << 0;
    }

    void weightedPicks()
    {
        QFETCH(QList<double>, weights);
        QFETCH(double, x);
        QFETCH(int, index);
        QCOMPARE(weightedPick(weights, x), index);
    }

    // Heavier weights are drawn in proportion: over an even sweep of x the
    // shares match the weights.
    void weightedPickIsProportional()
    {
        const QList<double> weights{1.0, 0.0, 3.5, 0.3671};
        QList<int> counts(weights.size(), 0);
        // x runs evenly from 0 to 0.99999 without chance, so the result is the same on every run.
        const int steps = 100000;
        for (int i = 0; i < steps; ++i)
            ++counts[weightedPick(weights, double(i) / steps)];
        const double total = 1.0 + 3.5 + 0.3671;
        QCOMPARE(counts[1], 0);
        // The weight of 3.5 should take 3.5 / 4.8671, about 71911 of the 100000 steps; the
        // tolerance allows about 100 steps either way.
        for (int i : {0, 2, 3})
            QVERIFY(std::abs(counts[i] / double(steps) - weights[i] / total) < 1e-3);
    }
};

OV_TEST_MAIN(TestPlaylistGenerator)
#include "tst_playlistgenerator.moc"
