/*
 * Fills a target length with tracks, slot by slot, going round the rotation and drawing one track
 * by weight from each turn's library. Filters, weights, name numbers and rule references are
 * worked out once in RunTables, so that a slot compares only small integers. For each slot the
 * recent picks are marked in the tables, the candidates gathered and the marks taken off again.
 * The run ends at the target length, at the slot limit or on cancelling, and returns what it has
 * picked so far.
 */
#include "GenerationRun.h"

#include "PlaylistGenerator.h"

#include <deque>
#include <limits>
#include <vector>

namespace {

// The text with every code point case-folded, the way Qt's case-insensitive
// comparison folds it: two texts compare equal ignoring case exactly when
// their folded forms are equal.
QString foldedText(const QString& text)
{
    QString folded;
    folded.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        // Letters outside the basic plane take two units and fold only as a pair. A surrogate
        // without its partner goes through the branch for single units.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t point = QChar::toCaseFolded(QChar::surrogateToUcs4(unit, text.at(i + 1)));
            folded += QChar(QChar::highSurrogate(point));
            folded += QChar(QChar::lowSurrogate(point));
            ++i;
        } else {
            folded += QChar(char16_t(QChar::toCaseFolded(char32_t(unit.unicode()))));
        }
    }
    return folded;
}

// Numbers for texts, equal ignoring case giving equal numbers; -1 for an
// empty text, which never counts as a repeat.
class FoldedIds
{
public:
    // Numbers are handed out from 0 without gaps, so they double as indices into the blocked
    // lists: "Abba" and "ABBA" share one number, and the next new name gets the next.
    int idOf(const QString& text)
    {
        if (text.isEmpty())
            return -1;
        const QString key = foldedText(text);
        const auto found = m_ids.constFind(key);
        if (found != m_ids.constEnd())
            return found.value();
        const int id = int(m_ids.size());
        m_ids.insert(key, id);
        return id;
    }

    int count() const { return int(m_ids.size()); }

private:
    QHash<QString, int> m_ids;
};

// A pool track that passes the filters, reduced to what a slot compares.
struct Admitted
{
    // Points into the plan's pools, which must stay unchanged while the tables are in use.
    const PoolTrack* source = nullptr;
    int artist = -1;
    int title = -1;
    int album = -1;
    double weight = 0.0;
    // Ranges in RunTables::m_ruleRefs: the cannot-follow rules whose `tag`
    // this track carries, then those whose `afterTag` it carries.
    int tagRulesBegin = 0;
    // The ends are exclusive. Two tag rules at references 5 and 6 give the range 5 to 7, and the
    // `afterTag` range then begins at 7.
    int tagRulesEnd = 0;
    int afterRulesBegin = 0;
    int afterRulesEnd = 0;
};

// One rotation turn: whether its library has any playable track, and the
// tracks of it that pass the filters.
struct Turn
{
    bool poolEmpty = true;
    const std::vector<Admitted>* admitted = nullptr;
};

struct HistoryEntry
{
    const Admitted* pick = nullptr;
    int minutes = 0;
};

int saturatedAdd(int a, qint64 b)
{
    // Without the cap an old entry's age could wrap to a negative value, which markHistory() would
    // read as 0 and so as just played.
    return int(qMin<qint64>(qint64(a) + b, std::numeric_limits<int>::max()));
}

