// The left panel (search, files and scheduler pages over the log) and the
// centre panel (playlist tabs, playlist table, track information, totals,
// transport row), with the small handlers that belong to them.

#include "MainWindow.h"

#include "AudioEngine.h"
#include "ElidedLabel.h"
#include "PlaylistModel.h"
#include "playlists/DoubleClickWatch.h"
#include "playlists/StopMarkDelegate.h"
#include "search/SearchPanel.h"
#include "search/SearchResultsModel.h"

#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QShortcut>
#include <QSlider>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The Files page's name filters; unlike the library's list it has "*.oga"
// and no "*.alac".
const QStringList& filesPageFilters()
{
    // Built once on the first call and kept for the program's life, so the returned reference
    // stays valid.
    static const QStringList filters = {
        QStringLiteral("*.mp3"), QStringLiteral("*.wav"), QStringLiteral("*.flac"), QStringLiteral("*.ogg"),
        QStringLiteral("*.oga"), QStringLiteral("*.m4a"), QStringLiteral("*.aac"),  QStringLiteral("*.wma"),
        QStringLiteral("*.opus"), QStringLiteral("*.aiff"),
    };
    return filters;
}

}  // namespace

// The page, title and icon lists filled here share one index, which showLeftTabMenu and
// setLeftTabVisible use later. They keep a page even while its tab is removed, so their order and
// length must stay equal.
QWidget* MainWindow::buildLeftPanel()
{
    leftPanel = new QWidget;
    auto* layout = new QVBoxLayout(leftPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    leftSplitter = new QSplitter(Qt::Vertical);
    // Dragging the divider cannot squeeze the tabs or the log to nothing; they are hidden through
    // the View menu instead.
    leftSplitter->setChildrenCollapsible(false);
    layout->addWidget(leftSplitter);

    leftTabs = new QTabWidget;
    leftTabs->setObjectName(QStringLiteral("leftTabs"));
    leftTabs->setDocumentMode(true);
    // Since tabs can be dragged, a tab's position may differ from its index in leftTabPages; later
    // code therefore looks a page up with indexOf.
    leftTabs->setMovable(true);

    leftTabPages = {buildSearchPanel(), buildFilesTab(), buildSchedulerBox()};
    leftTabTitles = {QStringLiteral("Library"), QStringLiteral("Files"), QStringLiteral("Scheduler")};
    leftTabIcons = {style()->standardIcon(QStyle::SP_FileDialogContentsView), style()->standardIcon(QStyle::SP_DirIcon),
                    style()->standardIcon(QStyle::SP_FileDialogInfoView)};
    for (int i = 0; i < leftTabPages.size(); ++i) {
        // The tabs show only icons, so the title goes into the tool tip and is otherwise seen in
        // the tab menu.
        const int tab = leftTabs->addTab(leftTabPages.at(i), leftTabIcons.at(i), QString());
        leftTabs->setTabToolTip(tab, leftTabTitles.at(i));
    }
    // Set on the tab bar, not on the tab widget, so a right click inside a page does not open the
    // menu, and the position arrives in the bar's coordinates.
    leftTabs->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(leftTabs->tabBar(), &QWidget::customContextMenuRequested, this, &MainWindow::showLeftTabMenu);

    logBox = new QGroupBox(QStringLiteral("Log"));
    auto* logLayout = new QVBoxLayout(logBox);
    // Only the style's top margin is kept; the other sides shrink to 2 pixels to leave the narrow
    // log more width.
    const int titleRoom = logLayout->contentsMargins().top();
    logLayout->setContentsMargins(2, titleRoom, 2, 2);
    logList = new QListWidget;
    // At the default width the panel is narrow beside the playlist and the
    // cart wall: a long line wraps at the panel's width, so it reads whole
    // without side scrolling.
    logList->setWordWrap(true);
    logList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wrapped entries can be several lines high, and scrolling by whole items would jump over
    // them.
    logList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lays the entries out again when the panel is resized, so the wrapping follows the new width;
    // the default mode would not.
    logList->setResizeMode(QListView::Adjust);
    logLayout->addWidget(logList);

    leftSplitter->addWidget(leftTabs);
    leftSplitter->addWidget(logBox);
    leftSplitter->setSizes({430, 190});
    return leftPanel;
}

QWidget* MainWindow::buildSearchPanel()
{
    searchPanel = new SearchPanel;
    connect(searchPanel, &SearchPanel::logMessage, this, &MainWindow::appendLog);
    // Only the path decides what is added, by the same addPathsToPlaylist the Files page uses; the
    // row's first cell serves only the log line.
    connect(searchPanel, &SearchPanel::pathActivated, this, [this](const QString& path, const QString& firstCell) {
        addPathsToPlaylist({path});
        appendLog(QStringLiteral("Added from search: ") + firstCell);
    });
    connect(searchPanel->resultsHeader(), &QWidget::customContextMenuRequested, this,
            &MainWindow::showSearchHeaderMenu);
    return searchPanel;
}

QWidget* MainWindow::buildFilesTab()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    // The window is the model's parent, because a view does not own the model set on it.
    filesModel = new QFileSystemModel(this);
    // The model reads nothing from the disk until a root path is set.
    filesModel->setRootPath(QString());
    filesModel->setNameFilters(filesPageFilters());
    // Files that match no filter are left out instead of being shown greyed. Folders stay, so the
    // user can still reach the files inside them.
    filesModel->setNameFilterDisables(false);

    auto* tree = new QTreeView;
    tree->setModel(filesModel);
    tree->setRootIndex(filesModel->index(QString()));
    tree->setDragEnabled(true);
    // Files can be dragged out, several at a time, but the tree takes no drops.
    tree->setDragDropMode(QAbstractItemView::DragOnly);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Column 0 is the name; the size, type and date columns are hidden to suit the narrow panel.
    for (int column = 1; column < filesModel->columnCount(); ++column)
        tree->hideColumn(column);
    tree->setHeaderHidden(true);
    layout->addWidget(tree, 1);
    connect(tree, &QTreeView::doubleClicked, this, &MainWindow::addFromFilesTab);
    return page;
}

