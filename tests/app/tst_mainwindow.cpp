#include "AudioEngine.h"
#include "AudioPlayer.h"
#include "AudioFixtures.h"
#include "AudioInput.h"
#include "DtmfMonitor.h"
#include "AutoIntroRules.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "DurationScanner.h"
#include "EventScheduler.h"
#include "IcecastServer.h"
#include "LibraryLog.h"
#include "MusicLibraryDialog.h"
#include "MainWindowTestAccess.h"
#include "WindowTestHelpers.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "PlayHistory.h"
#include "PlaybackInfo.h"
#include "PlaylistModel.h"
#include "PrivateSecretService.h"
#include "RemoteApi.h"
#include "SchedulerWindow.h"
#include "SilenceDetector.h"
#include "StreamArchive.h"
#include "UpdateChecker.h"
#include "UpdateInfo.h"
#include "WeatherService.h"
#include "TestMain.h"
#include "carts/AuxDeck.h"
#include "dialogs/UpdateNoticeDialog.h"
#include "display/VfdDisplay.h"
#include "log/CategoryLogBridge.h"
#include "search/SearchPanel.h"
#include "search/SearchResultsModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <memory>

using namespace WindowTestHelpers;

namespace {

QStringList leftTabTooltips(const QTabWidget* tabs)
{
    QStringList tips;
    for (int i = 0; i < tabs->count(); ++i)
        tips << tabs->tabToolTip(i);
    return tips;
}

// Answers the next message box that has `button` with it and hands back its
// title and text as "title|text".
void answerNextMessageBox(QMessageBox::StandardButton button, QString* shown = nullptr)
{
    ModalDriver::whenShown<QMessageBox>(
        [button, shown](QMessageBox* box) {
            if (shown)
                *shown = box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(button)->click();
        },
        [button](QMessageBox* box) { return box->button(button) != nullptr; });
}

// The passwords the window reads live in the Secret Service that every test
// of the run shares: none may come from another test, nor stay for one.
bool clearStoredPasswords()
{
    return CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString())
           && CredentialStore::write(RemoteApi::passwordKey, QString());
}

// "<word>1", "<word>2" ... "<word><count>", joined by the separator.
QString numberedLines(const QString& word, int count, const QString& separator)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << word + QString::number(i);
    return lines.join(separator);
}

// The display's three item texts, as the window set them.
struct DisplayItem
{
    const char* name;
    void (VfdDisplay::*set)(const QString&);
    QString (VfdDisplay::*get)() const;
    double top;     // at the panel's height of 132: from the item
    double height;  // geometry of its text
};
const DisplayItem displayItems[] = {{"just played", &VfdDisplay::setJustPlayed, &VfdDisplay::justPlayedText, 8, 33.04},
                                    {"now playing", &VfdDisplay::setNowPlaying, &VfdDisplay::nowPlayingText, 41.04, 31.92},
                                    {"next up", &VfdDisplay::setNextUp, &VfdDisplay::nextUpText, 92.96, 33.04}};

// Where the panel paints an item's text: the pixels of the item column
// (from the captions to the meters) that change when the text is blanked
// for a moment. The panel must hold still meanwhile (no progress step).
QRect paintedItem(VfdDisplay* display, const DisplayItem& item)
{
    const QString kept = (display->*item.get)();
    const QImage with = display->grab().toImage();
    (display->*item.set)(QString());
    const QImage without = display->grab().toImage();
    (display->*item.set)(kept);
    QRect painted;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 466; x < with.width() - 100; ++x) {
            if (with.pixel(x, y) != without.pixel(x, y))
                painted |= QRect(x, y, 1, 1);
        }
    }
    return painted;
}

// Steps of showing and hiding left tabs: page index and shown.
using TabSteps = QList<std::pair<int, bool>>;

// What fires a signal of the window's objects, and what must follow.
struct ConnectionCase
{
    std::function<void(MainWindowTestAccess&)> fire;
    std::function<void(MainWindowTestAccess&)> check;
};

}  // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsWithDefaults();
    void connections_data();
    void connections();
    void servicesStartAfterTheirLogIsConnected();
    void layoutIsRestoredBeforeTheServicesExist();
    void teardownStopsServicesBeforeTheLogAndTheEngine();

    void menuTree_data();
    void menuTree();
    void toolbarAndStatusBar();
    void leftPanel();
    void centrePanel();
    void leftTabVisibility_data();
    void leftTabVisibility();
    void searchHeaderHidesColumnsButNotTheTitle();
    void panelEntriesShowAndHidePanels();
    void resetLayoutBringsEverythingBack();
    void layoutSurvivesARestart();

    void appendLogFormatAndCap();
    void longLogLinesWrapAtTheDefaultSize();
    void longTextsNeverWidenTheWindow();
    void titlesOfManyLinesNeverGrowTheWindow_data();
    void titlesOfManyLinesNeverGrowTheWindow();
    void categoryMessagesReachTheLog();
    void listenerLabelAndOnAirButtonWithoutServices();
    void broadcastSwitchRefusesWithoutPassword_data();
    void broadcastSwitchRefusesWithoutPassword();
    void onAirButtonNeverWaitsOnTheCredentialStore();
    void onAirButtonFollowsAStoreThatAnswersLate();

    void playlistTabs();
    void tableClicks();
    void removeSelectedRemovesHighestFirst();
    void newPlaylistAsksOnlyWhenThereAreRows();
    void addPathsMakesFileAndStreamRows();
    void totals_data();
    void totals();
    void schedulerPage();
    void schedulerPageNamesTheDayOfALaterEvent_data();
    void schedulerPageNamesTheDayOfALaterEvent();
    void resumeOnStart_data();
    void resumeOnStart();
    void onSettingsChangedReappliesInOrder();
    void weatherSettings_data();
    void weatherSettings();
    void aSaveWithoutALocationTurnsTheWeatherOff_data();
    void aSaveWithoutALocationTurnsTheWeatherOff();
    void manualUpdateCheckShowsItsOutcome();
    void autoIntroPutsAJingleBeforeTheNextRow();
    void inputDevicesComeFromTheSettings();

private:
    QString m_folder;
    QString m_tone;
    QString m_longTone;  // stays on air however long the window takes
};

void MainWindowTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("mainwindow"));
    m_tone = AudioFixtures::tone(m_folder + QStringLiteral("/Tone Artist - Tone Title.mp3"), 440, 2.0);
    QVERIFY(!m_tone.isEmpty());
    m_longTone = AudioFixtures::tone(m_folder + QStringLiteral("/Tone Artist - Long Tone.mp3"), 440, 60.0);
    QVERIFY(!m_longTone.isEmpty());
}

void MainWindowTest::init()
{
    QSettings settings;
    settings.clear();
    // No sound in these tests: the engine finds no output it may use.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
    QFile::remove(EventScheduler::eventsFilePath());
    QVERIFY(clearStoredPasswords());
}

void MainWindowTest::cleanup()
{
    // A box a test waited for in vain must not be answered in the next one.
    ModalDriver::cancelPending();
    QVERIFY(clearStoredPasswords());
}

void MainWindowTest::startsWithDefaults()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(window.windowTitle(), QStringLiteral("Ondiravox (1.0.0)"));
    QCOMPARE(window.size(), QSize(1180, 720));
    QVERIFY(window.acceptDrops());
    QCOMPARE(w.playlistNames(), QStringList({"Playlist 1", "Playlist 2"}));
    QCOMPARE(tabTexts(w.playlistTabs()), QStringList({"\u25B6 Playlist 1", "Playlist 2", "+"}));
    QCOMPARE(w.playlists().size(), 2);
    QVERIFY(w.viewedPlaylist() == w.playlists().first());
    QVERIFY(w.activePlaylist() == w.playlists().first());
    QVERIFY(w.engine()->model() == w.activePlaylist());
    QVERIFY(w.playlistView()->model() == w.viewedPlaylist());
    QCOMPARE(w.logTexts(), QStringList{QStringLiteral("Scheduler: Enabled")});
    QVERIFY(!w.server()->isListening());
    QVERIFY(!w.broadcast()->isStreaming());
    QVERIFY(!w.archive()->isRecording());
    QVERIFY(w.clockTimer()->isActive());
    QCOMPARE(w.clockTimer()->interval(), 1000);
    QVERIFY(w.silenceTimer()->isActive());
    QCOMPARE(w.silenceTimer()->interval(), 250);
    QVERIFY(!w.vfd()->timeText().isEmpty());
    QVERIFY(w.vfd()->timeText() != QStringLiteral("0:00:00") || QTime::currentTime().hour() == 0);
    QVERIFY(!window.isVisible());
    QCOMPARE(w.engine()->currentRow(), -1);
}

