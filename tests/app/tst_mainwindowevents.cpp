#include "MusicLibrary.h"
#include "SchedulerWindow.h"
#include "SoundServer.h"
#include "StationState.h"
#include "TestMain.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>

// Scheduled events run by the real window: rows go into the playlist on air
// by the event's insert mode, live inputs go on, command lines go to the
// executor; fired by the scheduler and by the scheduler window's "Run Now".
class MainWindowEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void events_data();
    void events();
    void startPlaybackPlaysTheInsertedRowOnAir();
    void theSchedulerAndRunNowBothRunEvents();
    void unnamedEventsNeverLogAPassword_data();
    void unnamedEventsNeverLogAPassword();

private:
    QString m_folder;
    QStringList m_tones;  // a b c x y
    QString m_playlist;   // an M3U of x and y
};

namespace {

ScheduledEvent eventFor(const QString& action, const QString& name = QString(),
                        ScheduledEvent::InsertMode mode = ScheduledEvent::AfterCurrent, bool startPlayback = false)
{
    ScheduledEvent e;
    e.action = action;
    e.name = name;
    e.insertMode = mode;
    e.startPlayback = startPlayback;
    e.time = QTime(12, 0);
    return e;
}

}  // namespace

void MainWindowEventsTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("mainwindow-events"));
    for (const QString& name : {"a", "b", "c", "x", "y"}) {
        m_tones << AudioFixtures::tone(m_folder + QLatin1Char('/') + name + QStringLiteral(".mp3"), 440, 20.0, 0.3);
        QVERIFY(!m_tones.last().isEmpty());
    }
    m_playlist = m_folder + QStringLiteral("/news.m3u");
    QFile list(m_playlist);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(("#EXTM3U\n" + m_tones.at(3) + "\n" + m_tones.at(4) + "\n").toUtf8());
}

void MainWindowEventsTest::init()
{
    StationState::prepareSettings();
    QFile::remove(EventScheduler::eventsFilePath());
}

