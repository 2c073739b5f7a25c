#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "MainWindowTestAccess.h"
#include "ModalDriver.h"
#include "WindowTestHelpers.h"
#include "MusicLibrary.h"
#include "PlayHistory.h"
#include "PlaybackInfo.h"
#include "RemoteApi.h"
#include "ScheduledEvent.h"
#include "PlaylistModel.h"
#include "TestMain.h"
#include "TrackParams.h"
#include "display/VfdDisplay.h"
#include "playlists/PlaybackQueueDialog.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include <functional>
#include <memory>

using namespace WindowTestHelpers;

namespace {

Track streamTrack(const QString& url, const QString& title)
{
    Track track = fileTrack(url, QStringLiteral("Online stream"), title);
    track.isStream = true;
    return track;
}

QStringList titlesOf(const PlaylistModel* playlist)
{
    QStringList titles;
    for (const Track& track : playlist->tracks())
        titles << (track.isCommand ? QStringLiteral("STOP") : track.title);
    return titles;
}

QStringList pathsOf(const PlaylistModel* playlist)
{
    QStringList paths;
    for (const Track& track : playlist->tracks())
        paths << track.filePath;
    return paths;
}

QAction* menuBarEntry(QMainWindow& window, const QString& menuTitle, const QString& text)
{
    return menuEntry(menuTitled(window, menuTitle), text);
}

// The chooser picks `path` (the chooser's own text field takes it), or is
// cancelled for an empty path; `seen` gets "caption|filters".
void chooseInNextFileDialog(const QString& path, QString* seen = nullptr)
{
    ModalDriver::whenShown<QFileDialog>([path, seen](QFileDialog* dialog) {
        if (seen)
            *seen = dialog->windowTitle() + QLatin1Char('|') + dialog->nameFilters().join(QStringLiteral(";;"));
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // A folder is chosen by going into it, a file by typing its name
        // in its folder.
        const QFileInfo chosen(path);
        if (chosen.isDir()) {
            dialog->setDirectory(path);
        } else {
            dialog->setDirectory(chosen.path());
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(chosen.fileName());
        }
        // The chooser's own accept (protected) checks the name as a click on its button does.
        static_cast<QDialog*>(dialog)->accept();
        if (dialog->isVisible()) {
            qWarning("the chooser refused %s", qPrintable(path));
            dialog->reject();
        }
    });
}

void answerNextMessageBox(QMessageBox::StandardButton button, QString* seen = nullptr)
{
    // Only a box that has the button: another box shown first (a warning
    // with OK alone) is left for the test to notice, not clicked through null.
    ModalDriver::whenShown<QMessageBox>(
        [button, seen](QMessageBox* box) {
            if (seen)
                *seen = box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(button)->click();
        },
        [button](QMessageBox* box) { return box->button(button) != nullptr; });
}

// Types the answer into the next input box and confirms it, or cancels
// it when the answer is null; `seen` gets "title|label|preset".
void answerNextInput(const QString& answer, QString* seen = nullptr)
{
    ModalDriver::whenShown<QInputDialog>([answer, seen](QInputDialog* box) {
        if (seen)
            *seen = box->windowTitle() + QLatin1Char('|') + box->labelText() + QLatin1Char('|') + box->textValue();
        if (answer.isNull()) {
            box->reject();
            return;
        }
        box->setTextValue(answer);
        box->accept();
    });
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bytes);
}

// Delivers a drag and then a drop of these URLs to the window, as a file
// manager would; gives whether the window accepted the drop.
bool dropOnto(MainWindow& window, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(window.width() / 2, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

}  // namespace

// The window as a playout desk: playlists viewed and on air, rows from
// files, folders, drops and the library, the now-playing sequence, the
// playlist menus, the playback queue and M3U files.
class MainWindowPlaylistsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void doubleClickPlaysOnlyFromTheTextColumns_data();
    void doubleClickPlaysOnlyFromTheTextColumns();
    void editingAnotherPlaylistLeavesTheAirAlone();
    void shuffleHotKeyLeavesTheButton();

    void addFilesAndFolder();
    void dropsTakeAudioFilesFoldersAndStreams();
    void libraryTrackAndStreamPrompt_data();
    void libraryTrackAndStreamPrompt();
    void streamRowsComeFromTheFirstLibraryByName();
    void streamPasswordsStayOutOfWhatIsShown();

    void nowPlayingSequence();
    void justPlayedIsWhatAiredBefore();
    void remoteSnapshotBeforeAnyPlay();
    void remoteSnapshotMasksStreamPasswords();
    void theTrackOnAirOutlivesItsRow_data();
    void theTrackOnAirOutlivesItsRow();
    void nextUpFollowsTheRowsOfAPlaylistMadeActive_data();
    void nextUpFollowsTheRowsOfAPlaylistMadeActive();

    void tabMenu();
    void deletingPlaylists();
    void rowMenuPerRowType_data();
    void rowMenuPerRowType();
    void rowMenuActsOnTheClickedTrack();
    void rowMenuQueueEntries();
    void contextMenusOpenWhereClicked();

    void queueWindowFromTheMenu();
    void queueHotKeyAndRatings();

    void playlistFileRoundTrip();
    void playlistFileFailures();
    void eachPlaylistKeepsItsOwnFile();
    void saveAsNamesAndEmptyPlaylist();
    void openReadsPlsByItsKeys();
    void openRefusesABinaryFile();
    void pathWithALineBreakIsLeftOutOfTheFile();
    void fileMenuAndToolbarReachTheirCommands();

private:
    QString m_folder;
    QString presentFile(const QString& name) const;
};

// A file that is there (empty: nothing here plays), for a row whose start
// the engine announces; a row naming a missing file is never announced.
QString MainWindowPlaylistsTest::presentFile(const QString& name) const
{
    const QString path = m_folder + QStringLiteral("/m/") + name;
    QDir().mkpath(m_folder + QStringLiteral("/m"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    return path;
}

void MainWindowPlaylistsTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("playlists"));
}

void MainWindowPlaylistsTest::init()
{
    QSettings settings;
    settings.clear();
    // No sound here: the engine finds no output it may use, but still marks
    // rows current and reports every start.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
}

void MainWindowPlaylistsTest::doubleClickPlaysOnlyFromTheTextColumns_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<bool>("plays");
    QTest::addColumn<int>("rowsAfter");
    QTest::newRow("remove column removes") << int(PlaylistModel::RemoveColumn) << false << 2;
    QTest::newRow("#") << int(PlaylistModel::NumberColumn) << true << 3;
    QTest::newRow("start time") << int(PlaylistModel::StartTimeColumn) << true << 3;
    QTest::newRow("title") << int(PlaylistModel::TitleColumn) << true << 3;
    QTest::newRow("duration") << int(PlaylistModel::DurationColumn) << true << 3;
    QTest::newRow("listeners") << int(PlaylistModel::ListenersColumn) << false << 3;
    QTest::newRow("STOP column inserts") << int(PlaylistModel::StopColumn) << false << 4;
}

// A double-click is two clicks and a double-click: the side columns do
// their click's work only, the text columns put the tab on air and play.
void MainWindowPlaylistsTest::doubleClickPlaysOnlyFromTheTextColumns()
{
    QFETCH(int, column);
    QFETCH(bool, plays);
    QFETCH(int, rowsAfter);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    w.playlistTabs()->setCurrentIndex(1);
    PlaylistModel* viewed = w.viewedPlaylist();
    for (const char* title : {"a", "b", "c"})
        viewed->appendTrack(fileTrack(presentFile("x.mp3"), "A", title, 1000));

    QSignalSpy started(w.engine(), &AudioEngine::nowPlaying);

    QTableView* view = w.playlistView();
    const QRect cell = view->visualRect(viewed->index(1, column));
    QVERIFY(cell.isValid());
    // Through the window system, as a real double-click comes: press,
    // release, a second press that becomes the double-click, release.
    const QPoint at = view->viewport()->mapTo(&window, cell.center());
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    // The first click of the side columns did its work, and only once.
    QCOMPARE(viewed->rowCount(), rowsAfter);
    // Without an output the engine goes on to the next row by itself.
    QCOMPARE(!started.isEmpty(), plays);
    QCOMPARE(w.activePlaylist() == viewed, plays);
    QCOMPARE(tabTexts(w.playlistTabs()).at(1), plays ? QStringLiteral("\u25B6 Playlist 2") : "Playlist 2");
    if (plays)
        QCOMPARE(started.first().first().value<Track>().title, QStringLiteral("b"));
}