void MainWindowTest::connections_data()
{
    QTest::addColumn<QString>("name");
    for (const char* name :
         {"duration scanner fills every playlist", "rows inserted reach the totals and the scanner",
          "rows removed and reset refresh totals and panels", "engine position moves the progress",
          "engine duration is kept", "track start fills display, track info and history",
          "playing state reaches display and level label", "current row is selected while viewed",
          "engine log lines", "engine levels drive real meters", "scheduler changes refresh the next event",
          "silence feed refreshes its label", "service log lines", "built-in server listeners name the menu entry",
          "recording shows REC", "streaming state reaches menu, label and button", "weather reaches the display",
          "weather errors are logged", "update outcomes are logged", "remote status is filled from the playlist on air",
          "input levels drive the meters, the louder input per channel", "dtmf monitor log lines",
          "auto-off timers stop their input"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void MainWindowTest::connections()
{
    QFETCH(QString, name);
    const QString tone = m_tone;
    const QMap<QString, ConnectionCase> cases = {
        {"duration scanner fills every playlist",
         {[](MainWindowTestAccess& w) {
              w.playlists().at(0)->appendTrack(fileTrack("/m/x.mp3", "A", "x"));
              w.playlists().at(1)->appendTrack(fileTrack("/m/x.mp3", "A", "x"));
              w.playlists().at(1)->appendTrack(fileTrack("/m/x.mp3", "A", "x", 5000));
              emit w.durationScanner()->resolved("/m/x.mp3", 185000);
              emit w.durationScanner()->resolved("/m/x.mp3", 0);  // nothing found: changes nothing
          },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.playlists().at(0)->tracks().at(0).durationMs, 185000);
              QCOMPARE(w.playlists().at(1)->tracks().at(0).durationMs, 185000);
              QCOMPARE(w.playlists().at(1)->tracks().at(1).durationMs, 5000);  // had one already
              QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 1 [0:03:05]"));
          }}},
        {"rows inserted reach the totals and the scanner",
         {[tone](MainWindowTestAccess& w) {
              QSignalSpy resolved(w.durationScanner(), &DurationScanner::resolved);
              Track stream;
              stream.isStream = true;
              stream.filePath = QStringLiteral("http://radio.example/live");
              w.viewedPlaylist()->appendTrack(stream);             // never scanned
              w.viewedPlaylist()->appendTrack(fileTrack(tone, "Tone Artist", "Tone Title"));
              QTRY_COMPARE_WITH_TIMEOUT(resolved.size(), 1, 15000);
              QCOMPARE(resolved.first().at(0).toString(), tone);
          },
          [](MainWindowTestAccess& w) {
              const qint64 found = w.viewedPlaylist()->tracks().at(1).durationMs;
              QVERIFY2(found > 1900 && found < 2200, qPrintable(QString::number(found)));
              QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 2 [0:00:02]"));
          }}},
        {"rows removed and reset refresh totals and panels",
         {[](MainWindowTestAccess& w) {
              w.viewedPlaylist()->appendTrack(fileTrack("/m/a.mp3", "A", "a", 60000));
              w.viewedPlaylist()->appendTrack(fileTrack("/m/b.mp3", "B", "b", 60000));
              w.vfd()->setNextUp(QStringLiteral("stale"));
              w.viewedPlaylist()->removeTrack(0);
          },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 1 [0:01:00]"));
              QCOMPARE(w.vfd()->nextUpText(), QStringLiteral("-"));  // nothing on air
              w.viewedPlaylist()->clear();
              QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 0 [0:00:00]"));
          }}},
        {"engine position moves the progress",
         {[](MainWindowTestAccess& w) {
              emit w.engine()->durationChanged(200000);
              emit w.engine()->positionChanged(83500);
          },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.vfd()->elapsedText(), QStringLiteral("01:23"));
              QCOMPARE(w.vfd()->remainingText(), QStringLiteral("-01:56"));
          }}},
        {"engine duration is kept",
         {[](MainWindowTestAccess& w) { emit w.engine()->durationChanged(4321); },
          [](MainWindowTestAccess& w) { QCOMPARE(w.currentDurationMs(), 4321); }}},
        {"track start fills display, track info and history",
         {[](MainWindowTestAccess& w) {
              Track t = fileTrack("/m/history.mp3", "Hist Artist", "Hist Title", 125000);
              t.year = 1999;
              emit w.engine()->nowPlaying(t);
          },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("Hist Artist - Hist Title"));
              QStringList labels;
              for (QLabel* label : w.trackInfoLabels())
                  labels << label->text();
              QCOMPARE(labels, QStringList({"Artist: Hist Artist", "Title: Hist Title", "Album: -", "Year: 1999",
                                            "Genre: -", "02:05", "File Name: history.mp3"}));
              const auto plays = PlayHistory::entriesBetween(QDateTime::currentDateTime().addSecs(-60),
                                                             QDateTime::currentDateTime().addSecs(60));
              QVERIFY(std::any_of(plays.begin(), plays.end(),
                                  [](const PlayHistoryEntry& e) { return e.filePath == "/m/history.mp3"; }));
          }}},
        {"playing state reaches display and level label",
         {[](MainWindowTestAccess& w) { emit w.engine()->playingChanged(true); },
          [](MainWindowTestAccess& w) {
              QVERIFY(w.vfd()->isPlaying());
              QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: playing   Peak: 0"));
              emit w.engine()->playingChanged(false);
              QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: 0   Peak: 0"));
          }}},
        {"current row is selected while viewed",
         {[](MainWindowTestAccess& w) {
              for (const char* title : {"a", "b", "c"})
                  w.viewedPlaylist()->appendTrack(fileTrack("/m/x.mp3", "A", title, 1000));
              emit w.engine()->currentRowChanged(1);
          },
          [](MainWindowTestAccess& w) {
              const QModelIndexList rows = w.playlistView()->selectionModel()->selectedRows();
              QCOMPARE(rows.size(), 1);
              QCOMPARE(rows.first().row(), 1);
              // Another playlist in view keeps its own selection.
              w.playlistTabs()->setCurrentIndex(1);
              emit w.engine()->currentRowChanged(2);
              QVERIFY(w.playlistView()->selectionModel()->selectedRows().isEmpty());
          }}},
        {"engine log lines",
         {[](MainWindowTestAccess& w) { emit w.engine()->logMessage(QStringLiteral("Stop")); },
          [](MainWindowTestAccess& w) { QCOMPARE(w.logTexts().first(), QStringLiteral("Stop")); }}},
        {"engine levels drive real meters",
         {[](MainWindowTestAccess& w) { emit w.engine()->levels(0.5, 0.25); },
          [](MainWindowTestAccess& w) {
              QVERIFY(w.vfd()->useRealMeter());
              QCOMPARE(w.vfd()->levelLeft(), 0.5);
              QCOMPARE(w.vfd()->levelRight(), 0.25);
              QCOMPARE(w.engineLevelLeft(), 0.5);
          }}},
        {"scheduler changes refresh the next event",
         {[](MainWindowTestAccess& w) {
              ScheduledEvent event;
              event.name = QStringLiteral("Later");
              event.action = QStringLiteral("stop");
              event.time = QTime::currentTime().addSecs(-120);  // next due tomorrow
              w.scheduler()->addEvent(event);
          },
          [](MainWindowTestAccess& w) {
              const QString text = w.nextEventLabel()->text();
              QVERIFY2(text.startsWith(QStringLiteral("Next: Later\n")), qPrintable(text));
              QVERIFY2(text.endsWith(QStringLiteral("  \u2022  1 event")), qPrintable(text));
          }}},
        {"silence feed refreshes its label",
         {[](MainWindowTestAccess& w) {
              w.silenceDetector()->setEnabled(true);
              w.silenceDetector()->setTimeoutSeconds(10);
              // Nothing plays: the 250 ms feed counts silence.
              // A hang guard: a second of silence is counted within 1.5 s on a
              // busy machine.
              QTRY_VERIFY_WITH_TIMEOUT(w.silenceDetector()->silentMs() >= 1000, 15000);
          },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.silenceDetector()->silentMs() % 250, 0);
              QCOMPARE(w.silenceLabel()->text(), w.silenceDetector()->statusText());
              QVERIFY(w.silenceLabel()->text().startsWith(QStringLiteral("Silence: ")));
          }}},
        {"service log lines",
         {[](MainWindowTestAccess& w) {
              emit w.broadcast()->logMessage(QStringLiteral("from icecast"));
              emit w.server()->logMessage(QStringLiteral("from server"));
              emit w.archive()->logMessage(QStringLiteral("from archive"));
          },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.logTexts().mid(0, 3), QStringList({"from archive", "from server", "from icecast"}));
          }}},
        {"built-in server listeners name the menu entry",
         {[](MainWindowTestAccess& w) { emit w.server()->listenersChanged(2); },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.serverAction()->text(), QStringLiteral("Built-in server (2 listening)"));
              emit w.server()->listenersChanged(0);
              QCOMPARE(w.serverAction()->text(), QStringLiteral("Built-in server"));
          }}},
        {"recording shows REC",
         {[](MainWindowTestAccess& w) { emit w.archive()->recordingChanged(true); },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.recLabel()->text(), QStringLiteral("REC"));
              emit w.archive()->recordingChanged(false);
              QCOMPARE(w.recLabel()->text(), QString());
          }}},
        {"streaming state reaches menu, label and button",
         {[](MainWindowTestAccess& w) { emit w.broadcast()->streamingChanged(true); },
          [](MainWindowTestAccess& w) {
              QVERIFY(w.broadcastAction()->isChecked());
              QCOMPARE(w.broadcastAction()->text(), QStringLiteral("Stop Broadcasting"));
              QCOMPARE(w.broadcastLabel()->text(), QStringLiteral("Broadcast: ON AIR"));
              emit w.broadcast()->streamingChanged(false);
              QVERIFY(!w.broadcastAction()->isChecked());
              QCOMPARE(w.broadcastAction()->text(), QStringLiteral("Start Broadcasting"));
              QCOMPARE(w.broadcastLabel()->text(), QStringLiteral("Broadcast: Off"));
              QCOMPARE(w.onAirButton()->text(), QStringLiteral("OFF AIR"));
          }}},
        {"weather reaches the display",
         {[](MainWindowTestAccess& w) { emit w.weather()->weatherReady("Clear sky", "21°C", "Graz"); },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.vfd()->weatherConditions(), QStringLiteral("CLEAR SKY"));
              QCOMPARE(w.vfd()->weatherDetail(), QStringLiteral("21°C"));
              QCOMPARE(w.vfd()->weatherLocation(), QStringLiteral("GRAZ"));
          }}},
        {"weather errors are logged",
         {[](MainWindowTestAccess& w) { emit w.weather()->weatherError("Weather: no answer"); },
          [](MainWindowTestAccess& w) { QCOMPARE(w.logTexts().first(), QStringLiteral("Weather: no answer")); }}},
        {"update outcomes are logged",
         {[](MainWindowTestAccess& w) {
              emit w.updateChecker()->updateSkipped("2.0.0");
              emit w.updateChecker()->upToDate("1.0.0");  // a silent check: no box
              emit w.updateChecker()->checkFailed("Could not reach the update server.");
              UpdateInfo info;
              info.version = QStringLiteral("2.1.0");
              ModalDriver::whenShown<UpdateNoticeDialog>([](UpdateNoticeDialog* notice) { notice->reject(); });
              emit w.updateChecker()->updateAvailable(info);  // returns when the notice has closed
          },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.logTexts().mid(0, 4),
                       QStringList({"Update available: 2.1.0", "Update check failed: Could not reach the update server.",
                                    "Ondiravox is up to date (1.0.0)", "Update 2.0.0 available (skipped)"}));
          }}},
        {"remote status is filled from the playlist on air",
         {[](MainWindowTestAccess& w) {
              w.activePlaylist()->appendTrack(fileTrack("/m/a.mp3", "First Artist", "First", 1000));
              w.activePlaylist()->appendTrack(fileTrack("/m/b.mp3", "Second Artist", "Second", 2000));
              w.playlistTabs()->setCurrentIndex(1);  // another playlist in view
              w.masterVolume()->setValue(42);
          },
          [](MainWindowTestAccess& w) {
              PlaybackInfo info;
              emit w.remoteApi()->playbackInfoRequested(&info);
              // Nothing played yet: stopped, no current row, the first row next.
              QCOMPARE(info.state, QStringLiteral("stopped"));
              QCOMPARE(info.currentIndex, -1);
              QCOMPARE(info.playlistCount, 2);
              QCOMPARE(info.volume, 42);
              QCOMPARE(info.title, QString());
              QCOMPARE(info.nextTitle, QStringLiteral("First"));
              QCOMPARE(info.nextArtist, QStringLiteral("First Artist"));
          }}},
        {"input levels drive the meters, the louder input per channel",
         {[](MainWindowTestAccess& w) {
              emit w.micInput()->level(0.3, 0.6);
              emit w.lineInput()->level(0.5, 0.1);
          },
          [](MainWindowTestAccess& w) {
              QCOMPARE(w.vfd()->levelLeft(), 0.5);
              QCOMPARE(w.vfd()->levelRight(), 0.6);
          }}},
        {"dtmf monitor log lines",
         {[](MainWindowTestAccess& w) { emit w.dtmfMonitor()->logMessage(QStringLiteral("DTMF: heard 1")); },
          [](MainWindowTestAccess& w) { QCOMPARE(w.logTexts().first(), QStringLiteral("DTMF: heard 1")); }}},
        {"auto-off timers stop their input",
         {[](MainWindowTestAccess& w) {
              QVERIFY(w.micOffTimer()->isSingleShot() && !w.micOffTimer()->isActive());
              QVERIFY(w.lineOffTimer()->isSingleShot() && !w.lineOffTimer()->isActive());
              w.micOffTimer()->start(0);
              w.lineOffTimer()->start(0);
              QTRY_VERIFY_WITH_TIMEOUT(!w.micOffTimer()->isActive() && !w.lineOffTimer()->isActive(), 10000);
          },
          [](MainWindowTestAccess& w) {
              // Nothing was on: stopping reports nothing and the labels stay.
              QVERIFY(!w.micInput()->isActive() && !w.lineInput()->isActive());
              QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: 0   Peak: 0"));
          }}},
    };
    QVERIFY2(cases.contains(name), qPrintable(name));

    MainWindow window;
    MainWindowTestAccess w(window);
    cases.value(name).fire(w);
    if (QTest::currentTestFailed())
        return;
    cases.value(name).check(w);
}