void MainWindowEventsTest::events_data()
{
    QTest::addColumn<QStringList>("before");  // command lines run first
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("state");  // "aspect=value" afterwards
    QTest::addColumn<QStringList>("log");    // lines logged, in order

    const QString x = m_tones.at(3);
    const QString missing = m_folder + QStringLiteral("/gone.m3u");
    const auto fired = [](const QString& what) { return QStringLiteral("Scheduler fired: ") + what; };
    const int after = ScheduledEvent::AfterCurrent;
    const int atEnd = ScheduledEvent::AtEnd;
    const int replace = ScheduledEvent::ReplaceAndPlay;

    // Files by insert mode, always into the playlist on air.
    QTest::newRow("after the current row, nothing played yet")
        << QStringList() << x << "Jingle" << after << QStringList{"rows=x a b c", "viewed=prep", "state=stopped"}
        << QStringList{fired("Jingle")};
    QTest::newRow("after the playing row") << QStringList{"play 2"} << x << "" << after
                                           << QStringList{"rows=a b x c", "row=1", "state=playing"}
                                           << QStringList{fired(x)};
    QTest::newRow("after the last row is the end") << QStringList{"play 3"} << x << "" << after
                                                   << QStringList{"rows=a b c x", "row=2"} << QStringList{fired(x)};
    QTest::newRow("at the end") << QStringList{"play 1"} << x << "" << atEnd
                                << QStringList{"rows=a b c x", "row=0", "viewed=prep"} << QStringList{fired(x)};
    QTest::newRow("an unknown mode is after the current row")
        << QStringList{"play 1"} << x << "" << 7 << QStringList{"rows=a x b c"} << QStringList{fired(x)};
    QTest::newRow("replace and play") << QStringList{"play 2"} << x << "" << replace
                                      << QStringList{"rows=x", "row=0", "state=playing", "viewed=prep"}
                                      << QStringList{fired(x)};
    QTest::newRow("a missing file is inserted all the same")
        << QStringList() << m_folder + "/nothing here.mp3" << "" << atEnd << QStringList{"rows=a b c nothing here"}
        << QStringList{fired(m_folder + "/nothing here.mp3")};
    // A playlist file airs as its entries.
    QTest::newRow("a playlist's entries") << QStringList{"play 1"} << m_playlist << "News" << after
                                          << QStringList{"rows=a x y b c"} << QStringList{fired("News")};
    QTest::newRow("an unreadable playlist adds nothing")
        << QStringList() << missing << "" << atEnd << QStringList{"rows=a b c"}
        << QStringList{fired(missing), "Scheduled playlist could not be read: " + missing};

    // STOP markers.
    QTest::newRow("Stop after the playing row") << QStringList{"play 1"} << " Stop " << "" << after
                                                << QStringList{"rows=a [stop] b c", "state=playing"}
                                                << QStringList{fired(" Stop ")};
    QTest::newRow("STOP replacing the playlist stops")
        << QStringList{"play 1"} << "STOP" << "" << replace << QStringList{"rows=[stop]", "state=stopped"}
        << QStringList{fired("STOP")};

    // Streams: the address as the title when the event has no name.
    QTest::newRow("a stream without a name") << QStringList() << "http://radio.example/live" << "" << atEnd
                                             << QStringList{"rows=a b c ~http://radio.example/live"}
                                             << QStringList{fired("http://radio.example/live")};
    QTest::newRow("a named stream") << QStringList() << "rtsp://radio.example/live" << "Talk" << atEnd
                                    << QStringList{"rows=a b c ~Talk"} << QStringList{fired("Talk")};
    QTest::newRow("a scheme in capitals is still a stream")
        << QStringList() << "HTTPS://radio.example/live" << "" << atEnd
        << QStringList{"rows=a b c ~HTTPS://radio.example/live"} << QStringList{fired("HTTPS://radio.example/live")};
    QTest::newRow("an unknown scheme is a file") << QStringList() << "ftp://radio.example/live.mp3" << "" << atEnd
                                                 << QStringList{"rows=a b c live"}
                                                 << QStringList{fired("ftp://radio.example/live.mp3")};

    // Command lines run at once, whatever the mode.
    QTest::newRow("next") << QStringList{"play 1"} << "next" << "Skip" << replace
                          << QStringList{"rows=a b c", "row=1", "state=playing"}
                          << QStringList{fired("Skip"), "Command: next"};
    QTest::newRow("mic on 30 is a command") << QStringList() << "mic on 30" << "" << atEnd
                                            << QStringList{"mic=on, off in 30000 ms", "rows=a b c"}
                                            << QStringList{fired("mic on 30"), "Command: mic on 30"};
    QTest::newRow("scheduler off 600") << QStringList() << "scheduler off 600" << "" << after
                                       << QStringList{"scheduler=off | Scheduler: Off | resume in 600000 ms"}
                                       << QStringList{"Command: scheduler off 600"};
    QTest::newRow("linein off ends a line-input relay")
        << QStringList{"play 2", "relaystart 1"} << "linein off" << "Line off" << after
        << QStringList{"relay=off", "linein=off", "state=playing", "row=1", "rows=a b c"}
        << QStringList{fired("Line off"), "Command: linein off", "Relay: line input 1 off air"};

    // Live inputs: on, and off after the time the event names.
    QTest::newRow("MIC") << QStringList() << "MIC" << "" << after << QStringList{"mic=on", "linein=off", "rows=a b c"}
                         << QStringList{fired("MIC")};
    QTest::newRow("linein:90") << QStringList() << "linein:90" << "" << after
                               << QStringList{"linein=on, off in 90000 ms", "mic=off"} << QStringList{fired("linein:90")};
    QTest::newRow("mic:1:30") << QStringList() << "mic:1:30" << "" << after << QStringList{"mic=on, off in 90000 ms"}
                              << QStringList{fired("mic:1:30")};
    QTest::newRow("mic:0:0 keeps an earlier time") << QStringList{"mic 30"} << "mic:0:0" << "" << after
                                                   << QStringList{"mic=on, off in 30000 ms"}
                                                   << QStringList{fired("mic:0:0")};
    for (const char* action : {"mic:", "mic:abc", "mic:1:2:3", "mic:99999999999"}) {
        QTest::addRow("%s has no time", action) << QStringList() << action << "" << after << QStringList{"mic=on"}
                                                << QStringList{fired(action)};
    }
    QTest::newRow("minutes beyond a timer's reach") << QStringList() << "mic:40000:0" << "" << after
                                                    << QStringList{"mic=on, off in 2147483647 ms"}
                                                    << QStringList{fired("mic:40000:0")};
}

void MainWindowEventsTest::events()
{
    QFETCH(QStringList, before);
    QFETCH(QString, action);
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(QStringList, state);
    QFETCH(QStringList, log);

    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    StationState::runFirst(window, w, before);
    const qsizetype linesBefore = w.logTexts().size();

    w.onEventFired(eventFor(action, name, ScheduledEvent::InsertMode(mode)));

    const StationState station(w);
    QTRY_COMPARE_WITH_TIMEOUT(station.of(state), state, 10000);
    const QStringList written = StationState::loggedSince(w, linesBefore);
    QVERIFY2(holdsInOrder(written, log), qPrintable(written.join(QLatin1Char('\n'))));
}