void MainWindowPlaylistsTest::editingAnotherPlaylistLeavesTheAirAlone()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.playlists().at(0);
    PlaylistModel* edited = w.playlists().at(1);
    for (const char* title : {"a1", "a2", "a3"})
        onAir->appendTrack(fileTrack(presentFile("a.mp3"), "A", title, 60000));
    w.engine()->playRow(1);
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("A - a2"));

    w.playlistTabs()->setCurrentIndex(1);
    edited->appendTrack(fileTrack(presentFile("b.mp3"), "B", "b1", 30000));
    edited->appendTrack(Track::commandRow(QStringLiteral("stop")));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 2 [0:00:30]"));
    QCOMPARE(w.vfd()->nextUpText(), QStringLiteral("A - a3"));

    // The engine moves on in A; B's selection stays as the operator left it.
    w.playlistView()->selectRow(0);
    w.engine()->playRow(2);
    QCOMPARE(w.playlistView()->selectionModel()->selectedRows().size(), 1);
    QCOMPARE(w.playlistView()->selectionModel()->selectedRows().first().row(), 0);
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("A - a3"));
    QCOMPARE(w.vfd()->justPlayedText(), QStringLiteral("A - a2"));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 2 [0:00:30]"));

    // Clearing the viewed playlist leaves the panels of the one on air.
    window.clearPlaylist();
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 0 [0:00:00]"));
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("A - a3"));
    QCOMPARE(onAir->rowCount(), 3);

    // Putting B on air (tab menu) takes the panels from B at the engine's row.
    edited->appendTrack(fileTrack(presentFile("b.mp3"), "B", "b1", 30000));
    window.setActivePlaylist(1);
    QCOMPARE(tabTexts(w.playlistTabs()), QStringList({"Playlist 1", "\u25B6 Playlist 2", "+"}));
    window.setActivePlaylist(7);  // out of range: ignored
    QVERIFY(w.activePlaylist() == edited);
}

void MainWindowPlaylistsTest::shuffleHotKeyLeavesTheButton()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.hotkeyShuffle();
    QVERIFY(w.engine()->isShuffle());
    QVERIFY(!w.shuffleButton()->isChecked());
    QCOMPARE(w.logTexts().first(), QStringLiteral("Shuffle: on"));
    w.hotkeyShuffle();
    QVERIFY(!w.engine()->isShuffle());
    QCOMPARE(w.logTexts().first(), QStringLiteral("Shuffle: off"));
    w.shuffleButton()->click();
    QVERIFY(w.engine()->isShuffle());
}

void MainWindowPlaylistsTest::addFilesAndFolder()
{
    const QString folder = m_folder + QStringLiteral("/add");
    for (const char* name : {"b - Second.wav", "A - First.MP3", "c.aiff", "d.m4a", "notes.txt", "sub/e.mp3"})
        writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x");
    MainWindow window;
    MainWindowTestAccess w(window);

    // "Add folder": the top folder's files of five kinds, any letter case,
    // in name order; subfolders are not entered.
    QString seen;
    chooseInNextFileDialog(folder, &seen);
    window.addFolder();
    QCOMPARE(seen.section(QLatin1Char('|'), 0, 0), QStringLiteral("Add folder to playlist"));
    QCOMPARE(pathsOf(w.viewedPlaylist()),
             QStringList({folder + "/A - First.MP3", folder + "/b - Second.wav", folder + "/d.m4a"}));
    QCOMPARE(titlesOf(w.viewedPlaylist()), QStringList({"First", "Second", "d"}));
    QCOMPARE(w.viewedPlaylist()->tracks().at(0).artist, QStringLiteral("A"));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 3 [0:00:00]"));

    chooseInNextFileDialog(QString());
    window.addFolder();
    QCOMPARE(w.viewedPlaylist()->rowCount(), 3);

    // "Add files": whatever is picked becomes a row, a text file too.
    chooseInNextFileDialog(folder + QStringLiteral("/notes.txt"), &seen);
    window.addFiles();
    QCOMPARE(seen, QStringLiteral("Add files to playlist|Audio files (*.mp3 *.wav *.ogg *.flac *.m4a);;"
                                  "All files (*)"));
    QCOMPARE(pathsOf(w.viewedPlaylist()).last(), folder + QStringLiteral("/notes.txt"));
    QCOMPARE(w.viewedPlaylist()->tracks().last().title, QStringLiteral("notes"));
}

void MainWindowPlaylistsTest::dropsTakeAudioFilesFoldersAndStreams()
{
    const QString folder = m_folder + QStringLiteral("/drop");
    for (const char* name : {"z.opus", "a.WMA", "m.aiff", "read me.txt", "inner/deep.mp3"})
        writeFile(folder + QLatin1Char('/') + QLatin1String(name), "x");
    const QString loose = m_folder + QStringLiteral("/dropped/Loud - Song.MP3");
    const QString aiff = m_folder + QStringLiteral("/dropped/x.aiff");
    const QString alac = m_folder + QStringLiteral("/dropped/y.alac");
    for (const QString& path : {loose, aiff, alac})
        writeFile(path, "x");

    MainWindow window;
    MainWindowTestAccess w(window);
    QVERIFY(window.acceptDrops());
    QVERIFY(dropOnto(window, {QUrl::fromLocalFile(folder), QUrl::fromLocalFile(loose), QUrl::fromLocalFile(aiff),
                              QUrl::fromLocalFile(alac), QUrl(QStringLiteral("http://radio.example/live")),
                              QUrl(QStringLiteral("ftp://files.example/a.mp3"))}));
    QCOMPARE(pathsOf(w.viewedPlaylist()),
             QStringList({folder + "/a.WMA", folder + "/z.opus", loose, "http://radio.example/live"}));
    QVERIFY(w.viewedPlaylist()->tracks().at(3).isStream);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Added 4 file(s) via drag & drop"));

    // Nothing usable: the drop is refused and nothing is logged.
    window.appendLog(QStringLiteral("marker"));
    QVERIFY(!dropOnto(window, {QUrl::fromLocalFile(aiff), QUrl(QStringLiteral("ftp://files.example/a.mp3"))}));
    QCOMPARE(w.viewedPlaylist()->rowCount(), 4);
    QCOMPARE(w.logTexts().first(), QStringLiteral("marker"));

    // A drag that carries no URLs is not taken at all.
    QMimeData text;
    text.setText(QStringLiteral("/m/a.mp3"));
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QVERIFY(!enter.isAccepted());
}

void MainWindowPlaylistsTest::libraryTrackAndStreamPrompt_data()
{
    QTest::addColumn<QString>("answer");  // null: cancelled
    QTest::addColumn<qint64>("limitMs");  // -1: nothing added
    QTest::addColumn<QString>("logLine");
    QTest::newRow("m:ss") << "1:30" << qint64(90000) << "Added stream (limit 1:30): Jazz Radio";
    QTest::newRow("h:mm:ss") << "1:02:03" << qint64(3723000) << "Added stream (limit 1:02:03): Jazz Radio";
    QTest::newRow("seconds alone") << "90" << qint64(0) << "Added stream (unlimited): Jazz Radio";
    QTest::newRow("zero") << "0:00" << qint64(0) << "Added stream (unlimited): Jazz Radio";
    QTest::newRow("empty") << "" << qint64(0) << "Added stream (unlimited): Jazz Radio";
    QTest::newRow("not a number counts 0") << "x:30" << qint64(30000) << "Added stream (limit x:30): Jazz Radio";
    QTest::newRow("beyond 32 bits") << "2000000:00:00" << qint64(7200000000000)
                                    << "Added stream (limit 2000000:00:00): Jazz Radio";
    QTest::newRow("part too large for 32 bits") << "99999999999:10" << qint64(10000)
                                                << "Added stream (limit 99999999999:10): Jazz Radio";
    QTest::newRow("cancelled") << QString() << qint64(-1) << "marker";
}