void MainWindowTest::servicesStartAfterTheirLogIsConnected()
{
    QSettings settings;
    settings.setValue(QStringLiteral("server/enabled"), true);
    settings.setValue(QStringLiteral("server/port"), freeLoopbackPort());
    MainWindow window;
    MainWindowTestAccess w(window);
    const QStringList log = w.logTexts();
    // The first line, written before any service exists, then the server's
    // own line from its start during construction.
    QCOMPARE(log.last(), QStringLiteral("Scheduler: Enabled"));
    QVERIFY2(log.size() >= 2 && log.at(log.size() - 2).startsWith("Built-in server: listening on http://0.0.0.0:"),
             qPrintable(log.join(" | ")));
    QVERIFY(w.server()->isListening());
    // The menu entry tells the truth about a server started at construction.
    QVERIFY(w.serverAction()->isChecked());
}

void MainWindowTest::layoutIsRestoredBeforeTheServicesExist()
{
    QSettings settings;
    settings.setValue(QStringLiteral("view/search"), false);
    settings.setValue(QStringLiteral("view/log"), false);
    settings.setValue(QStringLiteral("view/trackInfo"), false);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!w.leftPanel()->isVisible());
    QVERIFY(!w.trackInfoFrame()->isVisible());
    QVERIFY(!w.panelEntries().at(0)->isChecked());
    // Still there, only hidden.
    QVERIFY(w.logList());
    QCOMPARE(w.logTexts().last(), QStringLiteral("Scheduler: Enabled"));
}

void MainWindowTest::teardownStopsServicesBeforeTheLogAndTheEngine()
{
    QSettings settings;
    settings.setValue(QStringLiteral("server/enabled"), true);
    settings.setValue(QStringLiteral("server/port"), freeLoopbackPort());
    auto window = std::make_unique<MainWindow>();
    MainWindowTestAccess w(*window);
    QVERIFY(w.server()->isListening());

    // The windows kept open beside the main window. The library window
    // makes a first library when there is none; it goes again at the end,
    // as the later tests start without one.
    const QStringList librariesBefore = MusicLibrary::libraryNames();
    window->openSchedulerWindow();
    window->openMusicLibrary();
    QVERIFY(w.musicLibrary());
    const auto dropMadeLibraries = qScopeGuard([&librariesBefore] {
        for (const QString& name : MusicLibrary::libraryNames()) {
            if (!librariesBefore.contains(name))
                MusicLibrary::deleteLibrary(name);
        }
    });

    QStringList destroyed;
    const auto watch = [&destroyed](QObject* object, const QString& name) {
        QObject::connect(object, &QObject::destroyed, [&destroyed, name] { destroyed << name; });
    };
    watch(window->findChild<SchedulerWindow*>(), "schedulerWindow");
    watch(w.musicLibrary(), "musicLibrary");
    watch(w.remoteApi(), "remoteApi");
    watch(w.dtmfMonitor(), "dtmfMonitor");
    watch(w.archive(), "archive");
    watch(w.server(), "server");
    watch(w.broadcast(), "broadcast");
    watch(w.silenceTimer(), "silenceTimer");
    watch(w.silenceDetector(), "silenceDetector");
    watch(w.updateChecker(), "updateChecker");
    watch(w.lineOffTimer(), "lineOffTimer");
    watch(w.micOffTimer(), "micOffTimer");
    watch(w.lineInput(), "lineInput");
    watch(w.micInput(), "micInput");
    watch(w.scheduler(), "scheduler");
    watch(w.weather(), "weather");
    watch(w.clockTimer(), "clockTimer");
    watch(w.engine(), "engine");
    watch(w.durationScanner(), "durationScanner");
    watch(w.playlists().first(), "playlist");
    watch(w.logList(), "logList");
    watch(w.micButton(), "micButton");
    QStringList linesWhileClosing;
    connect(w.logList()->model(), &QAbstractItemModel::rowsInserted, this,
            [&](const QModelIndex&, int first) { linesWhileClosing << w.logList()->item(first)->text(); });

    window.reset();

    const QStringList servicesFirst = {"schedulerWindow", "musicLibrary",
                                       "remoteApi",   "dtmfMonitor",  "archive",      "server",
                                       "broadcast",   "silenceTimer", "silenceDetector", "updateChecker",
                                       "lineOffTimer", "micOffTimer", "lineInput",    "micInput",
                                       "scheduler",   "weather",      "clockTimer"};
    QCOMPARE(destroyed.mid(0, servicesFirst.size()), servicesFirst);
    for (const QString& later : {"engine", "durationScanner", "playlist", "logList", "micButton"})
        QVERIFY2(destroyed.indexOf(later) >= servicesFirst.size(), qPrintable(destroyed.join(", ")));
    // The server's last word reached the log while the log still existed.
    QCOMPARE(linesWhileClosing.size(), 1);
    QVERIFY(linesWhileClosing.first().endsWith(QStringLiteral("  Built-in server: stopped")));
}

void MainWindowTest::menuTree_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("File") << "&File"
                          << QStringList{"New playlist", "Open playlist...", "Save playlist...",
                                         "Save playlist as...", "-", "Add files...",
                                         "Add folder...", "-", "Clear playlist", "-",
                                         "Print playlist...", "-", "Exit"};
    QTest::newRow("Edit") << "&Edit" << QStringList{"Remove selected"};
    QTest::newRow("View") << "&View"
                          << QStringList{"Panels [x]", "Log [x]", "Track info [x]", "Cart Wall [x]",
                                         "AUX Deck [x]", "-", "Toolbar [x]", "-", "Reset layout"};
    QTest::newRow("Playlist") << "&Playlist"
                              << QStringList{"Playlist Generator...", "Music Library...", "-",
                                             "Record voice track...", "Insert voice track...", "-",
                                             "Add teaser...", "-", "> Add command",
                                             "  STOP (halt until cued)"};
    QTest::newRow("Tools") << "&Tools"
                           << QStringList{"Ads Scheduler...", "Report Generator...",
                                          "Scheduled Event...", "Crossfades...", "-",
                                          "Playback queue...", "-", "Auto Intro...", "Relay...",
                                          "Stream Archive...", "-", "Render playlist...",
                                          "Normalize playlist tracks..."};
    QTest::newRow("Settings") << "&Settings" << QStringList{"Settings..."};
    QTest::newRow("Broadcast") << "&Broadcast"
                               << QStringList{"Start Broadcasting [ ]", "Built-in server [ ]",
                                              "Broadcast settings..."};
    QTest::newRow("Help") << "&Help"
                          << QStringList{"Check for &Updates...", "Pellmora &Website", "-",
                                         "&About Ondiravox"};
}

void MainWindowTest::menuTree()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, entries);
    MainWindow window;
    window.show();  // the toolbar entry is checked while the toolbar shows
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QStringList titles;
    for (QAction* action : window.menuBar()->actions())
        titles << action->text();
    QCOMPARE(titles, QStringList({"&File", "&Edit", "&View", "&Playlist", "&Tools", "&Settings", "&Broadcast",
                                  "&Help"}));
    const QMenu* found = menuTitled(window, menu);
    QVERIFY(found);
    QCOMPARE(menuEntries(found), entries);
    for (const QAction* action : found->actions())
        QVERIFY2(action->shortcut().isEmpty(), qPrintable(action->text()));
}

void MainWindowTest::toolbarAndStatusBar()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QToolBar* toolbar = w.toolbar();
    QCOMPARE(toolbar->windowTitle(), QStringLiteral("Main"));
    QVERIFY(!toolbar->isMovable());
    QStringList actions;
    for (QAction* action : toolbar->actions()) {
        if (action->isSeparator())
            actions << "-";
        else if (!action->text().isEmpty())
            actions << action->text() + (action->isEnabled() ? "" : " (off)");
    }
    QCOMPARE(actions, QStringList({"New playlist", "Open playlist", "Save playlist", "-",
                                   "Add folder", "Clear", "-", "Library", "Settings"}));
    for (QAction* action : toolbar->actions()) {
        if (!action->isSeparator() && !action->text().isEmpty()) {
            QCOMPARE(action->toolTip(), action->text());
            QVERIFY(!action->icon().isNull());
        }
    }

    // Broadcast controls: nothing configured, so the button is off and says why.
    QCOMPARE(w.onAirButton()->text(), QStringLiteral("OFF AIR"));
    QVERIFY(!w.onAirButton()->isEnabled());
    QCOMPARE(w.onAirButton()->toolTip(), QStringLiteral("Configure the server in Settings \u2192 Broadcast first"));
    QVERIFY(w.onAirButton()->font().bold());
    QCOMPARE(w.onAirButton()->minimumWidth(), 112);

    QCOMPARE(w.lockButton()->text(), QStringLiteral("No password set"));
    QCOMPARE(w.lockButton()->toolTip(), QStringLiteral("Set passwords in Settings \u2192 Security"));
    QVERIFY(window.menuBar()->cornerWidget(Qt::TopRightCorner) == w.lockButton());

    QCOMPARE(w.versionButton()->text(), QStringLiteral("Ondiravox v1.0.0"));
    QCOMPARE(w.versionButton()->toolTip(), QStringLiteral("Click to check for updates"));
    QStringList labels;
    for (QLabel* label : {w.levelLabel(), w.silenceLabel(), w.schedulerLabel(), w.broadcastLabel(), w.recLabel()})
        labels << label->text();
    QCOMPARE(labels, QStringList({"Current: 0   Peak: 0", "Silence detector: Disabled", "Scheduler: Enabled",
                                  "Broadcast: Off", ""}));
    QCOMPARE(w.recLabel()->styleSheet(), QStringLiteral("color:#c0392b; font-weight:bold;"));
}

