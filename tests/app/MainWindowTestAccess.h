/*
 * Opens the main window's private members to tests, through a small object that holds nothing but
 * a reference to the window. Reading goes straight to the member at the moment of the call, so a
 * test sees the current state and not one saved earlier. Actions are forwarded to the window's own
 * methods and run before the call returns, which lets a test start them without the widget or
 * signal that normally would. A few helpers do more than forward: they search the menus, strip the
 * log lines or rename a playlist.
 */
#pragma once

#include "MainWindow.h"

#include "ElidedLabel.h"
#include "ScheduledEvent.h"

#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>

// The tests' view of the main window's members (a friend of MainWindow).
struct MainWindowTestAccess
{
    // Stores a reference, so the window must outlive this object. Copies of it all look at the
    // same window.
    explicit MainWindowTestAccess(MainWindow& window) : w(window) {}

    MainWindow& w;

    // The accessors are const but give non-const pointers, so a test can act through a const
    // access, as pressLiveInputsOnAndOff() does when it clicks micButton(). The objects are not
    // handed over: a test must not delete them.
    AudioEngine* engine() const { return w.engine; }
    DurationScanner* durationScanner() const { return w.durationScanner; }
    VfdDisplay* vfd() const { return w.vfd; }
    // Lists are returned by value. A playlist added later appears only when this is called again,
    // and changing the returned list leaves the window's own list alone.
    QList<PlaylistModel*> playlists() const { return w.playlists; }
    QStringList playlistNames() const { return w.playlistNames; }
    PlaylistModel* viewedPlaylist() const { return w.viewedPlaylist; }
    PlaylistModel* activePlaylist() const { return w.activePlaylist; }
    EventScheduler* scheduler() const { return w.scheduler; }
    SilenceDetector* silenceDetector() const { return w.silenceDetector; }
    QTimer* silenceTimer() const { return w.silenceTimer; }
    QTimer* clockTimer() const { return w.clockTimer; }
    BroadcastService* broadcast() const { return w.broadcast; }
    BroadcastServer* server() const { return w.server; }
    StreamArchive* archive() const { return w.archive; }
    WeatherService* weather() const { return w.weather; }
    UpdateChecker* updateChecker() const { return w.updateChecker; }
    RemoteApi* remoteApi() const { return w.remoteApi; }
    AudioInput* micInput() const { return w.micInput; }
    AudioInput* lineInput() const { return w.lineInput; }
    QTimer* micOffTimer() const { return w.micOffTimer; }
    QTimer* lineOffTimer() const { return w.lineOffTimer; }
    DtmfMonitor* dtmfMonitor() const { return w.dtmfMonitor; }

    QSplitter* mainSplitter() const { return w.mainSplitter; }
    QSplitter* leftSplitter() const { return w.leftSplitter; }
    QWidget* leftPanel() const { return w.leftPanel; }
    QTabWidget* leftTabs() const { return w.leftTabs; }
    QList<QWidget*> leftTabPages() const { return w.leftTabPages; }
    SearchPanel* searchPanel() const { return w.searchPanel; }
    MusicLibraryDialog* musicLibrary() const { return w.musicLibrary; }
    QGroupBox* logBox() const { return w.logBox; }
    QListWidget* logList() const { return w.logList; }
    QLabel* nextEventLabel() const { return w.nextEventLabel; }

    QTabBar* playlistTabs() const { return w.playlistTabs; }
    QTableView* playlistView() const { return w.playlistView; }
    QFrame* trackInfoFrame() const { return w.trackInfoFrame; }
    QList<QLabel*> trackInfoLabels() const
    {
        // The order is fixed and tests may index it: 0 is the artist, 5 the duration, 6 the file
        // name. A new label is best added at the end.
        return {w.artistLabel, w.titleLabel, w.albumLabel, w.yearLabel, w.genreLabel, w.durationLabel,
                w.fileNameLabel};
    }
    QLabel* tracksLabel() const { return w.tracksLabel; }
    QLabel* timeLeftLabel() const { return w.timeLeftLabel; }
    QToolButton* shuffleButton() const { return w.shuffleButton; }
    QToolButton* micButton() const { return w.micButton; }
    QToolButton* lineButton() const { return w.lineButton; }
    QSlider* masterVolume() const { return w.masterVolume; }
    QLabel* volumeLabel() const { return w.volumeLabel; }

    QToolBar* toolbar() const { return w.mainToolbar; }
    QAction* broadcastAction() const { return w.broadcastAction; }
    QAction* serverAction() const { return w.serverAction; }
    QList<QAction*> panelEntries() const
    {
        // Fixed order again: 0 is panelsAction, 3 cartWallAction, 5 toolbarAction.
        return {w.panelsAction, w.logAction, w.trackInfoAction, w.cartWallAction, w.auxAction, w.toolbarAction};
    }
    QToolButton* lockButton() const { return w.lockButton; }
    QToolButton* onAirButton() const { return w.onAirButton; }
    QLabel* listenerLabel() const { return w.listenerLabel; }

    QToolButton* versionButton() const { return w.versionButton; }
    QLabel* levelLabel() const { return w.levelLabel; }
    QLabel* silenceLabel() const { return w.silenceLabel; }
    QLabel* schedulerLabel() const { return w.schedulerLabel; }
    QLabel* broadcastLabel() const { return w.broadcastLabel; }
    QLabel* recLabel() const { return w.recLabel; }