void MainWindowPlaylistsTest::libraryTrackAndStreamPrompt()
{
    QFETCH(QString, answer);
    QFETCH(qint64, limitMs);
    QFETCH(QString, logLine);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.appendLog(QStringLiteral("marker"));

    // A file track from the library comes as it is, without a question.
    Track song = fileTrack("/m/song.mp3", "Lib Artist", "Lib Title", 201000);
    song.album = QStringLiteral("Album");
    song.playCount = 4;
    window.addTrackToPlaylist(song);
    QCOMPARE(w.viewedPlaylist()->rowCount(), 1);
    QCOMPARE(w.viewedPlaylist()->tracks().at(0).album, QStringLiteral("Album"));
    QCOMPARE(w.viewedPlaylist()->tracks().at(0).playCount, 4);
    QCOMPARE(w.logTexts().first(), QStringLiteral("marker"));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 1 [0:03:21]"));

    QString seen;
    answerNextInput(answer, &seen);
    Track stream = streamTrack("http://jazz.example/live", "Jazz Radio");
    stream.streamLimitMs = 5000;
    window.addTrackToPlaylist(stream);
    QCOMPARE(seen, QStringLiteral("Stream play duration|Play for (m:ss, or 0:00 for unlimited):|0:00"));
    QCOMPARE(w.viewedPlaylist()->rowCount(), limitMs < 0 ? 1 : 2);
    if (limitMs >= 0)
        QCOMPARE(w.viewedPlaylist()->tracks().at(1).streamLimitMs, limitMs);
    QCOMPARE(w.logTexts().first(), logLine);
}

void MainWindowPlaylistsTest::streamRowsComeFromTheFirstLibraryByName()
{
    MusicLibrary later;
    QVERIFY(later.open(QStringLiteral("Zulu")));
    later.addStream(QStringLiteral("Zulu Radio"), QStringLiteral("http://radio.example/shared"));
    MusicLibrary first;
    QVERIFY(first.open(QStringLiteral("bravo")));
    first.addStream(QStringLiteral("Bravo Radio"), QStringLiteral("http://radio.example/shared"));

    MainWindow window;
    MainWindowTestAccess w(window);
    // The same address many times, and one in other letters: looked up as given.
    window.addPathsToPlaylist({"http://radio.example/shared", "HTTP://radio.example/shared",
                               "http://radio.example/shared"});
    QCOMPARE(titlesOf(w.viewedPlaylist()),
             QStringList({"Bravo Radio", "HTTP://radio.example/shared", "Bravo Radio"}));
    for (const Track& row : w.viewedPlaylist()->tracks()) {
        QVERIFY(row.isStream);
        QCOMPARE(row.artist, QStringLiteral("Online stream"));
        QCOMPARE(row.durationMs, 0);
    }
    MusicLibrary::deleteLibrary(QStringLiteral("Zulu"));
    MusicLibrary::deleteLibrary(QStringLiteral("bravo"));
}

// A stream row plays its whole address, but its password shows nowhere:
// not in the playlist, the display panel, the track information, the log
// or the now-playing file; neither for a typed address nor for one from a
// library entry titled by its address.
void MainWindowPlaylistsTest::streamPasswordsStayOutOfWhatIsShown()
{
    const QString typed = QStringLiteral("http://user:secret@127.0.0.1:9/x");
    const QString stored = QStringLiteral("http://dj:secret@127.0.0.1:9");
    MusicLibrary library;
    QVERIFY(library.open(QStringLiteral("Streams")));
    library.addStream(QString(), stored);
    const QString nowPlayingPath = m_folder + QStringLiteral("/nowplaying-stream.txt");
    QSettings settings;
    settings.setValue(QStringLiteral("nowplaying/enabled"), true);
    settings.setValue(QStringLiteral("nowplaying/path"), nowPlayingPath);
    settings.setValue(QStringLiteral("nowplaying/format"), QStringLiteral("%artist% - %title% [%filename%]"));

    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({typed, stored});
    PlaylistModel* playlist = w.viewedPlaylist();
    QCOMPARE(pathsOf(playlist), QStringList({typed, stored}));
    const auto shownTexts = [&] {
        QStringList texts = w.logTexts();
        for (int row = 0; row < playlist->rowCount(); ++row) {
            for (int column = 0; column < playlist->columnCount(); ++column)
                texts << playlist->index(row, column).data().toString();
        }
        texts << w.vfd()->nowPlayingText() << w.vfd()->nextUpText() << w.vfd()->justPlayedText();
        for (QLabel* label : w.trackInfoLabels())
            texts << label->text();
        texts << QString::fromUtf8(readAll(nowPlayingPath));
        return texts.join(QLatin1Char('\n'));
    };

    QVERIFY(w.activePlaylist() == playlist);
    w.engine()->playRow(0);
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("Online stream - http://user:****@127.0.0.1:9/x"));
    QCOMPARE(w.vfd()->nextUpText(), QStringLiteral("Online stream - http://dj:****@127.0.0.1:9"));
    QCOMPARE(QString::fromUtf8(readAll(nowPlayingPath)),
             QStringLiteral("Online stream - http://user:****@127.0.0.1:9/x [x]"));
    QVERIFY2(!shownTexts().contains(QLatin1String("secret")), qPrintable(shownTexts()));

    w.engine()->playRow(1);
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("Online stream - http://dj:****@127.0.0.1:9"));
    QVERIFY2(!shownTexts().contains(QLatin1String("secret")), qPrintable(shownTexts()));
    QCOMPARE(pathsOf(playlist), QStringList({typed, stored}));
    MusicLibrary::deleteLibrary(QStringLiteral("Streams"));
}

// What one track start does, in its order: display texts from the playlist
// on air, track information, a history row, the library's play count, the
// category for the auto-intro rules; the totals follow the viewed playlist.
void MainWindowPlaylistsTest::nowPlayingSequence()
{
    const QString path = presentFile(QStringLiteral("Counted - Song.mp3"));
    MusicLibrary library;
    QVERIFY(library.open(QStringLiteral("Counting")));
    Track stored = fileTrack(path, "Counted", "Song", 185000);
    stored.album = QStringLiteral("Albm");
    stored.year = 2001;
    QVERIFY(library.addTrack(stored));
    const auto playCount = [&library, &path] {
        for (const Track& track : library.search(QString())) {
            if (track.filePath == path)
                return track.playCount;
        }
        return -1;
    };
    const auto historyRows = [&path] {
        const auto plays = PlayHistory::entriesBetween(QDateTime::currentDateTime().addSecs(-600),
                                                       QDateTime::currentDateTime().addSecs(600));
        return std::count_if(plays.begin(), plays.end(),
                             [&path](const PlayHistoryEntry& e) { return e.filePath == path; });
    };
    const int countBefore = playCount();
    const auto historyBefore = historyRows();

    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.activePlaylist();
    Track jingle = fileTrack(presentFile("jingle.mp3"), "", "Jingle", 5000);
    jingle.category = QStringLiteral("Jingle");
    onAir->appendTrack(stored);
    onAir->appendTrack(jingle);
    onAir->appendTrack(stored);
    w.playlistTabs()->setCurrentIndex(1);
    w.viewedPlaylist()->appendTrack(fileTrack(presentFile("other.mp3"), "O", "o", 3725000));
    w.vfd()->setJustPlayed(QStringLiteral("before"));

    w.engine()->playRow(0);
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("Counted - Song"));
    QCOMPARE(w.vfd()->nextUpText(), QStringLiteral("Jingle"));
    QCOMPARE(w.vfd()->justPlayedText(), QStringLiteral("before"));  // first row: kept
    QStringList labels;
    for (QLabel* label : w.trackInfoLabels())
        labels << label->text();
    QCOMPARE(labels, QStringList({"Artist: Counted", "Title: Song", "Album: Albm", "Year: 2001", "Genre: -", "03:05",
                                  "File Name: Counted - Song.mp3"}));
    QCOMPARE(playCount(), countBefore + 1);
    QCOMPARE(historyRows(), historyBefore + 1);
    QCOMPARE(w.currentCategory(), QStringLiteral("Foreign"));

    w.engine()->playRow(1);
    QCOMPARE(w.vfd()->justPlayedText(), QStringLiteral("Counted - Song"));
    QCOMPARE(w.currentCategory(), QStringLiteral("Jingle"));
    QCOMPARE(w.trackInfoLabels().at(3)->text(), QStringLiteral("Year: -"));
    QCOMPARE(w.trackInfoLabels().at(2)->text(), QStringLiteral("Album: -"));

    w.engine()->playRow(2);
    QCOMPARE(w.vfd()->nextUpText(), QStringLiteral("-"));  // last row
    QCOMPARE(playCount(), countBefore + 2);
    QCOMPARE(historyRows(), historyBefore + 2);

    // A STOP row is a start too, but neither history nor count.
    onAir->appendTrack(Track::commandRow(QStringLiteral("stop")));
    w.engine()->playRow(3);
    QCOMPARE(historyRows(), historyBefore + 2);

    // The totals never followed the playlist on air.
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 1 [1:02:05]"));
    QCOMPARE(w.timeLeftLabel()->text(), QStringLiteral("Playing time left: 62:05"));

    // The player's duration lands on the row on air, and on the totals only
    // while that playlist is viewed.
    w.engine()->playRow(1);
    emit w.engine()->durationChanged(7000);
    QCOMPARE(onAir->tracks().at(1).durationMs, 7000);
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 1 [1:02:05]"));
    w.playlistTabs()->setCurrentIndex(0);
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 4 [0:06:17]"));
    MusicLibrary::deleteLibrary(QStringLiteral("Counting"));
}