void MainWindowTest::leftPanel()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QTabWidget* tabs = w.leftTabs();
    QCOMPARE(tabs->objectName(), QStringLiteral("leftTabs"));
    QVERIFY(tabs->documentMode());
    QVERIFY(tabs->isMovable());
    QCOMPARE(leftTabTooltips(tabs), QStringList({"Library", "Files", "Scheduler"}));
    for (int i = 0; i < tabs->count(); ++i) {
        QCOMPARE(tabs->tabText(i), QString());
        QVERIFY(!tabs->tabIcon(i).isNull());
    }
    QCOMPARE(w.leftSplitter()->orientation(), Qt::Vertical);
    QVERIFY(!w.leftSplitter()->childrenCollapsible());
    QCOMPARE(w.logBox()->title(), QStringLiteral("Log"));

    // Search page: sources (only the folder entry without libraries) and fields.
    SearchPanel* search = w.searchPanel();
    QCOMPARE(search->title(), QStringLiteral("Search"));
    QCOMPARE(search->sourceBox()->count(), 1);
    QCOMPARE(search->sourceBox()->itemText(0), QStringLiteral("Folder..."));
    QStringList fields;
    for (int i = 0; i < search->fieldBox()->count(); ++i)
        fields << search->fieldBox()->itemText(i) + "=" + search->fieldBox()->itemData(i).toString();
    QCOMPARE(fields, QStringList({"All fields=all", "Artist=artist", "Title=title", "Album=album", "Year=year",
                                  "Genre=genre", "Comment=comment", "Filename=filename", "Duration=duration"}));
    QCOMPARE(search->findBox()->placeholderText(), QStringLiteral("Find\u2026"));
    QCOMPARE(search->hintLabel()->text(), QStringLiteral("0 tracks"));

    // Scheduler page.
    QWidget* schedulerPage = w.leftTabPages().at(2);
    const auto boxes = schedulerPage->findChildren<QCheckBox*>();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes.at(0)->text(), QStringLiteral("On"));
    QVERIFY(boxes.at(0)->isChecked());
    QCOMPARE(boxes.at(1)->text(), QStringLiteral("Manual"));
    QVERIFY(!boxes.at(1)->isChecked());
    QCOMPARE(w.nextEventLabel()->text(), QStringLiteral("No events scheduled"));
}

void MainWindowTest::centrePanel()
{
    QSettings().setValue(QStringLiteral("audio/defaultVolume"), 65);
    MainWindow window;
    MainWindowTestAccess w(window);
    QTableView* view = w.playlistView();
    QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(view->dragDropMode(), QAbstractItemView::DragDrop);
    QCOMPARE(view->defaultDropAction(), Qt::MoveAction);
    QVERIFY(!view->verticalHeader()->isVisible() || view->verticalHeader()->isHidden());
    QCOMPARE(view->columnWidth(PlaylistModel::RemoveColumn), 24);
    QCOMPARE(view->columnWidth(PlaylistModel::NumberColumn), 34);
    QVERIFY(view->columnWidth(PlaylistModel::StartTimeColumn) >= 90);
    QCOMPARE(view->columnWidth(PlaylistModel::DurationColumn), 70);
    QCOMPARE(view->horizontalHeader()->sectionResizeMode(PlaylistModel::TitleColumn), QHeaderView::Stretch);
    QCOMPARE(view->horizontalHeader()->sectionResizeMode(PlaylistModel::StopColumn), QHeaderView::Fixed);

    QStringList labels;
    for (QLabel* label : w.trackInfoLabels())
        labels << label->text();
    QCOMPARE(labels, QStringList({"Artist: -", "Title: -", "Album: -", "Year: -", "Genre: -", "-", "File Name: -"}));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 0 [0:00:00]"));
    QCOMPARE(w.timeLeftLabel()->text(), QStringLiteral("Playing time left: 0:00"));

    // Transport row, left to right.
    QStringList tips;
    const QWidget* panel = w.playlistView()->parentWidget();
    for (const QToolButton* button : panel->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
        tips << button->toolTip();
    QCOMPARE(tips, QStringList({"Play", "Next", "Pause", "Stop", "Reload", "Cancel next", "Shuffle", "Repeat",
                                "Toggle microphone (ducks music while live)", "Toggle line-in (ducks music while live)"}));
    QVERIFY(w.shuffleButton()->isCheckable());
    QVERIFY(w.micButton()->isCheckable() && w.micButton()->isEnabled());
    QCOMPARE(w.micButton()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    QCOMPARE(w.micButton()->text(), QStringLiteral("MIC"));
    QCOMPARE(w.lineButton()->text(), QStringLiteral("LINE"));

    // The stored default volume before anything is touched.
    QCOMPARE(w.masterVolume()->value(), 65);
    QCOMPARE(w.volumeLabel()->text(), QStringLiteral("65%"));
    QCOMPARE(w.engine()->volume(), 0.65);
    w.masterVolume()->setValue(40);
    QCOMPARE(w.volumeLabel()->text(), QStringLiteral("40%"));
    QCOMPARE(w.engine()->volume(), 0.4);

    w.shuffleButton()->click();
    QVERIFY(w.engine()->isShuffle());
    QCOMPARE(w.logTexts().first(), QStringLiteral("Shuffle: on"));
    w.shuffleButton()->click();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Shuffle: off"));
}

void MainWindowTest::leftTabVisibility_data()
{
    QTest::addColumn<TabSteps>("steps");
    QTest::addColumn<QStringList>("tabs");

    QTest::newRow("hide files") << TabSteps{{1, false}} << QStringList{"Library", "Scheduler"};
    QTest::newRow("shown again comes last")
        << TabSteps{{0, false}, {0, true}} << QStringList{"Files", "Scheduler", "Library"};
    QTest::newRow("showing a shown tab changes nothing")
        << TabSteps{{2, true}} << QStringList{"Library", "Files", "Scheduler"};
    QTest::newRow("indexes outside the pages")
        << TabSteps{{3, false}, {-1, false}} << QStringList{"Library", "Files", "Scheduler"};
    QTest::newRow("all hidden") << TabSteps{{0, false}, {1, false}, {2, false}} << QStringList{};
}

void MainWindowTest::leftTabVisibility()
{
    QFETCH(TabSteps, steps);
    QFETCH(QStringList, tabs);
    MainWindow window;
    MainWindowTestAccess w(window);
    SearchPanel* search = w.searchPanel();
    search->findBox()->setText(QStringLiteral("kept"));
    for (const auto& [index, on] : steps)
        w.setLeftTabVisible(index, on);
    QCOMPARE(leftTabTooltips(w.leftTabs()), tabs);
    // A hidden page keeps its state.
    w.setLeftTabVisible(0, true);
    QCOMPARE(search->findBox()->text(), QStringLiteral("kept"));
    QCOMPARE(w.leftTabPages().size(), 3);
}

void MainWindowTest::searchHeaderHidesColumnsButNotTheTitle()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QTableView* results = w.searchPanel()->resultsView();
    QList<bool> shown;
    for (int column = 0; column < SearchResultsModel::ColumnCount; ++column)
        shown << !results->isColumnHidden(column);
    QCOMPARE(shown, QList<bool>({true, true, false, false, false, false, true, false}));
    w.setSearchColumnVisible(SearchResultsModel::Album, true);
    w.setSearchColumnVisible(SearchResultsModel::Artist, false);
    QVERIFY(!results->isColumnHidden(SearchResultsModel::Album));
    QVERIFY(results->isColumnHidden(SearchResultsModel::Artist));
    QCOMPARE(results->horizontalHeader()->contextMenuPolicy(), Qt::CustomContextMenu);
}

void MainWindowTest::panelEntriesShowAndHidePanels()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QAction* panels = w.panelEntries().at(0);
    QAction* log = w.panelEntries().at(1);
    QAction* trackInfo = w.panelEntries().at(2);

    panels->setChecked(false);
    QVERIFY(w.leftPanel()->isVisible());  // the log still shows
    QVERIFY(!w.leftTabs()->isVisible());
    log->setChecked(false);
    QVERIFY(!w.leftPanel()->isVisible());
    log->setChecked(true);
    QVERIFY(w.leftPanel()->isVisible());
    QVERIFY(w.logBox()->isVisible());

    trackInfo->setChecked(false);
    QVERIFY(!w.trackInfoFrame()->isVisible());
    trackInfo->setChecked(true);
    QVERIFY(w.trackInfoFrame()->isVisible());
}

void MainWindowTest::resetLayoutBringsEverythingBack()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    w.panelEntries().at(0)->setChecked(false);
    w.panelEntries().at(1)->setChecked(false);
    w.panelEntries().at(2)->setChecked(false);
    w.panelEntries().at(5)->trigger();  // hides the toolbar
    QVERIFY(!w.toolbar()->isVisible());
    window.resize(900, 600);

    window.resetLayout();
    QTRY_COMPARE(window.size(), QSize(1180, 720));
    QVERIFY(w.toolbar()->isVisible());
    for (QAction* entry : w.panelEntries())
        QVERIFY2(entry->isChecked(), qPrintable(entry->text()));
    QVERIFY(w.leftPanel()->isVisible());
    QVERIFY(w.trackInfoFrame()->isVisible());

    // Built sizes: the left panel's tabs above the log at 180 : 320, the
    // columns 260 : 520 (scaled to the room there is).
    // (The tab widget cannot shrink below its own minimum, so the log box
    // takes the larger share rather than exactly 320 of 500.)
    QTRY_VERIFY(w.leftSplitter()->sizes().at(0) > 0);
    const QList<int> left = w.leftSplitter()->sizes();
    QVERIFY2(left.at(1) > left.at(0), qPrintable(QString("%1 %2").arg(left.at(0)).arg(left.at(1))));

    // The columns come back to the built proportions (260 : 520 before the
    // splitter shares out the room it has), whatever they were.
    const QList<int> built = w.mainSplitter()->sizes();
    w.mainSplitter()->setSizes({700, 400});
    QVERIFY(w.mainSplitter()->sizes() != built);
    window.resetLayout();
    const QList<int> columns = w.mainSplitter()->sizes();
    QCOMPARE(columns, built);
    QVERIFY2(columns.at(0) * 2 < columns.at(1), qPrintable(QString("%1 %2").arg(columns.at(0)).arg(columns.at(1))));
}

