#include "AudioEngine.h"

#include "DeckPlayer.h"
#include "PlaylistModel.h"

#include <QScopedValueRollback>

namespace {

// Cues given for one row that a deck may still take; older ones are let go.
// A chain is given again after each row it starts, so a long stall of the
// window over short rows leaves several chains to look up.
constexpr int keptCues = 64;

}  // namespace

// The rows the rules would play after the current one, as a chain of cues
// for the current deck: each cue follows the one before it, so the air goes
// on by itself as far as the rules can be decided without the window (as
// many rows as the deck takes). The chain is empty when nothing should
// follow by itself: the list ends, a command row comes, auto-play is off,
// or the deck is stopped or fading out to stop; it ends early where the
// list ends or a command row comes.
QList<AudioEngine::Cue> AudioEngine::planCues() const
{
    QList<Cue> chain;
    const DeckPlayer* player = currentDeck().player;
    if (!m_model || !m_autoPlayNext || !m_hasOutputDevice || m_currentTrack.isCommand || m_endHandled
        || !player->takesCues() || player->playbackState() == QMediaPlayer::StoppedState
        || player->isFadingToStop() || m_relay.active)
        return chain;

    QList<int> queue = m_model->playbackQueue();
    QSet<int> failed = m_failedRows;
    for (auto it = m_unplayableRows.begin(); it != m_unplayableRows.end(); ++it)
        failed.insert(it.key());
    const int depth = std::max(player->cueDepth(), 1);
    while (chain.size() < depth) {
        const Cue* previous = chain.isEmpty() ? nullptr : &chain.last();
        Cue cue = planAfter(previous, queue, failed, m_plan.value(chain.size()));
        if (cue.row < 0)
            break;
        chain << cue;
    }
    return chain;
}

// The cue after `previous` (the current row when null): the automatic mix
// goes into the front of the queue or the row after (shuffle plays no part
// in it); the end of the track follows next()'s rules, passing over rows
// that cannot be played. `queue` and `failed` are what the chain has left
// of them. A shuffled pick of `planned` (the same place in the chain in
// force) stays while it can still be played, so an unrelated edit does not
// draw again.
AudioEngine::Cue AudioEngine::planAfter(const Cue* previous, QList<int>& queue, QSet<int>& failed,
                                        const Cue& planned) const
{
    Cue cue;
    const QList<Track>& tracks = m_model->tracks();
    const int fromRow = previous ? previous->row : followFromRow();
    const int afterRow = previous ? previous->row + 1 : followingRow();
    const CrossfadeSettings junction = previous ? junctionValuesAfter(previous->row, previous->track)
                                                : junctionValues();
    const qint64 duration = previous ? previous->track.durationMs : currentDeck().player->duration();
    // A stream has no length to mix before the end of: what follows it
    // comes by next()'s rules, at its end or at its time limit.
    const bool afterStream = previous ? previous->track.isStream : m_currentTrack.isStream;
    const bool mixes = m_crossfadeEnabled && junction.crossfadeEnabled && !afterStream
                       && (duration <= 0 || duration >= junction.minCrossfadeMs);
    if (mixes) {
        QList<int> mixQueue = queue;
        const bool fromQueue = !mixQueue.isEmpty();
        const int target = fromQueue ? mixQueue.takeFirst() : afterRow;
        QSet<int> mixFailed = failed;
        if (isRow(target) && walkToPlayable({target, fromQueue, false}, mixQueue, mixFailed, cue)) {
            cue.mix = true;
            queue = mixQueue;
            failed = mixFailed;
        } else {
            cue = Cue();
        }
    }

    if (!cue.mix) {
        const bool keepPick = m_shuffle && queue.isEmpty() && planned.shuffled && isRow(planned.row)
                              && planned.row != fromRow && !tracks.at(planned.row).isCommand
                              && rowProblem(planned.row).isEmpty();
        const NextChoice first = keepPick ? NextChoice{planned.row, false, true} : chooseNextRow(fromRow, queue, failed);
        if (!walkToPlayable(first, queue, failed, cue))
            return {};
    }

    cue.track = tracks.at(cue.row);
    cue.deck = m_current;
    cue.deckCue.source = sourceOf(cue.track);
    cue.deckCue.isStream = cue.track.isStream;
    cue.deckCue.fadeInMs = m_crossfadeEnabled ? m_fadeInMs : 0;
    cue.deckCue.mix = cue.mix;
    cue.deckCue.junction = junction;
    if (cue.track.isStream && cue.track.streamLimitMs > 0) {
        cue.deckCue.limitMs = cue.track.streamLimitMs;
        cue.deckCue.limitCrossfadeMs = limitCrossfadeMs();
    }
    return cue;
}