qint64 saturatedAdd64(qint64 a, qint64 b)
{
    // Compares by subtraction, since a + b could itself overflow. This needs a `b` of 0 or more.
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

// Everything of a plan that stays the same from slot to slot.
class RunTables
{
public:
    explicit RunTables(const GenerationPlan& plan)
        : m_settings(plan.settings)
    {
        // Rules lacking either tag are dropped. The list must be complete before admit() runs,
        // because the references stored there are indices into it.
        for (const CannotFollowRule& rule : plan.settings.cannotFollow) {
            if (!rule.tag.isEmpty() && !rule.afterTag.isEmpty())
                m_rules << rule;
        }
        // Each distinct library once; a name met again shares its tracks.
        QHash<QString, int> poolIndex;
        for (const QString& name : plan.rotation) {
            if (poolIndex.contains(name))
                continue;
            poolIndex.insert(name, int(m_admitted.size()));
            // Admitted tracks point into the plan's own lists, never a copy.
            const auto found = plan.pools.constFind(name);
            // A library the pools do not know keeps its turn, but that turn is marked empty and
            // run() passes over it.
            if (found == plan.pools.constEnd()) {
                m_admitted.emplace_back();
                m_poolEmpty.push_back(true);
            } else {
                m_admitted.emplace_back(admit(found.value()));
                m_poolEmpty.push_back(found.value().isEmpty());
            }
        }
        // The turns are made in a second pass, because adding to m_admitted can move its elements
        // and would leave earlier pointers dangling.
        for (const QString& name : plan.rotation) {
            const int index = poolIndex.value(name);
            m_turns.push_back(Turn{m_poolEmpty.at(index), &m_admitted.at(index)});
        }
        // Only now are all names numbered, so only now is the size of each list known.
        m_artistBlocked.assign(m_artists.count(), 0);
        m_titleBlocked.assign(m_titles.count(), 0);
        m_albumBlocked.assign(m_albums.count(), 0);
        m_ruleTriggered.assign(m_rules.size(), 0);
    }

    bool nothingAdmitted() const
    {
        for (const std::vector<Admitted>& admitted : m_admitted) {
            if (!admitted.empty())
                return false;
        }
        return true;
    }

    // Needs a rotation that is not empty; run() returns before building the tables otherwise. With
    // three turns, slot 7 uses turn 1.
    const Turn& turn(int slot) const { return m_turns.at(size_t(slot) % m_turns.size()); }

    // Sets (or clears) the separation blocks the history puts on names.
    void markHistory(const std::deque<HistoryEntry>& history, char on)
    {
        for (const HistoryEntry& entry : history) {
            // With a separation of 60 minutes, an age of 59 still blocks and 60 no longer does; a
            // separation of 0 never blocks. Clearing repeats the same tests, so the history must
            // not change between setting and clearing, or marks would be left behind.
            const int age = qMax(0, entry.minutes);
            const Admitted& pick = *entry.pick;
            if (pick.artist >= 0 && m_settings.noRepeatArtistMin > age)
                m_artistBlocked[pick.artist] = on;
            if (pick.title >= 0 && m_settings.noRepeatTitleMin > age)
                m_titleBlocked[pick.title] = on;
            if (pick.album >= 0 && m_settings.noRepeatAlbumMin > age)
                m_albumBlocked[pick.album] = on;
        }
    }

    // Sets (or clears) the rules the previous pick's tags trigger.
    void markPrevious(const Admitted* previous, char on)
    {
        // The first slot has no pick before it.
        if (!previous)
            return;
        for (int i = previous->afterRulesBegin; i < previous->afterRulesEnd; ++i)
            m_ruleTriggered[m_ruleRefs[i]] = on;
    }

    // Separation, cannot-follow and weight, against the current marks.
    bool isCandidate(const Admitted& track) const
    {
        // The tests for 0 or more come first, because -1, the number of an empty name, must not be
        // used as an index.
        if ((track.artist >= 0 && m_artistBlocked[track.artist]) || (track.title >= 0 && m_titleBlocked[track.title])
            || (track.album >= 0 && m_albumBlocked[track.album]))
            return false;
        for (int i = track.tagRulesBegin; i < track.tagRulesEnd; ++i) {
            if (m_ruleTriggered[m_ruleRefs[i]])
                return false;
        }
        return track.weight > 0.0;
    }

private:
    std::vector<Admitted> admit(const QList<PoolTrack>& pool)
    {
        std::vector<Admitted> admitted;
        for (const PoolTrack& candidate : pool) {
            if (!PlaylistGenerator::passesFilters(candidate.track, candidate.tags, m_settings))
                continue;
            Admitted track;
            // `candidate` is a reference to the element in the plan's list, so its address stays
            // valid after the loop.
            track.source = &candidate;
            track.artist = m_artists.idOf(candidate.track.artist);
            track.title = m_titles.idOf(candidate.track.title);
            track.album = m_albums.idOf(candidate.track.album);
            track.weight = PlaylistGenerator::scoreWeight(PlaylistGenerator::ratingScore(candidate.rating, m_settings));
            track.tagRulesBegin = int(m_ruleRefs.size());
            // The two calls must stay in this order with nothing added between them, since each
            // range is simply the stretch of m_ruleRefs its call has filled.
            appendRulesCarried(candidate.tags, &CannotFollowRule::tag);
            track.tagRulesEnd = track.afterRulesBegin = int(m_ruleRefs.size());
            appendRulesCarried(candidate.tags, &CannotFollowRule::afterTag);
            track.afterRulesEnd = int(m_ruleRefs.size());
            admitted.push_back(track);
        }
        return admitted;
    }

    void appendRulesCarried(const QStringList& tags, QString CannotFollowRule::*side)
    {
        for (int r = 0; r < m_rules.size(); ++r) {
            if (tags.contains(m_rules.at(r).*side, Qt::CaseInsensitive))
                m_ruleRefs.push_back(r);
        }
    }

    // Refers to the plan's own settings, so the plan must outlive the tables.
    const GeneratorSettings& m_settings;
    QList<CannotFollowRule> m_rules;
    FoldedIds m_artists, m_titles, m_albums;
    // Never resized after construction: turns and picks point into it.
    std::vector<std::vector<Admitted>> m_admitted;
    std::vector<bool> m_poolEmpty;
    std::vector<Turn> m_turns;
    // Marks of the slot being filled, by folded name id and by rule.
    std::vector<char> m_artistBlocked, m_titleBlocked, m_albumBlocked, m_ruleTriggered;
    // The rule indices the Admitted ranges refer to.
    std::vector<int> m_ruleRefs;
};

}  // namespace

