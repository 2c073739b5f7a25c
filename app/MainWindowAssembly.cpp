// Construction and teardown of the main window: the order in which the
// window, the playlists, the engine and the services come to life, the
// signals that link them, and the order in which they go.

#include "MainWindow.h"

#include "ArchiveSettings.h"
#include "AudioEngine.h"
#include "AudioInput.h"
#include "AutoIntroRules.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "DtmfMonitor.h"
#include "DtmfWindowWatch.h"
#include "DurationScanner.h"
#include "NowPlayingFileKeeper.h"
#include "EventScheduler.h"
#include "PlaylistModel.h"
#include "ProductIdentity.h"
#include "RemoteApi.h"
#include "SilenceDetector.h"
#include "StreamArchive.h"
#include "UpdateChecker.h"
#include "Voiceovers.h"
#include "WeatherService.h"
#include "display/VfdDisplay.h"
#include "hotkeys/FocusedControlKeys.h"
#include "log/CategoryLogBridge.h"

#include <QApplication>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Clears the handle before deleting, so handlers that run while the object
// stops (its last log lines, listenersChanged(0), ...) see it gone.
template <typename T>
void deleteService(T*& object)
{
    T* doomed = object;
    object = nullptr;
    delete doomed;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("%1 (%2)").arg(ProductIdentity::name(), ProductIdentity::version()));
    setWindowIcon(QIcon(QStringLiteral(":/appicon.png")));
    setAcceptDrops(true);
    resize(1180, 720);

    createPlaylists();
    createEngine();
    createDurationScanner();
    wirePlaylistModel = [this](PlaylistModel* model) { wireModel(model); };
    for (PlaylistModel* model : std::as_const(playlists))
        wirePlaylistModel(model);
    connectEngine();

    buildMenus();
    buildToolbar();
    buildCentralWidget();
    buildStatusBar();
    buildPanelsMenu();

    // The subsystems' own diagnostics reach the log panel from here on.
    logBridge = new CategoryLogBridge(this);
    connect(logBridge, &CategoryLogBridge::lineReceived, this, &MainWindow::appendLog);

    startClock();
    appendLog(QStringLiteral("Scheduler: Enabled"));
    updatePlaylistTotals();
    updatePlaylistTabLabels();
    restoreLayout();

    // Services: each one's log signal is connected before it starts.
    createWeatherService();
    createEventScheduler();
    createLiveInputs();
    createUpdateChecker();
    createSilenceDetector();
    createBroadcastService();
    createBuiltInServer();
    createStreamArchive();
    autoIntro = std::make_unique<AutoIntroRules>();
    autoIntro->load();
    engine->setVoiceoverEnabled(Voiceovers::isEnabled());
    connect(engine, &AudioEngine::streamMetadata, this, &MainWindow::onStreamMetadata);
    createDtmfMonitor();
    createRemoteApi();
    connectBroadcastState();
    rebuildHotkeys();
    // Space on a focused button or list is the control's, not the pause key's.
    qApp->installEventFilter(new FocusedControlKeys(this, this));
}

MainWindow::~MainWindow()
{
    // Kept windows go first: they hold on to services.
    destroySchedulerWindow();
    destroyMusicLibrary();
    destroyServices();
    detachChildrenFromWindow();
}

void MainWindow::createPlaylists()
{
    const bool hourMarkers = QSettings().value(QStringLiteral("playlist/hourMarkers"), false).toBool();
    for (int i = 0; i < 2; ++i) {
        auto* model = new PlaylistModel(this);
        model->setShowHourMarkers(hourMarkers);
        playlists << model;
    }
    playlistNames << QStringLiteral("Playlist 1") << QStringLiteral("Playlist 2");
    viewedPlaylist = playlists.first();
    activePlaylist = playlists.first();
}

void MainWindow::createEngine()
{
    engine = new AudioEngine(this);
    engine->setModel(activePlaylist);
}

void MainWindow::createDurationScanner()
{
    durationScanner = new DurationScanner(this);
    connect(durationScanner, &DurationScanner::resolved, this, &MainWindow::onDurationResolved);
}