void MainWindowPlaylistsTest::theTrackOnAirOutlivesItsRow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("nextTitle");
    QTest::addColumn<QString>("nextUp");
    QTest::newRow("another playlist made active") << "activate" << "b1" << "B - b1";
    QTest::newRow("the playlist replaced, as by load") << "replace" << "c1" << "C - c1";
    QTest::newRow("the load command") << "load" << "c1" << "c1";
    QTest::newRow("its row removed") << "remove" << "a3" << "A - a3";
}

// The track on air stays the track on air whatever becomes of its row: the
// display, the remote status and the rating hot key keep naming it, and
// what comes next is the playlist's, the same row on the display as in the
// remote status.
void MainWindowPlaylistsTest::theTrackOnAirOutlivesItsRow()
{
    QFETCH(QString, change);
    QFETCH(QString, nextTitle);
    QFETCH(QString, nextUp);
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.playlists().at(0);
    PlaylistModel* other = w.playlists().at(1);
    for (const char* title : {"a1", "a2", "a3"})
        onAir->appendTrack(fileTrack(presentFile(QStringLiteral("%1.mp3").arg(title)), "A", title, 60000));
    other->appendTrack(fileTrack(presentFile("b1.mp3"), "B", "b1", 30000));
    w.engine()->playRow(1);
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("A - a2"));

    if (change == QLatin1String("activate")) {
        window.setActivePlaylist(1);
    } else if (change == QLatin1String("replace")) {
        onAir->clear();
        onAir->appendTrack(fileTrack(presentFile("c1.mp3"), "C", "c1", 30000));
    } else if (change == QLatin1String("load")) {
        const QString list = m_folder + QStringLiteral("/m/next.m3u");
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#EXTM3U\n" + presentFile("c1.mp3").toUtf8() + "\n" + presentFile("c2.mp3").toUtf8() + "\n");
        file.close();
        window.executeCommand(QStringLiteral("load ") + list);
        QCOMPARE(onAir->rowCount(), 2);
    } else {
        onAir->removeTrack(1);
    }

    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("A - a2"));
    PlaybackInfo info;
    w.fillPlaybackInfo(&info);
    QCOMPARE(info.title, QStringLiteral("a2"));
    QCOMPARE(info.artist, QStringLiteral("A"));
    QCOMPARE(info.currentIndex, -1);  // its row is gone
    QCOMPARE(info.nextTitle, nextTitle);
    QCOMPARE(w.vfd()->nextUpText(), nextUp);
    w.hotkeyRate(7);
    QCOMPARE(TrackParams::load(m_folder + QStringLiteral("/m/a2.mp3")).rating, 7);
    QCOMPARE(TrackParams::load(m_folder + QStringLiteral("/m/") + nextTitle + QStringLiteral(".mp3")).rating, 0);
    TrackParams::setRating(m_folder + QStringLiteral("/m/a2.mp3"), 0);
}

void MainWindowPlaylistsTest::nextUpFollowsTheRowsOfAPlaylistMadeActive_data()
{
    QTest::addColumn<bool>("playedThere");  // else made active under a track of the first playlist
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("nextUp");
    QTest::addColumn<QString>("nextTitle");  // in the remote status
    QTest::newRow("a row put above the current row") << true << "insert" << "B - b3" << "b3";
    QTest::newRow("a row put above where it goes on") << false << "insert" << "B - b3" << "b3";
    QTest::newRow("loaded anew by the load command") << false << "load" << "c1" << "c1";
}

// The second playlist made active, a track plays (from it, or still from
// the first playlist), and its rows change: the display's next up names the
// row the engine plays next once it has followed the change, as it does
// for the first playlist.
void MainWindowPlaylistsTest::nextUpFollowsTheRowsOfAPlaylistMadeActive()
{
    QFETCH(bool, playedThere);
    QFETCH(QString, change);
    QFETCH(QString, nextUp);
    QFETCH(QString, nextTitle);
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* first = w.playlists().at(0);
    PlaylistModel* second = w.playlists().at(1);
    first->appendTrack(fileTrack(presentFile("a1.mp3"), "A", "a1", 60000));
    for (const char* title : {"b1", "b2", "b3", "b4"})
        second->appendTrack(fileTrack(presentFile(QStringLiteral("%1.mp3").arg(title)), "B", title, 60000));
    window.setActivePlaylist(1);
    if (playedThere) {
        w.engine()->playRow(1);
    } else {
        w.engine()->playRow(2);
        window.setActivePlaylist(0);
        w.engine()->playRow(0);
        window.setActivePlaylist(1);
    }
    QCOMPARE(w.vfd()->nextUpText(), QStringLiteral("B - b3"));

    if (change == QLatin1String("insert")) {
        second->insertTrack(0, fileTrack(presentFile("x.mp3"), "X", "x", 60000));
    } else {
        const QString list = m_folder + QStringLiteral("/m/made-active.m3u");
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#EXTM3U\n" + presentFile("c1.mp3").toUtf8() + "\n" + presentFile("c2.mp3").toUtf8() + "\n");
        file.close();
        window.executeCommand(QStringLiteral("load ") + list);
        QCOMPARE(second->rowCount(), 2);
    }
    QCOMPARE(w.vfd()->nextUpText(), nextUp);
    PlaybackInfo info;
    w.fillPlaybackInfo(&info);
    QCOMPARE(info.nextTitle, nextTitle);
}

// Just played names the item that really aired before the one on air,
// whichever row or playlist it came from: never the row above.
void MainWindowPlaylistsTest::justPlayedIsWhatAiredBefore()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* first = w.playlists().at(0);
    PlaylistModel* second = w.playlists().at(1);
    for (const char* title : {"a1", "a2", "a3", "a4", "a5"})
        first->appendTrack(fileTrack(presentFile("a.mp3"), "A", title, 60000));
    for (const char* title : {"b1", "b2"})
        second->appendTrack(fileTrack(presentFile("b.mp3"), "B", title, 60000));
    const auto shown = [&w] { return QStringList{w.vfd()->justPlayedText(), w.vfd()->nowPlayingText()}; };

    // Play on row 3 of a fresh playlist: nothing has aired before it.
    w.engine()->playRow(2);
    QCOMPARE(shown(), (QStringList{"-", "A - a3"}));

    // The queue takes row 5: row 3 aired, row 4 (above it) never did.
    first->enqueue(4);
    w.engine()->next();
    QCOMPARE(shown(), (QStringList{"A - a3", "A - a5"}));

    // Another playlist goes on air: what aired last came from the first.
    window.setActivePlaylist(1);
    w.engine()->playRow(0);
    QCOMPARE(shown(), (QStringList{"A - a5", "B - b1"}));

    // A scheduled jingle starts after the row on air, and the row after it
    // follows: it names the jingle, not the track before the jingle.
    ScheduledEvent jingle;
    jingle.name = QStringLiteral("Top of the hour");
    jingle.action = presentFile("Station - Jingle.mp3");
    jingle.insertMode = ScheduledEvent::AfterCurrent;
    jingle.startPlayback = true;
    w.onEventFired(jingle);
    const QString jingleText = second->tracks().at(1).displayText();
    QCOMPARE(shown(), (QStringList{"B - b1", jingleText}));
    w.engine()->next();
    QCOMPARE(shown(), (QStringList{jingleText, "B - b2"}));

    // A STOP row airs nothing: after it, the track before it aired last.
    second->appendTrack(Track::commandRow(QStringLiteral("stop")));
    second->appendTrack(fileTrack(presentFile("b.mp3"), "B", "b3", 60000));
    w.engine()->playRow(3);
    QCOMPARE(w.vfd()->justPlayedText(), QStringLiteral("B - b2"));
    w.engine()->playRow(4);
    QCOMPARE(shown(), (QStringList{"B - b2", "B - b3"}));
}

