#include "AccessLock.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioInput.h"
#include "EventScheduler.h"
#include "HotkeyActions.h"
#include "MainWindowTestAccess.h"
#include "ModalAnswers.h"
#include "MusicLibrary.h"
#include "MusicLibraryDialog.h"
#include "PlaylistModel.h"
#include "SchedulerWindow.h"
#include "SoundServer.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "TrackParams.h"
#include "carts/AuxDeck.h"
#include "carts/CartWall.h"
#include "WindowTestHelpers.h"
#include "search/SearchPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QSettings>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>

using WindowTestHelpers::fileTrack;

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: a fade of two seconds ends within three, and a stopped archive ends its
// encoder within six.
constexpr int fadeGuardMs = 30000;
constexpr int archiveStopGuardMs = 60000;

// Presses the key of a hot-key action (as stored now) in a window, made
// the active one first. No field has the focus: a text field keeps keys
// such as Ctrl+E or Ctrl+Right for its own editing, as it should.
void press(QWidget* window, const QString& id)
{
    const QKeySequence keys = HotkeyActions::shortcut(id);
    QVERIFY2(!keys.isEmpty(), qPrintable(id));
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QTest::keySequence(window, keys);
}

// The peak of each 10 ms of a recording of the output (16-bit stereo).
QList<double> windowPeaks(const QByteArray& stereo)
{
    const auto* samples = reinterpret_cast<const qint16*>(stereo.constData());
    const qsizetype perWindow = 441 * 2;
    QList<double> peaks;
    for (qsizetype start = 0; start + perWindow <= stereo.size() / 2; start += perWindow) {
        int peak = 0;
        for (qsizetype i = start; i < start + perWindow; ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        peaks << peak / 32768.0;
    }
    return peaks;
}

// The window's hot keys as "id=key", in the order they were registered.
QStringList registeredKeys(MainWindow& window)
{
    QStringList keys;
    for (QShortcut* shortcut : window.findChildren<QShortcut*>(Qt::FindDirectChildrenOnly)) {
        if (!shortcut->objectName().startsWith(QStringLiteral("hotkey_")))
            continue;
        keys << shortcut->objectName().mid(7) + QLatin1Char('=') + shortcut->key().toString()
                    + (shortcut->context() == Qt::ApplicationShortcut ? QString() : QStringLiteral(" (window only)"));
    }
    return keys;
}

}  // namespace

// The hot keys of the main window pressed as an operator presses them:
// each action of the table on the real engine, inputs and windows, keys
// changed on the settings and rebuilt, and where keys do not reach.
class MainWindowHotkeysTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void everyActionGetsItsKey();
    void transportKeys();
    void fadeoutKeyFadesThenStops();
    void volumeKeys_data();
    void volumeKeys();
    void ratingKeys_data();
    void ratingKeys();
    void inputAndServiceKeys();
    void windowKeys();
    void keysFollowASettingsSave();
    void keysReachOtherWindowsButNotModalOnes();
    void focusedControlsKeepTheirKeys_data();
    void focusedControlsKeepTheirKeys();
    void clickedButtonsLeaveSpaceToThePauseKey_data();
    void clickedButtonsLeaveSpaceToThePauseKey();

private:
    // A shown, active window with three long tones in its first playlist.
    void showWithTracks(MainWindow& window);

    QString m_folder;
    QStringList m_tracks;
};

void MainWindowHotkeysTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("mainwindow-hotkeys"));
    for (int i = 1; i <= 3; ++i) {
        m_tracks << AudioFixtures::tone(m_folder + QStringLiteral("/Artist - Tone %1.mp3").arg(i), 300 + 100 * i, 40.0,
                                        0.3);
        QVERIFY(!m_tracks.last().isEmpty());
    }
}

void MainWindowHotkeysTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/micDevice"), SoundServer::fifoInput().description());
    settings.setValue(QStringLiteral("audio/lineInDevice"), SoundServer::fifoInput().description());
    AccessLock::lockAll();
}