void MainWindowTest::layoutSurvivesARestart()
{
    QList<int> columns;
    {
        MainWindow window;
        MainWindowTestAccess w(window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        w.mainSplitter()->setSizes({300, 700});
        columns = w.mainSplitter()->sizes();
        w.panelEntries().at(2)->setChecked(false);  // track info
        w.panelEntries().at(5)->trigger();          // toolbar
        w.setLeftTabVisible(1, false);
        w.setLeftTabVisible(0, false);
        w.setLeftTabVisible(0, true);  // Scheduler, Library
        w.leftTabs()->setCurrentIndex(1);
        window.close();  // saves
    }
    QSettings settings;
    QCOMPARE(settings.value("view/leftTabs").toStringList(), QStringList({"Scheduler", "Library"}));
    QCOMPARE(settings.value("view/leftTabCurrent").toInt(), 1);
    QCOMPARE(settings.value("view/trackInfo").toBool(), false);
    QCOMPARE(settings.value("view/toolbar").toBool(), false);
    QVERIFY(settings.contains("geometry") && settings.contains("windowState") && settings.contains("columns")
            && settings.contains("leftSplitter"));

    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(leftTabTooltips(w.leftTabs()), QStringList({"Scheduler", "Library"}));
    QCOMPARE(w.leftTabs()->currentIndex(), 1);
    QVERIFY(!w.trackInfoFrame()->isVisible());
    QVERIFY(!w.toolbar()->isVisible());
    QVERIFY(!w.panelEntries().at(5)->isChecked());
    QCOMPARE(w.mainSplitter()->sizes(), columns);

    // Unknown titles are skipped; an index past the tabs leaves the first current.
    settings.setValue("view/leftTabs", QStringList({"Files", "Nonsense"}));
    settings.setValue("view/leftTabCurrent", 5);
    MainWindow third;
    QCOMPARE(leftTabTooltips(MainWindowTestAccess(third).leftTabs()), QStringList({"Files"}));
    QCOMPARE(MainWindowTestAccess(third).leftTabs()->currentIndex(), 0);
}

void MainWindowTest::appendLogFormatAndCap()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    for (int i = 1; i <= 250; ++i)
        window.appendLog(QStringLiteral("line %1").arg(i));
    QListWidget* list = w.logList();
    QCOMPARE(list->count(), 200);
    const QRegularExpression format(QStringLiteral("^(1[0-2]|[1-9]):[0-5]\\d:[0-5]\\d (AM|PM)  line 250$"));
    QVERIFY2(format.match(list->item(0)->text()).hasMatch(), qPrintable(list->item(0)->text()));
    QVERIFY(list->item(199)->text().endsWith(QStringLiteral("  line 51")));

    // The time is the local time of the call in the 12-hour form.
    const QString before = QTime::currentTime().toString(QStringLiteral("h:mm:ss AP"));
    window.appendLog(QStringLiteral("  kept as given  "));
    const QString after = QTime::currentTime().toString(QStringLiteral("h:mm:ss AP"));
    const QString top = list->item(0)->text();
    QVERIFY2(top == before + QStringLiteral("    kept as given  ") || top == after + QStringLiteral("    kept as given  "),
             qPrintable(top));
    QCOMPARE(list->count(), 200);
}

// The default window leaves the log panel narrow; a long line still reads
// whole, wrapped within the panel, and the window stays at its width.
void MainWindowTest::longLogLinesWrapAtTheDefaultSize()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.width(), 1180);
    QVERIFY(window.minimumSizeHint().width() <= 1180);

    const QString line = QStringLiteral("Scheduler: running event 'Morning news' (play /music/news/Top of the hour.mp3)");
    window.appendLog(line);
    window.appendLog(QStringLiteral("short"));
    QListWidget* list = w.logList();
    QVERIFY(list->isVisible());
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    const int oneLine = list->fontMetrics().height();
    QTRY_VERIFY(list->visualItemRect(list->item(1)).height() >= 3 * oneLine);
    const QRect longItem = list->visualItemRect(list->item(1));
    QVERIFY2(longItem.width() <= list->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(longItem.width()).arg(list->viewport()->width())));
    QVERIFY(list->visualItemRect(list->item(0)).height() < 2 * oneLine);
    QCOMPARE(window.width(), 1180);
}

// No text the program shows makes the window grow by itself: a track's long
// tags, a long file name and a long AUX title are elided, the whole text in
// the tooltip.
void MainWindowTest::longTextsNeverWidenTheWindow()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize before = window.size();

    const QString longTitle =
        QStringLiteral("Bright B with a really long title that will not fit in the display panel at all, ").repeated(4);
    const QString longName = QStringLiteral("Delta Duo - ") + QString(180, QLatin1Char('n')) + QStringLiteral(".mp3");
    const QString file = m_folder + QLatin1Char('/') + longName;
    QFile::remove(file);
    QVERIFY(QFile::copy(m_longTone, file));
    Track track = fileTrack(file, QStringLiteral("Delta Duo ").repeated(20), longTitle, 60000);
    track.album = longTitle;
    track.genre = longTitle;
    w.activePlaylist()->appendTrack(track);
    w.engine()->playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(w.trackInfoLabels().at(1)->text(), QStringLiteral("Title: ") + longTitle, 10000);
    auto* auxStatus = qobject_cast<ElidedLabel*>(w.auxDeck()->statusLabel());
    QVERIFY(auxStatus);
    auxStatus->setText(longTitle);
    QTest::qWait(100);  // layouts settle

    QCOMPARE(window.size(), before);
    QVERIFY(window.minimumSizeHint().width() <= before.width());
    int elided = 0;
    for (ElidedLabel* label : window.findChildren<ElidedLabel*>()) {
        if (!label->isVisible() || label->shownText() == label->text())
            continue;
        ++elided;
        QVERIFY2(label->shownText().endsWith(QChar(0x2026)), qPrintable(label->shownText()));
        QCOMPARE(label->toolTip(), label->text());
    }
    QVERIFY2(elided >= 5, qPrintable(QString::number(elided)));
    QCOMPARE(w.trackInfoLabels().at(6)->toolTip(), QStringLiteral("File Name: ") + longName);
}

void MainWindowTest::titlesOfManyLinesNeverGrowTheWindow_data()
{
    QTest::addColumn<int>("lines");
    QTest::newRow("thirty lines") << 30;
    QTest::newRow("five lines") << 5;
}

// Tags and a file name of many lines show on one line wherever the window
// has one line for them: on air, as just played and as next up, the window
// keeps its size and its minimum size, no track label grows past a plain
// title's height, the playlist's row reads on one line and the display's
// items keep to their own bands; a plain title after them finds the window
// as it was. The track itself keeps its tags.
void MainWindowTest::titlesOfManyLinesNeverGrowTheWindow()
{
    QFETCH(int, lines);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QString file = m_folder + QStringLiteral("/") + numberedLines(QStringLiteral("F"), lines, QStringLiteral("\n"))
                         + QStringLiteral(".mp3");
    QFile::remove(file);
    QVERIFY(QFile::copy(m_longTone, file));
    Track broken = fileTrack(file, numberedLines(QStringLiteral("Artist "), lines, QStringLiteral("\n")),
                             numberedLines(QStringLiteral("Title "), lines, QStringLiteral("\r\n")), 60000);
    broken.album = numberedLines(QStringLiteral("Album "), lines, QStringLiteral("\n"));
    broken.genre = numberedLines(QStringLiteral("Genre "), lines, QString(QChar(0x2028)));
    PlaylistModel* playlist = w.activePlaylist();
    playlist->appendTrack(fileTrack(m_longTone, QStringLiteral("Tone Artist"), QStringLiteral("Long Tone"), 60000));
    playlist->appendTrack(broken);
    playlist->appendTrack(broken);
    playlist->appendTrack(fileTrack(m_longTone, QStringLiteral("Tone Artist"), QStringLiteral("Plain Again"), 60000));
    QLabel* titleLabel = w.trackInfoLabels().at(1);

    w.engine()->playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(titleLabel->text(), QStringLiteral("Title: Long Tone"), 10000);
    QTest::qWait(100);  // layouts settle
    const QSize size = window.size();
    const QSize minimumSize = window.minimumSize();
    const QSize minimumSizeHint = window.minimumSizeHint();
    const QRect infoFrame = w.trackInfoFrame()->geometry();
    const QRect table = w.playlistView()->geometry();
    const QRect display = w.vfd()->geometry();
    QCOMPARE(display.height(), 132);
    QList<int> labelHeights;
    QList<int> labelHintHeights;
    for (const QLabel* label : w.trackInfoLabels()) {
        labelHeights << label->height();
        labelHintHeights << label->sizeHint().height();
    }

    // On air from row 1 (next up is the same track), then from row 2 (just
    // played is too).
    for (int row : {1, 2}) {
        const QString justPlayed = row == 1 ? playlist->tracks().at(0).displayText() : broken.displayText();
        w.engine()->playRow(row);
        // The display keeps the texts as given; the labels are filled in the
        // same step.
        QTRY_VERIFY_WITH_TIMEOUT(
            w.vfd()->nowPlayingText() == broken.displayText() && w.vfd()->justPlayedText() == justPlayed, 10000);
        QTest::qWait(100);  // layouts settle
        const QString at = QStringLiteral("row %1").arg(row);

        QCOMPARE(window.size(), size);
        QCOMPARE(window.minimumSize(), minimumSize);
        QCOMPARE(window.minimumSizeHint(), minimumSizeHint);
        QCOMPARE(window.windowTitle(), QStringLiteral("Ondiravox (1.0.0)"));
        QCOMPARE(w.trackInfoFrame()->geometry(), infoFrame);
        QCOMPARE(w.playlistView()->geometry(), table);
        QCOMPARE(w.vfd()->geometry(), display);
        for (int i = 0; i < w.trackInfoLabels().size(); ++i) {
            const QLabel* label = w.trackInfoLabels().at(i);
            QVERIFY2(label->height() <= labelHeights.at(i),
                     qPrintable(QStringLiteral("%1: %2 is %3 px high").arg(at, label->text()).arg(label->height())));
            QCOMPARE(label->sizeHint().height(), labelHintHeights.at(i));
        }
        QCOMPARE(titleLabel->text(),
                 QStringLiteral("Title: ") + numberedLines(QStringLiteral("Title "), lines, QStringLiteral("  ")));
        QCOMPARE(w.trackInfoLabels().at(0)->text(),
                 QStringLiteral("Artist: ") + numberedLines(QStringLiteral("Artist "), lines, QStringLiteral(" ")));
        QCOMPARE(w.trackInfoLabels().at(4)->text(),
                 QStringLiteral("Genre: ") + numberedLines(QStringLiteral("Genre "), lines, QStringLiteral(" ")));
        QCOMPARE(w.trackInfoLabels().at(6)->text(), QStringLiteral("File Name: ")
                                                        + numberedLines(QStringLiteral("F"), lines, QStringLiteral(" "))
                                                        + QStringLiteral(".mp3"));
        QCOMPARE(playlist->index(row, PlaylistModel::TitleColumn).data().toString(),
                 numberedLines(QStringLiteral("Artist "), lines, QStringLiteral(" ")) + QStringLiteral(" - ")
                     + numberedLines(QStringLiteral("Title "), lines, QStringLiteral("  ")));
        QCOMPARE(playlist->tracks().at(row).title, broken.title);
        // The log's entry for the track is one line too.
        const QStringList log = w.logTexts();
        QVERIFY(std::any_of(log.begin(), log.end(), [](const QString& line) { return line.contains("Title 2"); }));
        for (const QString& line : log)
            QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')),
                     qPrintable(QStringLiteral("%1: a log entry of many lines: %2").arg(at, line)));

        // The panel holds still while its items are looked at.
        w.engine()->pause();
        QTRY_VERIFY_WITH_TIMEOUT(!w.vfd()->isPlaying(), 10000);
        QTest::qWait(100);
        for (const DisplayItem& item : displayItems) {
            const QRect painted = paintedItem(w.vfd(), item);
            QVERIFY2(!painted.isEmpty(), item.name);
            QVERIFY2(painted.top() >= item.top - 1 && painted.bottom() <= item.top + item.height + 1,
                     qPrintable(QStringLiteral("%1: %2 painted from y %3 to %4")
                                    .arg(at, QString::fromLatin1(item.name))
                                    .arg(painted.top())
                                    .arg(painted.bottom())));
        }
    }

    w.engine()->playRow(3);
    QTRY_COMPARE_WITH_TIMEOUT(titleLabel->text(), QStringLiteral("Title: Plain Again"), 10000);
    QTest::qWait(100);  // layouts settle
    QCOMPARE(window.size(), size);
    QCOMPARE(window.minimumSize(), minimumSize);
    QCOMPARE(window.minimumSizeHint(), minimumSizeHint);
    QCOMPARE(w.trackInfoFrame()->geometry(), infoFrame);
}