// The junction values after a row of the chain, as junctionValues() gives
// them for the current row.
CrossfadeSettings AudioEngine::junctionValuesAfter(int row, const Track& track) const
{
    if (!isRow(row))
        return m_mixDefaults;
    return TrackParams::applySegueOverrides(m_mixDefaults, TrackParams::load(track.filePath),
                                            m_model->segueOverride(row));
}

// Why a row cannot be played: no file, or a cue of it that failed to open.
QString AudioEngine::rowProblem(int row) const
{
    const QString problem = loadProblem(m_model->tracks().at(row));
    return problem.isEmpty() ? m_unplayableRows.value(row) : problem;
}

// From `choice` on, by next()'s rules, past the rows that cannot be
// played, as the engine would go from one failed row to the next: fills
// the cue's row and the rows passed over. False when the list ends, a
// command row comes, or no row is left that could play.
bool AudioEngine::walkToPlayable(NextChoice choice, QList<int>& queue, QSet<int>& failed, Cue& cue) const
{
    const QList<Track>& tracks = m_model->tracks();
    const int tries = int(tracks.size() + queue.size()) + 1;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (choice.row < 0 || !isRow(choice.row) || tracks.at(choice.row).isCommand)
            return false;
        const QString problem = rowProblem(choice.row);
        if (problem.isEmpty()) {
            cue.row = choice.row;
            cue.fromQueue = choice.fromQueue;
            cue.shuffled = choice.shuffled;
            return true;
        }
        cue.skipped << Cue::Skipped{choice.row, tracks.at(choice.row), problem, choice.fromQueue};
        failed.insert(choice.row);
        if (everyRowFailed(failed))
            return false;
        choice = chooseNextRow(choice.row, queue, failed);
    }
    return false;
}

bool AudioEngine::samePlan(const Cue& a, const Cue& b) const
{
    auto sameSkips = [](const QList<Cue::Skipped>& x, const QList<Cue::Skipped>& y) {
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (x.at(i).row != y.at(i).row || x.at(i).fromQueue != y.at(i).fromQueue)
                return false;
        }
        return true;
    };
    return a.row == b.row && a.deck == b.deck && a.track.filePath == b.track.filePath
           && a.track.isStream == b.track.isStream && a.fromQueue == b.fromQueue && a.mix == b.mix
           && a.deckCue.fadeInMs == b.deckCue.fadeInMs && a.deckCue.junction == b.deckCue.junction
           && a.deckCue.limitMs == b.deckCue.limitMs && a.deckCue.limitCrossfadeMs == b.deckCue.limitCrossfadeMs
           && sameSkips(a.skipped, b.skipped);
}

// Prepares the next rows again after anything that may change them: the
// current deck then goes on into what the rules say at the moment of the
// junction. Cheap when nothing changed: the same chain is not given twice.
void AudioEngine::updateCue()
{
    if (m_updatingCue)
        return;
    QScopedValueRollback guard(m_updatingCue, true);
    QList<Cue> chain = planCues();
    const bool given = !m_plan.isEmpty();
    if (chain.isEmpty()) {
        if (given)
            m_decks[m_plan.first().deck].player->clearCue();
        m_plan.clear();
        return;
    }
    const bool same = given && chain.size() == m_plan.size()
                      && std::equal(chain.cbegin(), chain.cend(), m_plan.cbegin(),
                                    [this](const Cue& a, const Cue& b) { return samePlan(a, b); });
    if (same)
        return;
    const int deck = chain.first().deck;
    if (given && m_plan.first().deck != deck)
        m_decks[m_plan.first().deck].player->clearCue();
    QList<DeckCue> deckCues;
    quint64 after = 0;
    for (Cue& cue : chain) {
        cue.id = ++m_lastCueId;
        cue.after = after;
        cue.playSerial = m_playSerial;
        cue.deckCue.id = cue.id;
        after = cue.id;
        deckCues << cue.deckCue;
    }
    m_plan.clear();
    if (!m_decks[deck].player->setCues(deckCues, m_decks[1 - deck].player))
        return;
    m_plan = chain;
    m_cues.append(chain);
    while (m_cues.size() > keptCues)
        m_cues.removeFirst();
}

// The decks forget their cues, and a cue taken meanwhile is not followed:
// the playlist it was planned on is no longer the engine's.
void AudioEngine::revokeCues()
{
    letGoOfCues();
    m_unplayableRows.clear();
}

