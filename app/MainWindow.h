#pragma once

#include "Track.h"

#include <QHash>
#include <QIcon>
#include <QJsonValue>
#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class AudioEngine;
class AudioInput;
class DtmfMonitor;
class DtmfWindowWatch;
class AutoIntroRules;
class AuxDeck;
class BroadcastServer;
class BroadcastService;
class CartWall;
class CategoryLogBridge;
class DoubleClickWatch;
class DurationScanner;
class EventScheduler;
class MusicLibraryDialog;
class NowPlayingFileKeeper;
class PlaylistModel;
class QAction;
class QCheckBox;
class QVariantAnimation;
struct ParsedCommand;
struct ScheduledEvent;
class QDragEnterEvent;
class QDropEvent;
class QUrl;
class QDialog;
class RenderDialog;
class TeaserDialog;
struct PlaybackInfo;
class RemoteApi;
struct UpdateInfo;
class UpdateChecker;
class WeatherService;
class QFileSystemModel;
class QFrame;
class QGroupBox;
class QJsonArray;
class QLabel;
class ElidedLabel;
class QLayout;
class QListWidget;
class QMenu;
class QPoint;
class QSlider;
class QShortcut;
class QSplitter;
class QTabBar;
class QTabWidget;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class SchedulerWindow;
class SearchPanel;
class SilenceDetector;
class StreamArchive;
class VfdDisplay;

// The playout program's only top-level window and the owner of every service
// of the running system: the playlists, the engine, the duration scanner,
// the scheduler, streaming, the built-in server, the archive and the
// silence detector, with the display panel, the panels, menus, toolbar and
// status bar in front of them.
//
// The one rule: services are created after the widgets they report to and
// destroyed before them. Every service's log signal is connected before the
// service starts, and the destructor stops the services in the reverse order
// of their creation while the log, the input buttons and the engine still
// exist.
//
// The implementation is split by concern: MainWindowAssembly.cpp
// (construction and teardown), MainWindowPanels.cpp (left and centre panels),
// MainWindowMenus.cpp (menus, toolbar, panel views), MainWindowStatus.cpp
// (status bar, indicators, log), MainWindowPlaylists.cpp (playlists, rows,
// totals), MainWindowAdding.cpp (files, folders and drops into the viewed
// playlist), MainWindowPlaylistMenus.cpp (tab and row menus,
// playback queue, ratings), MainWindowPlaylistFiles.cpp (M3U open and save),
// MainWindowNowPlaying.cpp (engine reports), MainWindowServices.cpp
// (service switches), MainWindowScheduler.cpp (scheduler page),
// MainWindowLibrary.cpp (music library window, make-library command),
// MainWindowSchedulingWindows.cpp (scheduler window, event editor, ads),
// MainWindowRelay.cpp (relay dialog, relay commands and state),
// MainWindowCommands.cpp (the command executor), MainWindowEvents.cpp
// (running scheduled events),
// MainWindowCarts.cpp (right panel: cart walls, AUX deck, saving the walls),
// MainWindowAutoIntro.cpp (jingle insertion, auto-intro window),
// MainWindowGeneration.cpp (playlist generator window),
// MainWindowRender.cpp (render dialog, "renderplaylist", normalising),
// MainWindowTeaser.cpp (teaser dialog), MainWindowPrint.cpp (printing),
// MainWindowSettings.cpp (settings and report windows),
// MainWindowAccess.cpp (password prompts and the lock button),
// MainWindowDtmf.cpp (DTMF windows and sequences), MainWindowSilence.cpp
// (the silence action), MainWindowHotkeys.cpp (hot keys),
// MainWindowTools.cpp (voice tracks, crossfades, track tool, segue editor) and
// MainWindowUpkeep.cpp (clock, settings, layout, close).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // The most cart walls the window holds: each is a grid of buttons with
    // its own player, and a damaged settings file must not make the start
    // take minutes.
    static constexpr int maxCartWalls = 100;
    // How soon the credential store is asked again for the broadcast
    // password after it could not be read.
    static constexpr int broadcastPasswordRetryMs = 5000;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Turns file paths and stream addresses into rows of the viewed playlist.
    void addPathsToPlaylist(const QStringList& paths);

    // Reads a playlist file (M3U, M3U8 or PLS) into the viewed playlist in
    // place of its rows; false, with a log line and the playlist untouched,
    // when the file cannot be opened or names no entry. Leaves the
    // playlist's remembered file alone (commands load files this way).
    bool loadPlaylistFile(const QString& path);
    // The same into any playlist: commands and automation load into the
    // playlist on air and leave the one the operator is preparing alone.
    // With `playlistFilesOnly` a file that does not say it is a playlist
    // (M3uReader::isPlaylistFile) is refused with a log line and nothing of
    // it is read into the playlist: a remote request may name any file.
    bool loadPlaylistFileInto(PlaylistModel* playlist, const QString& path, bool playlistFilesOnly = false);

    // Writes the viewed playlist as extended M3U; false, with a log line,
    // when the file could not be written whole.
    bool writePlaylistFile(const QString& path);

    // Inserts a voice-track file into the viewed playlist after the table's
    // current row, or at its end when there is none.
    void insertVoiceTrack(const QString& path);

    // Starts playback of the first row when "playback/resumeOnStart" is set
    // and the viewed playlist is not empty.
    void resumeOnStart();

    // Re-applies the settings after the settings dialog saved them.
    void onSettingsChanged();

    // The make-library command: scans a folder tree into the music library,
    // or with an empty folder scans again the folders its files lie in, and
    // logs the counts. The window goes on serving events meanwhile.
    void makeLibrary(const QString& folder);

    // Writes and reads the window layout ("cartwalls", "geometry",
    // "windowState", "columns", "leftSplitter" and the "view/..." keys).
    void saveLayout();
    void restoreLayout();

    // "Reset layout": every panel shown, the built sizes, 1180 x 720.
    void resetLayout();

    // --- Commands (MainWindowCommands.cpp) -------------------------------
    // Runs one line of the command language against the engine, the
    // playlists, the inputs and the services, to completion. Remote
    // requests, scheduled events, the relay dialog and a hot key all come
    // here. It never opens a box: a remote request or an event has nobody
    // at the desk to close it, so every problem goes to the log.
    void executeCommand(const QString& text);
    // The same for a line from the remote-control API, which reaches only
    // what the station lets another program reach ("load" takes playlist
    // files alone).
    void executeRemoteCommand(const QString& text);

    // How "run", "reboot" and "poweroff" start a program: detached, with
    // its arguments as they are, no shell, no working folder; true when it
    // started.
    using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
    static ProgramStarter systemProgramStarter();

    // --- Audio tools on the playlist ------------------------------------
    // The "renderplaylist" command: renders the viewed playlist, without
    // crossfades, to the file (MP3 when it ends in ".mp3", else WAV). True
    // when the file was written; every outcome is logged.
    bool renderPlaylistCommand(const QString& path);
    // The viewed playlist as printable HTML: name, date, one table row per
    // playlist row with its start time and length, and the total.
    QString playlistHtml() const;
    // Asks for a printer ("Print " + what) and prints the HTML on it.
    void printPlaylist(const QString& html, const QString& what);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