// Needs engine, viewedPlaylist and playlistNames set beforehand: the table takes its model from
// the viewed playlist, the tabs their names from the list, and the transport row connects straight
// to the engine.
QWidget* MainWindow::buildCenterPanel()
{
    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    playlistTabs = new QTabBar;
    playlistTabs->setExpanding(false);
    for (const QString& name : std::as_const(playlistNames))
        playlistTabs->addTab(name);
    // The "+" tab comes after the named ones, so a playlist's tab index equals its index in
    // playlistNames. With three playlists, "+" is tab 3.
    playlistTabs->addTab(QStringLiteral("+"));
    playlistTabs->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(playlistTabs, &QWidget::customContextMenuRequested, this, &MainWindow::showPlaylistTabMenu);
    // Connected after the tabs are added: the first addTab makes that tab current and emits
    // currentChanged, which would run the handler while playlistView is still being built.
    connect(playlistTabs, &QTabBar::currentChanged, this, &MainWindow::onPlaylistTabChanged);
    layout->addWidget(playlistTabs);

    playlistView = new QTableView;
    playlistView->setModel(viewedPlaylist);
    playlistView->setSelectionBehavior(QAbstractItemView::SelectRows);
    playlistView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    playlistView->setDragEnabled(true);
    playlistView->setAcceptDrops(true);
    playlistView->setDropIndicatorShown(true);
    playlistView->setDragDropMode(QAbstractItemView::DragDrop);
    // A drag within the table moves rows by default. With overwrite mode off, a drop goes in
    // between rows instead of replacing the cells under it.
    playlistView->setDefaultDropAction(Qt::MoveAction);
    playlistView->setDragDropOverwriteMode(false);
    playlistView->verticalHeader()->hide();
    // One line per row, also for the bold row on air.
    playlistView->setWordWrap(false);
    playlistView->horizontalHeader()->setStretchLastSection(false);
    playlistView->setContextMenuPolicy(Qt::CustomContextMenu);
    // A view does not take ownership of its delegates, so the view is passed as parent to have the
    // delegate deleted with it.
    playlistView->setItemDelegateForColumn(PlaylistModel::StopColumn, new StopMarkDelegate(playlistView));
    connect(playlistView, &QWidget::customContextMenuRequested, this, &MainWindow::showPlaylistContextMenu);
    // Has to follow setModel, because the header has no sections to configure until a model gives
    // it columns.
    configurePlaylistColumns();
    connect(playlistView, &QTableView::doubleClicked, this, &MainWindow::onPlaylistDoubleClicked);
    // In a double click the first click is reported here before doubleClicked arrives, so
    // onPlaylistClicked must do nothing that would spoil the double click's action.
    connect(playlistView, &QTableView::clicked, this, &MainWindow::onPlaylistClicked);
    // Takes the viewport because an item view receives its mouse events there, not on the view
    // itself.
    playlistDoubleClicks = new DoubleClickWatch(playlistView->viewport());
    auto* deleteKey = new QShortcut(QKeySequence::Delete, playlistView);
    // Delete acts only while the table itself has the focus. With the default window-wide context,
    // pressing it elsewhere in the window could remove playlist rows.
    deleteKey->setContext(Qt::WidgetShortcut);
    connect(deleteKey, &QShortcut::activated, this, &MainWindow::removeSelected);
    layout->addWidget(playlistView, 1);

    layout->addWidget(buildTrackInfoFrame());
    layout->addLayout(buildTotalsRow());
    layout->addLayout(buildTransportRow());
    return panel;
}