void MainWindowHotkeysTest::showWithTracks(MainWindow& window)
{
    window.addPathsToPlaylist(m_tracks);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

void MainWindowHotkeysTest::everyActionGetsItsKey()
{
    // One disabled action, one moved key: the rest keep the table's keys.
    HotkeyActions::setShortcut(QStringLiteral("stop"), QKeySequence());
    HotkeyActions::setShortcut(QStringLiteral("library"), QKeySequence(QStringLiteral("F7")));
    MainWindow window;
    QStringList expected;
    for (const HotkeyAction& action : HotkeyActions::all()) {
        if (action.id == QLatin1String("stop"))
            continue;
        const QKeySequence keys =
            action.id == QLatin1String("library") ? QKeySequence(QStringLiteral("F7")) : action.defaultKey;
        expected << action.id + QLatin1Char('=') + keys.toString();
    }
    QStringList registered = registeredKeys(window);
    registered.sort();
    expected.sort();
    QCOMPARE(registered, expected);
}

void MainWindowHotkeysTest::transportKeys()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);
    AudioEngine* engine = w.engine();

    // Play works on the playlist on air, not on the one in view.
    w.playlistTabs()->setCurrentIndex(1);
    QCOMPARE(w.viewedPlaylist(), w.playlists().at(1));
    press(&window, QStringLiteral("play"));
    QTRY_VERIFY_WITH_TIMEOUT(engine->isPlaying(), 10000);
    QCOMPARE(engine->currentRow(), 0);
    QCOMPARE(w.activePlaylist(), w.playlists().at(0));

    press(&window, QStringLiteral("pause"));
    QTRY_VERIFY(!engine->isPlaying());
    press(&window, QStringLiteral("pause"));
    QTRY_VERIFY_WITH_TIMEOUT(engine->isPlaying(), 10000);

    press(&window, QStringLiteral("next"));
    QTRY_COMPARE(engine->currentRow(), 1);
    press(&window, QStringLiteral("previous"));
    QTRY_COMPARE(engine->currentRow(), 0);

    // Back from 4 s stops at the start; forward always adds 10 s.
    engine->setPosition(4000);
    QTRY_VERIFY(engine->position() >= 4000);
    press(&window, QStringLiteral("seekback"));
    QTRY_VERIFY(engine->position() < 2000);
    engine->setPosition(20000);
    QTRY_VERIFY(engine->position() >= 20000);
    const qint64 before = engine->position();
    press(&window, QStringLiteral("seekforward"));
    QTRY_VERIFY(engine->position() >= before + 10000);
    QVERIFY(engine->position() < before + 13000);

    const bool shuffled = engine->isShuffle();
    press(&window, QStringLiteral("shuffle"));
    QCOMPARE(engine->isShuffle(), !shuffled);
    QCOMPARE(w.logTexts().first(), shuffled ? QStringLiteral("Shuffle: off") : QStringLiteral("Shuffle: on"));
    press(&window, QStringLiteral("shuffle"));
    QCOMPARE(engine->isShuffle(), shuffled);

    press(&window, QStringLiteral("stop"));
    QTRY_VERIFY(!engine->isPlaying());
}

void MainWindowHotkeysTest::fadeoutKeyFadesThenStops()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    QTest::qWait(500);

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTest::qWait(500);
    press(&window, QStringLiteral("fadeout"));
    QVERIFY(w.logTexts().contains(QStringLiteral("Command: fadeout 2000")));
    QCOMPARE(w.engine()->fadeOutMs(), 2000);
    QTRY_VERIFY_WITH_TIMEOUT(!w.engine()->isPlaying(), fadeGuardMs);
    // A fade passes through the levels between full and nothing for a good
    // part of its two seconds; a dead cut skips them. Listened until the
    // output has fallen silent, however late a busy sound server's monitor
    // brings the fade.
    const auto fellSilent = [](const QList<double>& peaks) {
        return peaks.size() >= 30 && std::all_of(peaks.cend() - 30, peaks.cend(), [](double peak) { return peak < 0.01; });
    };
    QTRY_VERIFY_WITH_TIMEOUT(fellSilent(windowPeaks(recorder.heardSoFar())), 10000);
    const QByteArray heard = recorder.stop();
    const QList<double> peaks = windowPeaks(heard);
    QVERIFY(!peaks.isEmpty());
    const double full = *std::max_element(peaks.cbegin(), peaks.cend());
    QVERIFY2(full > 0.05, qPrintable(QString::number(full)));
    const auto fading = std::count_if(peaks.cbegin(), peaks.cend(),
                                      [full](double peak) { return peak > 0.1 * full && peak < 0.7 * full; });
    QVERIFY2(fading >= 40, qPrintable(QString::number(fading)));
}

void MainWindowHotkeysTest::volumeKeys_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("up") << "volup" << 50 << 55;
    QTest::newRow("up to the top") << "volup" << 97 << 100;
    QTest::newRow("up at the top") << "volup" << 100 << 100;
    QTest::newRow("down") << "voldown" << 50 << 45;
    QTest::newRow("down to nothing") << "voldown" << 3 << 0;
}