void MainWindowPlaylistsTest::remoteSnapshotBeforeAnyPlay()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.activePlaylist()->appendTrack(fileTrack("/m/a.mp3", "First Artist", "First", 1000));
    w.activePlaylist()->appendTrack(fileTrack("/m/b.mp3", "Second Artist", "Second", 1000));
    w.playlistTabs()->setCurrentIndex(1);  // the snapshot follows the air, not the view
    PlaybackInfo info;
    w.fillPlaybackInfo(&info);
    QCOMPARE(info.state, QStringLiteral("stopped"));
    QCOMPARE(info.currentIndex, -1);
    QCOMPARE(info.playlistCount, 2);
    QCOMPARE(info.title, QString());
    QCOMPARE(info.nextTitle, QStringLiteral("First"));
    QCOMPARE(info.nextArtist, QStringLiteral("First Artist"));
}

// The snapshot goes to another program: a stream's password stays masked
// there as in the window, whether the address is its title or its name.
void MainWindowPlaylistsTest::remoteSnapshotMasksStreamPasswords()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    const QString address = QStringLiteral("http://dj:deckpw@radio.example/live");
    Track unnamed = streamTrack(address, address);
    unnamed.artist = address;
    w.activePlaylist()->appendTrack(unnamed);
    PlaybackInfo info;
    w.fillPlaybackInfo(&info);
    QCOMPARE(info.nextTitle, QStringLiteral("http://dj:****@radio.example/live"));
    QCOMPARE(info.nextArtist, QStringLiteral("http://dj:****@radio.example/live"));
    QVERIFY(!RemoteApi::playbackInfoXml(info).contains(QStringLiteral("deckpw")));
}

void MainWindowPlaylistsTest::tabMenu()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QVERIFY(!w.makePlaylistTabMenu(2));  // the "+" tab
    QVERIFY(!w.makePlaylistTabMenu(-1));

    std::unique_ptr<QMenu> menu(w.makePlaylistTabMenu(1));
    QVERIFY(menu);
    QCOMPARE(menuEntries(menu.get()), QStringList({"Rename...", "Set as active (on air)", "-",
                                                 "Show hour separation markers [ ]", "-", "Delete playlist"}));

    QString seen;
    answerNextInput(QStringLiteral("  Morning Show  "), &seen);
    menuEntry(menu.get(), "Rename...")->trigger();
    QCOMPARE(seen, QStringLiteral("Rename playlist|Name:|Playlist 2"));
    QCOMPARE(w.playlistNames().at(1), QStringLiteral("Morning Show"));
    QCOMPARE(tabTexts(w.playlistTabs()), QStringList({"\u25B6 Playlist 1", "Morning Show", "+"}));
    for (const QString& blank : {QStringLiteral("   "), QString()}) {
        answerNextInput(blank);
        menuEntry(menu.get(), "Rename...")->trigger();
        QCOMPARE(w.playlistNames().at(1), QStringLiteral("Morning Show"));
    }

    menuEntry(menu.get(), "Set as active (on air)")->trigger();
    QVERIFY(w.activePlaylist() == w.playlists().at(1));
    QVERIFY(w.engine()->model() == w.playlists().at(1));
    QCOMPARE(tabTexts(w.playlistTabs()), QStringList({"Playlist 1", "\u25B6 Morning Show", "+"}));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Active playlist: Morning Show"));

    // Hour markers: this playlist now, every playlist made from now on.
    menuEntry(menu.get(), "Show hour separation markers")->trigger();
    QVERIFY(w.playlists().at(1)->showHourMarkers());
    QVERIFY(!w.playlists().at(0)->showHourMarkers());
    QCOMPARE(QSettings().value(QStringLiteral("playlist/hourMarkers")).toBool(), true);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Hour separation markers: on"));
    window.addPlaylist();
    QVERIFY(w.playlists().at(2)->showHourMarkers());
    std::unique_ptr<QMenu> again(w.makePlaylistTabMenu(1));
    QCOMPARE(menuEntries(again.get()).at(3), QStringLiteral("Show hour separation markers [x]"));
    menuEntry(again.get(), "Show hour separation markers")->trigger();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Hour separation markers: off"));
    QCOMPARE(QSettings().value(QStringLiteral("playlist/hourMarkers")).toBool(), false);
}

void MainWindowPlaylistsTest::deletingPlaylists()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPlaylist();  // three playlists, the third viewed
    QPointer<PlaylistModel> first = w.playlists().at(0);
    QPointer<PlaylistModel> second = w.playlists().at(1);
    QPointer<PlaylistModel> third = w.playlists().at(2);
    second->appendTrack(fileTrack("/m/b.mp3", "B", "b", 1000));

    // "No" keeps everything.
    QString seen;
    answerNextMessageBox(QMessageBox::No, &seen);
    {
        std::unique_ptr<QMenu> menu(w.makePlaylistTabMenu(0));
        menuEntry(menu.get(), "Delete playlist")->trigger();
    }
    QCOMPARE(seen, QStringLiteral("Delete playlist|Delete \"Playlist 1\"?"));
    QCOMPARE(w.playlists().size(), 3);

    // Deleting the playlist on air: the first remaining one goes on air.
    answerNextMessageBox(QMessageBox::Yes);
    {
        std::unique_ptr<QMenu> menu(w.makePlaylistTabMenu(0));
        menuEntry(menu.get(), "Delete playlist")->trigger();
    }
    QCOMPARE(w.playlistNames(), QStringList({"Playlist 2", "Playlist 3"}));
    QVERIFY(w.activePlaylist() == second);
    QVERIFY(w.engine()->model() == second);
    QCOMPARE(tabTexts(w.playlistTabs()), QStringList({"\u25B6 Playlist 2", "Playlist 3", "+"}));
    QCOMPARE(w.playlistTabs()->currentIndex(), 0);
    QVERIFY(w.viewedPlaylist() == second);
    QVERIFY(w.playlistView()->model() == second);
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 1 [0:00:01]"));
    QTRY_VERIFY(first.isNull());  // gone once the event loop ran

    // Deleting the last tab views the one before it.
    w.playlistTabs()->setCurrentIndex(1);
    answerNextMessageBox(QMessageBox::Yes);
    {
        std::unique_ptr<QMenu> menu(w.makePlaylistTabMenu(1));
        menuEntry(menu.get(), "Delete playlist")->trigger();
    }
    QCOMPARE(tabTexts(w.playlistTabs()), QStringList({"\u25B6 Playlist 2", "+"}));
    QVERIFY(w.viewedPlaylist() == second);
    QTRY_VERIFY(third.isNull());

    // The last playlist cannot go.
    std::unique_ptr<QMenu> last(w.makePlaylistTabMenu(0));
    QCOMPARE(menuEntries(last.get()).last(), QStringLiteral("Delete playlist (off)"));
}