// The decks forget their cues; the engine keeps them a while in case a deck
// took one before the word reached it (see onCueTaken).
void AudioEngine::letGoOfCues()
{
    m_decks[0].player->clearCue();
    m_decks[1].player->clearCue();
    m_lettenGoCues.append(m_cues);
    while (m_lettenGoCues.size() > keptCues)
        m_lettenGoCues.removeFirst();
    m_cues.clear();
    m_plan.clear();
}

AudioEngine::Cue* AudioEngine::findCue(quint64 id, bool* lettenGo)
{
    auto byId = [id](const Cue& cue) { return cue.id == id; };
    auto it = std::find_if(m_cues.begin(), m_cues.end(), byId);
    if (it != m_cues.end()) {
        if (lettenGo)
            *lettenGo = false;
        return &*it;
    }
    it = std::find_if(m_lettenGoCues.begin(), m_lettenGoCues.end(), byId);
    if (it != m_lettenGoCues.end()) {
        if (lettenGo)
            *lettenGo = true;
        return &*it;
    }
    return nullptr;
}

// Whether `cue` follows the row on air: it was planned after the current
// row, or after the cue the current row came from. Cues between that the
// deck passed over (they could not be played) are added to `passedOver`,
// in order.
bool AudioEngine::followsRowOnAir(const Cue& cue, QList<Cue>& passedOver)
{
    const Cue* at = &cue;
    while (at->after != 0 && at->after != m_rowCueId) {
        const Cue* before = findCue(at->after, nullptr);
        if (!before || before->failure.isEmpty())
            return false;
        passedOver.prepend(*before);
        at = before;
    }
    return at->after != 0 || at->playSerial == m_playSerial;
}

// A deck went on into a cue by itself: the row starts as playRow would
// start it, on the deck that already plays it. At the end of a track that
// is the same deck ("End of track" first, as ever); at a mix it is the
// partner deck, and the outgoing one fades as the mix made it.
//
// The air is what counts: a cue that followed the row on air is taken on
// even when the engine had let go of it meanwhile (Stop, a fade-out and
// stop, another playlist) because it had not yet heard that the air went
// on. The command then acted on the row the cue started, as it did on the
// air. A cue planned on a state that is gone (a row started since) makes
// way.
void AudioEngine::onCueTaken(int index, quint64 id)
{
    bool lettenGo = false;
    const Cue* found = findCue(id, &lettenGo);
    QList<Cue> passedOver;
    if (!found || !followsRowOnAir(*found, passedOver)) {
        onUnplannedCueTaken(index);
        return;
    }
    const Cue cue = *found;
    const bool atEnd = index == m_current;
    const bool fadingOut = lettenGo && m_fadingOutToStop;
    // The rest of its chain stays with the deck that plays now.
    const QList<Cue> rest = lettenGo ? QList<Cue>() : chainAfter(id, index);
    passOnTo(cue, passedOver, atEnd);
    startRow(cue.row, cue.track, index, &cue, rest);
    if (fadingOut) {
        // A fade-out and stop reached the deck after it went on: the row
        // fades out with it and nothing follows. At a mix the fade went to
        // the deck the row mixed out of; the row mixed into follows it.
        m_endHandled = true;
        m_mixTriggered = true;
        revokeCues();
        if (!atEnd)
            fadeDeck(index, 0.0, m_fadeOutToStopMs, true);
    }
}

// The cues given after cue `id`, in chain order, as deck `deck` holds them.
QList<AudioEngine::Cue> AudioEngine::chainAfter(quint64 id, int deck) const
{
    QList<Cue> rest;
    for (quint64 last = id;;) {
        const auto next = std::find_if(m_cues.cbegin(), m_cues.cend(), [last](const Cue& c) { return c.after == last; });
        if (next == m_cues.cend())
            return rest;
        rest << *next;
        rest.last().deck = deck;
        last = next->id;
    }
}