void MainWindow::connectEngine()
{
    // Before anything plays, the now-playing file says the station is
    // stopped, not whatever the last run left in it.
    nowPlayingFile = new NowPlayingFileKeeper([this] { return engine && engine->isOnAir(); }, this);
    nowPlayingFile->writeStopped();
    connect(engine, &AudioEngine::positionChanged, this, &MainWindow::onPositionChanged);
    connect(engine, &AudioEngine::durationChanged, this, &MainWindow::onDurationChanged);
    connect(engine, &AudioEngine::nowPlaying, this, &MainWindow::onNowPlaying);
    connect(engine, &AudioEngine::playingChanged, this, &MainWindow::onPlayingChanged);
    connect(engine, &AudioEngine::currentRowChanged, this, &MainWindow::onCurrentRowChanged);
    connect(engine, &AudioEngine::logMessage, this, &MainWindow::appendLog);
    connect(engine, &AudioEngine::levels, this, &MainWindow::onEngineLevels);
    connect(engine, &AudioEngine::relayStateChanged, this, &MainWindow::onRelayStateChanged);
}

void MainWindow::buildCentralWidget()
{
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    vfd = new VfdDisplay;
    layout->addWidget(vfd, 0);

    mainSplitter = new QSplitter(Qt::Horizontal);
    mainSplitter->addWidget(buildLeftPanel());
    mainSplitter->addWidget(buildCenterPanel());
    mainSplitter->addWidget(buildRightPanel());
    mainSplitter->setStretchFactor(0, 2);
    mainSplitter->setStretchFactor(1, 4);
    mainSplitter->setStretchFactor(2, 3);
    layout->addWidget(mainSplitter, 1);
    setCentralWidget(central);
}

void MainWindow::startClock()
{
    clockTimer = new QTimer(this);
    connect(clockTimer, &QTimer::timeout, this, &MainWindow::updateClock);
    clockTimer->start(1000);
    updateClock();
}

void MainWindow::createWeatherService()
{
    weather = new WeatherService(this);
    connect(weather, &WeatherService::weatherReady, this, &MainWindow::onWeatherReady);
    connect(weather, &WeatherService::weatherError, this, &MainWindow::onWeatherError);
    applyWeatherSettings();
}

void MainWindow::createEventScheduler()
{
    scheduler = new EventScheduler(this);
    connect(scheduler, &EventScheduler::changed, this, &MainWindow::refreshSchedulerList);
    connect(scheduler, &EventScheduler::fired, this, &MainWindow::onEventFired);
    connectSchedulerSwitches();
    scheduler->load();
    refreshSchedulerList();
}

void MainWindow::createLiveInputs()
{
    micInput = new AudioInput(this);
    lineInput = new AudioInput(this);
    applyInputDevices();
    connect(micInput, &AudioInput::logMessage, this, &MainWindow::appendLog);
    connect(lineInput, &AudioInput::logMessage, this, &MainWindow::appendLog);
    connect(micInput, &AudioInput::level, this, &MainWindow::onMicLevel);
    connect(lineInput, &AudioInput::level, this, &MainWindow::onLineInLevel);
    connect(micInput, &AudioInput::activeChanged, this, &MainWindow::updateInputState);
    connect(lineInput, &AudioInput::activeChanged, this, &MainWindow::updateInputState);

    // Started by commands and events that switch an input on for a while.
    micOffTimer = new QTimer(this);
    micOffTimer->setSingleShot(true);
    connect(micOffTimer, &QTimer::timeout, this, &MainWindow::onMicAutoOff);
    lineOffTimer = new QTimer(this);
    lineOffTimer->setSingleShot(true);
    connect(lineOffTimer, &QTimer::timeout, this, &MainWindow::onLineInAutoOff);

    for (QToolButton* button : {micButton, lineButton})
        button->setEnabled(true);
    connect(micButton, &QToolButton::clicked, this, &MainWindow::toggleMic);
    connect(lineButton, &QToolButton::clicked, this, &MainWindow::toggleLineIn);
}

void MainWindow::createUpdateChecker()
{
    updateChecker = new UpdateChecker(this);
    connect(updateChecker, &UpdateChecker::updateAvailable, this, &MainWindow::onUpdateAvailable);
    connect(updateChecker, &UpdateChecker::updateSkipped, this, &MainWindow::onUpdateSkipped);
    connect(updateChecker, &UpdateChecker::upToDate, this, &MainWindow::onUpToDate);
    connect(updateChecker, &UpdateChecker::checkFailed, this, &MainWindow::onUpdateCheckFailed);
    if (QSettings().value(QStringLiteral("updates/checkOnStartup"), false).toBool())
        QTimer::singleShot(2500, this, &MainWindow::checkUpdatesAtStartup);
}

void MainWindow::createSilenceDetector()
{
    silenceDetector = SilenceDetector::create(this);
    updateSilenceLabel();
    silenceTimer = new QTimer(this);
    connect(silenceTimer, &QTimer::timeout, this, &MainWindow::feedSilenceDetector);
    connect(silenceDetector, &SilenceDetector::silenceDetected, this, &MainWindow::onSilenceDetected);
    silenceTimer->start(250);
}