void MainWindowPlaylistsTest::rowMenuPerRowType_data()
{
    QTest::addColumn<int>("row");  // -1: below the last row
    QTest::addColumn<QStringList>("entries");
    const QString tool = QStringLiteral("Track Tool\u2026");
    const QString segue = QStringLiteral("Segue Editor\u2026");
    const QString segue3 = QStringLiteral("Segue Editor 3\u2026");
    const QStringList head = {"Play", "Remove", "Add STOP command after", "-", "Add to playback queue", "-"};
    QTest::newRow("file with two after it") << 0 << head + QStringList{tool, segue, segue3, "-", "Clear playlist"};
    QTest::newRow("second to last file") << 3 << head + QStringList{tool, segue, "-", "Clear playlist"};
    QTest::newRow("STOP row") << 1 << head + QStringList{"Clear playlist"};
    QTest::newRow("last row, a file") << 4 << head + QStringList{tool, "-", "Clear playlist"};
    QTest::newRow("stream row") << 2 << head + QStringList{"Clear playlist"};
    QTest::newRow("below the rows") << -1 << QStringList{"Clear playlist"};
}

void MainWindowPlaylistsTest::rowMenuPerRowType()
{
    QFETCH(int, row);
    QFETCH(QStringList, entries);
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* playlist = w.viewedPlaylist();
    playlist->appendTrack(fileTrack("/m/a.mp3", "A", "a", 1000));
    playlist->appendTrack(Track::commandRow(QStringLiteral("stop")));
    playlist->appendTrack(streamTrack("http://radio.example/live", "Radio"));
    playlist->appendTrack(fileTrack("/m/d.mp3", "D", "d", 1000));
    playlist->appendTrack(fileTrack("/m/e.mp3", "E", "e", 1000));
    const QModelIndex clicked = row < 0 ? QModelIndex() : playlist->index(row, PlaylistModel::TitleColumn);
    std::unique_ptr<QMenu> menu(w.makePlaylistRowMenu(clicked));
    QCOMPARE(menuEntries(menu.get()), entries);

    // "Clear playlist" asks nothing and logs nothing; the queue goes too.
    playlist->enqueue(4);
    window.appendLog(QStringLiteral("marker"));
    menuEntry(menu.get(), "Clear playlist")->trigger();
    QCOMPARE(playlist->rowCount(), 0);
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 0 [0:00:00]"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("marker"));
}

// While a menu is open the playlist goes on changing (a scheduled event, an
// auto-intro jingle): each entry follows the clicked track, or does nothing
// once that track is gone.
void MainWindowPlaylistsTest::rowMenuActsOnTheClickedTrack()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* playlist = w.viewedPlaylist();
    for (const char* title : {"a", "b", "c", "d"})
        playlist->appendTrack(fileTrack("/m/x.mp3", "A", title, 1000));

    std::unique_ptr<QMenu> onC(w.makePlaylistRowMenu(playlist->index(2, 1)));
    playlist->insertTrack(0, fileTrack("/m/event.mp3", "", "event", 1000));
    menuEntry(onC.get(), "Add STOP command after")->trigger();
    QCOMPARE(titlesOf(playlist), QStringList({"event", "a", "b", "c", "STOP", "d"}));
    menuEntry(onC.get(), "Add to playback queue")->trigger();
    QCOMPARE(playlist->playbackQueue(), QList<int>{3});
    QCOMPARE(w.logTexts().first(), QStringLiteral("Queued [1]: A - c"));
    menuEntry(onC.get(), "Play")->trigger();
    QCOMPARE(w.engine()->currentRow(), 3);
    menuEntry(onC.get(), "Remove")->trigger();
    QCOMPARE(titlesOf(playlist), QStringList({"event", "a", "b", "STOP", "d"}));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 5 [0:00:04]"));

    // The clicked track is gone: nothing else is touched.
    menuEntry(onC.get(), "Remove")->trigger();
    menuEntry(onC.get(), "Add STOP command after")->trigger();
    menuEntry(onC.get(), "Play")->trigger();
    QCOMPARE(titlesOf(playlist), QStringList({"event", "a", "b", "STOP", "d"}));

    // With rows selected, "Remove" takes the selection, highest row first.
    std::unique_ptr<QMenu> onA(w.makePlaylistRowMenu(playlist->index(1, 1)));
    QItemSelectionModel* selection = w.playlistView()->selectionModel();
    for (const int row : {4, 0})
        selection->select(playlist->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    menuEntry(onA.get(), "Remove")->trigger();
    QCOMPARE(titlesOf(playlist), QStringList({"a", "b", "STOP"}));
}

void MainWindowPlaylistsTest::rowMenuQueueEntries()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* playlist = w.viewedPlaylist();
    for (const char* title : {"a", "b", "c"})
        playlist->appendTrack(fileTrack("/m/x.mp3", "A", title, 1000));
    playlist->enqueue(0);
    {
        std::unique_ptr<QMenu> menu(w.makePlaylistRowMenu(playlist->index(2, 1)));
        menuEntry(menu.get(), "Add to playback queue")->trigger();
    }
    QCOMPARE(w.logTexts().first(), QStringLiteral("Queued [2]: A - c"));
    std::unique_ptr<QMenu> menu(w.makePlaylistRowMenu(playlist->index(2, 1)));
    QVERIFY(menuEntries(menu.get()).contains(QStringLiteral("Remove from playback queue")));
    QVERIFY(!menuEntries(menu.get()).contains(QStringLiteral("Add to playback queue")));
    menuEntry(menu.get(), "Remove from playback queue")->trigger();
    QCOMPARE(playlist->playbackQueue(), QList<int>{0});
    QCOMPARE(w.logTexts().first(), QStringLiteral("Removed from playback queue: A - c"));
}

// The tab bar and the table open their menus on a right-click; the "+" tab
// has none.
void MainWindowPlaylistsTest::contextMenusOpenWhereClicked()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    w.viewedPlaylist()->appendTrack(fileTrack("/m/x.mp3", "A", "a", 1000));
    QStringList shown;
    const auto closeNextMenu = [&shown] {
        QTimer::singleShot(50, [&shown] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            shown << (menu ? menuEntries(menu).join(QLatin1Char(',')) : QStringLiteral("none"));
            if (menu)
                menu->close();
        });
    };
    closeNextMenu();
    emit w.playlistTabs()->customContextMenuRequested(w.playlistTabs()->tabRect(0).center());
    closeNextMenu();
    emit w.playlistView()->customContextMenuRequested(
        w.playlistView()->visualRect(w.viewedPlaylist()->index(0, 3)).center());
    emit w.playlistTabs()->customContextMenuRequested(w.playlistTabs()->tabRect(2).center());
    QTRY_COMPARE(shown.size(), 2);
    QVERIFY2(shown.at(0).startsWith(QStringLiteral("Rename...,")), qPrintable(shown.at(0)));
    QVERIFY2(shown.at(1).startsWith(QStringLiteral("Play,Remove,")), qPrintable(shown.at(1)));
}

void MainWindowPlaylistsTest::queueWindowFromTheMenu()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.playlists().at(0)->appendTrack(fileTrack("/m/x.mp3", "A", "on air", 1000));
    w.playlists().at(0)->enqueue(0);
    w.playlistTabs()->setCurrentIndex(1);
    for (const char* title : {"a", "b", "c"})
        w.viewedPlaylist()->appendTrack(fileTrack("/m/x.mp3", "B", title, 1000));
    w.viewedPlaylist()->enqueue(2);
    w.viewedPlaylist()->enqueue(0);

    QStringList listed;
    QString title;
    ModalDriver::whenShown<PlaybackQueueDialog>([&](PlaybackQueueDialog* dialog) {
        title = dialog->windowTitle();
        for (int i = 0; i < dialog->list()->count(); ++i)
            listed << dialog->list()->item(i)->text();
        dialog->list()->setCurrentRow(0);
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Clear"))
                button->click();
        }
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Close"))
                button->click();
        }
    });
    menuBarEntry(window, QStringLiteral("&Tools"), QStringLiteral("Playback queue..."))->trigger();
    QCOMPARE(title, QStringLiteral("Playback queue"));
    QCOMPARE(listed, QStringList({"1.  B - c", "2.  B - a"}));
    // The viewed playlist's queue was cleared, the one on air kept its own.
    QVERIFY(w.viewedPlaylist()->playbackQueue().isEmpty());
    QCOMPARE(w.playlists().at(0)->playbackQueue(), QList<int>{0});
}

