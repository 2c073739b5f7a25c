#include "AudioEngine.h"

#include "AirDeck.h"
#include "AirMixer.h"
#include "AirStream.h"
#include "AudioBufferFunctions.h"
#include "AutoMixRule.h"
#include "DeckPlayer.h"
#include "InternalMixFeed.h"
#include "PlayerDeck.h"
#include "PlaylistModel.h"
#include "TrackParams.h"
#include "TrackParamsNotifier.h"
#include "UrlMask.h"

#include <QFileInfo>
#include <QMediaDevices>
#include <QRandomGenerator>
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

// The most draws `next` makes under shuffle to avoid the row that just played.
constexpr int maxShuffleDraws = 8;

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

void AudioEngine::createDeck(int index)
{
    Deck& deck = m_decks[index];
    deck.player = m_backend.makePlayer(PlayerRole::Deck, this);
    deck.fadeTimer = new QTimer(this);
    deck.fadeTimer->setInterval(FadeRamp::tickMs);
    DeckPlayer* player = deck.player;
    connect(player, &DeckPlayer::positionChanged, this, [this, index](qint64 ms) { onDeckPosition(index, ms); });
    connect(player, &DeckPlayer::durationChanged, this, [this, index](qint64 ms) { onDeckDuration(index, ms); });
    connect(player, &DeckPlayer::playbackStateChanged, this, [this, index] { onDeckState(index); });
    connect(player, &DeckPlayer::mediaStatusChanged, this,
            [this, index](QMediaPlayer::MediaStatus status) { onDeckStatus(index, status); });
    connect(player, &DeckPlayer::errorOccurred, this,
            [this, index](QMediaPlayer::Error, const QString& text) { onDeckError(index, text); });
    connect(player, &DeckPlayer::audioBufferReady, this,
            [this, index](const QAudioBuffer& buffer) { onDeckBuffer(index, buffer); });
    connect(player, &DeckPlayer::metaDataChanged, this, [this, index] { onDeckMetaData(index); });
    connect(player, &DeckPlayer::cueTaken, this, [this, index](quint64 id) { onCueTaken(index, id); });
    connect(player, &DeckPlayer::cueFailed, this,
            [this, index](quint64 id, const QString& text) { onCueFailed(index, id, text); });
    connect(player, &DeckPlayer::limitReached, this, [this, index] { onDeckLimitReached(index); });
    connect(player, &DeckPlayer::outputLost, this, &AudioEngine::onOutputLost);
    connect(player, &DeckPlayer::outputBack, this, &AudioEngine::onOutputBack);
    connect(deck.fadeTimer, &QTimer::timeout, this, [this, index] { fadeTick(index); });
}

// The internal mix is the current deck, or the relay while it is live
// (the decks are paused then). Each player writes it on its own audio
// thread; a deck that takes a cue on the other lane for a mix hands the
// role over by itself, on the sample where the mix starts.
void AudioEngine::routeInternalMix()
{
    const bool relayOnAir = m_relay.live && m_relay.player;
    for (int index = 0; index < int(m_decks.size()); ++index) {
        if (index != m_current || relayOnAir)
            m_decks[index].player->feedInternalMix(nullptr);
    }
    if (m_relay.player)
        m_relay.player->feedInternalMix(relayOnAir ? m_internalMix : nullptr);
    if (!relayOnAir)
        currentDeck().player->feedInternalMix(m_internalMix);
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

// Out of line: the header only declares the playlist class, and the
// pointer's cast to it needs the whole class.
PlaylistModel* AudioEngine::model() const
{
    return m_model;
}

void AudioEngine::setModel(PlaylistModel* model)
{
    if (model == m_model)
        return;
    catchUpWithTheAir();
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_failedRows.clear();
    // A cue taken meanwhile plays a row of the old playlist: it goes on as
    // a track without a row here.
    followRowsInCues([](int) { return -1; }, [](int) { return -1; });
    revokeCues();
    // The track on air has no row in this playlist: it plays on, and the
    // playlist goes on after it from its own current row, or its first.
    m_currentRow = -1;
    m_rowOnAir = false;
    m_entryRow = model && model->currentRow() >= 0 && model->currentRow() < model->rowCount() ? model->currentRow() : 0;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { onRowsInserted(first, last); });
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex&, int first, int last) { onRowsAboutToBeRemoved(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, &AudioEngine::onRowsRemoved);
    connect(model, &PlaylistModel::rowsReordered, this, &AudioEngine::onRowsReordered);
    connect(model, &QAbstractItemModel::modelReset, this, &AudioEngine::onModelReset);
    connect(model, &PlaylistModel::playOrderChanged, this, [this] {
        catchUpWithTheAir();
        updateCue();
    });
    updateCue();
}