void MainWindowTest::categoryMessagesReachTheLog()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    qCWarning(lcLibrary) << "the library database is read-only";
    QCOMPARE(w.logTexts().first(), QStringLiteral("Library: the library database is read-only"));

    // From another thread, through the event loop.
    QThread* worker = QThread::create([] { qCWarning(lcLibrary, "scan could not read a folder"); });
    worker->start();
    QVERIFY(worker->wait(5000));
    delete worker;
    QTRY_COMPARE(w.logTexts().first(), QStringLiteral("Library: scan could not read a folder"));

    // Debug lines and other categories stay on standard error.
    qCDebug(lcLibrary) << "noise";
    qWarning("plain warning");
    QCOMPARE(w.logTexts().first(), QStringLiteral("Library: scan could not read a folder"));

    QCOMPARE(CategoryLogBridge::logLineFor(QtCriticalMsg, "ondiravox.services", "x"), QStringLiteral("Services: x"));
    QCOMPARE(CategoryLogBridge::logLineFor(QtInfoMsg, "ondiravox.automation", "y"), QStringLiteral("Automation: y"));
    QCOMPARE(CategoryLogBridge::logLineFor(QtWarningMsg, "qt.multimedia", "z"), QString());
    QCOMPARE(CategoryLogBridge::logLineFor(QtDebugMsg, "ondiravox.library", "z"), QString());
}

void MainWindowTest::listenerLabelAndOnAirButtonWithoutServices()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(w.listenerLabel()->text(), QStringLiteral("\u266B 0"));
    QCOMPARE(w.listenerLabel()->toolTip(), QStringLiteral("0 listeners (Icecast + built-in server)"));
    QVERIFY(w.listenerLabel()->styleSheet().contains(QStringLiteral("color:#8a8a8a")));
    QVERIFY(w.onAirButton()->styleSheet().contains(QStringLiteral("QToolButton:disabled")));
}

void MainWindowTest::broadcastSwitchRefusesWithoutPassword_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("password");
    QTest::newRow("host without password") << "127.0.0.1" << "";
    QTest::newRow("password without host") << "" << "pw";
    QTest::newRow("neither") << "" << "";
}

void MainWindowTest::broadcastSwitchRefusesWithoutPassword()
{
    QFETCH(QString, host);
    QFETCH(QString, password);
    BroadcastSettings settings;
    settings.host = host;
    settings.password = password;
    QVERIFY(settings.save());
    MainWindow window;
    MainWindowTestAccess w(window);
    QVERIFY(!w.onAirButton()->isEnabled());
    const qsizetype linesBefore = w.logTexts().size();
    QString shown;
    answerNextMessageBox(QMessageBox::Ok, &shown);
    w.broadcastAction()->trigger();
    if (BroadcastService::encoderAvailable())
        QCOMPARE(shown, QStringLiteral("Broadcast|Set the server address and password first in Settings \u2192 Broadcast."));
    else
        QVERIFY(shown.startsWith(QStringLiteral("Broadcast|ffmpeg was not found")));
    QVERIFY(!w.broadcastAction()->isChecked());
    QVERIFY(!w.broadcast()->isStreaming());
    QVERIFY(!w.broadcast()->isConnecting());
    QCOMPARE(w.logTexts().size(), linesBefore);  // the box says it all
    CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString());
}

// The button follows what the credential store answered, asked at start
// and after the settings were saved; refreshing it (every change of the
// stream, teardown) never waits on the store.
void MainWindowTest::onAirButtonNeverWaitsOnTheCredentialStore()
{
    if (!BroadcastService::encoderAvailable())
        QSKIP("ffmpeg is needed for broadcasting");
    BroadcastSettings stored;
    stored.host = QStringLiteral("127.0.0.1");
    stored.password = QStringLiteral("kept in the store");
    QVERIFY(stored.save());
    CredentialStore::forgetCachedSecrets();  // as after a restart

    MainWindow window;
    MainWindowTestAccess w(window);
    QTRY_VERIFY(w.onAirButton()->isEnabled());
    QCOMPARE(w.onAirButton()->toolTip(), QStringLiteral("Click to go on air"));

    CredentialStore::forgetCachedSecrets();
    const auto ranInside = std::make_shared<bool>(false);
    QTimer::singleShot(0, this, [ranInside] { *ranInside = true; });
    emit w.broadcast()->streamingChanged(false);
    QVERIFY2(!*ranInside, "refreshing the button ran an event loop");
    QVERIFY(w.onAirButton()->isEnabled());

    // Removed in the settings: it counts as soon as they are applied.
    stored.password.clear();
    QVERIFY(stored.save());
    window.onSettingsChanged();
    QVERIFY(!w.onAirButton()->isEnabled());
    QCOMPARE(w.onAirButton()->toolTip(), QStringLiteral("Configure the server in Settings \u2192 Broadcast first"));
}

// The credential store hangs as the program starts (stuck, or waiting for
// its unlock): its failed answer is no "no password". The button says it
// waits for the store, asks again, and goes on as soon as the store answers.
void MainWindowTest::onAirButtonFollowsAStoreThatAnswersLate()
{
    if (!BroadcastService::encoderAvailable())
        QSKIP("ffmpeg is needed for broadcasting");
    PrivateSecretService store;
    QVERIFY2(store.start(), "no private Secret Service (dbus-daemon and gnome-keyring-daemon are needed)");
    QProcessEnvironment environment = store.environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The window of the probe plays nothing: no sound server for it.
    environment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:/nonexistent/ov-no-sound-server"));

    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/window_probe"), {"on-air-button", "150"});
    QByteArray output;
    QByteArray errors;
    const auto readProbe = [&] {
        output += probe.readAllStandardOutput();
        errors += probe.readAllStandardError();
    };
    QVERIFY(QTest::qWaitFor([&] { readProbe(); return output.contains("encoder="); }, 45000));
    QVERIFY2(output.contains("stored=1\n"), output.constData());

    store.pause();
    probe.write("go\n");
    // The read at start fails once the bus gives up on the paused store, after
    // its own 25 s; the wait is a hang guard ten times that.
    const bool failed = QTest::qWaitFor([&] {
        readProbe();
        return errors.contains("could not be read for broadcast/password");
    }, 300000);
    // The button says so before the store answers again.
    const QByteArray waiting = "button=0|Waiting for the system credential store to give the broadcast password\n";
    const bool toldToWait = failed && QTest::qWaitFor([&] { readProbe(); return output.contains(waiting); }, 20000);
    store.resume();
    QVERIFY2(failed, (output + errors).constData());
    QVERIFY2(toldToWait, output.constData());

    QVERIFY2(QTest::qWaitFor([&] { readProbe(); return output.contains("done=1"); },
                             10 * MainWindow::broadcastPasswordRetryMs + 10000),
             output.constData());
    QVERIFY2(output.contains("button=1|Click to go on air\n"), output.constData());
    QVERIFY(probe.waitForFinished(20000));
}

void MainWindowTest::playlistTabs()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.playlists().at(0)->appendTrack(fileTrack("/m/a.mp3", "A", "a", 60000));

    // Viewing another playlist changes the table and the totals, not what is on air.
    w.playlistTabs()->setCurrentIndex(1);
    QVERIFY(w.viewedPlaylist() == w.playlists().at(1));
    QVERIFY(w.playlistView()->model() == w.playlists().at(1));
    QVERIFY(w.activePlaylist() == w.playlists().at(0));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 0 [0:00:00]"));

    // "+" adds a third playlist before itself and views it.
    w.playlistTabs()->setCurrentIndex(2);
    QCOMPARE(w.playlists().size(), 3);
    QCOMPARE(tabTexts(w.playlistTabs()), QStringList({"\u25B6 Playlist 1", "Playlist 2", "Playlist 3", "+"}));
    QCOMPARE(w.playlistTabs()->currentIndex(), 2);
    QVERIFY(w.viewedPlaylist() == w.playlists().at(2));
    QVERIFY(w.activePlaylist() == w.playlists().at(0));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Added Playlist 3"));

    // The new playlist is wired like the first two.
    w.playlists().at(2)->appendTrack(fileTrack("/m/b.mp3", "B", "b", 30000));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 1 [0:00:30]"));

    // Play from the viewed tab moves the on-air mark there.
    window.playSelected();
    QVERIFY(w.activePlaylist() == w.playlists().at(2));
    QVERIFY(w.engine()->model() == w.playlists().at(2));
    QCOMPARE(tabTexts(w.playlistTabs()), QStringList({"Playlist 1", "Playlist 2", "\u25B6 Playlist 3", "+"}));

    // Viewing playlist after playlist leaves one selection model behind, not
    // one per switch.
    for (int i = 0; i < 20; ++i)
        w.playlistTabs()->setCurrentIndex(i % 3);
    QCOMPARE(w.playlistView()->findChildren<QItemSelectionModel*>(Qt::FindDirectChildrenOnly).size(), 1);
    QVERIFY(w.playlistView()->selectionModel()->model() == w.playlists().at(1));
}

void MainWindowTest::tableClicks()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* model = w.viewedPlaylist();
    for (const char* title : {"a", "b", "c"})
        model->appendTrack(fileTrack("/m/x.mp3", "A", title, 1000));

    // The STOP column inserts a STOP row after the clicked row.
    window.onPlaylistClicked(model->index(2, PlaylistModel::StopColumn));
    QCOMPARE(model->rowCount(), 4);
    QVERIFY(model->tracks().at(3).isCommand);
    QCOMPARE(model->tracks().at(3).command, QStringLiteral("stop"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Inserted STOP after row 3"));
    // ... but not after a STOP row.
    window.onPlaylistClicked(model->index(3, PlaylistModel::StopColumn));
    QCOMPARE(model->rowCount(), 4);

    // The remove column removes at once.
    window.onPlaylistClicked(model->index(0, PlaylistModel::RemoveColumn));
    QCOMPARE(model->rowCount(), 3);
    QCOMPARE(model->tracks().at(0).title, QStringLiteral("b"));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 3 [0:00:02]"));

    // Other columns and invalid indexes do nothing.
    window.onPlaylistClicked(model->index(0, PlaylistModel::TitleColumn));
    window.onPlaylistClicked(QModelIndex());
    QCOMPARE(model->rowCount(), 3);

    // The STOP command of the menu goes after the current row, or at the end.
    window.addStopCommand();
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Inserted STOP command at position 4"));
}

void MainWindowTest::removeSelectedRemovesHighestFirst()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* model = w.viewedPlaylist();
    for (const char* title : {"1", "2", "3", "4", "5", "6"})
        model->appendTrack(fileTrack("/m/x.mp3", "A", title, 1000));
    QItemSelectionModel* selection = w.playlistView()->selectionModel();
    for (const int row : {1, 4, 2})
        selection->select(model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    window.removeSelected();
    QStringList left;
    for (const Track& track : model->tracks())
        left << track.title;
    QCOMPARE(left, QStringList({"1", "4", "6"}));

    // Nothing selected: the current row goes; without one nothing happens.
    selection->clear();
    window.removeSelected();
    QCOMPARE(model->rowCount(), 3);
    w.playlistView()->setCurrentIndex(model->index(0, 3));
    selection->clearSelection();
    window.removeSelected();
    QCOMPARE(model->rowCount(), 2);
}

void MainWindowTest::newPlaylistAsksOnlyWhenThereAreRows()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.newPlaylist();  // empty: nothing asked
    QCOMPARE(w.logTexts().first(), QStringLiteral("New playlist"));

    w.viewedPlaylist()->appendTrack(fileTrack("/m/a.mp3", "A", "a", 1000));
    const auto answerWith = [](QMessageBox::StandardButton button) { answerNextMessageBox(button); };
    answerWith(QMessageBox::No);
    window.appendLog(QStringLiteral("marker"));
    w.newPlaylist();
    QCOMPARE(w.viewedPlaylist()->rowCount(), 1);
    QCOMPARE(w.logTexts().first(), QStringLiteral("marker"));

    answerWith(QMessageBox::Yes);
    w.newPlaylist();
    QCOMPARE(w.viewedPlaylist()->rowCount(), 0);
    QCOMPARE(w.logTexts().first(), QStringLiteral("New playlist"));
}

