// How the row on air ends and which row follows: the end of its track,
// a failure, a stream row's time limit, the automatic mix, and the rules
// of next() (the queue, shuffle, the row after).
//
// A row that cannot be played ends like a track that has played; when no
// row of the playlist can be played, playback stops instead of cycling. A
// row that was heard before it failed is no such row: it played.

#include "AudioEngine.h"

#include "AutoMixRule.h"
#include "DeckPlayer.h"
#include "PlaylistModel.h"
#include "TrackParams.h"

#include <QRandomGenerator>

#include <utility>

namespace {

// The most draws `next` makes under shuffle to avoid the row that just played.
constexpr int maxShuffleDraws = 8;

}  // namespace

// The queue first (its first entry that names a row), then a random row
// under shuffle with more than one row, else the row after `fromRow`; -1
// when the list has ended.
AudioEngine::NextChoice AudioEngine::chooseNextRow(int fromRow, QList<int>& queue, const QSet<int>& failed) const
{
    const int rows = m_model ? m_model->rowCount() : 0;
    while (!queue.isEmpty()) {
        const int queued = queue.takeFirst();
        if (queued >= 0 && queued < rows)
            return {queued, true, false};
    }
    if (m_shuffle && rows > 1)
        return {drawShuffledRow(fromRow, failed), false, true};
    if (fromRow + 1 >= rows)
        return {};
    return {fromRow + 1, false, false};
}

// A random row, drawn again (eight draws at most) while it is the row that
// just played. After rows have failed to play, the draw is among the rows
// not tried yet, so a run of bad rows ends once every row has been tried
// and a playable row is found without retrying the bad ones.
int AudioEngine::drawShuffledRow(int fromRow, const QSet<int>& failed) const
{
    const int rows = m_model->rowCount();
    QRandomGenerator* random = QRandomGenerator::global();
    if (!failed.isEmpty()) {
        QList<int> untried;
        for (int row = 0; row < rows; ++row) {
            if (row != fromRow && !failed.contains(row))
                untried << row;
        }
        if (!untried.isEmpty())
            return untried.at(int(random->bounded(qsizetype(untried.size()))));
    }
    int row = -1;
    for (int draw = 0; draw < maxShuffleDraws; ++draw) {
        row = int(random->bounded(rows));
        if (row != fromRow)
            break;
    }
    return row;
}

void AudioEngine::onEndOfTrack(int index)
{
    if (index != m_current) {
        stopDeck(index);  // the outgoing deck of a crossfade
        return;
    }
    if (m_currentTrack.isCommand || m_endHandled)
        return;
    m_endHandled = true;
    if (std::exchange(m_streamLimitReached, false)) {
        // The deck ended the row at its limit, with nothing cued after it.
        emit logMessage(QStringLiteral("Stream time limit reached"));
        next();
        return;
    }
    emit logMessage(QStringLiteral("End of track: ") + loggedText(m_currentTrack));
    if (m_autoPlayNext)
        moveOnAfterEnd();
    else
        stop();
}

// next() after the end of a track; rows whose cue the deck could not play
// (a stream that did not answer by the junction) are passed over as the
// cue would have passed over them, not tried again on air.
void AudioEngine::moveOnAfterEnd()
{
    while (m_model) {
        QList<int> queue = m_model->playbackQueue();
        const NextChoice choice = chooseNextRow(followFromRow(), queue, m_failedRows);
        if (!isRow(choice.row) || !m_unplayableRows.contains(choice.row))
            break;
        const Track track = m_model->tracks().at(choice.row);
        passOverRow({choice.row, track, m_unplayableRows.take(choice.row), choice.fromQueue});
        if (everyRowFailed(m_failedRows)) {
            emit logMessage(QStringLiteral("No row of the playlist can be played - playback stopped"));
            stop();
            return;
        }
    }
    next();
}