void MainWindow::createBroadcastService()
{
    broadcast = new BroadcastService(this);
    connect(broadcast, &BroadcastService::logMessage, this, &MainWindow::appendLog);
    // The stream outputs take the internal mix from the engine's audio
    // threads: it never passes this window, so a busy window never holds
    // the stream audience up.
    broadcast->setInternalMixFeed(engine->internalMixFeed());
}

void MainWindow::createBuiltInServer()
{
    server = new BroadcastServer(this);
    connect(server, &BroadcastServer::logMessage, this, &MainWindow::appendLog);
    server->setInternalMixFeed(engine->internalMixFeed());
    connect(engine, &AudioEngine::nowPlaying, this, &MainWindow::onNowPlayingForServer);
    connect(server, &BroadcastServer::listenersChanged, this, &MainWindow::onServerListenersChanged);
    if (BroadcastServer::enabledSetting()) {
        server->start();
        serverAction->setChecked(server->isListening());
    }
}

void MainWindow::createStreamArchive()
{
    archive = new StreamArchive(this);
    archive->setConfig(ArchiveSettings::load());
    connect(archive, &StreamArchive::logMessage, this, &MainWindow::appendLog);
    archive->setInternalMixFeed(engine->internalMixFeed());
    connect(archive, &StreamArchive::recordingChanged, this, &MainWindow::onRecordingChanged);
}

void MainWindow::createDtmfMonitor()
{
    // Not started here: the DTMF window check starts and stops it.
    dtmfMonitor = new DtmfMonitor(this);
    connect(dtmfMonitor, &DtmfMonitor::logMessage, this, &MainWindow::appendLog);
    connect(dtmfMonitor, &DtmfMonitor::sequenceReceived, this, &MainWindow::onDtmfSequenceSignal);
    dtmfWatch = std::make_unique<DtmfWindowWatch>();
    dtmfTimer = new QTimer(this);
    connect(dtmfTimer, &QTimer::timeout, this, &MainWindow::checkDtmfWindows);
    dtmfTimer->start(2000);
}

void MainWindow::createRemoteApi()
{
    remoteApi = new RemoteApi(this);
    connect(remoteApi, &RemoteApi::logMessage, this, &MainWindow::appendLog);
    connect(remoteApi, &RemoteApi::commandRequested, this, &MainWindow::executeRemoteCommand);
    connect(remoteApi, &RemoteApi::playbackInfoRequested, this, &MainWindow::fillPlaybackInfo);
    remoteApi->applySettings();
}

void MainWindow::connectBroadcastState()
{
    connect(broadcast, &BroadcastService::streamingChanged, this, &MainWindow::onStreamingChanged);
    connect(broadcast, &BroadcastService::listenersChanged, this, &MainWindow::onBroadcastListenersChanged);
    refreshBroadcastPassword();
}

void MainWindow::destroyServices()
{
    // The outputs for the stream audience end their threads side by side
    // first: each waits for its ffmpeg (the archive for its last file), and
    // those waits overlap rather than follow one another.
    if (archive)
        archive->beginShutdown();
    if (server)
        server->beginShutdown();
    if (broadcast)
        broadcast->beginShutdown();
    // Reverse order of creation; the log list, the buttons and the engine
    // are all still there for whatever the services report while stopping.
    deleteService(remoteApi);
    deleteService(dtmfTimer);
    deleteService(dtmfMonitor);
    deleteService(archive);
    deleteService(server);
    deleteService(broadcast);
    deleteService(silenceTimer);
    deleteService(silenceDetector);
    deleteService(updateChecker);
    deleteService(lineOffTimer);
    deleteService(micOffTimer);
    // A live input reports going off: the buttons and meters follow.
    deleteService(lineInput);
    deleteService(micInput);
    deleteService(scheduler);
    deleteService(weather);
    deleteService(clockTimer);
    autoIntro.reset();
    // Category messages written from here on go to standard error only.
    deleteService(logBridge);
}

void MainWindow::detachChildrenFromWindow()
{
    // What is left (playlists, engine, scanner, widgets) goes with the
    // toolkit's own deletion of the children, after this destructor. None of
    // it may call back into a window that is half gone.
    const QList<QObject*> descendants = findChildren<QObject*>();
    for (QObject* child : descendants)
        disconnect(child, nullptr, this, nullptr);
    logList = nullptr;
}