void MainWindowTest::addPathsMakesFileAndStreamRows()
{
    MusicLibrary library;
    QVERIFY(library.open(QStringLiteral("Zeta")));
    library.addStream(QStringLiteral("Late name"), QStringLiteral("http://radio.example/live"));
    MusicLibrary first;
    QVERIFY(first.open(QStringLiteral("alpha")));
    first.addStream(QStringLiteral("Alpha Radio"), QStringLiteral("http://radio.example/live"));

    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({"/m/Artist - Title.mp3", "/m/Intro.mp3", "/m/ - Leading.mp3",
                               "  http://radio.example/live  ", "http://radio.example/other"});
    QStringList rows;
    for (const Track& t : w.viewedPlaylist()->tracks())
        rows << QStringLiteral("%1|%2|%3|%4").arg(t.artist, t.title, t.filePath).arg(t.isStream);
    QCOMPARE(rows, QStringList({"Artist|Title|/m/Artist - Title.mp3|0", "|Intro|/m/Intro.mp3|0",
                                "| - Leading|/m/ - Leading.mp3|0",
                                "Online stream|http://radio.example/live|http://radio.example/live|1",
                                "Online stream|http://radio.example/other|http://radio.example/other|1"}));
    QCOMPARE(w.tracksLabel()->text(), QStringLiteral("Tracks: 5 [0:00:00]"));

    // The library's stream entry names the row when the address is given exactly.
    window.addPathsToPlaylist({"http://radio.example/live"});
    QCOMPARE(w.viewedPlaylist()->tracks().last().title, QStringLiteral("Alpha Radio"));

    // A path holding a NUL (from the command line, say) gives no row.
    const QString nul(QChar(u'\0'));
    window.addPathsToPlaylist({"/m/autostart.desktop" + nul + ".mp3", "/m/Fine.mp3"});
    QCOMPARE(w.viewedPlaylist()->tracks().last().filePath, QStringLiteral("/m/Fine.mp3"));
    QCOMPARE(w.viewedPlaylist()->rowCount(), 7);
    QVERIFY(w.logTexts().contains(
        QStringLiteral("Not added to the playlist: the path holds a NUL character: /m/autostart.desktop\\0.mp3")));
    MusicLibrary::deleteLibrary(QStringLiteral("Zeta"));
    MusicLibrary::deleteLibrary(QStringLiteral("alpha"));
}

void MainWindowTest::totals_data()
{
    QTest::addColumn<QList<qint64>>("durations");
    QTest::addColumn<QString>("tracks");
    QTest::addColumn<QString>("timeLeft");
    QTest::newRow("empty") << QList<qint64>{} << "Tracks: 0 [0:00:00]" << "Playing time left: 0:00";
    QTest::newRow("over an hour") << QList<qint64>{3600000, 125999} << "Tracks: 2 [1:02:05]"
                                  << "Playing time left: 62:05";
    QTest::newRow("unknown lengths add nothing") << QList<qint64>{0, 61000} << "Tracks: 2 [0:01:01]"
                                                 << "Playing time left: 1:01";
}

void MainWindowTest::totals()
{
    QFETCH(QList<qint64>, durations);
    QFETCH(QString, tracks);
    QFETCH(QString, timeLeft);
    MainWindow window;
    MainWindowTestAccess w(window);
    for (const qint64 ms : durations)
        w.viewedPlaylist()->appendTrack(fileTrack("/m/x.mp3", "A", "x", ms));
    QCOMPARE(w.tracksLabel()->text(), tracks);
    QCOMPARE(w.timeLeftLabel()->text(), timeLeft);
}

void MainWindowTest::schedulerPage()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    const QList<QCheckBox*> boxes = w.leftTabPages().at(2)->findChildren<QCheckBox*>();
    boxes.at(0)->click();  // "On" off
    QVERIFY(!w.scheduler()->enabled());
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Scheduler: Off"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Scheduler: Off"));
    boxes.at(1)->click();  // "Manual" on
    QVERIFY(w.scheduler()->hold());
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Scheduler: Off"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Scheduler: Manual mode"));

    w.resumeSchedulerAfterTimeout();
    QVERIFY(w.scheduler()->enabled());
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Scheduler: Enabled"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Scheduler resumed after timeout"));
    QVERIFY(boxes.at(0)->isChecked());  // the box shows the scheduler, whoever switched it

    // Events: none upcoming, and the name or action of the next one.
    ScheduledEvent never;
    never.name = QStringLiteral("Never");
    never.enabled = false;
    w.scheduler()->addEvent(never);
    QCOMPARE(w.nextEventLabel()->text(), QStringLiteral("1 event (none upcoming)"));
    ScheduledEvent soon;
    soon.action = QStringLiteral("/m/jingle.mp3");
    const QTime at = QTime::currentTime().addSecs(120);
    soon.time = QTime(at.hour(), at.minute());
    w.scheduler()->addEvent(soon);
    // "today HH:mm", or the short day name when two minutes from now is tomorrow.
    QDateTime due;
    w.scheduler()->nextEvent(QDateTime::currentDateTime(), &due);
    const QString when = due.date() == QDate::currentDate() ? QStringLiteral("today ") + soon.time.toString("HH:mm")
                                                            : due.toString(QStringLiteral("ddd HH:mm"));
    QCOMPARE(w.nextEventLabel()->text(), QStringLiteral("Next: /m/jingle.mp3\n%1  \u2022  2 events").arg(when));
}

void MainWindowTest::schedulerPageNamesTheDayOfALaterEvent_data()
{
    QTest::addColumn<int>("daysAhead");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("shown");  // what the page names the event by

    // Two days ahead at least, so a run across midnight still sees another day.
    QTest::newRow("in two days, named") << 2 << "Morning news" << "/m/news.mp3" << "Morning news";
    QTest::newRow("in six days, unnamed") << 6 << "" << "/m/jingle.mp3" << "/m/jingle.mp3";
    QTest::newRow("an unnamed relay hides its password")
        << 3 << "" << "relaystart http://dj:s3cret@relay.example/live" << "relaystart http://dj:****@relay.example/live";
}

// A weekly event due on another day than today is named with its short
// day name, in English whatever the system's language: "Mon 06:00".
void MainWindowTest::schedulerPageNamesTheDayOfALaterEvent()
{
    QFETCH(int, daysAhead);
    QFETCH(QString, name);
    QFETCH(QString, action);
    QFETCH(QString, shown);
    static const char* const shortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

    MainWindow window;
    MainWindowTestAccess w(window);
    const int weekday = QDate::currentDate().addDays(daysAhead).dayOfWeek();
    ScheduledEvent weekly;
    weekly.name = name;
    weekly.action = action;
    weekly.time = QTime(6, 0);
    weekly.days = {weekday};
    w.scheduler()->addEvent(weekly);
    QCOMPARE(w.nextEventLabel()->text(), QStringLiteral("Next: %1\n%2 06:00  \u2022  1 event")
                                             .arg(shown, QLatin1String(shortDays[weekday - 1])));
}

void MainWindowTest::resumeOnStart_data()
{
    QTest::addColumn<bool>("resume");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("logged");
    QTest::newRow("off") << false << 2 << false;
    QTest::newRow("on, empty") << true << 0 << false;
    QTest::newRow("on, with rows") << true << 2 << true;
}

void MainWindowTest::resumeOnStart()
{
    QFETCH(bool, resume);
    QFETCH(int, rows);
    QFETCH(bool, logged);
    QSettings().setValue(QStringLiteral("playback/resumeOnStart"), resume);
    MainWindow window;
    MainWindowTestAccess w(window);
    for (int i = 0; i < rows; ++i)
        window.addPathsToPlaylist({m_tone});
    window.resumeOnStart();
    QCOMPARE(w.logTexts().contains(QStringLiteral("Resumed playback on startup")), logged);
    QCOMPARE(w.engine()->currentRow(), logged ? 0 : -1);
}

