// The menu bar with its lock button, the "Main" toolbar with the broadcast
// controls, and the View menu's panel entries.
//
// Entries whose window or handler is not part of the program yet are shown
// disabled (addPendingEntry); the change that brings the window connects
// its entry instead.

#include "MainWindow.h"

#include "PlaylistModel.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/StreamArchiveDialog.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

// Kept as plain Latin-1 text, because openWebsite turns it into a QUrl through
// QString::fromLatin1; other characters would need another conversion there.
const char* const websiteAddress = "https://www.pellmora.com/";

// The entry has no receiver and is disabled, so it shows greyed in its place in the menu. The menu
// owns the action, so callers may drop the returned pointer.
QAction* addPendingEntry(QMenu* menu, const QString& text)
{
    QAction* entry = menu->addAction(text);
    entry->setEnabled(false);
    return entry;
}

}  // namespace

// Has to run before buildPanelsMenu, which fills the View menu created here. The action pointers
// kept as members are the ones whose check marks other code needs to reach; the rest belong to
// their menus.
void MainWindow::buildMenus()
{
    QMenuBar* bar = menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("New playlist"), this, &MainWindow::newPlaylist);
    file->addAction(QStringLiteral("Open playlist..."), this, &MainWindow::openPlaylist);
    file->addAction(QStringLiteral("Save playlist..."), this, &MainWindow::savePlaylist);
    file->addAction(QStringLiteral("Save playlist as..."), this, &MainWindow::savePlaylistAs);
    file->addSeparator();
    file->addAction(QStringLiteral("Add files..."), this, &MainWindow::addFiles);
    file->addAction(QStringLiteral("Add folder..."), this, &MainWindow::addFolder);
    file->addSeparator();
    file->addAction(QStringLiteral("Clear playlist"), this, &MainWindow::clearPlaylist);
    file->addSeparator();
    file->addAction(QStringLiteral("Print playlist..."), this, &MainWindow::onPrintPlaylist);
    file->addSeparator();
    // Exit closes the window like its close button does, so whatever the window's close event
    // checks or saves is not passed over.
    file->addAction(QStringLiteral("Exit"), this, &QWidget::close);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    edit->addAction(QStringLiteral("Remove selected"), this, &MainWindow::removeSelected);

    // Left empty here, as its toolbar entry needs mainToolbar, which buildToolbar makes later.
    // Adding the menu now fixes its place between Edit and Playlist.
    viewMenu = bar->addMenu(QStringLiteral("&View"));

    QMenu* playlist = bar->addMenu(QStringLiteral("&Playlist"));
    playlist->addAction(QStringLiteral("Playlist Generator..."), this, &MainWindow::openPlaylistGenerator);
    playlist->addAction(QStringLiteral("Music Library..."), this, &MainWindow::openMusicLibrary);
    playlist->addSeparator();
    addPendingEntry(playlist, QStringLiteral("Record voice track..."));
    addPendingEntry(playlist, QStringLiteral("Insert voice track..."));
    playlist->addSeparator();
    playlist->addAction(QStringLiteral("Add teaser..."), this, &MainWindow::openTeaserDialog);
    playlist->addSeparator();
    QMenu* addCommand = playlist->addMenu(QStringLiteral("Add command"));
    addCommand->addAction(QStringLiteral("STOP (halt until cued)"), this, &MainWindow::addStopCommand);

    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    tools->addAction(QStringLiteral("Ads Scheduler..."), this, &MainWindow::openAdsScheduler);
    tools->addAction(QStringLiteral("Report Generator..."), this, &MainWindow::openReportGenerator);
    tools->addAction(QStringLiteral("Scheduled Event..."), this, &MainWindow::openEventEditor);
    addPendingEntry(tools, QStringLiteral("Crossfades..."));
    tools->addSeparator();
    tools->addAction(QStringLiteral("Playback queue..."), this, &MainWindow::openPlaybackQueue);
    tools->addSeparator();
    tools->addAction(QStringLiteral("Auto Intro..."), this, &MainWindow::openAutoIntro);
    tools->addAction(QStringLiteral("Relay..."), this, &MainWindow::openRelay);
    tools->addAction(QStringLiteral("Stream Archive..."), this, &MainWindow::openStreamArchive);
    tools->addSeparator();
    tools->addAction(QStringLiteral("Render playlist..."), this, &MainWindow::openRenderDialog);
    tools->addAction(QStringLiteral("Normalize playlist tracks..."), this, &MainWindow::normalizePlaylist);

    QMenu* settings = bar->addMenu(QStringLiteral("&Settings"));
    // The lambda drops the checked flag that triggered carries and opens the settings without
    // naming a page; the Broadcast menu's entry passes a page name instead.
    settings->addAction(QStringLiteral("Settings..."), this, [this] { openSettings(); });

    QMenu* broadcastMenu = bar->addMenu(QStringLiteral("&Broadcast"));
    broadcastAction = broadcastMenu->addAction(QStringLiteral("Start Broadcasting"));
    broadcastAction->setCheckable(true);
    // Connected to triggered, not toggled: setChecked from code emits only toggled, so the check
    // mark can be set to the real state without starting or stopping the broadcast again. The same
    // holds for the server entry below.
    connect(broadcastAction, &QAction::triggered, this, &MainWindow::toggleBroadcast);
    serverAction = broadcastMenu->addAction(QStringLiteral("Built-in server"));
    serverAction->setCheckable(true);
    connect(serverAction, &QAction::triggered, this, &MainWindow::toggleBuiltInServer);
    broadcastMenu->addAction(QStringLiteral("Broadcast settings..."), this,
                             [this] { openSettings(QStringLiteral("Broadcast")); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Check for &Updates..."), this, &MainWindow::checkForUpdatesNow);
    help->addAction(QStringLiteral("Pellmora &Website"), this, &MainWindow::openWebsite);
    help->addSeparator();
    help->addAction(QStringLiteral("&About Ondiravox"), this, &MainWindow::showAbout);

    lockButton = new QToolButton(bar);
    lockButton->setAutoRaise(true);
    lockButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setCornerWidget(lockButton, Qt::TopRightCorner);
    connect(lockButton, &QToolButton::clicked, this, &MainWindow::onLockClicked);
    // Comes after the button is made and placed, since nothing above gives it an icon or a text.
    updateLockIndicator();
}

// Sets mainToolbar, which buildPanelsMenu and resetLayout depend on. The buttons use the same
// slots as the menu entries, so a question asked there, as newPlaylist does, is asked here too.
void MainWindow::buildToolbar()
{
    mainToolbar = addToolBar(QStringLiteral("Main"));
    // QMainWindow's saveState and restoreState recognise a toolbar by its object name, so a state
    // saved under this name would not find the toolbar after a rename.
    mainToolbar->setObjectName(QStringLiteral("mainToolbar"));
    mainToolbar->setMovable(false);
    // Returns the action, which the toolbar owns, so that each caller connects its own slot.
    const auto addButton = [this](QStyle::StandardPixmap icon, const QString& text) {
        QAction* action = mainToolbar->addAction(style()->standardIcon(icon), text);
        action->setToolTip(text);
        return action;
    };
    connect(addButton(QStyle::SP_FileIcon, QStringLiteral("New playlist")), &QAction::triggered, this,
            &MainWindow::newPlaylist);
    connect(addButton(QStyle::SP_DirOpenIcon, QStringLiteral("Open playlist")), &QAction::triggered, this,
            &MainWindow::openPlaylist);
    connect(addButton(QStyle::SP_DialogSaveButton, QStringLiteral("Save playlist")), &QAction::triggered, this,
            &MainWindow::savePlaylist);
    mainToolbar->addSeparator();
    connect(addButton(QStyle::SP_FileDialogNewFolder, QStringLiteral("Add folder")), &QAction::triggered, this,
            &MainWindow::addFolder);
    connect(addButton(QStyle::SP_TrashIcon, QStringLiteral("Clear")), &QAction::triggered, this,
            &MainWindow::clearPlaylist);
    mainToolbar->addSeparator();
    connect(addButton(QStyle::SP_FileDialogListView, QStringLiteral("Library")), &QAction::triggered, this,
            &MainWindow::openMusicLibrary);
    connect(addButton(QStyle::SP_ComputerIcon, QStringLiteral("Settings")), &QAction::triggered, this,
            [this] { openSettings(); });

    // An empty widget that takes all the spare width, which pushes the broadcast controls added
    // after it to the right edge.
    auto* spacer = new QWidget;
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    mainToolbar->addWidget(spacer);
    mainToolbar->addWidget(buildBroadcastControls());
}

// Creates onAirButton and listenerLabel without texts; the two update calls at the end fill them,
// so they must stay after both widgets exist. The button calls the same slot as the Broadcast
// menu's entry.
QWidget* MainWindow::buildBroadcastControls()
{
    auto* controls = new QWidget;
    auto* layout = new QHBoxLayout(controls);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(6);

    onAirButton = new QToolButton;
    QFont buttonFont = onAirButton->font();
    buttonFont.setWeight(QFont::Bold);
    buttonFont.setPointSizeF(buttonFont.pointSizeF() + 2);
    onAirButton->setFont(buttonFont);
    onAirButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    onAirButton->setAutoRaise(true);
    onAirButton->setCursor(Qt::PointingHandCursor);
    // Texts that need less than 112 pixels leave the width alone, so the label beside the button
    // does not shift when they change.
    onAirButton->setMinimumWidth(112);
    connect(onAirButton, &QToolButton::clicked, this, &MainWindow::toggleBroadcast);

    listenerLabel = new QLabel;
    QFont labelFont = listenerLabel->font();
    labelFont.setWeight(QFont::Bold);
    listenerLabel->setFont(labelFont);
    listenerLabel->setAlignment(Qt::AlignCenter);

    layout->addWidget(onAirButton);
    layout->addWidget(listenerLabel);
    updateBroadcastButton();
    updateListenerLabel();
    return controls;
}

// Needs viewMenu from buildMenus and mainToolbar from buildToolbar, so it runs after both. It also
// sets the actions that applyPanelVisibility reads without a null check.
void MainWindow::buildPanelsMenu()
{
    const auto addPanelEntry = [this](const QString& text) {
        QAction* entry = viewMenu->addAction(text);
        entry->setCheckable(true);
        // Checked before any handler is connected, so building the menu does not run the panel
        // handlers.
        entry->setChecked(true);
        return entry;
    };
    panelsAction = addPanelEntry(QStringLiteral("Panels"));
    logAction = addPanelEntry(QStringLiteral("Log"));
    trackInfoAction = addPanelEntry(QStringLiteral("Track info"));
    cartWallAction = addPanelEntry(QStringLiteral("Cart Wall"));
    auxAction = addPanelEntry(QStringLiteral("AUX Deck"));
    // toggled also fires when resetLayout sets a check from code, which triggered would not. The
    // lambda copies the entry pointer, so each connection keeps its own action after the loop
    // ends.
    for (QAction* entry : {panelsAction, logAction, trackInfoAction, cartWallAction})
        connect(entry, &QAction::toggled, this, [this, entry](bool checked) { onPanelActionToggled(entry, checked); });
    connect(auxAction, &QAction::toggled, this, &MainWindow::onAuxPanelToggled);
    viewMenu->addSeparator();
    // Qt keeps this action's check in step with the toolbar's visibility. Its text would be the
    // toolbar's title, "Main", so it gets a clearer one for the View menu.
    toolbarAction = mainToolbar->toggleViewAction();
    toolbarAction->setText(QStringLiteral("Toolbar"));
    viewMenu->addAction(toolbarAction);
    viewMenu->addSeparator();
    viewMenu->addAction(QStringLiteral("Reset layout"), this, &MainWindow::resetLayout);
}

// Works in two steps: the entry's own panel is shown or hidden, then applyPanelVisibility decides
// whether the side around it stays. With Panels off and Log on, only the tabs go; with both off,
// the whole left side goes.
void MainWindow::onPanelActionToggled(QAction* action, bool checked)
{
    QWidget* panel = nullptr;
    if (action == panelsAction)
        panel = leftTabs;
    else if (action == logAction)
        panel = logBox;
    else if (action == trackInfoAction)
        panel = trackInfoFrame;
    else if (action == cartWallAction)
        panel = cartWallTabs;
    if (panel)
        panel->setVisible(checked);
    applyPanelVisibility();
}

// Reads the check marks and not the widgets: isVisible is false for a child of a hidden parent, so
// a side once hidden would never count as needed again.
void MainWindow::applyPanelVisibility()
{
    if (leftPanel)
        leftPanel->setVisible(panelsAction->isChecked() || logAction->isChecked());
    if (rightPanel)
        rightPanel->setVisible(cartWallAction->isChecked() || auxAction->isChecked());
}

// Checking an entry emits toggled only if it was off, so only hidden panels run their handlers.
// The panels come back first, so the sizes below are set with both sides shown.
void MainWindow::resetLayout()
{
    for (QAction* entry : {panelsAction, logAction, trackInfoAction, cartWallAction, auxAction})
        entry->setChecked(true);
    // The toolbar's own entry acts on trigger, not on a check change.
    if (!toolbarAction->isChecked())
        toolbarAction->trigger();
    // The widths add up to 1180, the window width set below. A splitter treats sizes as weights
    // when its real size differs, so the proportions hold either way.
    mainSplitter->setSizes({260, 520, 400});
    leftSplitter->setSizes({180, 320});
    resize(1180, 720);
}

void MainWindow::newPlaylist()
{
    // An empty playlist is replaced without asking. Otherwise No is the default button, so
    // pressing Enter keeps the tracks.
    if (viewedPlaylist->rowCount() > 0) {
        const auto answer = QMessageBox::question(this, QStringLiteral("New playlist"),
                                                  QStringLiteral("Clear the current playlist and start a new one?"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    viewedPlaylist->clear();
    updatePlaylistTotals();
    // The file path is kept per playlist. Dropping this one's entry unties the emptied playlist
    // from its old file, while the other playlists keep theirs.
    playlistFilePath.remove(viewedPlaylist);
    appendLog(QStringLiteral("New playlist"));
}

void MainWindow::openStreamArchive()
{
    // Without the archive object there is nothing for the dialog to work on, so the entry does
    // nothing.
    if (!archive)
        return;
    StreamArchiveDialog dialog(archive, this);
    dialog.exec();
}

void MainWindow::showAbout()
{
    AboutDialog about(this);
    about.exec();
}

void MainWindow::openWebsite()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(websiteAddress)));
}
