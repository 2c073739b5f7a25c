/*
 * Judges a candidate in two steps: hard refusals (separation windows, tag, genre and year filters,
 * cannot-follow rules), then a score from the rating that becomes a weight for the draw.
 * scoreWeight turns the -1 of ratingScore into weight 0 and weightedPick skips weight 0, so a
 * track below the minimum rating drops out without a separate test. No state is kept here, and
 * chance comes in only as the fraction x the caller gives to weightedPick.
 */
#include "PlaylistGenerator.h"

#include <cmath>

namespace PlaylistGenerator {

namespace {

bool sameText(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether a window of `windowMin` minutes still covers a pick `ageMin` old
// whose field equals the candidate's non-empty field.
bool repeatsWithin(int windowMin, int ageMin, const QString& candidate, const QString& earlier)
{
    // The comparison is strict: a 60 minute window blocks a pick 59 minutes old but not one 60
    // minutes old.
    return windowMin > ageMin && !candidate.isEmpty() && sameText(candidate, earlier);
}

// Each group with tags must be satisfied; within a group one matching tag is enough. A group
// without tags is no condition.
bool passesTagGroups(const QStringList& candidateTags, const QList<GeneratorTagGroup>& groups)
{
    for (const GeneratorTagGroup& group : groups) {
        if (group.tags.isEmpty())
            continue;
        bool carriesOne = false;
        for (const QString& tag : group.tags) {
            if (candidateTags.contains(tag, Qt::CaseInsensitive)) {
                carriesOne = true;
                break;
            }
        }
        // An include group fails when no tag matched (false == false), an exclude group when one
        // did (true == true).
        if (carriesOne == group.exclude)
            return false;
    }
    return true;
}

bool passesGenres(const QString& genre, const QStringList& genres)
{
    if (genres.isEmpty())
        return true;
    if (genre.isEmpty())
        return false;
    // Only the listed names are trimmed; the track's genre is compared as stored.
    for (const QString& admitted : genres) {
        if (sameText(genre, admitted.trimmed()))
            return true;
    }
    return false;
}

// An unknown year (0 or less) passes only when neither bound is set. Bounds in the wrong order,
// such as 1990 to 1980, admit no year.
bool passesYears(int year, int minYear, int maxYear)
{
    if (minYear > 0) {
        if (year < minYear || year <= 0)
            return false;
        return !(maxYear > 0 && year > maxYear);
    }
    if (maxYear > 0)
        return year > 0 && year <= maxYear;
    return true;
}

// r x 10, capped at 100 (without overflow for a damaged stored rating).
int tenfoldCapped(int rating)
{
    return rating >= 10 ? 100 : rating * 10;
}

double positivePart(double weight)
{
    // A NaN fails the comparison and counts as 0 too.
    return weight > 0.0 ? weight : 0.0;
}

}  // namespace

bool violatesSeparation(const Track& candidate, const QList<GeneratorHistoryEntry>& history,
                        const GeneratorSettings& settings)
{
    for (const GeneratorHistoryEntry& entry : history) {
        const int age = qMax(0, entry.minutes);
        if (repeatsWithin(settings.noRepeatArtistMin, age, candidate.artist, entry.track.artist)
            || repeatsWithin(settings.noRepeatTitleMin, age, candidate.title, entry.track.title)
            || repeatsWithin(settings.noRepeatAlbumMin, age, candidate.album, entry.track.album))
            return true;
    }
    return false;
}

bool passesFilters(const Track& candidate, const QStringList& candidateTags, const GeneratorSettings& settings)
{
    return passesTagGroups(candidateTags, settings.tagGroups) && passesGenres(candidate.genre, settings.genres)
        && passesYears(candidate.year, settings.minYear, settings.maxYear);
}

bool violatesCannotFollow(const QStringList& candidateTags, const QStringList& previousTags,
                          const GeneratorSettings& settings)
{
    for (const CannotFollowRule& rule : settings.cannotFollow) {
        if (rule.tag.isEmpty() || rule.afterTag.isEmpty())
            continue;
        if (candidateTags.contains(rule.tag, Qt::CaseInsensitive)
            && previousTags.contains(rule.afterTag, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

int ratingScore(int rating, const GeneratorSettings& settings)
{
    if (!settings.useRatings)
        return 50;
    if (settings.minRating > 0) {
        if (rating < settings.minRating)
            return -1;
        return tenfoldCapped(rating);
    }
    return rating > 0 ? tenfoldCapped(rating) : 50;
}

double scoreWeight(int score)
{
    if (score < 0)
        return 0.0;
    const int capped = qMin(score, 100);
    // Score 100 gives 3.5, score 50 gives 1 and score 0 gives about 0.29.
    return std::pow(3.5, (capped - 50) / 50.0);
}

int weightedPick(const QList<double>& weights, double x)
{
    if (weights.isEmpty())
        return -1;
    double total = 0.0;
    for (double weight : weights)
        total += positivePart(weight);
    if (!(total > 0.0))
        return -1;

    // Keeps x below 1, so the target stays short of the total. A NaN passes this test but fails
    // the next one and becomes 0.
    if (x > 0.999999)
        x = 0.999999;
    if (!(x > 0.0))
        x = 0.0;

    // With weights 1, 0, 3 and x = 0.25 the target is 1: the first sum, 1, is not greater, index 1
    // is skipped, and 4 > 1 picks index 2.
    const double target = x * total;
    double running = 0.0;
    int lastPositive = -1;
    for (int i = 0; i < weights.size(); ++i) {
        const double weight = positivePart(weights.at(i));
        if (weight <= 0.0)
            continue;
        running += weight;
        lastPositive = i;
        if (running > target)
            return i;
    }
    // Reached only if no running sum exceeded the target; it still names an index with a positive
    // weight.
    return lastPositive;
}

}  // namespace PlaylistGenerator