// The labels start with the same prefixes and dashes that updateTrackInfo writes. It replaces the
// whole text each time, so a prefix changed here must be changed there too.
QWidget* MainWindow::buildTrackInfoFrame()
{
    trackInfoFrame = new QFrame;
    trackInfoFrame->setFrameShape(QFrame::StyledPanel);
    auto* grid = new QGridLayout(trackInfoFrame);
    grid->setContentsMargins(6, 4, 6, 4);

    auto* picture = new QLabel;
    picture->setFixedSize(64, 64);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(64, 64));
    picture->setStyleSheet(QStringLiteral("border:1px solid #b0b0b0;"));
    // The picture spans all three rows of column 0, which gets no stretch and so keeps the
    // picture's fixed width.
    grid->addWidget(picture, 0, 0, 3, 1);

    artistLabel = new ElidedLabel(QStringLiteral("Artist: -"));
    titleLabel = new ElidedLabel(QStringLiteral("Title: -"));
    albumLabel = new ElidedLabel(QStringLiteral("Album: -"));
    yearLabel = new QLabel(QStringLiteral("Year: -"));
    genreLabel = new ElidedLabel(QStringLiteral("Genre: -"));
    durationLabel = new QLabel(QStringLiteral("-"));
    fileNameLabel = new ElidedLabel(QStringLiteral("File Name: -"));
    grid->addWidget(artistLabel, 0, 1);
    grid->addWidget(titleLabel, 1, 1);
    grid->addWidget(albumLabel, 2, 1);
    grid->addWidget(yearLabel, 0, 2);
    grid->addWidget(genreLabel, 1, 2);
    grid->addWidget(durationLabel, 0, 3);
    grid->addWidget(fileNameLabel, 1, 3);
    // The three text columns share the spare width equally.
    for (int column = 1; column <= 3; ++column)
        grid->setColumnStretch(column, 1);
    return trackInfoFrame;
}

// The row is a layout without a widget of its own; its labels get their parent when
// buildCenterPanel adds the row to the panel. Their first texts are those of an empty playlist.
QLayout* MainWindow::buildTotalsRow()
{
    auto* row = new QHBoxLayout;
    tracksLabel = new QLabel(QStringLiteral("Tracks: 0"));
    timeLeftLabel = new QLabel(QStringLiteral("Playing time left: 0:00"));
    row->addWidget(tracksLabel);
    row->addStretch();
    row->addWidget(timeLeftLabel);
    return row;
}