    QWidget* rightPanel() const { return w.rightPanel; }
    QTabWidget* cartWallTabs() const { return w.cartWallTabs; }
    QToolButton* addCartWallButton() const { return w.addCartWallButton; }
    AuxDeck* auxDeck() const { return w.auxDeck; }
    // A copy of the number at this moment; call again after an action to see a change.
    int cartWallCounter() const { return w.cartWallCounter; }

    // The first entry with this text in any menu of the menu bar.
    QAction* menuEntry(const QString& text) const
    {
        // Goes through the menus in the order of the bar and looks one level deep, so an entry
        // inside a submenu is not found.
        for (QAction* menu : w.menuBar()->actions()) {
            // An action of the bar without a menu has a null menu() and is passed over by way of
            // the empty list.
            for (QAction* entry : menu->menu() ? menu->menu()->actions() : QList<QAction*>()) {
                // The whole text must match, including any "&" mnemonic mark or trailing dots it
                // was set with.
                if (entry->text() == text)
                    return entry;
            }
        }
        // Without a match the result is null, so a caller has to check it before triggering the
        // entry.
        return nullptr;
    }

    qint64 currentDurationMs() const { return w.currentDurationMs; }
    double engineLevelLeft() const { return w.engineLevelLeft; }

    // Log lines without their time, newest first.
    QStringList logTexts() const
    {
        QStringList texts;
        // section() cuts at the first pair of blanks and keeps everything after it, later pairs
        // included: "12:30:05  Deck  ready" gives "Deck  ready". A line without two blanks in a
        // row gives an empty text. Row 0 comes first in the result.
        for (int row = 0; row < w.logList->count(); ++row)
            texts << w.logList->item(row)->text().section(QStringLiteral("  "), 1);
        return texts;
    }

    void renamePlaylist(int index, const QString& name)
    {
        // The index must lie within playlistNames(), as operator[] does not extend the list. The
        // name is written straight into the list, which tells nobody, so the tab labels have to be
        // refreshed afterwards.
        w.playlistNames[index] = name;
        w.updatePlaylistTabLabels();
    }
    // From here on the wrappers pass their arguments on unchanged, so the window's own methods
    // decide what a bad index or a repeated call does.
    void setLeftTabVisible(int index, bool on) { w.setLeftTabVisible(index, on); }
    void setSearchColumnVisible(int column, bool on) { w.setSearchColumnVisible(column, on); }
    void onSchedulerToggled(bool on) { w.onSchedulerToggled(on); }
    void onSchedulerManualToggled(bool on) { w.onSchedulerManualToggled(on); }
    void resumeSchedulerAfterTimeout() { w.resumeSchedulerAfterTimeout(); }
    void newPlaylist() { w.newPlaylist(); }
    void feedSilenceDetector() { w.feedSilenceDetector(); }
    void checkForUpdatesNow() { w.checkForUpdatesNow(); }
    void toggleBroadcast() { w.toggleBroadcast(); }
    void toggleBuiltInServer() { w.toggleBuiltInServer(); }

    // Playlists, their files, menus and the queue.
    QString playlistFilePath(const PlaylistModel* playlist) const { return w.playlistFilePath.value(playlist); }
    void savePlaylist() { w.savePlaylist(); }
    void savePlaylistAs() { w.savePlaylistAs(); }
    void openPlaylist() { w.openPlaylist(); }
    void loadSilencePlaylist() { w.loadSilencePlaylist(); }
    // Gives the menu itself, so a test can look through its entries and trigger them. Nothing in
    // this wrapper shows or deletes it.
    QMenu* makePlaylistTabMenu(int tab) { return w.makePlaylistTabMenu(tab); }
    QMenu* makePlaylistRowMenu(const QModelIndex& clicked) { return w.makePlaylistRowMenu(clicked); }
    void onPlaylistDoubleClicked(const QModelIndex& index) { w.onPlaylistDoubleClicked(index); }
    void hotkeyShuffle() { w.hotkeyShuffle(); }
    void hotkeyAddQueue() { w.hotkeyAddQueue(); }
    void hotkeyRate(int rating) { w.hotkeyRate(rating); }
    void hotkeyRate10() { w.hotkeyRate10(); }
    void hotkeyRateClear() { w.hotkeyRateClear(); }
    QString currentCategory() const { return w.currentCategory; }
    QFileSystemModel* filesModel() const { return w.filesModel; }
    // The caller owns the structure and passes its address; the window writes into it.
    void fillPlaybackInfo(PlaybackInfo* info) { w.fillPlaybackInfo(info); }
    void toggleStreamArchive() { w.toggleStreamArchive(); }

    // Commands and scheduled events.
    void onEventFired(const ScheduledEvent& e) { w.onEventFired(e); }
    // Replaces the callable the window holds in startProgram. It stays there after the call, so
    // whatever a test's lambda captures by reference must live as long as the window may still
    // call it.
    void setProgramStarter(MainWindow::ProgramStarter starter) { w.startProgram = std::move(starter); }
    QTimer* schedulerResumeTimer() const { return w.schedulerResumeTimer; }
    QCheckBox* schedulerOnBox() const { return w.schedulerOnBox; }
    QCheckBox* schedulerManualBox() const { return w.schedulerManualBox; }
    bool lineInRelayActive() const { return w.lineInRelayActive; }

    // DTMF windows, sequences and the silence action.
    QTimer* dtmfTimer() const { return w.dtmfTimer; }
    void checkDtmfWindows() { w.checkDtmfWindows(); }
    // The sequence is handed in as text, so a test needs no audio input to try one.
    void onDtmfSequence(const QString& received) { w.onDtmfSequence(received); }
};