// With "start playback" the inserted row plays at once on the playlist on
// air, which is attached to the engine again; the playlist on view stays.
void MainWindowEventsTest::startPlaybackPlaysTheInsertedRowOnAir()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    const StationState station(w);
    for (const ScheduledEvent::InsertMode mode : {ScheduledEvent::AfterCurrent, ScheduledEvent::AtEnd}) {
        window.executeCommand(QStringLiteral("play 1"));
        w.onEventFired(eventFor(m_tones.at(3), QStringLiteral("Now"), mode, true));
        const int inserted = mode == ScheduledEvent::AtEnd ? w.activePlaylist()->rowCount() - 1 : 1;
        QTRY_COMPARE_WITH_TIMEOUT(station.of({"state", "row"}),
                                  (QStringList{"state=playing", QStringLiteral("row=%1").arg(inserted)}), 10000);
        QCOMPARE(w.engine()->currentTrack().title, QStringLiteral("x"));
        QCOMPARE(station.value(QStringLiteral("viewed")), QStringLiteral("prep"));
        QCOMPARE(w.playlistTabs()->currentIndex(), 1);
    }
}

// The scheduler's minute tick and the scheduler window's "Run Now" hand the
// event to the same runner.
void MainWindowEventsTest::theSchedulerAndRunNowBothRunEvents()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    const StationState station(w);

    emit w.scheduler()->fired(eventFor(m_tones.at(3), QStringLiteral("Ticked"), ScheduledEvent::AtEnd));
    QCOMPARE(station.value(QStringLiteral("rows")), QStringLiteral("a b c x"));
    QVERIFY(w.logTexts().contains(QStringLiteral("Scheduler fired: Ticked")));

    w.scheduler()->addEvent(eventFor(m_tones.at(4), QStringLiteral("By hand"), ScheduledEvent::AtEnd));
    window.openSchedulerWindow();
    auto* scheduler = window.findChild<SchedulerWindow*>();
    QVERIFY(scheduler);
    scheduler->eventTree()->setCurrentItem(scheduler->eventTree()->topLevelItem(0));
    QPushButton* runNow = nullptr;
    for (QPushButton* button : scheduler->findChildren<QPushButton*>()) {
        if (button->text() == QLatin1String("Run Now"))
            runNow = button;
    }
    QVERIFY(runNow);
    runNow->click();
    QCOMPARE(station.value(QStringLiteral("rows")), QStringLiteral("a b c x y"));
    QVERIFY(w.logTexts().contains(QStringLiteral("Scheduler fired: By hand")));
}

void MainWindowEventsTest::unnamedEventsNeverLogAPassword_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("fired");  // the scheduler's line, masked
    QTest::addColumn<QString>("rows");

    // Nothing answers on port 9 of this machine.
    QTest::newRow("a stream") << "http://dj:s3cret@127.0.0.1:9/live"
                              << "Scheduler fired: http://dj:****@127.0.0.1:9/live"
                              << "a b c ~http://dj:****@127.0.0.1:9/live";
    QTest::newRow("relaystart") << "relaystart  http://dj:s3cret@127.0.0.1:9/live"
                                << "Scheduler fired: relaystart  http://dj:****@127.0.0.1:9/live"
                                << "a b c";
}

// An event without a name is logged by its action, which may carry a
// stream address with a password: the log shows it masked, and so does the
// title of the row it adds.
void MainWindowEventsTest::unnamedEventsNeverLogAPassword()
{
    QFETCH(QString, action);
    QFETCH(QString, fired);
    QFETCH(QString, rows);

    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    const qsizetype linesBefore = w.logTexts().size();

    w.onEventFired(eventFor(action, QString(), ScheduledEvent::AtEnd));

    const StationState station(w);
    QCOMPARE(station.value(QStringLiteral("rows")), rows);
    const QStringList written = StationState::loggedSince(w, linesBefore);
    QVERIFY2(written.contains(fired), qPrintable(written.join(QLatin1Char('\n'))));
    for (const QString& line : written)
        QVERIFY2(!line.contains(QLatin1String("s3cret")), qPrintable(line));
}

OV_TEST_MAIN(MainWindowEventsTest)
#include "tst_mainwindowevents.moc"