void MainWindowPlaylistsTest::queueHotKeyAndRatings()
{
    const QString rated = m_folder + QStringLiteral("/rated.mp3");
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* playlist = w.viewedPlaylist();
    playlist->appendTrack(fileTrack(rated, "Rated", "Song", 1000));
    playlist->appendTrack(streamTrack("http://radio.example/live", "Radio"));
    playlist->appendTrack(Track::commandRow(QStringLiteral("stop")));
    playlist->appendTrack(fileTrack("/m/d.mp3", "D", "d", 1000));

    // Queue the selection: rows already queued count in the log, not twice in the queue.
    w.hotkeyAddQueue();  // nothing selected: nothing happens
    QVERIFY(playlist->playbackQueue().isEmpty());
    playlist->enqueue(3);
    QItemSelectionModel* selection = w.playlistView()->selectionModel();
    for (const int row : {0, 3, 1})
        selection->select(playlist->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.hotkeyAddQueue();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Queued 3 track(s)"));
    QCOMPARE(playlist->playbackQueue().size(), 3);
    QVERIFY(playlist->queuePosition(0) > 0 && playlist->queuePosition(1) > 0);

    // Ratings concern the track on air; nothing plays yet.
    window.appendLog(QStringLiteral("marker"));
    w.hotkeyRate(7);
    QCOMPARE(w.logTexts().first(), QStringLiteral("marker"));
    w.engine()->playRow(0);
    w.hotkeyRate(7);
    QCOMPARE(TrackParams::load(rated).rating, 7);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Rated Rated - Song: 7/10"));
    w.hotkeyRate10();
    QCOMPARE(TrackParams::load(rated).rating, 10);
    w.hotkeyRateClear();
    QCOMPARE(TrackParams::load(rated).rating, 0);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Cleared rating: Rated - Song"));
    // A stream or a STOP row on air: nothing stored, nothing logged.
    for (const int row : {1, 2}) {
        w.engine()->playRow(row);
        window.appendLog(QStringLiteral("marker"));
        w.hotkeyRate(5);
        QCOMPARE(w.logTexts().first(), QStringLiteral("marker"));
    }
}

void MainWindowPlaylistsTest::playlistFileRoundTrip()
{
    const QString file = m_folder + QStringLiteral("/round/show.m3u");
    QDir().mkpath(QFileInfo(file).path());
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* source = w.viewedPlaylist();
    source->appendTrack(fileTrack("/music/Artist A - Song B.mp3", "Artist A", "Song B", 205900));
    source->appendTrack(Track::commandRow(QStringLiteral("stop")));
    source->appendTrack(streamTrack("http://radio.example/live", "Radio\nTwo"));
    QVERIFY(window.writePlaylistFile(file));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Saved playlist show.m3u (2 tracks)"));
    QCOMPARE(readAll(file), QByteArray("#EXTM3U\n#EXTINF:205,Artist A - Song B\n/music/Artist A - Song B.mp3\n"
                                       "#EXTINF:0,Online stream - Radio Two\nhttp://radio.example/live\n"));

    // Into the other playlist, in place of what it held.
    w.playlistTabs()->setCurrentIndex(1);
    w.viewedPlaylist()->appendTrack(fileTrack("/m/old.mp3", "O", "old", 1000));
    w.viewedPlaylist()->enqueue(0);
    QVERIFY(window.loadPlaylistFile(file));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Loaded playlist show.m3u (2 tracks)"));
    const QList<Track>& rows = w.viewedPlaylist()->tracks();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).filePath, QStringLiteral("/music/Artist A - Song B.mp3"));
    QCOMPARE(rows.at(0).artist, QStringLiteral("Artist A"));
    QCOMPARE(rows.at(0).title, QStringLiteral("Song B"));
    QCOMPARE(rows.at(0).durationMs, 0);  // the file is measured, not trusted
    QVERIFY(rows.at(1).isStream);
    QCOMPARE(rows.at(1).filePath, QStringLiteral("http://radio.example/live"));
    QVERIFY(w.viewedPlaylist()->playbackQueue().isEmpty());
    // A command load keeps the playlist's remembered file.
    QCOMPARE(w.playlistFilePath(w.viewedPlaylist()), QString());

    // Relative lines join the file's folder; both line ends read alike.
    writeFile(m_folder + QStringLiteral("/round/mixed.m3u8"),
              "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:1,x\r\n  sub/a.mp3  \r\n\nb.mp3\n");
    QVERIFY(window.loadPlaylistFile(m_folder + QStringLiteral("/round/mixed.m3u8")));
    QCOMPARE(pathsOf(w.viewedPlaylist()),
             QStringList({m_folder + "/round/sub/a.mp3", m_folder + "/round/b.mp3"}));
}

void MainWindowPlaylistsTest::playlistFileFailures()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileTrack("/m/keep.mp3", "K", "keep", 1000));

    const QString missing = m_folder + QStringLiteral("/none/absent.m3u");
    QVERIFY(!window.loadPlaylistFile(missing));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Could not open playlist: ") + missing);

    const QString comments = m_folder + QStringLiteral("/comments.m3u");
    writeFile(comments, "#EXTM3U\n#EXTINF:12,Only a title\n\n");
    QVERIFY(!window.loadPlaylistFile(comments));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Playlist is empty: ") + comments);
    QCOMPARE(titlesOf(w.viewedPlaylist()), QStringList{"keep"});

    // A write that cannot finish leaves the old file as it was and says so.
    const QString old = m_folder + QStringLiteral("/kept.m3u");
    writeFile(old, "#EXTM3U\nold.mp3\n");
    QVERIFY(!window.writePlaylistFile(m_folder + QStringLiteral("/none/x.m3u")));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Could not write playlist: ") + m_folder + "/none/x.m3u");
    const QString folderInTheWay = m_folder + QStringLiteral("/folder.m3u");
    QDir().mkpath(folderInTheWay);
    QVERIFY(!window.writePlaylistFile(folderInTheWay));
    QVERIFY(!w.logTexts().first().startsWith(QStringLiteral("Saved playlist")));
    QCOMPARE(readAll(old), QByteArray("#EXTM3U\nold.mp3\n"));
}

