// The engine's making: the players it is built on (the decks as lanes of
// one air stream), its settings, and what it tells of the deck on air.
//
// The rest of the engine is in files of their own, one concern each:
// AudioEngineTransport.cpp (commands, starting a row), AudioEngineDecks.cpp
// (the decks and their reports), AudioEngineJunctions.cpp (how a row ends
// and what follows), AudioEngineCue.cpp (the chain of cues the decks take
// by themselves), AudioEnginePlaylist.cpp (following the playlist's edits),
// AudioEngineRelay.cpp and AudioEngineVoiceover.cpp.

#include "AudioEngine.h"

#include "AirDeck.h"
#include "AirMixer.h"
#include "AirStream.h"
#include "DeckPlayer.h"
#include "InternalMixFeed.h"
#include "PlayerDeck.h"
#include "TrackParamsNotifier.h"

#include <QMediaDevices>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace {

// The decks are the two lanes of one output stream, made with the first
// deck, and the voiceover its third lane, so that the air starts it at its
// mark; the relay plays on a sink of its own.
AudioEngine::Backend realBackend()
{
    auto stream = std::make_shared<QPointer<AirStream>>();
    auto lanes = std::make_shared<int>(0);
    return {[stream, lanes](AudioEngine::PlayerRole role, QObject* parent) -> DeckPlayer* {
                if (role == AudioEngine::PlayerRole::Voiceover && *stream)
                    return new AirDeck(*stream, AirMixer::voiceoverLane, parent);
                if (role != AudioEngine::PlayerRole::Deck)
                    return new PlayerDeck(parent);
                if (!*stream) {
                    *stream = new AirStream(parent);
                    *lanes = 0;
                }
                return new AirDeck(*stream, (*lanes)++, parent);
            },
            [] { return QMediaDevices::audioOutputs(); }};
}

}  // namespace

AudioEngine::AudioEngine(QObject* parent) : AudioEngine(realBackend(), parent) {}

AudioEngine::AudioEngine(const Backend& backend, QObject* parent)
    : QObject(parent), m_backend(backend), m_internalMix(std::make_shared<InternalMixFeed>())
{
    createDeck(0);
    createDeck(1);
    routeInternalMix();
    reloadSettings();
    m_streamLimitTimer = new QTimer(this);
    m_streamLimitTimer->setSingleShot(true);
    connect(m_streamLimitTimer, &QTimer::timeout, this, &AudioEngine::onStreamLimit);
    connect(TrackParamsNotifier::instance(), &TrackParamsNotifier::changed, this,
            &AudioEngine::onTrackParamsChanged);
}

int AudioEngine::defaultVolume()
{
    return QSettings().value(QStringLiteral("audio/defaultVolume"), 80).toInt();
}

// "audio/outputDevice" when the system has it, else the system default
// (a null device).
QAudioDevice AudioEngine::configuredOutput() const
{
    const QString wanted = QSettings().value(QStringLiteral("audio/outputDevice")).toString();
    if (wanted.isEmpty())
        return {};
    const QList<QAudioDevice> outputs = m_backend.audioOutputs();
    const auto match = std::find_if(outputs.begin(), outputs.end(),
                                    [&](const QAudioDevice& d) { return d.description() == wanted; });
    return match != outputs.end() ? *match : QAudioDevice();
}

void AudioEngine::reloadSettings()
{
    QSettings settings;
    m_hasOutputDevice = !m_backend.audioOutputs().isEmpty();
    if (m_hasOutputDevice) {
        // Voiceovers play where the decks play.
        m_outputDevice = configuredOutput();
        for (Deck& deck : m_decks)
            deck.player->setDevice(m_outputDevice);
        if (m_voiceover.player)
            m_voiceover.player->setDevice(m_outputDevice);
    }
    m_volume = std::clamp(defaultVolume(), 0, 100) / 100.0;
    m_autoPlayNext = settings.value(QStringLiteral("playback/autoPlayNext"), true).toBool();
    applyDeckVolume(0);
    applyDeckVolume(1);
    applyRelayVolume();
    reloadCrossfadeSettings();
}

void AudioEngine::reloadCrossfadeSettings()
{
    const QSettings settings;
    m_crossfadeEnabled = settings.value(QStringLiteral("playback/crossfadeEnabled"), false).toBool();
    m_fadeInMs = settings.value(QStringLiteral("playback/fadeInMs"), 1500).toInt();
    m_fadeOutMs = settings.value(QStringLiteral("playback/fadeOutMs"), 2500).toInt();
    m_mixDefaults = CrossfadeSettings::load();
    updateCue();
}


bool AudioEngine::isPlaying() const
{
    return currentDeck().player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 AudioEngine::position() const
{
    return currentDeck().player->position();
}

qint64 AudioEngine::duration() const
{
    return currentDeck().player->duration();
}

bool AudioEngine::isOnAir() const
{
    return m_relay.live || isPlaying();
}

PeakLevels AudioEngine::outputLevels() const
{
    if (m_relay.live)
        return {m_relay.level.left, m_relay.level.right, true};
    if (isPlaying()) {
        return {std::max(m_decks[0].level.left, m_decks[1].level.left),
                std::max(m_decks[0].level.right, m_decks[1].level.right), true};
    }
    return {0.0, 0.0, true};
}

// A stream row's address is its text when it has no title: the track's
// text already keeps the password it may carry out of the log.
QString AudioEngine::loggedText(const Track& track) const
{
    return track.displayText();
}
