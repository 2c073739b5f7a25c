#pragma once

#include "GenerationPlan.h"

#include <QList>

#include <atomic>
#include <functional>

// Fills the target length of a plan slot by slot: each slot takes its turn
// of the rotation, admits the pool's tracks through the generator's filters,
// separation, cannot-follow and rating rules, and draws one pick by weight
// (or, when every candidate is ruled out, uniformly among the tracks that
// pass the filters).
//
// The rule a reader must know: the picks are exactly those of judging every
// pool track with the PlaylistGenerator functions in every slot. What does
// not change during a run (filters, weights, tags, case-folded names) is
// worked out once, so a slot costs a pass over plain numbers; the tests hold
// this to the literal rules.
class GenerationRun
{
public:
    static constexpr qint64 unknownLengthMs = 180000;  // counted for a track without a length
    static constexpr int unknownLengthAgeMin = 4;      // age step after such a pick
    static constexpr int slotLimit = 500000;
    static constexpr int minimumHistory = 200;
    static constexpr quint64 randomResolution = 1000000;

    GenerationRun(GenerationPlan plan, GeneratorRandom random);
    ~GenerationRun();

    // Stops the filling at the next slot when the flag turns true; the picks
    // made so far are the result.
    void setCancelFlag(const std::atomic_bool* cancel);

    // Called with 0..100 whenever the share of the target filled changes.
    void setProgress(std::function<void(int percent)> progress);

    // Runs the slots and returns the picks in playlist order. Empty when no
    // slot yielded a pick; at once when no pool track passes the filters.
    QList<Track> run();

    // Slots run by the last run() (0 when it ended at once).
    int slotsRun() const { return m_slotsRun; }

private:
    quint64 draw(quint64 bound);
    bool cancelled() const;

    GenerationPlan m_plan;
    GeneratorRandom m_random;
    const std::atomic_bool* m_cancel = nullptr;
    std::function<void(int)> m_progress;
    int m_slotsRun = 0;
};