// Save on a playlist writes that playlist's own file; a playlist that has
// none asks for one. A failed "Save as" remembers nothing.
void MainWindowPlaylistsTest::eachPlaylistKeepsItsOwnFile()
{
    const QString folder = m_folder + QStringLiteral("/own");
    QDir().mkpath(folder);
    const QString fileA = folder + QStringLiteral("/a.m3u");
    writeFile(fileA, "#EXTM3U\n/m/one.mp3\n/m/two.mp3\n");
    MainWindow window;
    MainWindowTestAccess w(window);

    QString seen;
    chooseInNextFileDialog(fileA, &seen);
    w.openPlaylist();
    QCOMPARE(seen, QStringLiteral("Open playlist|Playlists (*.m3u *.m3u8 *.pls);;All files (*)"));
    QCOMPARE(w.playlistFilePath(w.playlists().at(0)), fileA);
    QCOMPARE(w.viewedPlaylist()->rowCount(), 2);

    // Playlist B has no file yet: Save asks, and A's file is left alone.
    w.playlistTabs()->setCurrentIndex(1);
    w.viewedPlaylist()->appendTrack(fileTrack("/m/b.mp3", "B", "b", 1000));
    chooseInNextFileDialog(folder + QStringLiteral("/b"), &seen);
    w.savePlaylist();
    QCOMPARE(seen, QStringLiteral("Save playlist|M3U playlist (*.m3u *.m3u8)"));
    QCOMPARE(w.playlistFilePath(w.playlists().at(1)), folder + QStringLiteral("/b.m3u"));
    QCOMPARE(readAll(fileA), QByteArray("#EXTM3U\n/m/one.mp3\n/m/two.mp3\n"));
    QCOMPARE(readAll(folder + QStringLiteral("/b.m3u")), QByteArray("#EXTM3U\n#EXTINF:1,B - b\n/m/b.mp3\n"));

    // Save on A, then on B, each without a chooser, each to its own file.
    w.playlistTabs()->setCurrentIndex(0);
    w.viewedPlaylist()->removeTrack(1);
    w.savePlaylist();
    QCOMPARE(readAll(fileA), QByteArray("#EXTM3U\n#EXTINF:0,one\n/m/one.mp3\n"));
    w.playlistTabs()->setCurrentIndex(1);
    w.viewedPlaylist()->appendTrack(fileTrack("/m/c.mp3", "C", "c", 2000));
    w.savePlaylist();
    QCOMPARE(readAll(folder + QStringLiteral("/b.m3u")),
             QByteArray("#EXTM3U\n#EXTINF:1,B - b\n/m/b.mp3\n#EXTINF:2,C - c\n/m/c.mp3\n"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Saved playlist b.m3u (2 tracks)"));

    // "New playlist" forgets only the viewed playlist's file.
    answerNextMessageBox(QMessageBox::Yes);
    w.newPlaylist();
    QCOMPARE(w.playlistFilePath(w.playlists().at(1)), QString());
    QCOMPARE(w.playlistFilePath(w.playlists().at(0)), fileA);

    // A failed "Save as" remembers nothing, so the next Save asks again.
    // The folder chosen goes away before the write (a drive unplugged).
    w.viewedPlaylist()->appendTrack(fileTrack("/m/d.mp3", "D", "d", 1000));
    const QString vanishing = m_folder + QStringLiteral("/vanishing");
    QDir().mkpath(vanishing);
    ModalDriver::whenShown<QFileDialog>([vanishing](QFileDialog* dialog) {
        dialog->setDirectory(vanishing);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("x.m3u"));
        static_cast<QDialog*>(dialog)->accept();
        QDir(vanishing).removeRecursively();
    });
    w.savePlaylistAs();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Could not write playlist: ") + vanishing + "/x.m3u");
    QCOMPARE(w.playlistFilePath(w.viewedPlaylist()), QString());
    seen.clear();
    chooseInNextFileDialog(QString(), &seen);
    w.savePlaylist();
    QVERIFY(seen.startsWith(QStringLiteral("Save playlist|")));
}

void MainWindowPlaylistsTest::saveAsNamesAndEmptyPlaylist()
{
    const QString folder = m_folder + QStringLiteral("/names");
    QDir().mkpath(folder);
    MainWindow window;
    MainWindowTestAccess w(window);

    QString seen;
    answerNextMessageBox(QMessageBox::Ok, &seen);
    w.savePlaylist();
    QCOMPARE(seen, QStringLiteral("Save playlist|The playlist is empty - nothing to save."));
    seen.clear();
    answerNextMessageBox(QMessageBox::Ok, &seen);
    w.savePlaylistAs();
    QCOMPARE(seen, QStringLiteral("Save playlist|The playlist is empty - nothing to save."));

    // A playlist of STOP rows alone can be saved: a header and nothing else.
    w.viewedPlaylist()->appendTrack(Track::commandRow(QStringLiteral("stop")));
    chooseInNextFileDialog(folder + QStringLiteral("/show"));
    w.savePlaylistAs();
    QCOMPARE(readAll(folder + QStringLiteral("/show.m3u")), QByteArray("#EXTM3U\n"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Saved playlist show.m3u (0 tracks)"));

    chooseInNextFileDialog(folder + QStringLiteral("/show.M3U8"));
    w.savePlaylistAs();
    QCOMPARE(w.playlistFilePath(w.viewedPlaylist()), folder + QStringLiteral("/show.M3U8"));
    QVERIFY(QFile::exists(folder + QStringLiteral("/show.M3U8")));

    // The chooser starts at the remembered file.
    QString start;
    ModalDriver::whenShown<QFileDialog>([&start](QFileDialog* dialog) {
        start = dialog->selectedFiles().value(0);
        dialog->reject();
    });
    w.savePlaylistAs();
    QCOMPARE(start, folder + QStringLiteral("/show.M3U8"));
}

void MainWindowPlaylistsTest::openReadsPlsByItsKeys()
{
    const QString pls = m_folder + QStringLiteral("/lists/station.pls");
    writeFile(pls, "[playlist]\r\nFile2=b.mp3\r\nTitle2=B\r\nFile1=http://radio.example/live\r\n"
                   "NumberOfEntries=2\r\nVersion=2\r\n");
    MainWindow window;
    MainWindowTestAccess w(window);
    chooseInNextFileDialog(pls);
    w.openPlaylist();
    QCOMPARE(pathsOf(w.viewedPlaylist()),
             QStringList({"http://radio.example/live", m_folder + QStringLiteral("/lists/b.mp3")}));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Loaded playlist station.pls (2 tracks)"));
    QCOMPARE(w.playlistFilePath(w.viewedPlaylist()), pls);
}

// An audio file picked through "All files" is no playlist: the playlist
// shown (maybe the one on air) keeps its rows.
void MainWindowPlaylistsTest::openRefusesABinaryFile()
{
    QDir().mkpath(m_folder + QStringLiteral("/lists"));
    const QString mp3 = AudioFixtures::tone(m_folder + QStringLiteral("/lists/not a list.mp3"), 440, 1.0);
    QVERIFY(!mp3.isEmpty());
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileTrack("/m/keep.mp3", "K", "keep", 1000));
    chooseInNextFileDialog(mp3);
    w.openPlaylist();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Not a playlist (binary file): ") + mp3);
    QCOMPARE(titlesOf(w.viewedPlaylist()), QStringList{"keep"});
    QCOMPARE(w.playlistFilePath(w.viewedPlaylist()), QString());
}

// A path holding a line break cannot stand on one line of an M3U file: the
// row is left out and named in the log, and the rest of the playlist is
// saved and reads back as it was.
void MainWindowPlaylistsTest::pathWithALineBreakIsLeftOutOfTheFile()
{
    const QString file = m_folder + QStringLiteral("/round/broken.m3u");
    QDir().mkpath(QFileInfo(file).path());
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileTrack("/m/a.mp3", "A", "a", 1000));
    w.viewedPlaylist()->appendTrack(fileTrack("/m/two\nlines.mp3", "T", "two", 1000));
    w.viewedPlaylist()->appendTrack(fileTrack("/m/b.mp3", "B", "b", 1000));
    QVERIFY(window.writePlaylistFile(file));
    QCOMPARE(w.logTexts().mid(0, 2),
             QStringList({"Saved playlist broken.m3u (2 tracks, 1 left out)",
                          "Left out of playlist broken.m3u (a line break in its path cannot be written in M3U): "
                          "/m/two\\nlines.mp3"}));
    QCOMPARE(readAll(file), QByteArray("#EXTM3U\n#EXTINF:1,A - a\n/m/a.mp3\n#EXTINF:1,B - b\n/m/b.mp3\n"));
    QVERIFY(window.loadPlaylistFile(file));
    QCOMPARE(pathsOf(w.viewedPlaylist()), QStringList({"/m/a.mp3", "/m/b.mp3"}));
}

void MainWindowPlaylistsTest::fileMenuAndToolbarReachTheirCommands()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileTrack("/m/a.mp3", "A", "a", 1000));
    const auto captionOf = [](QAction* action) {
        QString seen;
        chooseInNextFileDialog(QString(), &seen);
        action->trigger();
        return seen.section(QLatin1Char('|'), 0, 0);
    };
    QCOMPARE(captionOf(menuBarEntry(window, "&File", "Open playlist...")), QStringLiteral("Open playlist"));
    QCOMPARE(captionOf(menuBarEntry(window, "&File", "Save playlist...")), QStringLiteral("Save playlist"));
    QCOMPARE(captionOf(menuBarEntry(window, "&File", "Save playlist as...")), QStringLiteral("Save playlist"));
    QCOMPARE(captionOf(menuBarEntry(window, "&File", "Add files...")), QStringLiteral("Add files to playlist"));
    QCOMPARE(captionOf(menuBarEntry(window, "&File", "Add folder...")), QStringLiteral("Add folder to playlist"));
    QMap<QString, QAction*> toolbar;
    for (QAction* action : w.toolbar()->actions())
        toolbar.insert(action->text(), action);
    QCOMPARE(captionOf(toolbar.value("Open playlist")), QStringLiteral("Open playlist"));
    QCOMPARE(captionOf(toolbar.value("Save playlist")), QStringLiteral("Save playlist"));
    QCOMPARE(captionOf(toolbar.value("Add folder")), QStringLiteral("Add folder to playlist"));
    QCOMPARE(w.viewedPlaylist()->rowCount(), 1);
}

OV_TEST_MAIN(MainWindowPlaylistsTest)
#include "tst_mainwindowplaylists.moc"
