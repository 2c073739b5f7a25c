/*
 * Opens the program's windows one at a time and checks that each fits the room set by screenRoom,
 * 1280 x 736. The data function stores a factory per row instead of a finished window, and the
 * test calls it, shows the result and measures it. Objects the factories point to must therefore
 * outlive the data function, and the audio file they load must exist before the first row runs.
 */
#include "AdsSchedulerDialog.h"
#include "AudioFixtures.h"
#include "AutoIntroDialog.h"
#include "AutoIntroRuleEditor.h"
#include "CrossfadesDialog.h"
#include "EventEditorDialog.h"
#include "EventScheduler.h"
#include "MainWindowTestAccess.h"
#include "MusicLibrary.h"
#include "MusicLibraryDialog.h"
#include "OnlineStreamDialog.h"
#include "PlaylistGeneratorDialog.h"
#include "PlaylistModel.h"
#include "ReportGeneratorDialog.h"
#include "SchedulerWindow.h"
#include "SegueEditorDialog.h"
#include "SettingsDialog.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "TrackToolDialog.h"
#include "UpdateInfo.h"
#include "VoiceTrackDialog.h"
#include "VoiceoverParamsDialog.h"
#include "dialogs/AboutDialog.h"
#include "dialogs/RelayDialog.h"
#include "dialogs/RenderDialog.h"
#include "dialogs/StreamArchiveDialog.h"
#include "dialogs/TeaserDialog.h"
#include "dialogs/UpdateNoticeDialog.h"
#include "playlists/PlaybackQueueDialog.h"

#include <functional>
#include <memory>

using MakeWindow = std::function<QWidget*()>;
// Lets QTest keep the factory in a data column and QFETCH read it back. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(MakeWindow)

namespace {

// A 1280 x 768 screen, less a window manager's title bar above the window.
const QSize screenRoom(1280, 768 - 32);

}  // namespace

// Every window and dialog of the playout program opens within a 1280 x 768
// screen: what it asks for at least (its layout's minimum and any minimum
// it sets) and the size it opens at.
class WindowsFitTheScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyWindowFits_data();
    void everyWindowFits();

private:
    QString m_folder;
    QString m_tone;
};

// QTest runs this once before the data function and the rows. If a check here fails, the window
// tests are not run.
void WindowsFitTheScreenTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("window-sizes"));
    m_tone = AudioFixtures::tone(m_folder + QStringLiteral("/Artist - Title.mp3"), 440, 3.0);
    QVERIFY(!m_tone.isEmpty());
}

void WindowsFitTheScreenTest::everyWindowFits_data()
{
    using Make = MakeWindow;
    QTest::addColumn<Make>("make");
    // Reads m_tone when a factory calls it, not when the row is added. The duration is set by hand
    // to match the 3.0 s tone.
    const auto track = [this] {
        Track t = Track::fromPath(m_tone);
        t.durationMs = 3000;
        return t;
    };
    // Static because the factories run after this function has returned, when pointers to ordinary
    // locals would dangle. They are created on the first call, not at program start.
    static EventScheduler scheduler;
    static StreamArchive archive;
    static PlaylistModel playlist;
    QTest::newRow("main window") << Make([] { return new MainWindow; });
    QTest::newRow("about") << Make([] { return new AboutDialog; });
    QTest::newRow("ads scheduler") << Make([] { return new AdsSchedulerDialog(&scheduler); });
    QTest::newRow("auto intro") << Make([] { return new AutoIntroDialog; });
    QTest::newRow("auto intro rule") << Make([] { return new AutoIntroRuleEditor(AutoIntroRule()); });
    QTest::newRow("crossfades") << Make([] { return new CrossfadesDialog; });
    QTest::newRow("event editor") << Make([] { return new EventEditorDialog; });
    QTest::newRow("music library") << Make([] { return new MusicLibraryDialog; });
    QTest::newRow("online stream") << Make([] { return new OnlineStreamDialog(Track()); });
    QTest::newRow("playback queue") << Make([] { return new PlaybackQueueDialog(&playlist); });
    QTest::newRow("playlist generator") << Make([] { return new PlaylistGeneratorDialog; });
    // The callbacks do nothing, since the dialog is just opened and measured.
    QTest::newRow("relay") << Make([] {
        return new RelayDialog([](const QString&) {}, [](QLabel*, QWidget*) {});
    });
    QTest::newRow("render") << Make([] { return new RenderDialog(true, 2000); });
    QTest::newRow("reports") << Make([] { return new ReportGeneratorDialog; });
    QTest::newRow("scheduler") << Make([] { return new SchedulerWindow(&scheduler); });
    QTest::newRow("segue editor") << Make([track] { return new SegueEditorDialog({track(), track()}, {}); });
    QTest::newRow("settings") << Make([] { return new SettingsDialog; });
    QTest::newRow("stream archive") << Make([] { return new StreamArchiveDialog(&archive); });
    // The track helper is copied into the outer factory and again into the inner callback, so the
    // dialog can ask for tracks after the factory has returned.
    QTest::newRow("teaser") << Make([track] {
        return new TeaserDialog(TeaserSettings(), [track] { return QList<Track>{track(), track()}; });
    });
    QTest::newRow("track tool") << Make([track] { return new TrackToolDialog(track()); });
    QTest::newRow("update notice") << Make([] {
        UpdateInfo info;
        info.version = QStringLiteral("9.9.9");
        // 27 characters repeated 40 times give 1080, enough to show whether long notes push the
        // window beyond the limit.
        info.notes = QStringLiteral("A release with long notes. ").repeated(40);
        return new UpdateNoticeDialog(info);
    });
    QTest::newRow("voice track") << Make([] { return new VoiceTrackDialog; });
    QTest::newRow("voiceover") << Make([] { return new VoiceoverParamsDialog(VoiceoverParams()); });
}

void WindowsFitTheScreenTest::everyWindowFits()
{
    QFETCH(MakeWindow, make);
    // Owned here, so the window is destroyed at the end of the row even when a failed check
    // returns early.
    const std::unique_ptr<QWidget> window(make());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Takes the larger value for width and height separately: a layout minimum of 900 x 500 and a
    // set minimum of 800 x 600 give 900 x 600.
    const QSize asked = window->minimumSizeHint().expandedTo(window->minimumSize());
    // The limits are inclusive: a height of 736 passes, 737 fails.
    const auto fits = [](const QSize& size) {
        return size.width() <= screenRoom.width() && size.height() <= screenRoom.height();
    };
    const auto text = [](const QSize& size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); };
    QVERIFY2(fits(asked), qPrintable(QStringLiteral("asks for at least ") + text(asked)));
    // size() leaves out the window frame, which is why the title bar was already taken off
    // screenRoom.
    QVERIFY2(fits(window->size()), qPrintable(QStringLiteral("opens at ") + text(window->size())));
}

OV_TEST_MAIN(WindowsFitTheScreenTest)
#include "tst_windowsfitthescreen.moc"