public slots:
    void addFiles();
    void addFolder();
    void removeSelected();
    void clearPlaylist();
    void playSelected();
    void addStopCommand();
    void addPlaylist();
    void switchToPlaylist(int index);
    void setActivePlaylist(int index);
    void onPlaylistTabChanged(int index);
    void showPlaylistTabMenu(const QPoint& pos);
    void onPlaylistClicked(const QModelIndex& index);
    void showPlaylistContextMenu(const QPoint& pos);
    void refreshTrackPanels();
    void updateInputState();
    void applyWeatherSettings();
    void onUpdateAvailable(const UpdateInfo& info);
    void openStreamArchive();
    void showAbout();
    void toggleBroadcast();
    void toggleBuiltInServer();
    void openRelay();
    void openAutoIntro();
    void openPlaylistGenerator();
    void maybeInsertAutoIntro(int row);
    void refreshSchedulerList();
    void openPlaybackQueue();
    void updatePlaylistTabLabels();
    void configurePlaylistColumns();
    void onPositionChanged(qlonglong ms);
    void onDurationChanged(qlonglong ms);
    void onNowPlaying(const Track& t);
    void onPlayingChanged(bool playing);
    void onCurrentRowChanged(int row);
    void updateClock();
    void appendLog(const QString& text);
    void openMusicLibrary();
    void openReportGenerator();
    // The settings dialog, on the named page when one is given (letter case
    // ignored), re-applying its settings when it saves.
    void openSettings(const QString& page);
    void openSettings();
    void addTrackToPlaylist(const Track& t);
    void openSchedulerWindow();
    void openEventEditor();
    void openAdsScheduler();
    void openRenderDialog();
    void openTeaserDialog();
    void normalizePlaylist();
    void onPrintPlaylist();
    void openCrossfades();

    // Cart walls and the AUX deck (MainWindowCarts.cpp).
    void addCartWall();
    void closeCartWall(int index);
    void renameCartWallTab(int index);
    void saveCartWalls();

    // --- Access lock (MainWindowAccess.cpp) -------------------------------
    // Whether the area (0 Settings, 1 Event Scheduler) may be opened now:
    // at once when it has no password or was unlocked in this run, else
    // after its password has been asked for and given.
    bool ensureAccess(int area);
    // The lock button: asks for each locked area's password, or locks them
    // all again when every protected area is open.
    void onLockClicked();
    void updateLockIndicator();