void MainWindowTest::onSettingsChangedReappliesInOrder()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.masterVolume()->setValue(30);  // by hand
    w.auxDeck()->volumeSlider()->setValue(20);

    QSettings settings;
    settings.setValue(QStringLiteral("audio/defaultVolume"), 55);
    settings.setValue(QStringLiteral("server/enabled"), true);
    settings.setValue(QStringLiteral("server/port"), freeLoopbackPort());
    settings.setValue(QStringLiteral("silence/enabled"), true);
    settings.setValue(QStringLiteral("silence/timeout"), 20);
    settings.setValue(QStringLiteral("view/clock24h"), true);
    settings.setValue(QStringLiteral("api/enabled"), true);
    settings.setValue(QStringLiteral("api/port"), 0);
    settings.setValue(QStringLiteral("api/localhostOnly"), true);
    settings.setValue(QStringLiteral("api/https"), false);
    // Nothing may leave this machine: the weather points at a closed port.
    settings.setValue("weather/forecastServer", QStringLiteral("https://127.0.0.1:%1").arg(freeLoopbackPort()));
    settings.setValue(QStringLiteral("weather/lat"), QStringLiteral("48.2"));
    settings.setValue(QStringLiteral("weather/lon"), QStringLiteral("16.37"));
    w.silenceDetector()->feed(0.0, 3000);
    w.vfd()->setDateTime(QDateTime(QDate(2024, 1, 1), QTime(23, 0)), false);
    const qsizetype linesBefore = w.logTexts().size();

    const QDateTime appliedAt = QDateTime::currentDateTime();
    window.onSettingsChanged();

    // Each part reports as it is applied, in this order, and the closing
    // line comes last.
    QStringList applied = w.logTexts().mid(0, w.logTexts().size() - linesBefore);
    std::reverse(applied.begin(), applied.end());
    QStringList steps;
    for (const QString& line : std::as_const(applied)) {
        for (const char* step : {"Weather: using coordinates 48.2, 16.37", "Remote API: listening on",
                                 "Built-in server: listening on", "Settings updated"}) {
            if (line.startsWith(QLatin1String(step)))
                steps << QLatin1String(step);
        }
    }
    QCOMPARE(steps, QStringList({"Weather: using coordinates 48.2, 16.37", "Remote API: listening on",
                                 "Built-in server: listening on", "Settings updated"}));

    // The stored default wins over the hand-set volume, for slider, label and engine.
    QCOMPARE(w.masterVolume()->value(), 55);
    QCOMPARE(w.volumeLabel()->text(), QStringLiteral("55%"));
    QCOMPARE(w.engine()->volume(), 0.55);
    // So does the AUX deck's, slider and player.
    QCOMPARE(w.auxDeck()->volumeSlider()->value(), 55);
    QCOMPARE(w.auxDeck()->player()->volume(), 0.55f);
    // The server followed its setting, and the menu entry the server.
    QVERIFY(w.server()->isListening());
    QVERIFY(w.serverAction()->isChecked());
    // The silence detector re-read its settings and forgot the silence so far.
    QVERIFY(w.silenceDetector()->isEnabled());
    QCOMPARE(w.silenceDetector()->silentMs(), 0);
    QCOMPARE(w.silenceLabel()->text(), w.silenceDetector()->statusText());
    // The clock took the 24-hour setting at once: it shows a second from
    // the moment the settings were applied to now.
    QStringList secondsSinceApplied;
    for (QDateTime second = appliedAt; second <= QDateTime::currentDateTime().addSecs(1); second = second.addSecs(1))
        secondsSinceApplied << second.toString(QStringLiteral("H:mm:ss"));
    QVERIFY2(secondsSinceApplied.contains(w.vfd()->timeText()), qPrintable(w.vfd()->timeText()));
    QVERIFY(w.remoteApi()->isListening());

    // Switched off again: the server stops and its entry is unticked.
    settings.setValue(QStringLiteral("server/enabled"), false);
    window.onSettingsChanged();
    QVERIFY(!w.server()->isListening());
    QVERIFY(!w.serverAction()->isChecked());
    QCOMPARE(w.logTexts().first(), QStringLiteral("Settings updated"));
    QVERIFY(w.logTexts().indexOf(QStringLiteral("Built-in server: stopped")) > 0);
}

void MainWindowTest::weatherSettings_data()
{
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QString>("logLine");
    QTest::addColumn<QString>("location");

    QTest::newRow("coordinates") << "48.2" << "16.37" << "Graz" << "Weather: using coordinates 48.2, 16.37"
                                 << "Home";
    QTest::newRow("latitude not a number") << "north" << "16.37" << "Graz" << "" << "";
    QTest::newRow("nothing stored") << "" << "" << "" << "" << "";
}

void MainWindowTest::weatherSettings()
{
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);
    QFETCH(QString, city);
    QFETCH(QString, logLine);
    QFETCH(QString, location);
    QSettings settings;
    // Nothing may leave this machine: both services point at a closed port.
    settings.setValue("weather/forecastServer", QStringLiteral("https://127.0.0.1:%1").arg(freeLoopbackPort()));
    settings.setValue("weather/geocodingServer", QStringLiteral("https://127.0.0.1:%1").arg(freeLoopbackPort()));
    settings.setValue("weather/lat", latitude);
    settings.setValue("weather/lon", longitude);
    settings.setValue("weather/label", QStringLiteral("Home"));
    settings.setValue("weather/city", city);
    settings.setValue("weather/windUnit", QStringLiteral("mph"));

    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(w.weather()->windUnit(), QStringLiteral("mph"));
    QCOMPARE(w.weather()->precipUnit(), QStringLiteral("mm"));
    QCOMPARE(w.logTexts().contains(logLine), !logLine.isEmpty());
    QCOMPARE(w.weather()->location(), location);
    QCOMPARE(w.weather()->coordinatesKnown(), !logLine.isEmpty());
    QCOMPARE(w.weather()->city(), logLine.isEmpty() ? city : QString());
    QCOMPARE(w.weather()->isRefreshing(), !latitude.isEmpty() || !city.isEmpty());
}

void MainWindowTest::aSaveWithoutALocationTurnsTheWeatherOff_data()
{
    QTest::addColumn<QString>("latitude");
    QTest::addColumn<QString>("longitude");
    QTest::addColumn<QString>("city");
    QTest::addColumn<QString>("commandCity");  // given by a command after start-up

    QTest::newRow("coordinates") << "48.2" << "16.37" << "" << "";
    QTest::newRow("a city") << "" << "" << "Graz" << "";
    QTest::newRow("nothing stored before") << "" << "" << "" << "";
    QTest::newRow("a command's city stays") << "48.2" << "16.37" << "" << "Oslo";
}

void MainWindowTest::aSaveWithoutALocationTurnsTheWeatherOff()
{
    QFETCH(QString, latitude);
    QFETCH(QString, longitude);
    QFETCH(QString, city);
    QFETCH(QString, commandCity);
    const bool turnedOff = (!latitude.isEmpty() || !city.isEmpty()) && commandCity.isEmpty();
    const QString offLine = QStringLiteral("Weather: no location set; the forecast is off");
    QSettings settings;
    // Nothing may leave this machine: both services point at a closed port.
    settings.setValue("weather/forecastServer", QStringLiteral("https://127.0.0.1:%1").arg(freeLoopbackPort()));
    settings.setValue("weather/geocodingServer", QStringLiteral("https://127.0.0.1:%1").arg(freeLoopbackPort()));
    settings.setValue("weather/lat", latitude);
    settings.setValue("weather/lon", longitude);
    settings.setValue("weather/city", city);

    MainWindow window;
    MainWindowTestAccess w(window);
    const QString emptyConditions = w.vfd()->weatherConditions();
    QCOMPARE(w.weather()->isRefreshing(), !latitude.isEmpty() || !city.isEmpty());
    if (!commandCity.isEmpty())
        w.weather()->setCity(commandCity);
    emit w.weather()->weatherReady("Clear sky", "21°C", "Graz");

    // The operator empties the location in the settings and saves.
    settings.setValue("weather/lat", QString());
    settings.setValue("weather/lon", QString());
    settings.setValue("weather/city", QString());
    window.onSettingsChanged();

    QCOMPARE(w.weather()->isRefreshing(), !commandCity.isEmpty());
    QVERIFY(!w.weather()->coordinatesKnown());
    QCOMPARE(w.weather()->city(), commandCity);
    QCOMPARE(w.vfd()->weatherConditions(), turnedOff ? emptyConditions : QStringLiteral("CLEAR SKY"));
    QCOMPARE(w.vfd()->weatherDetail(), turnedOff ? QString() : QStringLiteral("21°C"));
    QCOMPARE(w.vfd()->weatherLocation(), turnedOff ? QString() : QStringLiteral("GRAZ"));
    QCOMPARE(w.logTexts().contains(offLine), turnedOff);

    // A later save without a location says nothing more.
    window.onSettingsChanged();
    QCOMPARE(w.logTexts().count(offLine), turnedOff ? 1 : 0);
}

void MainWindowTest::manualUpdateCheckShowsItsOutcome()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QString shown;
    answerNextMessageBox(QMessageBox::Ok, &shown);
    QSignalSpy failed(w.updateChecker(), &UpdateChecker::checkFailed);
    w.checkForUpdatesNow();  // no endpoint is configured: the check fails
    QTRY_VERIFY(!shown.isEmpty());
    QCOMPARE(failed.size(), 1);
    QCOMPARE(shown, QStringLiteral("Update check|") + failed.first().first().toString());
    QCOMPARE(w.logTexts().mid(0, 2), QStringList({"Update check failed: " + failed.first().first().toString(),
                                                  QStringLiteral("Checking for updates\u2026")}));

    // A later outcome of a silent check shows no box.
    emit w.updateChecker()->upToDate(QStringLiteral("1.0.0"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Ondiravox is up to date (1.0.0)"));
}

void MainWindowTest::autoIntroPutsAJingleBeforeTheNextRow()
{
    AutoIntroRules stored;
    stored.enabled = true;
    AutoIntroRule rule;
    rule.name = QStringLiteral("Station ID");
    rule.sources = {m_tone};
    rule.positionSecs = 2.5;
    stored.rules = {rule};
    stored.save();

    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.activePlaylist();
    onAir->appendTrack(fileTrack("/m/one.mp3", "One", "Song", 180000));
    onAir->appendTrack(fileTrack("/m/two.mp3", "Two", "Song", 180000));

    // A track start checks the row after the current one, once the start
    // has been handled: nothing is on air yet, so row 0.
    emit w.engine()->nowPlaying(onAir->tracks().at(1));
    QCOMPARE(onAir->rowCount(), 2);
    QTRY_COMPARE(onAir->rowCount(), 3);
    const Track jingle = onAir->tracks().at(0);
    QCOMPARE(jingle.filePath, m_tone);
    QCOMPARE(jingle.category, QStringLiteral("Jingle"));
    QCOMPARE(jingle.artist, QStringLiteral("Tone Artist"));
    QCOMPARE(onAir->segueOverride(0).mixPointMs, 2500);
    QCOMPARE(onAir->segueOverride(0).fadeOutMs, -1);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Auto Intro (Station ID): Tone Artist - Tone Title.mp3"));
    AutoIntroRules reloaded;
    reloaded.load();
    QVERIFY(reloaded.rules.first().lastUsed.isValid());

    // The music row right after a jingle gets none.
    window.maybeInsertAutoIntro(1);
    QCOMPARE(onAir->rowCount(), 3);
    // Rows outside the playlist are ignored.
    window.maybeInsertAutoIntro(7);
    QCOMPARE(onAir->rowCount(), 3);
}

void MainWindowTest::inputDevicesComeFromTheSettings()
{
    QSettings settings;
    settings.setValue(QStringLiteral("audio/micDevice"), QStringLiteral("Studio mic"));
    settings.setValue(QStringLiteral("audio/lineInDevice"), QStringLiteral("Line 1"));
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("Desk out"));
    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(w.micInput()->inputDeviceName(), QStringLiteral("Studio mic"));
    QCOMPARE(w.lineInput()->inputDeviceName(), QStringLiteral("Line 1"));
    // Both pass through to the same output.
    QCOMPARE(w.micInput()->outputDeviceName(), QStringLiteral("Desk out"));
    QCOMPARE(w.lineInput()->outputDeviceName(), QStringLiteral("Desk out"));

    settings.setValue(QStringLiteral("audio/micDevice"), QStringLiteral("Other mic"));
    settings.setValue(QStringLiteral("audio/outputDevice"), QString());
    window.onSettingsChanged();
    QCOMPARE(w.micInput()->inputDeviceName(), QStringLiteral("Other mic"));
    QCOMPARE(w.lineInput()->outputDeviceName(), QString());
}

OV_TEST_MAIN(MainWindowTest)
#include "tst_mainwindow.moc"