void MainWindowHotkeysTest::volumeKeys()
{
    QFETCH(QString, id);
    QFETCH(int, from);
    QFETCH(int, to);
    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);
    w.masterVolume()->setValue(from);
    press(&window, id);
    // Through the slider: the engine and the label follow it.
    QCOMPARE(w.masterVolume()->value(), to);
    QCOMPARE(qRound(w.engine()->volume() * 100), to);
    QCOMPARE(w.volumeLabel()->text(), QString::number(to) + QLatin1Char('%'));
}

void MainWindowHotkeysTest::ratingKeys_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("rating");
    for (int rating = 1; rating <= 10; ++rating)
        QTest::addRow("rate%d", rating) << QStringLiteral("rate%1").arg(rating) << rating;
    QTest::newRow("rateclear") << "rateclear" << 0;
}

void MainWindowHotkeysTest::ratingKeys()
{
    QFETCH(QString, id);
    QFETCH(int, rating);
    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);
    TrackParams::setRating(m_tracks.at(1), 4);
    w.engine()->playRow(1);
    QTRY_COMPARE(w.engine()->currentRow(), 1);
    press(&window, id);
    QCOMPARE(TrackParams::load(m_tracks.at(1)).rating, rating);
    QCOMPARE(TrackParams::load(m_tracks.at(0)).rating, 0);
    w.engine()->stop();
}

void MainWindowHotkeysTest::inputAndServiceKeys()
{
    QSettings settings;
    settings.setValue(QStringLiteral("archive/folder"), m_folder + QStringLiteral("/archive"));
    settings.setValue(QStringLiteral("archive/internalMix"), true);
    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);

    // Each input key starts its input, and the second press stops it.
    const QList<QPair<QString, AudioInput*>> inputs{{QStringLiteral("mic"), w.micInput()},
                                                     {QStringLiteral("linein"), w.lineInput()}};
    for (const auto& [id, input] : inputs) {
        QSignalSpy captured(input, &AudioInput::level);
        press(&window, id);
        QTRY_VERIFY2(input->isActive(), qPrintable(id));
        // The capture runs before it is closed again (it hears the
        // microphone): the sound system's client does not take a capture
        // torn down as it opens. The microphone gives nothing unless fed.
        for (QDeadlineTimer guard(10000); captured.isEmpty() && !guard.hasExpired(); QTest::qWait(50))
            QVERIFY(SoundServer::writeToMic(QByteArray(44100 / 20 * 2, '\0')));  // 50 ms of silence
        QVERIFY2(!captured.isEmpty(), qPrintable(id));
        press(&window, id);
        QTRY_VERIFY2(!input->isActive(), qPrintable(id));
        QTest::qWait(100);
    }

    press(&window, QStringLiteral("record"));
    QTRY_VERIFY_WITH_TIMEOUT(w.archive()->isRecording(), 10000);
    press(&window, QStringLiteral("record"));
    QTRY_VERIFY_WITH_TIMEOUT(!w.archive()->isRecording(), archiveStopGuardMs);

    // The broadcast switch, with no server set, says what is missing.
    ModalAnswers answers;
    answers.then(ModalAnswers::acknowledge());
    press(&window, QStringLiteral("broadcast"));
    QTRY_COMPARE(answers.seen(),
                 QStringList{"Broadcast | Set the server address and password first in Settings \u2192 Broadcast."});
}

