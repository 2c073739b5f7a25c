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
#include "ScheduledEvent.h"
#include "SettingsDialog.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "TrackParams.h"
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
    void theNextEventNeverWidensTheMainWindow_data();
    void theNextEventNeverWidensTheMainWindow();

private:
    QString m_folder;
    QString m_tone;
    QString m_voicedTone;
};

void WindowsFitTheScreenTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("window-sizes"));
    m_tone = AudioFixtures::tone(m_folder + QStringLiteral("/Artist - Title.mp3"), 440, 3.0);
    QVERIFY(!m_tone.isEmpty());
    // Texts the operator chooses, as long as they come: the windows below
    // all open with them.
    QVERIFY(MusicLibrary::createLibrary(QStringLiteral("Morning_Show_Archive_of_every_jingle_and_sweeper_2019_to_2026")));
    m_voicedTone = AudioFixtures::tone(m_folder + QStringLiteral("/Voiced - Title.mp3"), 440, 3.0);
    QVERIFY(!m_voicedTone.isEmpty());
    TrackParams params = TrackParams::load(m_voicedTone);
    params.voiceover.source =
        QStringLiteral("/srv/audio/voice/Morning_Show_Weather_Sponsor_Message_Spring_Campaign_2026_final_v3.mp3");
    params.voiceover.ins = 500;
    TrackParams::save(m_voicedTone, params);
}

void WindowsFitTheScreenTest::everyWindowFits_data()
{
    using Make = MakeWindow;
    QTest::addColumn<Make>("make");
    const auto track = [this] {
        Track t = Track::fromPath(m_tone);
        t.durationMs = 3000;
        return t;
    };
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
    QTest::newRow("relay") << Make([] {
        return new RelayDialog([](const QString&) {}, [](QLabel*, QWidget*) {});
    });
    QTest::newRow("render") << Make([] { return new RenderDialog(true, 2000); });
    QTest::newRow("reports") << Make([] { return new ReportGeneratorDialog; });
    QTest::newRow("scheduler") << Make([] { return new SchedulerWindow(&scheduler); });
    QTest::newRow("segue editor") << Make([track] { return new SegueEditorDialog({track(), track()}, {}); });
    QTest::newRow("segue editor, long titles") << Make([track] {
        Track t = track();
        t.artist = QStringLiteral("The Extraordinarily Long Named Orchestra and Friends");
        t.title = QStringLiteral("A Song With A Title That Goes On For Quite A While (Extended Remix)");
        return new SegueEditorDialog({t, t, t}, {});
    });
    QTest::newRow("settings") << Make([] { return new SettingsDialog; });
    QTest::newRow("stream archive") << Make([] { return new StreamArchiveDialog(&archive); });
    QTest::newRow("teaser") << Make([track] {
        return new TeaserDialog(TeaserSettings(), [track] { return QList<Track>{track(), track()}; });
    });
    QTest::newRow("track tool") << Make([track] { return new TrackToolDialog(track()); });
    QTest::newRow("track tool, long voice insert") << Make([this] {
        Track t = Track::fromPath(m_voicedTone);
        t.durationMs = 3000;
        return new TrackToolDialog(t);
    });
    QTest::newRow("update notice") << Make([] {
        UpdateInfo info;
        info.version = QStringLiteral("9.9.9");
        info.notes = QStringLiteral("A release with long notes. ").repeated(40);
        return new UpdateNoticeDialog(info);
    });
    QTest::newRow("voice track") << Make([] { return new VoiceTrackDialog; });
    QTest::newRow("voiceover") << Make([] { return new VoiceoverParamsDialog(VoiceoverParams()); });
}

void WindowsFitTheScreenTest::everyWindowFits()
{
    QFETCH(MakeWindow, make);
    const std::unique_ptr<QWidget> window(make());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QSize asked = window->minimumSizeHint().expandedTo(window->minimumSize());
    const auto fits = [](const QSize& size) {
        return size.width() <= screenRoom.width() && size.height() <= screenRoom.height();
    };
    const auto text = [](const QSize& size) { return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()); };
    QVERIFY2(fits(asked), qPrintable(QStringLiteral("asks for at least ") + text(asked)));
    QVERIFY2(fits(window->size()), qPrintable(QStringLiteral("opens at ") + text(window->size())));
}

void WindowsFitTheScreenTest::theNextEventNeverWidensTheMainWindow_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("action");
    QTest::newRow("long name, no blanks") << QStringLiteral("Top_of_the_hour_").repeated(12) << QStringLiteral("stop");
    QTest::newRow("long name with blanks")
        << QStringLiteral("Top of the hour news with the long weather and traffic report for the region")
        << QStringLiteral("stop");
    QTest::newRow("unnamed, a file")
        << QString() << QStringLiteral("/srv/audio/jingles/Station_ID_Morning_Show_2026_Long_Version_final.mp3");
    QTest::newRow("unnamed, a stream")
        << QString() << QStringLiteral("http://relay.example.org:8000/live/morning-show-high-quality-stream.mp3");
}

// The line naming the next event changes by itself as the day goes on: the
// window keeps its size, and a line cut short has the whole text as its
// tooltip.
void WindowsFitTheScreenTest::theNextEventNeverWidensTheMainWindow()
{
    QFETCH(QString, name);
    QFETCH(QString, action);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QSize before = window.size();
    const int leastWidth = window.minimumSizeHint().width();
    ScheduledEvent event;
    event.name = name;
    event.action = action;
    event.time = QTime::currentTime().addSecs(3600);
    event.date = QDate::currentDate();
    event.days = {1, 2, 3, 4, 5, 6, 7};
    w.scheduler()->setEvents({event});
    QTRY_VERIFY(w.nextEventLabel()->text().startsWith(QStringLiteral("Next: ")));
    QCoreApplication::processEvents();
    QCOMPARE(window.size(), before);
    QCOMPARE(window.minimumSizeHint().width(), leastWidth);
    const ElidedLabel* label = w.nextEventLabel();
    QCOMPARE(label->toolTip(), label->shownText() == label->text() ? QString() : label->text());
}

OV_TEST_MAIN(WindowsFitTheScreenTest)
#include "tst_windowsfitthescreen.moc"