// A row that fails ends like a track that has played: its failure line
// stands for "End of track", and the list goes on as after an end (past the
// rows whose cue is known to be dead, without trying them again on air).
// A row that failed before any of it was heard could not be played: when
// every row that could play has failed since one last played, there is
// nothing left to try, and playback stops instead of cycling. A row that
// was heard first (a stream that stopped sending) played, and is never
// counted so.
void AudioEngine::onRowFailed(int index)
{
    if (index != m_current) {
        stopDeck(index);
        return;
    }
    if (m_currentTrack.isCommand || m_endHandled)
        return;
    m_endHandled = true;
    if (!m_autoPlayNext)
        return;
    if (!m_rowHeard) {
        m_failedRows.insert(m_currentRow);
        if (everyRowFailed(m_failedRows)) {
            emit logMessage(QStringLiteral("No row of the playlist can be played - playback stopped"));
            stop();
            return;
        }
    }
    moveOnAfterEnd();
}

// Command rows play nothing and cannot fail; every other row has.
bool AudioEngine::everyRowFailed(const QSet<int>& failed) const
{
    if (!m_model)
        return false;
    const QList<Track>& tracks = m_model->tracks();
    for (int row = 0; row < tracks.size(); ++row) {
        if (!tracks.at(row).isCommand && !failed.contains(row))
            return false;
    }
    return true;
}

// The current deck kept the row's limit and reached it: how the row ends
// follows from the deck (its cue taken, or its end), and is told as the
// limit's.
void AudioEngine::onDeckLimitReached(int index)
{
    if (index == m_current && m_currentTrack.isStream && !m_endHandled)
        m_streamLimitReached = true;
}

// The limit is the stream row's: when the air has gone on from that row by
// itself meanwhile, it has nothing left to end.
void AudioEngine::onStreamLimit()
{
    const quint64 serial = m_playSerial;
    catchUpWithTheAir();
    if (serial != m_playSerial)
        return;
    emit logMessage(QStringLiteral("Stream time limit reached"));
    next();
}

// A paused deck may still report a position (one already on its way, or a
// seek): only a running deck mixes.
// A deck that takes cues mixes by itself, on time, when its cue says so.
void AudioEngine::checkAutoMix(qint64 positionMs)
{
    if (m_mixTriggered || !m_autoPlayNext || !isPlaying() || currentDeck().player->takesCues())
        return;

    AutoMixRule::Inputs inputs;
    inputs.durationMs = currentDeck().player->duration();
    inputs.positionMs = positionMs;
    inputs.junction = junctionValues();
    const qint64 quietSince = currentDeck().track.quietSincePosition;
    inputs.quietForMs = quietSince >= 0 ? positionMs - quietSince : -1;
    if (!AutoMixRule::isDue(inputs))
        return;

    // The row to mix into: the queue first (it stays queued unless mixed
    // into), else the next row; never a command row.
    if (!m_model)
        return;
    const bool fromQueue = !m_model->playbackQueue().isEmpty();
    const int nextRow = fromQueue ? m_model->playbackQueue().first() : followingRow();
    if (!isRow(nextRow) || m_model->tracks().at(nextRow).isCommand)
        return;

    m_mixTriggered = true;
    if (inputs.junction.fadeOutOnMix && inputs.junction.fadeOutMs > 0)
        fadeDeck(m_current, 0.0, inputs.junction.fadeOutMs, true);
    if (fromQueue)
        m_model->takeNextQueued();
    m_autoMixing = true;
    playRow(nextRow);
    m_autoMixing = false;
}

// The playing track's own values and the junction's override while its row
// is in the playlist; the mix defaults once it has no row (the playlist was
// cleared under it).
CrossfadeSettings AudioEngine::junctionValues() const
{
    if (!isRow(m_currentRow))
        return m_mixDefaults;
    return TrackParams::applySegueOverrides(m_mixDefaults, m_currentParams, m_model->segueOverride(m_currentRow));
}