void MainWindowHotkeysTest::windowKeys()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);

    // Search: its tab in front, its field focused with the old text selected.
    w.leftTabs()->setCurrentIndex(w.leftTabs()->count() - 1);
    QLineEdit* find = w.searchPanel()->findBox();
    find->setText(QStringLiteral("old words"));
    w.playlistView()->setFocus();
    press(&window, QStringLiteral("search"));
    QCOMPARE(w.leftTabs()->currentWidget(), w.leftTabPages().first());
    QTRY_VERIFY(find->hasFocus());
    QCOMPARE(find->selectedText(), QStringLiteral("old words"));
    w.playlistView()->setFocus();

    // The selected rows join the queue.
    w.playlistView()->selectionModel()->select(
        w.viewedPlaylist()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.playlistView()->selectionModel()->select(
        w.viewedPlaylist()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    press(&window, QStringLiteral("addqueue"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Queued 2 track(s)"));
    QCOMPARE(w.viewedPlaylist()->queuePosition(0), 1);
    QCOMPARE(w.viewedPlaylist()->queuePosition(2), 2);

    // The queue window opens over the viewed playlist.
    ModalAnswers answers;
    answers.then(ModalAnswers::cancel());
    press(&window, QStringLiteral("queue"));
    QTRY_COMPARE(answers.seen(), QStringList{"Playback queue | "});

    press(&window, QStringLiteral("library"));
    QVERIFY(w.musicLibrary());
    QTRY_VERIFY(w.musicLibrary()->isVisible());
}

void MainWindowHotkeysTest::keysFollowASettingsSave()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);

    const QKeySequence oldNext = HotkeyActions::shortcut(QStringLiteral("next"));
    HotkeyActions::setShortcut(QStringLiteral("next"), QKeySequence(QStringLiteral("F9")));
    HotkeyActions::setShortcut(QStringLiteral("stop"), QKeySequence());
    // Until the settings are saved the old keys stay.
    QTest::keySequence(&window, oldNext);
    QTRY_COMPARE(w.engine()->currentRow(), 1);

    window.onSettingsChanged();
    QTest::keySequence(&window, oldNext);
    QTest::qWait(200);
    QCOMPARE(w.engine()->currentRow(), 1);
    QTest::keySequence(&window, QKeySequence(QStringLiteral("F9")));
    QTRY_COMPARE(w.engine()->currentRow(), 2);

    // The disabled stop key does nothing; the old shortcuts are gone.
    QTest::keySequence(&window, QKeySequence(QStringLiteral("Ctrl+S")));
    QTest::qWait(200);
    QVERIFY(w.engine()->isPlaying());
    QTRY_COMPARE(registeredKeys(window).size(), 29);
    QVERIFY(registeredKeys(window).contains(QStringLiteral("next=F9")));
    w.engine()->stop();
}

void MainWindowHotkeysTest::keysReachOtherWindowsButNotModalOnes()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);

    // From the music library window, a window of its own.
    window.openMusicLibrary();
    QWidget* library = w.musicLibrary();
    press(library, QStringLiteral("play"));
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);

    // Not while a modal dialog holds the program.
    ModalAnswers answers;
    answers.then([&](QWidget* dialog) {
        QTest::keySequence(dialog, HotkeyActions::shortcut(QStringLiteral("stop")));
        QTest::qWait(200);
        ModalAnswers::cancel()(dialog);
    });
    window.openPlaybackQueue();
    QCOMPARE(answers.seen(), QStringList{"Playback queue | "});
    QVERIFY(w.engine()->isPlaying());
    w.engine()->stop();
}

void MainWindowHotkeysTest::focusedControlsKeepTheirKeys_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("pauseKey");
    QTest::addColumn<bool>("paused");

    QTest::newRow("Space on the scheduler window's On box") << "scheduler window: Scheduler On" << "Space" << false;
    QTest::newRow("Space on the scheduler window's list") << "scheduler window: list" << "Space" << false;
    QTest::newRow("Space on a button of the scheduler window") << "scheduler window: Run Now" << "Space" << false;
    QTest::newRow("Return on the scheduler window's list") << "scheduler window: list" << "Return" << false;
    QTest::newRow("Space on the main window's On box") << "main window: Scheduler On" << "Space" << false;
    QTest::newRow("Space in the search field") << "main window: search" << "Space" << false;
    // Nothing there uses the key: it is still the station's pause key.
    QTest::newRow("Space with no control focused") << "scheduler window: none" << "Space" << true;
    // In the main window the playlist and its buttons leave Space to the air.
    QTest::newRow("Space on the playlist") << "main window: playlist" << "Space" << true;
    QTest::newRow("Return on the playlist") << "main window: playlist" << "Return" << true;
    QTest::newRow("Ctrl+Space on the On box") << "scheduler window: Scheduler On" << "Ctrl+Space" << true;
}

