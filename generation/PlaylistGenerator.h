#pragma once

#include "GeneratorSettings.h"
#include "Track.h"

#include <QList>
#include <QStringList>

// One earlier pick of a generation run and how many minutes have been
// counted since it was made. A run keeps these newest first.
struct GeneratorHistoryEntry
{
    Track track;
    int minutes = 0;
};

// The rules that judge one candidate track for one slot of a generation run.
// Every function is pure: it reads its arguments only, and the run owns the
// history it passes in. Texts are compared whole and without regard to
// letter case.
namespace PlaylistGenerator {

// Whether the candidate repeats the artist, title or album of a history
// entry younger than that field's window (a negative age counts as 0; a
// window of 0 or less never blocks; an empty field never repeats).
bool violatesSeparation(const Track& candidate, const QList<GeneratorHistoryEntry>& history,
                        const GeneratorSettings& settings);

// Whether the candidate passes the tag groups, the genre list and the year
// range, in that order.
bool passesFilters(const Track& candidate, const QStringList& candidateTags, const GeneratorSettings& settings);

// Whether a rule forbids a track with these tags right after a pick with the
// previous tags (empty when there is no previous pick).
bool violatesCannotFollow(const QStringList& candidateTags, const QStringList& previousTags,
                          const GeneratorSettings& settings);

// 0 to 100, or -1 when the rating keeps the track out: unrated counts as 5
// unless a minimum rating is set, and without ratings every track scores 50.
int ratingScore(int rating, const GeneratorSettings& settings);

// 3.5 ^ ((score - 50) / 50) for a score capped at 100; 0 for a negative one.
double scoreWeight(int score);

// The index the fraction x (meant in [0, 1)) lands on when the positive
// weights are laid end to end; -1 when no weight is positive. An index whose
// weight is zero, negative or not a number is never returned.
int weightedPick(const QList<double>& weights, double x);

}  // namespace PlaylistGenerator