// Next, Pause and Stop go straight to the engine, while Play goes through playSelected, which
// belongs to the window. The engine must therefore exist before this runs, as a connection to a
// null receiver would fail.
QLayout* MainWindow::buildTransportRow()
{
    auto* row = new QHBoxLayout;
    QToolButton* play = makeToolButton(QStyle::SP_MediaPlay, QStringLiteral("Play"));
    QToolButton* next = makeToolButton(QStyle::SP_MediaSkipForward, QStringLiteral("Next"));
    QToolButton* pause = makeToolButton(QStyle::SP_MediaPause, QStringLiteral("Pause"));
    QToolButton* stop = makeToolButton(QStyle::SP_MediaStop, QStringLiteral("Stop"));
    for (QToolButton* button : {play, next, pause, stop})
        row->addWidget(button);
    row->addSpacing(12);
    row->addWidget(makeToolButton(QStyle::SP_BrowserReload, QStringLiteral("Reload")));
    row->addWidget(makeToolButton(QStyle::SP_DialogCancelButton, QStringLiteral("Cancel next")));

    shuffleButton = new QToolButton;
    shuffleButton->setText(QStringLiteral("\u21C4"));
    shuffleButton->setToolTip(QStringLiteral("Shuffle"));
    shuffleButton->setCheckable(true);
    shuffleButton->setIconSize(QSize(28, 28));
    auto* repeat = new QToolButton;
    repeat->setText(QStringLiteral("\u27F3"));
    repeat->setToolTip(QStringLiteral("Repeat"));
    repeat->setIconSize(QSize(28, 28));
    row->addWidget(shuffleButton);
    row->addWidget(repeat);
    // These two are not made by makeToolButton, so they are kept from taking the focus, and with
    // it the Space key, here.
    for (QToolButton* button : {shuffleButton, repeat})
        button->setFocusPolicy(Qt::NoFocus);
    row->addStretch();

    const auto makeInputButton = [this](const QString& text, const QString& tooltip) {
        auto* button = new QToolButton;
        button->setText(text);
        // A click flips the check at once; updateInputState then sets it to whether the input is
        // really active, so a failed start does not leave the button pressed.
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIcon(style()->standardIcon(QStyle::SP_MediaVolume));
        button->setToolTip(tooltip);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    micButton = makeInputButton(QStringLiteral("MIC"), QStringLiteral("Toggle microphone (ducks music while live)"));
    lineButton = makeInputButton(QStringLiteral("LINE"), QStringLiteral("Toggle line-in (ducks music while live)"));
    row->addWidget(micButton);
    row->addWidget(lineButton);
    row->addSpacing(10);

    auto* speaker = new QLabel;
    speaker->setPixmap(style()->standardIcon(QStyle::SP_MediaVolume).pixmap(16, 16));
    row->addWidget(speaker);

    const int startVolume = AudioEngine::defaultVolume();
    masterVolume = new QSlider(Qt::Horizontal);
    masterVolume->setRange(0, 100);
    // Set before valueChanged is connected, so this does not reach onMasterVolumeChanged. The
    // label is therefore filled directly below, and the engine gets the same value at the end.
    masterVolume->setValue(startVolume);
    masterVolume->setFixedWidth(120);
    masterVolume->setToolTip(QStringLiteral("Master volume"));
    volumeLabel = new QLabel(QString::number(masterVolume->value()) + QLatin1Char('%'));
    // Room for the longer texts, so the row does not shift as the value goes from "5%" to "100%".
    volumeLabel->setMinimumWidth(38);
    row->addWidget(masterVolume);
    row->addWidget(volumeLabel);

    connect(play, &QToolButton::clicked, this, &MainWindow::playSelected);
    connect(next, &QToolButton::clicked, engine, &AudioEngine::next);
    connect(pause, &QToolButton::clicked, engine, &AudioEngine::togglePause);
    connect(stop, &QToolButton::clicked, engine, &AudioEngine::stop);
    connect(shuffleButton, &QToolButton::toggled, this, &MainWindow::onShuffleToggled);
    connect(masterVolume, &QSlider::valueChanged, this, &MainWindow::onMasterVolumeChanged);
    engine->setVolume(startVolume);
    return row;
}

// The button is returned without a parent and gets one from the layout it is put in. The caller
// connects it.
QToolButton* MainWindow::makeToolButton(int standardPixmap, const QString& tooltip)
{
    auto* button = new QToolButton;
    button->setIcon(style()->standardIcon(QStyle::StandardPixmap(standardPixmap)));
    button->setIconSize(QSize(28, 28));
    button->setToolTip(tooltip);
    // Buttons of the display are only clicked: focused, they would take
    // Space, the station's pause key, for themselves.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Lists every page, also those whose tab is removed, since this menu is how a removed page comes
// back. The menu lives on the stack: exec returns once it closes, and a chosen entry's handler has
// run by then.
void MainWindow::showLeftTabMenu(const QPoint& pos)
{
    QMenu menu(this);
    for (int i = 0; i < leftTabPages.size(); ++i) {
        QAction* entry = menu.addAction(leftTabTitles.at(i));
        entry->setCheckable(true);
        // The check is set before the connection is made, so opening the menu does not itself add
        // or remove tabs.
        entry->setChecked(leftTabs->indexOf(leftTabPages.at(i)) >= 0);
        connect(entry, &QAction::toggled, this, [this, i](bool on) { setLeftTabVisible(i, on); });
    }
    menu.exec(leftTabs->tabBar()->mapToGlobal(pos));
}

// An entry's place in columnTitles is used as the column number in the results view, so the titles
// must stay in the model's column order.
void MainWindow::showSearchHeaderMenu(const QPoint& pos)
{
    QTableView* results = searchPanel->resultsView();
    const QStringList titles = SearchResultsModel::columnTitles();
    QMenu menu(this);
    for (int column = 0; column < titles.size(); ++column) {
        QAction* entry = menu.addAction(titles.at(column));
        entry->setCheckable(true);
        entry->setChecked(!results->isColumnHidden(column));
        // The title column cannot be switched off, so at least one column remains, and with it a
        // header to right-click for bringing the others back.
        entry->setEnabled(column != SearchResultsModel::Title);
        connect(entry, &QAction::toggled, this, [this, column](bool on) { setSearchColumnVisible(column, on); });
    }
    menu.exec(searchPanel->resultsHeader()->mapToGlobal(pos));
}

void MainWindow::setSearchColumnVisible(int column, bool on)
{
    searchPanel->resultsView()->setColumnHidden(column, !on);
}

void MainWindow::addFromFilesTab(const QModelIndex& index)
{
    const QString path = filesModel->filePath(index);
    const QFileInfo info(path);
    // A double click on a folder arrives here too; it only opens or closes the folder in the tree
    // and adds nothing.
    if (!info.isFile())
        return;
    addPathsToPlaylist({path});
    appendLog(QStringLiteral("Added from files: ") + info.fileName());
}

// The index counts in leftTabPages, not in the tabs on show. If Files has been dragged to the
// front, it is still index 1 here while its tab is 0. A page already in the wanted state matches
// neither branch and is left alone.
void MainWindow::setLeftTabVisible(int index, bool visible)
{
    if (index < 0 || index >= leftTabPages.size() || !leftTabs)
        return;
    QWidget* page = leftTabPages.at(index);
    const int tab = leftTabs->indexOf(page);
    if (tab < 0 && visible) {
        // A page that comes back goes to the end of the tabs, not to its former place, and needs
        // its icon and tool tip again because removing the tab dropped them.
        const int added = leftTabs->addTab(page, leftTabIcons.at(index), QString());
        leftTabs->setTabToolTip(added, leftTabTitles.at(index));
    } else if (tab >= 0 && !visible) {
        // removeTab does not delete the page widget, so the pointer in leftTabPages stays valid
        // and the page returns with its contents as they were.
        leftTabs->removeTab(tab);
    }
}