// A key that the focused control uses itself goes to that control: Space on
// a check box ticks it and leaves the air alone. In the main window only
// check boxes keep it; on the playlist Space is the pause key.
void MainWindowHotkeysTest::focusedControlsKeepTheirKeys()
{
    QFETCH(QString, control);
    QFETCH(QString, pauseKey);
    QFETCH(bool, paused);
    const QKeySequence keys(pauseKey);
    HotkeyActions::setShortcut(QStringLiteral("pause"), keys);

    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);

    QWidget* focused = nullptr;
    QWidget* shownIn = &window;
    if (control.startsWith(QStringLiteral("scheduler window"))) {
        window.openSchedulerWindow();
        auto* schedulerWindow = window.findChild<SchedulerWindow*>();
        QVERIFY(schedulerWindow);
        shownIn = schedulerWindow;
        const QString name = control.section(QStringLiteral(": "), 1);
        if (name == QLatin1String("list")) {
            focused = schedulerWindow->findChild<QTreeWidget*>();
        } else {
            for (QAbstractButton* button : schedulerWindow->findChildren<QAbstractButton*>()) {
                if (button->text() == name)
                    focused = button;
            }
        }
        QVERIFY(focused || name == QLatin1String("none"));
    } else if (control.endsWith(QStringLiteral("Scheduler On"))) {
        focused = w.schedulerOnBox();
        // Its page of the left panel in front, or it cannot take the focus.
        for (QWidget* page : w.leftTabPages()) {
            if (page->isAncestorOf(focused))
                w.leftTabs()->setCurrentWidget(page);
        }
    } else if (control.endsWith(QStringLiteral("playlist"))) {
        focused = w.playlistView();
    } else {
        focused = w.searchPanel()->findBox();
    }
    QApplication::setActiveWindow(shownIn);
    QVERIFY(QTest::qWaitForWindowActive(shownIn));
    if (focused) {
        focused->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(focused->hasFocus());
    } else if (QWidget* any = QApplication::focusWidget()) {
        any->clearFocus();
    }
    auto* box = qobject_cast<QCheckBox*>(focused);
    const bool ticked = box && box->isChecked();
    const bool schedulerOn = w.scheduler()->enabled();

    // Where the platform sends a key: to the widget with the focus.
    QTest::keySequence(focused ? focused : shownIn, keys);
    if (paused) {
        QTRY_VERIFY(!w.engine()->isPlaying());
    } else {
        QTest::qWait(300);  // a pause would have come by now
        QVERIFY(w.engine()->isPlaying());
    }
    if (box && !paused) {
        QCOMPARE(box->isChecked(), !ticked);
        QCOMPARE(w.scheduler()->enabled(), !schedulerOn);
    }
    w.engine()->stop();
}

void MainWindowHotkeysTest::clickedButtonsLeaveSpaceToThePauseKey_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("a cart") << "cart";
    QTest::newRow("Open Scheduler") << "Open Scheduler\u2026";
    QTest::newRow("the display's Repeat") << "Repeat";
    QTest::newRow("the AUX deck's Stop") << "AUX stop";
}

// The operator clicks a button with the mouse, then presses Space: the air
// pauses, and the button is not pressed once more (a cart fired twice, the
// scheduler window opened again).
void MainWindowHotkeysTest::clickedButtonsLeaveSpaceToThePauseKey()
{
    QFETCH(QString, button);
    HotkeyActions::setShortcut(QStringLiteral("pause"), QKeySequence(Qt::Key_Space));
    MainWindow window;
    MainWindowTestAccess w(window);
    showWithTracks(window);
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);

    auto* wall = window.findChild<CartWall*>();
    QVERIFY(wall);
    wall->assignFile(0, m_tracks.at(2));
    QAbstractButton* clicked = nullptr;
    if (button == QLatin1String("cart")) {
        clicked = wall->button(0);
    } else if (button == QLatin1String("AUX stop")) {
        // Add, remove and clear come first, then play, next, pause and stop.
        const QList<QToolButton*> aux = w.auxDeck()->findChildren<QToolButton*>();
        QCOMPARE(aux.size(), 7);
        clicked = aux.at(6);
    } else {
        for (QAbstractButton* each : window.findChildren<QAbstractButton*>()) {
            if (each->text() == button || each->toolTip() == button)
                clicked = each;
        }
    }
    QVERIFY(clicked);
    // Its tab page in front, or the button cannot be clicked.
    for (QWidget* page = clicked; page->parentWidget(); page = page->parentWidget()) {
        if (auto* tabs = qobject_cast<QTabWidget*>(page->parentWidget()->parentWidget()); tabs && tabs->indexOf(page) >= 0)
            tabs->setCurrentWidget(page);
    }
    QTRY_VERIFY(clicked->isVisible());
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();

    QTest::mouseClick(clicked, Qt::LeftButton);
    if (auto* scheduler = window.findChild<SchedulerWindow*>(); scheduler && scheduler->isVisible()) {
        scheduler->close();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }
    const auto fired = [&w] {
        return w.logTexts().filter(QStringLiteral("Cart 1 fired")).size();
    };
    const qsizetype firedBefore = fired();
    QCOMPARE(firedBefore, button == QLatin1String("cart") ? 1 : 0);

    // Where the platform sends a key: to the widget with the focus.
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : &window, Qt::Key_Space);
    QTest::qWait(300);
    QVERIFY2(!w.engine()->isPlaying(), focused ? focused->metaObject()->className() : "no focus");
    QCOMPARE(fired(), firedBefore);
    if (auto* scheduler = window.findChild<SchedulerWindow*>())
        QVERIFY(!scheduler->isVisible());
    w.engine()->stop();
}

OV_TEST_MAIN(MainWindowHotkeysTest)
#include "tst_mainwindowhotkeys.moc"
