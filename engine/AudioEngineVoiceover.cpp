// Voiceovers laid over the music at a track's mark, and ducking under a
// live input.
//
// A voiceover is decided when its track starts (armed) and starts when the
// track reaches its position: the deck starts it there, in its samples,
// when it can (the decks and the voiceover are lanes of one output stream),
// else the engine does on the deck's positions. It plays on the decks'
// output device at its own level (up to twice full scale): the master
// volume and ducking do not touch it, and it is neither metered nor part
// of the internal mix.

#include "AudioEngine.h"

#include "DeckPlayer.h"
#include "PlaylistModel.h"
#include "TrackParams.h"
#include "VoiceoverParams.h"

#include <QDate>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace {

float voiceoverVolume(double level)
{
    return float(std::clamp(level, 0.0, double(DeckPlayer::maxVolume)));
}

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

}  // namespace

void AudioEngine::setDucked(bool ducked)
{
    if (ducked == m_ducked)
        return;
    m_ducked = ducked;
    applyDeckVolume(0);
    applyDeckVolume(1);
}

void AudioEngine::setVoiceoverEnabled(bool on)
{
    m_voiceover.enabled = on;
}

bool AudioEngine::voiceoverPlaying() const
{
    return m_voiceover.player && m_voiceover.player->playbackState() == QMediaPlayer::PlayingState;
}

// Run by playRow for every row it accepts: whatever the previous track had
// armed or is still playing ends here, and this track's voiceover is armed
// when it has one that plays this time.
void AudioEngine::armVoiceover()
{
    stopVoiceover();
    const Track& track = m_currentTrack;
    if (!m_voiceover.enabled || track.isCommand || track.isStream || track.filePath.isEmpty())
        return;
    const VoiceoverParams& params = m_currentParams.voiceover;
    if (!VoiceoverParams::isPresent(params))
        return;
    QRandomGenerator* random = QRandomGenerator::global();
    if (!VoiceoverParams::shouldPlay(params, QDate::currentDate(), int(random->bounded(100))))
        return;
    const QString file = VoiceoverParams::pickFile(params, int(random->generate()));
    if (file.isEmpty())
        return;

    m_voiceover.file = file;
    m_voiceover.level = params.level;
    m_voiceover.startMs = VoiceoverParams::startOffset(params, 0);  // its length is not known yet
    m_voiceover.armed = true;

    DeckPlayer* player = voiceoverPlayer();
    player->setVolume(voiceoverVolume(m_voiceover.level));
    player->setSource(QUrl::fromLocalFile(file));
    emit logMessage(QStringLiteral("Voiceover armed: ") + fileNameOf(file));
    // A player given the file it already holds knows its length and
    // reports no change of it.
    if (player->duration() > 0)
        onVoiceoverDuration(player->duration());
}

// Made the first time a voiceover is armed and kept for the run, on the
// decks' output device.
DeckPlayer* AudioEngine::voiceoverPlayer()
{
    if (m_voiceover.player)
        return m_voiceover.player;
    m_voiceover.player = m_backend.makePlayer(PlayerRole::Voiceover, this);
    m_voiceover.player->setDevice(m_outputDevice);
    connect(m_voiceover.player, &DeckPlayer::durationChanged, this, &AudioEngine::onVoiceoverDuration);
    connect(m_voiceover.player, &DeckPlayer::startedAtMark, this, &AudioEngine::onVoiceoverStartedAtMark);
    return m_voiceover.player;
}

// Once the voiceover's length is known, a voiceover that ends at the mark
// starts that much earlier (never before the track's start). The track's
// parameters are read afresh: they may have been edited since the row began.
void AudioEngine::onVoiceoverDuration(qint64 ms)
{
    if (ms <= 0 || !m_voiceover.armed)
        return;
    const TrackParams params = TrackParams::load(m_currentTrack.filePath);
    m_voiceover.startMs = VoiceoverParams::startOffset(params.voiceover, ms);
}

// Once the row's deck has its source: the deck starts the voiceover at its
// mark by itself when it can. The mark and its anchoring are the track's
// parameters as read when the row started; the voiceover's length, the
// deck learns itself.
void AudioEngine::handVoiceoverToDeck()
{
    if (!m_voiceover.armed || m_voiceover.file.isEmpty() || !m_voiceover.player)
        return;
    const VoiceoverParams& params = m_currentParams.voiceover;
    m_voiceover.keptByDeck = currentDeck().player->armVoiceover(
        m_voiceover.player, params.ins, params.position == VoiceoverParams::EndAtMark);
}

// The voiceover no longer starts (one on air plays on).
void AudioEngine::disarmVoiceover()
{
    m_voiceover.armed = false;
    if (std::exchange(m_voiceover.keptByDeck, false))
        currentDeck().player->disarmVoiceover();
}

// The deck started the voiceover at its mark: it is told as when the
// engine starts it. (A deck's report of a voiceover that was stopped or
// loaded anew since is not passed on.)
void AudioEngine::onVoiceoverStartedAtMark()
{
    if (!m_voiceover.keptByDeck || m_voiceover.file.isEmpty())
        return;
    m_voiceover.armed = false;
    emit logMessage(QStringLiteral("Voiceover: ") + fileNameOf(m_voiceover.file));
}

// On every position of the current deck while it plays, unless the deck
// starts the voiceover itself: a mark already behind the position starts
// the voiceover at once. A paused deck may still report a position (a
// seek): the voiceover waits for the music.
void AudioEngine::checkVoiceoverTrigger(qint64 positionMs)
{
    if (!m_voiceover.armed || m_voiceover.keptByDeck || m_voiceover.file.isEmpty() || !m_voiceover.player)
        return;
    if (positionMs < m_voiceover.startMs || !isPlaying())
        return;
    startVoiceoverHere();
}

void AudioEngine::startVoiceoverHere()
{
    m_voiceover.armed = false;
    m_voiceover.player->setVolume(voiceoverVolume(m_voiceover.level));
    m_voiceover.player->setPosition(0);
    m_voiceover.player->play();
    emit logMessage(QStringLiteral("Voiceover: ") + fileNameOf(m_voiceover.file));
}

void AudioEngine::stopVoiceover()
{
    m_voiceover.armed = false;
    m_voiceover.keptByDeck = false;
    m_voiceover.file.clear();
    if (m_voiceover.player)
        m_voiceover.player->stop();
}
