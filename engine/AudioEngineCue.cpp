#include "AudioEngine.h"

#include "DeckPlayer.h"
#include "PlaylistModel.h"

#include <QScopedValueRollback>

namespace {

// Cues given for one row that a deck may still take; older ones are let go.
constexpr int keptCues = 8;

}  // namespace

// The row the rules would play after the current one, as a cue for the
// current deck; a cue without a row (row -1) when nothing should follow by
// itself: the list ends, a command row comes, auto-play is off, or the deck
// is stopped or fading out to stop. The automatic mix goes into the front of
// the queue or the row after (shuffle plays no part in it); the end of the
// track follows next()'s rules, passing over rows that cannot be played.
AudioEngine::Cue AudioEngine::planCue() const
{
    Cue cue;
    const DeckPlayer* player = currentDeck().player;
    if (!m_model || !m_autoPlayNext || !m_hasOutputDevice || m_currentTrack.isCommand || m_endHandled
        || !player->takesCues() || player->playbackState() == QMediaPlayer::StoppedState
        || player->isFadingToStop() || m_relay.active)
        return cue;

    const QList<Track>& tracks = m_model->tracks();
    QSet<int> failed = m_failedRows;
    for (auto it = m_unplayableRows.begin(); it != m_unplayableRows.end(); ++it)
        failed.insert(it.key());

    const CrossfadeSettings junction = junctionValues();
    const qint64 duration = player->duration();
    const bool mixes = m_crossfadeEnabled && junction.crossfadeEnabled
                       && (duration <= 0 || duration >= junction.minCrossfadeMs);
    if (mixes) {
        QList<int> queue = m_model->playbackQueue();
        const bool fromQueue = !queue.isEmpty();
        const int target = fromQueue ? queue.takeFirst() : followingRow();
        QSet<int> mixFailed = failed;
        if (isRow(target) && walkToPlayable({target, fromQueue, false}, queue, mixFailed, cue))
            cue.mix = true;
        else
            cue = Cue();
    }

    if (!cue.mix) {
        QList<int> queue = m_model->playbackQueue();
        // A shuffled pick stays while it can still be played, so that an
        // unrelated edit does not draw again.
        const Cue* last = m_cues.isEmpty() ? nullptr : &m_cues.last();
        const bool keepPick = m_shuffle && queue.isEmpty() && last && last->shuffled && isRow(last->row)
                              && last->row != m_currentRow && !tracks.at(last->row).isCommand
                              && rowProblem(last->row).isEmpty();
        const NextChoice first = keepPick ? NextChoice{last->row, false, true}
                                          : chooseNextRow(followFromRow(), queue, failed);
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
    return cue;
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
           && sameSkips(a.skipped, b.skipped);
}

// Prepares the next row again after anything that may change it: the
// current deck then goes on into what the rules say at the moment of the
// junction. Cheap when nothing changed: the same cue is not given twice.
void AudioEngine::updateCue()
{
    if (m_updatingCue)
        return;
    QScopedValueRollback guard(m_updatingCue, true);
    Cue plan = planCue();
    const bool given = m_cueInForce && !m_cues.isEmpty();
    if (plan.row < 0) {
        if (given)
            m_decks[m_cues.last().deck].player->clearCue();
        m_cueInForce = false;
        return;
    }
    if (given && samePlan(plan, m_cues.last()))
        return;
    if (given && m_cues.last().deck != plan.deck)
        m_decks[m_cues.last().deck].player->clearCue();
    plan.id = ++m_lastCueId;
    plan.playSerial = m_playSerial;
    plan.deckCue.id = plan.id;
    if (!m_decks[plan.deck].player->setCue(plan.deckCue, m_decks[1 - plan.deck].player)) {
        m_cueInForce = false;
        return;
    }
    m_cues.append(plan);
    while (m_cues.size() > keptCues)
        m_cues.removeFirst();
    m_cueInForce = true;
}

// The decks forget their cues, and a cue taken meanwhile is not followed:
// the playlist it was planned on is no longer the engine's.
void AudioEngine::revokeCues()
{
    letGoOfCues();
    m_unplayableRows.clear();
}

// The decks forget their cues; the engine keeps them a while in case a deck
// took one before the word reached it (see onUnplannedCueTaken).
void AudioEngine::letGoOfCues()
{
    m_decks[0].player->clearCue();
    m_decks[1].player->clearCue();
    m_lettenGoCues.append(m_cues);
    while (m_lettenGoCues.size() > keptCues)
        m_lettenGoCues.removeFirst();
    m_cues.clear();
    m_cueInForce = false;
}

// A deck went on into a cue by itself: the row starts as playRow would
// start it, on the deck that already plays it. At the end of a track that
// is the same deck ("End of track" first, as ever); at a mix it is the
// partner deck, and the outgoing one fades as the mix made it.
void AudioEngine::onCueTaken(int index, quint64 id)
{
    const auto it = std::find_if(m_cues.begin(), m_cues.end(), [id](const Cue& cue) { return cue.id == id; });
    if (it == m_cues.end()) {
        onUnplannedCueTaken(index, id);
        return;
    }
    const Cue cue = *it;
    const bool atEnd = index == m_current;
    {
        // The queue and the current row change here before the row starts:
        // a cue planned now would follow the track that has just ended.
        QScopedValueRollback noPlanning(m_updatingCue, true);
        if (atEnd) {
            m_endHandled = true;
            emit logMessage(QStringLiteral("End of track: ") + loggedText(m_currentTrack));
        }
        passOverSkippedRows(cue);
        if (cue.fromQueue && m_model && cue.row >= 0) {
            if (!m_model->playbackQueue().isEmpty() && m_model->playbackQueue().first() == cue.row)
                m_model->takeNextQueued();
            else
                m_model->removeFromQueue(cue.row);
            if (atEnd)
                emit logMessage(QStringLiteral("Playback queue: playing ") + loggedText(cue.track));
        }
        if (!atEnd)
            m_mixTriggered = true;
    }
    startRow(cue.row, cue.track, index);
}

// A deck went on into a cue the engine had already let go: what it plays
// was planned on a state that is gone, and is never announced. Unless a
// later command (Stop) has stopped it already, it makes way: when the cue
// followed the track still current, that track has reached its end or its
// mix point, and the rules choose again what comes now; a deck other than
// the current one simply stops.
void AudioEngine::onUnplannedCueTaken(int index, quint64 id)
{
    DeckPlayer* player = m_decks[index].player;
    if (player->playbackState() != QMediaPlayer::PlayingState)
        return;
    const auto it = std::find_if(m_lettenGoCues.cbegin(), m_lettenGoCues.cend(),
                                 [id](const Cue& cue) { return cue.id == id; });
    const bool followsCurrent = it != m_lettenGoCues.cend() && it->playSerial == m_playSerial && it->deck == m_current;
    // The current deck reports a cue of an earlier row only when it plays
    // that row still: a deck given a new source leaves the cues before it.
    if (!followsCurrent && index == m_current)
        return;
    stopDeck(index);
    if (!followsCurrent || m_currentTrack.isCommand || m_endHandled)
        return;
    if (!it->mix) {
        onEndOfTrack(m_current);
        return;
    }
    // The mix has begun to fade the current track out.
    m_mixTriggered = true;
    if (m_autoPlayNext)
        next();
}

// The rows a cue passed over because they cannot be played go by as they
// would have one after another: each is made current, logged with why it
// failed, and counted as failed; none is announced.
void AudioEngine::passOverSkippedRows(const Cue& cue)
{
    for (const Cue::Skipped& skipped : cue.skipped) {
        if (skipped.row < 0 || !isRow(skipped.row))
            continue;
        if (skipped.fromQueue) {
            m_model->removeFromQueue(skipped.row);
            emit logMessage(QStringLiteral("Playback queue: playing ") + loggedText(skipped.track));
        }
        ++m_playSerial;
        m_currentRow = skipped.row;
        m_currentTrack = skipped.track;
        m_model->setCurrentRow(skipped.row);
        emit currentRowChanged(skipped.row);
        emit logMessage(loggedText(skipped.track));
        emit logMessage(QStringLiteral("Playback error: ") + skipped.problem);
        m_failedRows.insert(skipped.row);
    }
}

// The cue's source cannot be opened: the row counts as unplayable until
// another row starts, and the next playable row is cued instead.
void AudioEngine::onCueFailed(int index, quint64 id, const QString& text)
{
    Q_UNUSED(index);
    if (m_cues.isEmpty() || m_cues.last().id != id || m_cues.last().row < 0)
        return;
    m_unplayableRows.insert(m_cues.last().row, text.isEmpty() ? QStringLiteral("Cannot be played") : text);
    m_cueInForce = true;
    updateCue();
}

// Playlist edits renumber the rows the cues name; a row that went is -1.
void AudioEngine::followRowsInCues(const std::function<int(int)>& newRowOf)
{
    auto follow = [&newRowOf](int row) { return row >= 0 ? newRowOf(row) : row; };
    for (Cue& cue : m_cues) {
        cue.row = follow(cue.row);
        for (Cue::Skipped& skipped : cue.skipped)
            skipped.row = follow(skipped.row);
    }
    QHash<int, QString> unplayable;
    for (auto it = m_unplayableRows.begin(); it != m_unplayableRows.end(); ++it) {
        const int row = follow(it.key());
        if (row >= 0)
            unplayable.insert(row, it.value());
    }
    m_unplayableRows = unplayable;
}