bool AudioEngine::isRow(int row) const
{
    return m_model && row >= 0 && row < m_model->rowCount();
}

// The row next() counts from: the current row, or the one before the row
// the playlist goes on from when there is none.
int AudioEngine::followFromRow() const
{
    return m_currentRow >= 0 ? m_currentRow : m_entryRow - 1;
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

// ---------------------------------------------------------------- transport

// What the decks did by themselves and the window has not heard yet is
// taken first, so that a command acts on the state the air is really in,
// whatever the window believed (a junction it was too busy to hear of).
void AudioEngine::catchUpWithTheAir()
{
    m_decks[0].player->catchUp();
    m_decks[1].player->catchUp();
}

void AudioEngine::playRow(int row)
{
    catchUpWithTheAir();
    if (!isRow(row))
        return;
    startRow(row, m_model->tracks().at(row));
}

void AudioEngine::startRow(int row, const Track& track, int adoptedDeck, const Cue* adoptedCue,
                           const QList<Cue>& rest)
{
    const bool adopted = adoptedDeck >= 0;
    const quint64 oldSerial = m_playSerial;
    ++m_playSerial;
    if (adopted && !rest.isEmpty()) {
        // The deck goes on with the rest of its chain.
        m_plan = rest;
    } else {
        // A cue the decks still hold (one given after the mixer took the cue
        // this row comes from, too) is for the row before: nothing may take
        // it once this row starts.
        letGoOfCues();
    }
    m_rowCueId = adoptedCue ? adoptedCue->id : 0;
    m_unplayableRows.clear();
    m_announcePending = false;
    if (!adopted)
        m_fadingOutToStop = false;
    // What the relay paused and may resume is the same deck's row now.
    if (adopted && m_relayHold.held && m_relayHold.playSerial == oldSerial && m_relayHold.deck == adoptedDeck)
        m_relayHold.playSerial = m_playSerial;
    m_currentRow = row;
    m_currentTrack = track;
    m_rowOnAir = row >= 0;
    // A row that went while its cue was being taken leaves the playlist to
    // go on from the row that took its place.
    if (row >= 0)
        m_entryRow = 0;
    else if (adoptedCue && adoptedCue->entryRow >= 0)
        m_entryRow = adoptedCue->entryRow;
    if (m_model)
        m_model->setCurrentRow(row);
    m_streamLimitTimer->stop();
    m_streamLimitReached = false;
    m_mixTriggered = false;
    emit currentRowChanged(row);
    loadTrackParams();
    m_lastStreamTitle.clear();  // a stream started again announces its title again
    armVoiceover();
    // A row is announced (history, now-playing title) only once its deck
    // plays it: a row that cannot be loaded or decoded never goes on air.
    // A command row, a cue that already plays, and a row started without an
    // output device are announced at once; a cue that a Stop or a pause
    // reached as it began, once it plays.
    const bool adoptedPlays = adopted && m_decks[adoptedDeck].player->playbackState() == QMediaPlayer::PlayingState;
    if (m_currentTrack.isCommand || adoptedPlays || !m_hasOutputDevice)
        emit nowPlaying(m_currentTrack);
    else if (adopted || loadProblem(m_currentTrack).isEmpty())
        m_announcePending = true;

    if (m_currentTrack.isCommand) {
        handleCommandRow(m_currentTrack);
        return;
    }

    emit logMessage(loggedText(m_currentTrack));
    m_endHandled = false;
    if (!m_hasOutputDevice) {
        emit logMessage(QStringLiteral("No audio output device available - cannot play"));
        return;
    }

    if (adopted) {
        // The deck already plays it, fading in as the cue said; at a mix the
        // outgoing deck keeps the fade the mix gave it.
        m_current = adoptedDeck;
    } else if (m_crossfadeEnabled && isPlaying()) {
        // At an automatic mix the outgoing deck keeps the fade the mix gave it.
        if (!m_autoMixing)
            fadeDeck(m_current, 0.0, m_fadeOutMs, true);
        m_current = 1 - m_current;
        loadDeck(m_current, m_currentTrack, true);
    } else if (m_crossfadeEnabled && isOutgoingDeckPlaying()) {
        // The row mixed into could not play: the track it was to replace
        // plays on with the fade it has, and this row takes the deck that
        // failed.
        stopDeck(m_current);
        loadDeck(m_current, m_currentTrack, true);
    } else {
        stopDeck(0);
        stopDeck(1);
        loadDeck(m_current, m_currentTrack, m_crossfadeEnabled);
    }
    // A deck that took a cue made its lane the internal mix itself, on the
    // sample where it did, maybe rows ago while this thread was held up:
    // routing now could only undo what the air has done since.
    if (!adopted)
        routeInternalMix();
    announceWhenPlaying();
    handVoiceoverToDeck();
    limitStreamRow(adopted);
    updateCue();
}

// A stream row's time limit is kept by its deck where it can (in its
// samples: a cue it took brought the limit along), else timed here.
void AudioEngine::limitStreamRow(bool adopted)
{
    if (!m_currentTrack.isStream || m_currentTrack.streamLimitMs <= 0)
        return;
    DeckPlayer* player = currentDeck().player;
    if (!player->limitsItself())
        m_streamLimitTimer->start(int(std::min<qint64>(m_currentTrack.streamLimitMs, INT_MAX)));
    else if (!adopted)
        player->setTimeLimit(m_currentTrack.streamLimitMs, limitCrossfadeMs());
}

// At a stream row's limit the next row comes as next() would bring it:
// crossfading when crossfades are on.
int AudioEngine::limitCrossfadeMs() const
{
    return m_crossfadeEnabled ? m_fadeOutMs : 0;
}

// The started row is announced as soon as its deck plays it.
void AudioEngine::announceWhenPlaying()
{
    if (!m_announcePending)
        return;
    const DeckPlayer* player = currentDeck().player;
    const QMediaPlayer::MediaStatus status = player->mediaStatus();
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia;
    if (player->playbackState() != QMediaPlayer::PlayingState || !loaded)
        return;
    m_announcePending = false;
    emit nowPlaying(m_currentTrack);
}

// Reads the current track's parameters once; a command row has none.
void AudioEngine::loadTrackParams()
{
    m_currentParams = m_currentTrack.isCommand ? TrackParams() : TrackParams::load(m_currentTrack.filePath);
}

// Parameters saved while their track plays take effect at once.
void AudioEngine::onTrackParamsChanged(const QString& path)
{
    if (!m_currentTrack.isCommand && !path.isEmpty() && path == m_currentTrack.filePath) {
        loadTrackParams();
        updateCue();
    }
}

void AudioEngine::handleCommandRow(const Track& track)
{
    const QString command = track.command.toLower();
    if (command == QLatin1String("stop")) {
        stopDeck(0);
        stopDeck(1);
        emit playingChanged(false);
        emit logMessage(QStringLiteral("STOP command - playback halted (press Play or Next to continue)"));
    } else if (command == QLatin1String("pause")) {
        currentDeck().player->pause();
        emit logMessage(QStringLiteral("PAUSE command"));
    } else {
        // A row such as "relaystart http://dj:secret@host/live" carries a
        // password that has no place in the log.
        emit logMessage(QStringLiteral("Command: ") + UrlMask::maskedWords(command));
    }
}

void AudioEngine::play()
{
    catchUpWithTheAir();
    if (isRow(m_currentRow) && m_model->tracks().at(m_currentRow).isCommand) {
        next();
        return;
    }
    if (!m_hasOutputDevice)
        emit logMessage(QStringLiteral("No audio output device available - cannot play"));
    if (currentDeck().player->source().isEmpty() && m_model && m_model->rowCount() > 0) {
        playRow(m_currentRow >= 0 ? m_currentRow : std::max(followingRow(), 0));
        return;
    }
    // A stopped track whose row has gone (removed, the playlist cleared or
    // another made active) is not brought back: the playlist goes on from
    // where that row was.
    const bool stopped = currentDeck().player->playbackState() == QMediaPlayer::StoppedState;
    if (stopped && !m_rowOnAir && m_model && m_model->rowCount() > 0) {
        playRow(isRow(followingRow()) ? followingRow() : 0);
        return;
    }
    const Deck& deck = currentDeck();
    const bool fadingToStop = deck.player->fadesItself() ? deck.player->isFadingToStop() : deck.fade.stopWhenSilent;
    if (deck.player->playbackState() == QMediaPlayer::StoppedState || fadingToStop)
        restartStoppedDeck();
    currentDeck().player->play();
    updateCue();
}

// A stopped track played again, or one played while it fades out to stop,
// goes on afresh: at full level, the fade called off, with its end and mix
// point still to come.
void AudioEngine::restartStoppedDeck()
{
    m_fadingOutToStop = false;
    Deck& deck = currentDeck();
    deck.fadeTimer->stop();
    deck.fade.stopWhenSilent = false;
    deck.fade.gain = 1.0;
    if (deck.player->fadesItself())
        deck.player->fadeTo(1.0, 0, false);
    applyDeckVolume(m_current);
    m_endHandled = false;
    m_mixTriggered = false;
}

void AudioEngine::pause()
{
    catchUpWithTheAir();
    currentDeck().player->pause();
}

void AudioEngine::togglePause()
{
    catchUpWithTheAir();
    if (isPlaying())
        currentDeck().player->pause();
    else
        currentDeck().player->play();
}

void AudioEngine::stop()
{
    catchUpWithTheAir();
    m_fadingOutToStop = false;
    stopVoiceover();
    m_streamLimitTimer->stop();
    m_streamLimitReached = false;
    m_announcePending = false;
    stopDeck(0);
    stopDeck(1);
    m_failedRows.clear();
    revokeCues();
    emit logMessage(QStringLiteral("Stop"));
}

void AudioEngine::fadeOutAndStop(int ms)
{
    catchUpWithTheAir();
    if (ms <= 0 || !isPlaying()) {
        stop();
        return;
    }
    m_fadingOutToStop = true;
    m_fadeOutToStopMs = ms;
    m_streamLimitTimer->stop();
    m_streamLimitReached = false;
    m_failedRows.clear();
    // The fading track is over as far as the playlist goes: its end, or the
    // mix point passed during the fade, must not start the next row.
    m_endHandled = true;
    m_mixTriggered = true;
    disarmVoiceover();
    revokeCues();
    fadeDeck(m_current, 0.0, ms, true);
    // The outgoing deck of a crossfade goes with it, from where its own fade
    // has got to.
    if (isOutgoingDeckPlaying())
        fadeDeck(1 - m_current, 0.0, ms, true);
    // A voiceover already on air ends with the music.
    QTimer::singleShot(ms, this, [this, serial = m_playSerial] {
        if (serial == m_playSerial)
            stopVoiceover();
    });
    emit logMessage(QStringLiteral("Fading out over %1 ms, then stop").arg(ms));
}

void AudioEngine::next()
{
    catchUpWithTheAir();
    if (!m_model)
        return;
    QList<int> queue = m_model->playbackQueue();
    const NextChoice choice = chooseNextRow(followFromRow(), queue, m_failedRows);
    if (choice.fromQueue) {
        const int queued = m_model->takeNextQueued();
        emit logMessage(QStringLiteral("Playback queue: playing ") + loggedText(m_model->tracks().at(queued)));
        playRow(queued);
        return;
    }
    if (choice.row < 0)
        stop();
    else
        playRow(choice.row);
}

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

void AudioEngine::previous()
{
    catchUpWithTheAir();
    if (m_model && m_currentRow - 1 >= 0)
        playRow(m_currentRow - 1);
}

void AudioEngine::setVolume(int percent)
{
    m_volume = std::clamp(percent, 0, 100) / 100.0;
    applyDeckVolume(0);
    applyDeckVolume(1);
    applyRelayVolume();
}

// A position belongs to the track the window showed: when the air has
// gone on to another row meanwhile, the seek meant for the old one is
// dropped rather than thrown into the new one.
void AudioEngine::setPosition(qlonglong ms)
{
    const quint64 serial = m_playSerial;
    catchUpWithTheAir();
    if (serial != m_playSerial)
        return;
    currentDeck().player->setPosition(ms);
}

void AudioEngine::setFadeOutMs(int ms)
{
    m_fadeOutMs = std::max(ms, 0);
    m_mixDefaults.fadeOutMs = m_fadeOutMs;
    updateCue();
}

void AudioEngine::setShuffle(bool on)
{
    m_shuffle = on;
    updateCue();
}

// -------------------------------------------------------------------- decks

QString AudioEngine::loadProblem(const Track& track)
{
    if (track.isStream && !track.filePath.isEmpty())
        return {};
    if (track.filePath.isEmpty())
        return QStringLiteral("No file to play");
    if (!QFileInfo(track.filePath).isFile())
        return QStringLiteral("File not found: ") + track.filePath;
    return {};
}

QUrl AudioEngine::sourceOf(const Track& track)
{
    return track.isStream ? QUrl::fromUserInput(track.filePath) : QUrl::fromLocalFile(track.filePath);
}

void AudioEngine::loadDeck(int index, const Track& track, bool fadeIn)
{
    Deck& deck = m_decks[index];
    deck.fadeTimer->stop();
    deck.fade.stopWhenSilent = false;
    deck.track = {};  // levels of the deck's previous file do not count

    const QString problem = loadProblem(track);
    QUrl source;
    if (problem.isEmpty())
        source = sourceOf(track);
    deck.player->setSource(source);
    // A deck given the file it already holds keeps its duration and reports
    // no change of it: announce it here, or the previous row's length stays.
    if (index == m_current && deck.player->duration() > 0)
        emit durationChanged(deck.player->duration());
    if (!problem.isEmpty()) {
        emit logMessage(QStringLiteral("Playback error: ") + problem);
        failRowLater(index);
        return;
    }

    // A deck that fades itself counts the fade-in from its first sample: the
    // fade is under way before play, since the output may mix a whole buffer
    // of the track the moment it starts, before a later command reaches it.
    if (fadeIn && deck.player->fadesItself()) {
        deck.fade.gain = 0.0;
        deck.player->fadeTo(0.0, 0, false);
        fadeDeck(index, 1.0, m_fadeInMs, false);
        applyDeckVolume(index);
        deck.player->play();
    } else if (fadeIn) {
        deck.fade.gain = 0.0;
        applyDeckVolume(index);
        deck.player->play();
        fadeDeck(index, 1.0, m_fadeInMs, false);
    } else {
        deck.fade.gain = 1.0;
        if (deck.player->fadesItself())
            deck.player->fadeTo(1.0, 0, false);
        applyDeckVolume(index);
        deck.player->play();
    }
}

void AudioEngine::fadeDeck(int index, double target, int ms, bool stopWhenSilent)
{
    Deck& deck = m_decks[index];
    if (deck.player->fadesItself()) {
        deck.fadeTimer->stop();
        deck.player->fadeTo(target, ms, stopWhenSilent);
        return;
    }
    if (deck.fade.start(target, ms, stopWhenSilent)) {
        deck.fadeTimer->start();
        return;
    }
    deck.fadeTimer->stop();
    applyDeckVolume(index);
    if (deck.fade.stopWhenSilent && deck.fade.isSilent())
        deck.player->stop();
}

void AudioEngine::fadeTick(int index)
{
    Deck& deck = m_decks[index];
    const bool reached = deck.fade.tick();
    applyDeckVolume(index);
    if (!reached)
        return;
    deck.fadeTimer->stop();
    if (deck.fade.stopWhenSilent && deck.fade.isSilent()) {
        // The gain applies as the audio is written, a few hundred ms before
        // it is heard: stopping outright would cut the fade's last part.
        deck.fade.stopWhenSilent = false;
        deck.player->stopOnceHeard();
    }
}

// The gain law: the deck's fade gain times the master volume, and a fifth
// of that while ducked.
double AudioEngine::deckFactor(int index) const
{
    const Deck& deck = m_decks[index];
    const double gain = deck.player->fadesItself() ? deck.player->fadeGain() : deck.fade.gain;
    return gain * m_volume * (m_ducked ? duckFactor : 1.0);
}

// A deck's output volume follows the gain law, never above full level. A
// deck that fades itself takes the level under its fade.
void AudioEngine::applyDeckVolume(int index)
{
    DeckPlayer* player = m_decks[index].player;
    const double level = player->fadesItself() ? m_volume * (m_ducked ? duckFactor : 1.0) : deckFactor(index);
    player->setVolume(float(std::clamp(level, 0.0, 1.0)));
}

void AudioEngine::stopDeck(int index)
{
    m_decks[index].fadeTimer->stop();
    m_decks[index].player->stop();
}

bool AudioEngine::isOutgoingDeckPlaying() const
{
    return m_decks[1 - m_current].player->playbackState() == QMediaPlayer::PlayingState;
}

bool AudioEngine::isFadingIn(const Deck& deck) const
{
    if (deck.player->fadesItself())
        return deck.player->isFadingIn();
    return deck.fadeTimer->isActive() && deck.fade.gainStep > 0;
}

// ------------------------------------------------------------ deck reports

void AudioEngine::onDeckPosition(int index, qint64 ms)
{
    if (index != m_current)
        return;
    emit positionChanged(ms);
    if (ms > 0)
        m_failedRows.clear();  // something plays
    checkVoiceoverTrigger(ms);
    checkAutoMix(ms);
}

void AudioEngine::onDeckDuration(int index, qint64 ms)
{
    if (index != m_current)
        return;
    emit durationChanged(ms);
    updateCue();  // whether the track is long enough to mix
}

void AudioEngine::onDeckState(int index)
{
    // A deck that stopped or paused is heard no more (a fading deck's last
    // audio still reports its level as it is played out).
    if (m_decks[index].player->playbackState() != QMediaPlayer::PlayingState)
        m_decks[index].level = {};
    if (index == m_current)
        announceWhenPlaying();
    emit playingChanged(isPlaying());
    dropLevelsWhenOffAir();
}

// Levels come only with audio: when the last deck stops (Stop, a STOP row,
// the end of the list, a pause) or a relay ends with nothing behind it, the
// meters are told silence once, or they would hold the last report.
void AudioEngine::dropLevelsWhenOffAir()
{
    if (isOnAir() || !m_metersLit)
        return;
    for (Deck& deck : m_decks)
        deck.level = {};
    m_metersLit = false;
    emit levels(0.0, 0.0);
}

void AudioEngine::reportLevels(double left, double right)
{
    m_metersLit = left > 0.0 || right > 0.0;
    emit levels(left, right);
}

void AudioEngine::onDeckStatus(int index, QMediaPlayer::MediaStatus status)
{
    if (index == m_current)
        announceWhenPlaying();
    if (status == QMediaPlayer::EndOfMedia)
        onEndOfTrack(index);
    else if (status == QMediaPlayer::InvalidMedia)
        failRowLater(index);
}

void AudioEngine::onDeckError(int index, const QString& text)
{
    if (!text.isEmpty())
        emit logMessage(QStringLiteral("Playback error: ") + text);
    failRowLater(index);
}

// A failure is acted on from the event loop, once per started row: a player
// may report one failure twice (an error and an invalid-media status), and a
// run of bad rows must never nest playRow calls.
void AudioEngine::failRowLater(int index)
{
    QTimer::singleShot(0, this, [this, index, serial = m_playSerial] {
        if (serial == m_playSerial)
            onRowFailed(index);
    });
}

// The decks share one output: its loss and return are told once each. The
// row on air holds where it was meanwhile; nothing is skipped for it.
void AudioEngine::onOutputLost(const QString& description)
{
    if (std::exchange(m_outputLost, true))
        return;
    emit logMessage(QStringLiteral("Audio output lost (%1) - waiting for it to come back").arg(description));
}

void AudioEngine::onOutputBack(const QString& description)
{
    if (!std::exchange(m_outputLost, false))
        return;
    emit logMessage(QStringLiteral("Audio output back (%1) - playing on").arg(description));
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

// A row that cannot be played ends like a track that has played, so the
// next row starts. When every row that could play has failed since one last
// played, there is nothing left to try, and playback stops instead of
// cycling.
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
    m_failedRows.insert(m_currentRow);
    if (everyRowFailed(m_failedRows)) {
        emit logMessage(QStringLiteral("No row of the playlist can be played - playback stopped"));
        stop();
        return;
    }
    next();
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

void AudioEngine::onDeckBuffer(int index, const QAudioBuffer& buffer)
{
    const PeakLevels peaks = audioPeakLevels(buffer);
    if (!peaks.valid)
        return;
    Deck& deck = m_decks[index];
    const double factor = deckFactor(index);
    deck.level = {factor * peaks.left, factor * peaks.right, true};
    reportLevels(std::max(m_decks[0].level.left, m_decks[1].level.left),
                         std::max(m_decks[0].level.right, m_decks[1].level.right));
    updateTrackLevel(index, std::max(peaks.left, peaks.right));
    if (index == m_current)
        emit audioBufferReady(buffer);
}

void AudioEngine::updateTrackLevel(int index, double peak)
{
    Deck& deck = m_decks[index];
    const bool quiet = linearToDb(peak) <= m_mixDefaults.triggerMixDb;
    if (!quiet || isFadingIn(deck)) {
        deck.track.quietSincePosition = -1;
        return;
    }
    if (deck.track.quietSincePosition < 0)
        deck.track.quietSincePosition = deck.player->position();
}

// ------------------------------------------------------------------ auto-mix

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

// ------------------------------------------------------------ row tracking

void AudioEngine::onRowsInserted(int first, int last)
{
    m_failedRows.clear();  // the numbers name other rows now
    if (m_currentRow >= std::max(first, 0))
        m_currentRow += last - first + 1;
    const int count = last - first + 1;
    // Rows put where the playlist goes on from play first.
    if (m_currentRow < 0 && first < m_entryRow)
        m_entryRow += count;
    followRowsInCues([first, count](int row) { return row >= std::max(first, 0) ? row + count : row; },
                     [first, count](int row) { return first < row ? row + count : row; });
    catchUpWithTheAir();
    updateCue();
}

// Row numbers after rows first..last went: -1 for those that went.
std::function<int(int)> AudioEngine::removedRows(int first, int last)
{
    return [first, last](int row) {
        if (row > last)
            return row - (last - first + 1);
        return row >= first ? -1 : row;
    };
}

// Where the playlist goes on from after rows first..last went: the row
// after them takes the place they had.
std::function<int(int)> AudioEngine::removedEntries(int first, int last)
{
    return [first, last](int row) {
        if (last < row)
            return row - (last - first + 1);
        return first <= row ? first : row;
    };
}

// When the current row itself goes, the engine points at the row before it,
// so `next` plays the row that followed the removed one (-1 when the removed
// row was the first: `next` then plays the new first row).
void AudioEngine::onRowsAboutToBeRemoved(int first, int last)
{
    m_failedRows.clear();  // the numbers name other rows now
    if (m_currentRow < 0) {
        const int count = last - first + 1;
        // The row after the removed ones takes the place they had.
        if (last < m_entryRow)
            m_entryRow -= count;
        else if (first <= m_entryRow)
            m_entryRow = first;
        followRowsInCues(removedRows(first, last), removedEntries(first, last));
        return;
    }
    if (last < m_currentRow) {
        m_currentRow -= last - first + 1;
    } else if (first <= m_currentRow) {
        m_currentRow = first - 1;
        m_rowOnAir = false;
    }
    followRowsInCues(removedRows(first, last), removedEntries(first, last));
}

// The cue is prepared again once the rows are gone.
void AudioEngine::onRowsRemoved()
{
    catchUpWithTheAir();
    updateCue();
}

void AudioEngine::onRowsReordered(const QList<int>& newRowOf)
{
    m_failedRows.clear();  // the numbers name other rows now
    if (m_currentRow >= 0 && m_currentRow < newRowOf.size())
        m_currentRow = newRowOf.at(m_currentRow);
    if (m_entryRow >= 0 && m_entryRow < newRowOf.size())
        m_entryRow = newRowOf.at(m_entryRow);
    const auto moved = [newRowOf](int row) { return row >= 0 && row < newRowOf.size() ? newRowOf.at(row) : -1; };
    followRowsInCues(moved, moved);
    m_reorderedInReset = true;
}

// A reset that is not a reordering (clearing the playlist) takes the
// current row's track away: the engine then has no row, so that rows added
// afterwards play from the first one instead of from a stale number.
void AudioEngine::onModelReset()
{
    m_failedRows.clear();  // the numbers name other rows now
    // A reset that is not a reordering replaced the rows: none of them is
    // the one on air, nor one the cues named.
    if (!std::exchange(m_reorderedInReset, false)) {
        m_currentRow = -1;
        m_rowOnAir = false;
        m_entryRow = 0;
        followRowsInCues([](int) { return -1; }, [](int) { return -1; });
    }
    if (!isRow(m_currentRow))
        m_currentRow = -1;
    catchUpWithTheAir();
    updateCue();
}