// An empty `random` is replaced by the system source, because calling an empty std::function
// throws.
GenerationRun::GenerationRun(GenerationPlan plan, GeneratorRandom random)
    : m_plan(std::move(plan)),
      m_random(random ? std::move(random) : systemGeneratorRandom())
{
}

GenerationRun::~GenerationRun() = default;

void GenerationRun::setCancelFlag(const std::atomic_bool* cancel)
{
    // The flag is borrowed, not owned, and must live until run() has returned.
    m_cancel = cancel;
}

void GenerationRun::setProgress(std::function<void(int)> progress)
{
    m_progress = std::move(progress);
}

quint64 GenerationRun::draw(quint64 bound)
{
    // The remainder brings a source's value of `bound` or more back into range. `bound` must be
    // above 0.
    return m_random(bound) % bound;
}

bool GenerationRun::cancelled() const
{
    // Relaxed order is enough, since the flag only asks the run to stop and guards no other data.
    return m_cancel && m_cancel->load(std::memory_order_relaxed);
}

QList<Track> GenerationRun::run()
{
    m_slotsRun = 0;
    QList<Track> result;
    if (m_plan.rotation.isEmpty() || m_plan.targetMs < 1)
        return result;
    RunTables tables(m_plan);
    // Without this, a run in which no track passes the filters would go through slots up to the
    // limit and pick nothing.
    if (tables.nothingAdmitted())
        return result;

    const size_t historyLimit = size_t(qMax(m_plan.repeatCount, minimumHistory));
    std::deque<HistoryEntry> history;
    // This and the history point into the tables, which therefore have to live as long as the
    // loop.
    const Admitted* previous = nullptr;
    qint64 total = 0;
    int reported = -1;
    std::vector<const Admitted*> candidates;
    QList<double> weights;

    // Slots that pick nothing count too, so the loop ends even when the total stops growing.
    for (int slot = 0; slot < slotLimit && total < m_plan.targetMs && !cancelled(); ++slot) {
        ++m_slotsRun;
        const Turn& turn = tables.turn(slot);
        if (turn.poolEmpty)
            continue;

        candidates.clear();
        weights.clear();
        tables.markHistory(history, 1);
        tables.markPrevious(previous, 1);
        for (const Admitted& track : *turn.admitted) {
            if (tables.isCandidate(track)) {
                candidates.push_back(&track);
                weights.append(track.weight);
            }
        }
        // The marks come off before the history changes below; ages raised in between would make
        // the clearing miss some of them.
        tables.markHistory(history, 0);
        tables.markPrevious(previous, 0);

        // One number is drawn here even when there are no candidates, so a repeatable random
        // source gives the same picks only as long as the order and number of draws stay the same.
        const double x = double(draw(randomResolution)) / double(randomResolution);
        const int chosen = PlaylistGenerator::weightedPick(weights, x);
        const Admitted* pick = nullptr;
        // When the weighted pick gives no index, any track that passes the filters is taken with
        // equal chance. Separation, cannot-follow rules and weights are ignored then, so that a
        // small library still fills its turn.
        if (chosen >= 0)
            pick = candidates.at(size_t(chosen));
        else if (!turn.admitted->empty())
            pick = &turn.admitted->at(size_t(draw(turn.admitted->size())));
        if (!pick)
            continue;

        result.append(pick->source->track);
        const qint64 length = pick->source->track.durationMs;
        const qint64 counted = length >= 1 ? length : unknownLengthMs;
        // Whole minutes plus one: 215000 ms ages the history by 4 minutes, and exactly 60000 ms by
        // 2. Lengths below 1 use fixed values for both the total and the age.
        const qint64 ageStep = length >= 1 ? length / 60000 + 1 : unknownLengthAgeMin;
        total = saturatedAdd64(total, counted);
        // Older picks age by the new track's length before it joins at 0, so a pick's own length
        // never counts towards its age. With a separation of 5 minutes, one following track of
        // 215000 ms brings a pick to 4, still blocked, and a second one to 8, free again.
        for (HistoryEntry& entry : history)
            entry.minutes = saturatedAdd(entry.minutes, ageStep);
        history.push_front(HistoryEntry{pick, 0});
        while (history.size() > historyLimit)
            history.pop_back();
        previous = pick;

        // Half the target gives 50, and going past it still gives 100. Since `reported` starts at
        // -1, even 0 percent is passed on after the first pick; later calls come only when the
        // whole number changes.
        const int percent = total >= m_plan.targetMs ? 100 : int(double(total) * 100.0 / double(m_plan.targetMs));
        if (m_progress && percent != reported) {
            reported = percent;
            m_progress(percent);
        }
    }
    return result;
}