// What lies between the row on air and the cue the deck took, as it would
// have gone by: the end of the track (at the end, not at a mix), the rows
// passed over on the way, the queue giving up the cue's row. The queue and
// the current row change here before the row starts: a cue planned
// meanwhile would follow the track that has just ended, so none is.
void AudioEngine::passOnTo(const Cue& cue, const QList<Cue>& passedOver, bool atEnd)
{
    QScopedValueRollback noPlanning(m_updatingCue, true);
    // At a stream row's limit the row ends as next() would end it, crossfading
    // or not.
    const bool limited = std::exchange(m_streamLimitReached, false);
    if (limited) {
        m_endHandled = true;
        emit logMessage(QStringLiteral("Stream time limit reached"));
    } else if (atEnd && !m_endHandled) {
        // A row that failed into its cue has said why; it did not end.
        m_endHandled = true;
        if (!m_rowFailed)
            emit logMessage(QStringLiteral("End of track: ") + loggedText(m_currentTrack));
    }
    for (const Cue& bad : passedOver) {
        passOverSkippedRows(bad);
        passOverRow({bad.row, bad.track, bad.failure, bad.fromQueue});
    }
    passOverSkippedRows(cue);
    if (cue.fromQueue && m_model && cue.row >= 0) {
        if (!m_model->playbackQueue().isEmpty() && m_model->playbackQueue().first() == cue.row)
            m_model->takeNextQueued();
        else
            m_model->removeFromQueue(cue.row);
        if (atEnd || limited)
            emit logMessage(QStringLiteral("Playback queue: playing ") + loggedText(cue.track));
    }
    if (!atEnd)
        m_mixTriggered = true;
}

// A deck went on into a cue planned on a state that is gone (a row was
// started since): it is never announced. The current deck leaves such a
// cue by itself (it was given a new source); another deck stops.
void AudioEngine::onUnplannedCueTaken(int index)
{
    if (index == m_current || m_decks[index].player->playbackState() != QMediaPlayer::PlayingState)
        return;
    stopDeck(index);
}

// The rows a cue passed over because they cannot be played go by as they
// would have one after another: each is made current, logged with why it
// failed, and counted as failed; none is announced.
void AudioEngine::passOverSkippedRows(const Cue& cue)
{
    for (const Cue::Skipped& skipped : cue.skipped)
        passOverRow(skipped);
}

void AudioEngine::passOverRow(const Cue::Skipped& skipped)
{
    if (skipped.row < 0 || !isRow(skipped.row))
        return;
    if (skipped.fromQueue) {
        m_model->removeFromQueue(skipped.row);
        emit logMessage(QStringLiteral("Playback queue: playing ") + loggedText(skipped.track));
    }
    ++m_playSerial;
    m_rowCueId = 0;
    m_rowHeard = false;
    m_currentRow = skipped.row;
    m_currentTrack = skipped.track;
    m_rowOnAir = true;
    m_model->setCurrentRow(skipped.row);
    emit currentRowChanged(skipped.row);
    emit logMessage(loggedText(skipped.track));
    emit logMessage(QStringLiteral("Playback error: ") + skipped.problem);
    m_failedRows.insert(skipped.row);
}

// The cue's source cannot be opened (or a stream did not answer by its
// junction, and the deck passed over it): the row counts as unplayable
// until another row starts, and the rows after it are cued again.
void AudioEngine::onCueFailed(int index, quint64 id, const QString& text)
{
    Q_UNUSED(index);
    Cue* cue = findCue(id, nullptr);
    if (!cue)
        return;
    cue->failure = text.isEmpty() ? QStringLiteral("Cannot be played") : text;
    for (Cue& planned : m_plan) {
        if (planned.id == id)
            planned.failure = cue->failure;
    }
    if (cue->row < 0)
        return;
    m_unplayableRows.insert(cue->row, cue->failure);
    updateCue();
}

// Playlist edits renumber the rows the cues name; a row that went is -1,
// and the cue notes where the playlist goes on from in its place
// (`newEntryOf` follows that).
void AudioEngine::followRowsInCues(const std::function<int(int)>& newRowOf,
                                   const std::function<int(int)>& newEntryOf)
{
    auto follow = [&newRowOf](int row) { return row >= 0 ? newRowOf(row) : row; };
    for (QList<Cue>* list : {&m_cues, &m_lettenGoCues, &m_plan}) {
        for (Cue& cue : *list) {
            if (cue.row >= 0) {
                const int row = newRowOf(cue.row);
                if (row < 0)
                    cue.entryRow = newEntryOf(cue.row);
                cue.row = row;
            } else if (cue.entryRow >= 0) {
                cue.entryRow = newEntryOf(cue.entryRow);
            }
            for (Cue::Skipped& skipped : cue.skipped)
                skipped.row = follow(skipped.row);
        }
    }
    QHash<int, QString> unplayable;
    for (auto it = m_unplayableRows.begin(); it != m_unplayableRows.end(); ++it) {
        const int row = follow(it.key());
        if (row >= 0)
            unplayable.insert(row, it.value());
    }
    m_unplayableRows = unplayable;
}