private:
    friend struct MainWindowTestAccess;

    // --- Assembly -------------------------------------------------------
    void createPlaylists();
    void createEngine();
    void createDurationScanner();
    void connectEngine();
    void buildCentralWidget();
    void startClock();
    void createWeatherService();
    void createEventScheduler();
    void createLiveInputs();
    void applyInputDevices();
    void createUpdateChecker();
    void createSilenceDetector();
    void createBroadcastService();
    void createBuiltInServer();
    void createStreamArchive();
    void createDtmfMonitor();
    void createRemoteApi();
    void connectBroadcastState();
    void destroyServices();
    void destroyMusicLibrary();
    void detachChildrenFromWindow();

    // --- Menus, toolbar and panel views ----------------------------------
    void buildMenus();
    void buildToolbar();
    QWidget* buildBroadcastControls();
    void buildPanelsMenu();
    void applyPanelVisibility();
    void onPanelActionToggled(QAction* action, bool checked);
    void setLeftTabVisible(int index, bool visible);
    void newPlaylist();
    void openWebsite();

    // --- Panels ---------------------------------------------------------
    QWidget* buildLeftPanel();
    QWidget* buildSearchPanel();
    QWidget* buildFilesTab();
    QWidget* buildSchedulerBox();
    QWidget* buildCenterPanel();
    QWidget* buildTrackInfoFrame();
    QLayout* buildTotalsRow();
    QLayout* buildTransportRow();
    QToolButton* makeToolButton(int standardPixmap, const QString& tooltip);
    void showLeftTabMenu(const QPoint& pos);
    void showSearchHeaderMenu(const QPoint& pos);
    void setSearchColumnVisible(int column, bool on);
    void addFromFilesTab(const QModelIndex& index);
    void onPlaylistDoubleClicked(const QModelIndex& index);
    void onShuffleToggled(bool checked);
    void onMasterVolumeChanged(int value);

    // --- Status bar, indicators and log ---------------------------------
    void buildStatusBar();
    void updateBroadcastButton();
    void refreshBroadcastPassword();
    void updateListenerLabel();
    int totalListeners() const;
    void onStreamingChanged(bool streaming);
    void onBroadcastListenersChanged(int count);
    void onServerListenersChanged(int count);
    void onRecordingChanged(bool recording);
    void onEngineLevels(double left, double right);
    void updateSilenceLabel();
    void feedSilenceDetector();
    void onWeatherReady(const QString& conditions, const QString& detail, const QString& location);
    void onWeatherError(const QString& message);

    // --- Update checks --------------------------------------------------
    void checkUpdatesAtStartup();
    void checkForUpdatesNow();
    void onVersionLabelClicked();
    void onUpToDate(const QString& version);
    void onUpdateCheckFailed(const QString& message);
    void onUpdateSkipped(const QString& version);
    void skipUpdateVersion(QDialog* notice, const QString& version);
    void onDownloadUpdate(QDialog* notice, const QString& downloadUrl);

    // --- Playlists ------------------------------------------------------
    void wireModel(PlaylistModel* model);
    void activatePlaylist(int index);
    void updatePlaylistTotals();
    void onModelRowsInserted(PlaylistModel* model, int first, int last);
    void onModelRowsChanged(PlaylistModel* model);
    void onDurationResolved(const QString& path, qlonglong ms);
    static void fillArtistTitleFromFileName(Track& track);
    // A stream row for the address, named and limited by the first library
    // stream (libraries by name) with exactly that address.
    static Track streamRowFor(const QString& address);
    // addPathsToPlaylist's rows, into any playlist.
    void appendPathsTo(PlaylistModel* playlist, const QStringList& paths);
    int tabPlaylistIndex() const;
    void hotkeyShuffle();

    // --- Adding rows ----------------------------------------------------
    // The texts of a drop that become rows: audio files, the audio files
    // directly inside dropped folders, and stream addresses.
    static QStringList droppedEntries(const QList<QUrl>& urls);

    // --- Playlist files -------------------------------------------------
    void savePlaylist();
    void savePlaylistAs();
    void openPlaylist();
    bool confirmSomethingToSave();

    // --- Playlist menus, queue and ratings --------------------------------
    // The menus as shown; the caller runs and deletes them. Each entry acts
    // on the playlist and the row under the click, followed through edits
    // made while the menu or a dialog of it is open.
    QMenu* makePlaylistTabMenu(int tab);
    QMenu* makePlaylistRowMenu(const QModelIndex& clicked);
    void renamePlaylist(PlaylistModel* playlist);
    void deletePlaylist(PlaylistModel* playlist);
    void togglePlaylistHourMarkers(PlaylistModel* playlist);
    void removeRowsOrClicked(const QPersistentModelIndex& clicked);
    void hotkeyQueue();
    void hotkeyAddQueue();
    void rateCurrentTrack(int rating);
    void hotkeyRate(int rating);
    void hotkeyRate10();
    void hotkeyRateClear();

    // --- Playlist generator ---------------------------------------------
    void onPlaylistGenerated(const QList<Track>& tracks);

    // --- Audio tools on the playlist ------------------------------------
    void renderPlaylistTo(RenderDialog* dialog);
    void buildTeaser(TeaserDialog* dialog);
    // Teasers preview what will air: the rows from the one that plays next
    // in the playlist on air (the viewed one when none is on air).
    PlaylistModel* teaserPlaylist() const;
    int teaserNextRow(PlaylistModel* playlist) const;
    QList<Track> upcomingTeaserTracks() const;
    // Why a render cannot write to this file (a path holding a NUL
    // character, no such folder, a folder not writable, a folder at the
    // path); empty when it can.
    static QString renderTargetProblem(const QString& path);

    // --- Now playing ----------------------------------------------------
    void onNowPlayingForServer(const Track& t);
    void showJustPlayedBefore(const Track& starting);
    void onStreamMetadata(const QString& title);
    void publishOnAirTitle(const Track& track, const QString& streamTitle);
    void fillPlaybackInfo(PlaybackInfo* info);
    // The track on air (or last on air): the active playlist's row while it
    // still holds it, else the engine's copy, which outlives a removed row,
    // a cleared or replaced playlist and another playlist made active.
    Track trackOnAir() const;
    void onAutoIntroCheck();
    void updateTrackInfo(const Track& t);

    // --- Live inputs ----------------------------------------------------
    void toggleMic();
    void toggleLineIn();
    void onMicLevel(double left, double right);
    void onLineInLevel(double left, double right);
    void showInputLevels();
    void onMicAutoOff();
    void onLineInAutoOff();
    bool anyInputActive() const;

    // --- Service switches -----------------------------------------------
    void toggleStreamArchive();

    // --- Relay ------------------------------------------------------------
    void updateRelayStatus(QLabel* status, QWidget* stopButton);
    void onRelayStateChanged(bool active, const QString& source, bool live);
    void relayStart(const QString& source);
    void relayStop();
    void startLineInRelay();
    // Takes line input 1 off air as the relay and hands back to the
    // playlist; nothing when the line input is not the relay.
    void endLineInRelay();

    // --- Scheduling windows ---------------------------------------------
    void destroySchedulerWindow();
    // Closes the open windows of the areas that are locked now.
    void closeLockedWindows();

    // --- Scheduler page -------------------------------------------------
    void connectSchedulerSwitches();
    void onSchedulerToggled(bool on);
    void onSchedulerManualToggled(bool manual);
    void resumeSchedulerAfterTimeout();
    // The page's boxes and the status label follow the scheduler's switches,
    // whoever turned them (the page, a command, the scheduler window).
    void showSchedulerSwitches();
    void showSchedulerState();

    // --- Command executor -------------------------------------------------
    using CommandHandler = std::function<void(MainWindow&, const ParsedCommand&)>;
    // The meaning of each word of the command table.
    static const QHash<QString, CommandHandler>& commandHandlers();
    void runCommandLine(const QString& text);
    void commandPlay(const ParsedCommand& command);
    void commandNext(const ParsedCommand& command);
    void commandFadeOut(const ParsedCommand& command);
    void commandVolume(const ParsedCommand& command);
    void commandShuffle(const ParsedCommand& command);
    void commandVoiceovers(bool on);
    void commandClearPlaylist(const ParsedCommand& command);
    void commandResetPlayedState();
    void commandLoad(const ParsedCommand& command);
    void commandRandomPlaylist(const ParsedCommand& command);
    void commandRenderPlaylist(const ParsedCommand& command);
    void commandLiveInput(const ParsedCommand& command, AudioInput* input, QTimer* offTimer);
    void commandSilenceDetector(const ParsedCommand& command);
    void commandScheduler(const ParsedCommand& command);
    void commandConnect(const ParsedCommand& command, bool connecting);
    void commandSetCastTitle(const ParsedCommand& command);
    void commandStreamArchive(const ParsedCommand& command);
    void commandAutoIntro(const ParsedCommand& command);
    void commandWeather(const ParsedCommand& command);
    void commandShutdown(bool reboot);
    void commandRun(const ParsedCommand& command);
    // The master volume to `level` over `ms` (at once for 0), slider and
    // engine together.
    void fadeMasterVolume(int level, int ms);
    // Whether what runs now came from a command: problems are then logged,
    // never shown in a box.
    bool runningCommand() const { return commandDepth > 0; }
    // Starts an input's auto-off timer for that many seconds when there are
    // any; a running timer starts over.
    void startAutoOff(QTimer* offTimer, qint64 seconds);
    // Seconds as a timer interval: in 64 bits, then at most what a timer
    // takes (about 24.8 days).
    static int timerIntervalFor(qint64 seconds);

    // --- Scheduled events (MainWindowEvents.cpp) ---------------------------
    // Runs one fired event: a live input on, a command, or rows placed in
    // the playlist on air by the event's insert mode. The event is a copy:
    // a command it runs may wait in an event loop while the list changes.
    void onEventFired(ScheduledEvent e);
    bool runLiveInputTarget(const QString& target);
    void placeEventRows(const ScheduledEvent& e, const QList<Track>& rows);

    // --- Cart walls and the AUX deck -------------------------------------
    QWidget* buildRightPanel();
    CartWall* makeCartWall();
    int cartWallCount() const;
    void onAddCartWallClicked();
    void updateCartWallTabButtons();
    void refreshCartWallTabs();
    void setAuxTabVisible(bool visible);
    void onAuxPanelToggled(bool checked);
    void loadCartWalls();
    void logLeftOutCartWalls(const QJsonArray& walls);

    // --- DTMF windows and sequences (MainWindowDtmf.cpp) ------------------
    // The 2000 ms window watch: listening while a start window is open, and
    // the events whose windows closed without a tone started or skipped.
    void checkDtmfWindows();
    void onDtmfSequenceSignal(const QString& received);
    // End codes stop playback; start codes heard in a window start events,
    // at once or after "dtmf/delaySec".
    void onDtmfSequence(const QString& received);
    void onDelayedDtmfStart(const ScheduledEvent& event);
    // Why the scheduler lets no event start now ("scheduler off", "scheduler
    // on hold"); empty when it does.
    QString schedulerHoldsEvents() const;

    // --- Silence action (MainWindowSilence.cpp) ----------------------------
    // The detector's action on the playlist on air: 0 the next track, 1 the
    // playlist from its first row, 2 the extra playlist loaded into it and
    // played from its first row.
    void onSilenceDetected(int action);
    void loadSilencePlaylist();
    void playActivePlaylistFromTop();

    // --- Hot keys (MainWindowHotkeys.cpp) ---------------------------------
    // Drops the registered shortcuts (later, never at once) and registers
    // one for every action of the hot-key table from the current settings.
    void rebuildHotkeys();
    void registerHotkey(const QString& id, const std::function<void()>& action);
    void hotkeySeek(qint64 stepMs);
    void hotkeyVolume(int step);
    void hotkeySearch();

    // --- Track editing windows (MainWindowTools.cpp) --------------------
    void recordVoiceTrack();
    void chooseVoiceTrack();
    void onCrossfadesApplied();
    // The row menu's "Track Tool…" and "Segue Editor…" / "Segue Editor 3…"
    // (trackCount 2 or 3) for a row of the viewed playlist.
    void openTrackTool(int row);
    void openSegueEditor(int row, int trackCount);

    // --- Upkeep ---------------------------------------------------------
    void restoreViewEntries();
    void restoreLeftTabs();

    // Playlists: index i is tab i of playlistTabs.
    // The file each playlist was last opened from or saved to; a playlist
    // that has none is saved through "Save as".
    QHash<const PlaylistModel*, QString> playlistFilePath;
    PlaylistModel* viewedPlaylist = nullptr;
    PlaylistModel* activePlaylist = nullptr;
    QList<PlaylistModel*> playlists;
    QStringList playlistNames;
    std::function<void(PlaylistModel*)> wirePlaylistModel;
    // The window's connections to each playlist's row changes (wireModel).
    QHash<PlaylistModel*, QList<QMetaObject::Connection>> modelRowWiring;
    // Files queued on the duration scanner and not answered yet.
    QSet<QString> pathsAwaitingDuration;

    AudioEngine* engine = nullptr;
    DurationScanner* durationScanner = nullptr;
    // The now-playing file: the line on air, or the stopped text.
    NowPlayingFileKeeper* nowPlayingFile = nullptr;
    VfdDisplay* vfd = nullptr;
    QSplitter* mainSplitter = nullptr;
    QTimer* clockTimer = nullptr;

    // Services, in creation order.
    WeatherService* weather = nullptr;
    // The weather location the settings last set (see applyWeatherSettings):
    // it goes when a settings save leaves none, unless a command has put
    // another in its place meanwhile.
    QString weatherFromSettings;
    EventScheduler* scheduler = nullptr;
    AudioInput* micInput = nullptr;
    AudioInput* lineInput = nullptr;
    QTimer* micOffTimer = nullptr;
    QTimer* lineOffTimer = nullptr;
    UpdateChecker* updateChecker = nullptr;
    SilenceDetector* silenceDetector = nullptr;
    QTimer* silenceTimer = nullptr;
    BroadcastService* broadcast = nullptr;
    BroadcastServer* server = nullptr;
    StreamArchive* archive = nullptr;
    DtmfMonitor* dtmfMonitor = nullptr;
    // The DTMF window watch's timer and its memory of the occurrences
    // started, skipped or seen open.
    QTimer* dtmfTimer = nullptr;
    std::unique_ptr<DtmfWindowWatch> dtmfWatch;
    RemoteApi* remoteApi = nullptr;
    // The auto-intro switch and rules: a plain record the window owns.
    std::unique_ptr<AutoIntroRules> autoIntro;
    CategoryLogBridge* logBridge = nullptr;
    // Set while a check the operator asked for is under way: its outcome
    // is also shown in a box.
    bool updateCheckInteractive = false;
    // Whether a broadcast password is stored, as the credential store last
    // answered: the ON AIR button reads this, never the store. Asked at
    // start and whenever the settings were saved. A store that could not be
    // read leaves it as it was and is asked again every
    // broadcastPasswordRetryMs until it answers.
    bool broadcastPasswordSet = false;
    bool broadcastPasswordUnread = false;
    bool broadcastPasswordRetryDue = false;

    // Last peaks of the engine's output, for the meters and the silence feed.
    double engineLevelLeft = 0.0;
    double engineLevelRight = 0.0;
    double micLevelLeft = 0.0;
    double micLevelRight = 0.0;
    double lineLevelLeft = 0.0;
    double lineLevelRight = 0.0;
    qint64 currentDurationMs = 0;
    QString currentCategory;
    // A deferred auto-intro check is on its way: tracks started together
    // (the engine catching up with rows the air played while the window was
    // held up) share it, since each would look at the same row.
    bool autoIntroCheckPending = false;
    // What the station airs as its title: the last track started or stream
    // title announced. Sent to Icecast when the stream goes on air.
    QString onAirTitle;
    // The item that went on air last (a command row never does): when the
    // next one starts, it is the one that ended or was mixed out, and the
    // display names it as just played.
    std::optional<Track> lastAiredItem;
    // Line input 1 is on air as the relay ('relaystart 1' to 'relaystop').
    bool lineInRelayActive = false;
    // That relay paused a playing playlist: only then does its end resume it.
    bool lineInRelayPausedPlaylist = false;
    // Commands: how programs are started, how many commands are running
    // now (one may run another), the one pending 'scheduler off SECONDS'
    // resume and a running 'volume LEVEL MS' fade.
    ProgramStarter startProgram = systemProgramStarter();
    int commandDepth = 0;
    // The command running now came from the remote-control API.
    bool commandFromRemote = false;
    QTimer* schedulerResumeTimer = nullptr;
    QVariantAnimation* volumeFade = nullptr;
    // The relayed stream was on air at its last state change.
    bool relayWasLive = false;

    // The shortcuts of the last hot-key rebuild; each is a child of the
    // window, listed so that the next rebuild can remove it.
    QList<QShortcut*> hotkeyShortcuts;

    // Menus and toolbar.
    QMenu* viewMenu = nullptr;
    QToolBar* mainToolbar = nullptr;
    QAction* broadcastAction = nullptr;
    QAction* serverAction = nullptr;
    QAction* panelsAction = nullptr;
    QAction* logAction = nullptr;
    QAction* trackInfoAction = nullptr;
    QAction* cartWallAction = nullptr;
    QAction* auxAction = nullptr;
    QAction* toolbarAction = nullptr;
    QToolButton* lockButton = nullptr;
    QToolButton* onAirButton = nullptr;
    QLabel* listenerLabel = nullptr;

    // Left panel.
    QWidget* leftPanel = nullptr;
    QSplitter* leftSplitter = nullptr;
    QTabWidget* leftTabs = nullptr;
    QList<QWidget*> leftTabPages;
    QStringList leftTabTitles;
    QList<QIcon> leftTabIcons;
    SearchPanel* searchPanel = nullptr;
    // Made on first opening and kept for the whole run.
    MusicLibraryDialog* musicLibrary = nullptr;
    SchedulerWindow* schedulerWindow = nullptr;
    // Set while the make-library command runs.
    bool makingLibrary = false;
    QFileSystemModel* filesModel = nullptr;
    QLabel* nextEventLabel = nullptr;
    QCheckBox* schedulerOnBox = nullptr;
    QCheckBox* schedulerManualBox = nullptr;
    QGroupBox* logBox = nullptr;
    QListWidget* logList = nullptr;

    // Centre panel.
    QTabBar* playlistTabs = nullptr;
    QTableView* playlistView = nullptr;
    // Lets a click on the remove column that ends a double-click pass.
    DoubleClickWatch* playlistDoubleClicks = nullptr;
    QFrame* trackInfoFrame = nullptr;
    // The track's own texts are elided, so no tag can widen the window.
    ElidedLabel* artistLabel = nullptr;
    ElidedLabel* titleLabel = nullptr;
    ElidedLabel* albumLabel = nullptr;
    QLabel* yearLabel = nullptr;
    ElidedLabel* genreLabel = nullptr;
    QLabel* durationLabel = nullptr;
    ElidedLabel* fileNameLabel = nullptr;
    QLabel* tracksLabel = nullptr;
    QLabel* timeLeftLabel = nullptr;
    QToolButton* shuffleButton = nullptr;
    QToolButton* micButton = nullptr;
    QToolButton* lineButton = nullptr;
    QSlider* masterVolume = nullptr;
    QLabel* volumeLabel = nullptr;

    // Right panel: the cart walls as tabs, then the "AUX" tab. The counter
    // is the number of walls named so far and only grows during a run.
    QWidget* rightPanel = nullptr;
    QTabWidget* cartWallTabs = nullptr;
    QToolButton* addCartWallButton = nullptr;
    AuxDeck* auxDeck = nullptr;
    int cartWallCounter = 0;
    // Saved walls beyond maxCartWalls, not loaded: saved again after the
    // loaded ones, so that the cap loses none of them.
    QList<QJsonValue> cartWallsLeftOut;

    // Status bar.
    QToolButton* versionButton = nullptr;
    QLabel* levelLabel = nullptr;
    QLabel* silenceLabel = nullptr;
    QLabel* schedulerLabel = nullptr;
    QLabel* broadcastLabel = nullptr;
    QLabel* recLabel = nullptr;
};
