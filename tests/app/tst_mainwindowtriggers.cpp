#include "AccessLock.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "DtmfMonitor.h"
#include "DtmfMic.h"
#include "EventScheduler.h"
#include "HeardAudio.h"
#include "MainWindowTestAccess.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "ScheduledEvent.h"
#include "SilenceDetector.h"
#include "SoundServer.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTabBar>
#include <QTcpServer>
#include <QTimer>

namespace {

QStringList filePaths(const PlaylistModel* playlist)
{
    QStringList paths;
    for (const Track& track : playlist->tracks())
        paths << track.filePath;
    return paths;
}

// An event whose rows go to the end of the playlist on air, without
// starting it: what the event did shows as rows.
ScheduledEvent dtmfEvent(const QString& name, const QString& file, QTime time, const QString& start,
                         bool dtmfOnly = false)
{
    ScheduledEvent event;
    event.name = name;
    event.action = file;
    event.time = time;
    event.insertMode = ScheduledEvent::AtEnd;
    event.dtmfStart = start;
    event.dtmfOnly = dtmfOnly;
    return event;
}

// The current time to the second, `seconds` from now.
QTime secondsFromNow(int seconds)
{
    const QTime now = QTime::currentTime().addSecs(seconds);
    return QTime(now.hour(), now.minute(), now.second());
}

// Waits until the clock has passed a time of today or the day after.
void waitPast(QTime time)
{
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime target(now.date(), time);
    if (target.secsTo(now) > 12 * 3600)
        target = target.addDays(1);
    const qint64 wait = now.msecsTo(target) + 300;
    if (wait > 0)
        QTest::qWait(int(wait));
}

}  // namespace

// The main window's automatic triggers on real parts: DTMF tones heard on
// the FIFO microphone that start and end events inside their windows,
// windows that close without a tone, and dead air on the null output that
// runs the silence action.
class MainWindowTriggersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void toneOnTheMicrophoneStartsTheEventInItsWindow();
    void windowClosingWithoutATone_data();
    void windowClosingWithoutATone();
    void delayedStartAndEndCodes();
    void switchedOffSourceStartsNothing();
    void failedStreamIsTriedAgainWhileTheWindowIsOpen();
    void dtmfStartsKeepToTheDaysAndTheSchedulerSwitches_data();
    void dtmfStartsKeepToTheDaysAndTheSchedulerSwitches();
    void silenceActions_data();
    void silenceActions();

private:
    QString m_folder;
    QString m_jingle;
    QString m_silence;
    QString m_low;
    QString m_mid;
    QString m_high;
};

void MainWindowTriggersTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("mainwindow-triggers"));
    m_jingle = AudioFixtures::tone(m_folder + QStringLiteral("/Station - Jingle.mp3"), 500, 3.0, 0.3);
    m_silence = AudioFixtures::silence(m_folder + QStringLiteral("/Dead - Air.mp3"), 30.0);
    m_low = AudioFixtures::tone(m_folder + QStringLiteral("/Low - Tone.mp3"), 440, 20.0, 0.5);
    m_mid = AudioFixtures::tone(m_folder + QStringLiteral("/Mid - Tone.mp3"), 660, 20.0, 0.5);
    m_high = AudioFixtures::tone(m_folder + QStringLiteral("/High - Tone.mp3"), 880, 20.0, 0.5);
    for (const QString& path : {m_jingle, m_silence, m_low, m_mid, m_high})
        QVERIFY(!path.isEmpty());
}

void MainWindowTriggersTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/micDevice"), SoundServer::fifoInput().description());
    settings.setValue(QStringLiteral("dtmf/source"), QStringLiteral("mic"));
    AccessLock::lockAll();
    QFile::remove(EventScheduler::eventsFilePath());
}

void MainWindowTriggersTest::cleanup()
{
    QFile::remove(EventScheduler::eventsFilePath());
}

void MainWindowTriggersTest::toneOnTheMicrophoneStartsTheEventInItsWindow()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    ScheduledEvent news = dtmfEvent(QStringLiteral("News"), m_jingle, secondsFromNow(60), QStringLiteral("12#"));
    news.dtmfEnd = QStringLiteral("9#");
    // Far from its window: it neither listens nor reacts.
    const ScheduledEvent later = dtmfEvent(QStringLiteral("Later"), m_low, secondsFromNow(3 * 3600), QStringLiteral("12#"));
    w.scheduler()->setEvents({later, news});
    w.activePlaylist()->appendTrack(Track::fromPath(m_mid));
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);

    // The window is open: the check starts the monitor on the microphone.
    QCOMPARE(w.dtmfTimer()->interval(), 2000);
    QVERIFY(w.dtmfTimer()->isActive());
    w.dtmfTimer()->stop();  // the test makes the checks itself
    w.checkDtmfWindows();
    QVERIFY(w.dtmfMonitor()->isRunning());
    QVERIFY(w.logTexts().contains(QStringLiteral("DTMF: listening on the microphone input")));

    DtmfMic::play(DtmfMic::keysPcm(QStringLiteral("412#")));
    QTRY_VERIFY_WITH_TIMEOUT(w.logTexts().contains(QStringLiteral("DTMF 12# detected - starting News")), 10000);
    QCOMPARE(filePaths(w.activePlaylist()), QStringList({m_mid, m_jingle}));
    QCOMPARE(w.dtmfMonitor()->detector().received(), QString());

    // Heard again inside the window: the event has run already.
    DtmfMic::play(DtmfMic::keysPcm(QStringLiteral("12#")));
    QTRY_COMPARE_WITH_TIMEOUT(w.dtmfMonitor()->detector().received(), QStringLiteral("12#"), 10000);
    QCOMPARE(filePaths(w.activePlaylist()), QStringList({m_mid, m_jingle}));
    QCOMPARE(w.logTexts().count(QStringLiteral("DTMF 12# detected - starting News")), 1);

    // The end code stops the air.
    DtmfMic::play(DtmfMic::keysPcm(QStringLiteral("9#")));
    QTRY_VERIFY_WITH_TIMEOUT(w.logTexts().contains(QStringLiteral("DTMF end sequence for News")), 10000);
    QTRY_VERIFY(!w.engine()->isPlaying());
    QCOMPARE(w.dtmfMonitor()->detector().received(), QString());

    // No window open any more: the next check stops listening.
    w.scheduler()->setEvents({later});
    w.checkDtmfWindows();
    QVERIFY(!w.dtmfMonitor()->isRunning());
    QCOMPARE(w.logTexts().first(), QStringLiteral("DTMF: stopped listening"));
}

void MainWindowTriggersTest::windowClosingWithoutATone_data()
{
    QTest::addColumn<bool>("dtmfOnly");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("runs");
    QTest::newRow("started at its end") << false << "DTMF window closed with no tone - starting Ads" << true;
    QTest::newRow("DTMF-only: skipped") << true << "DTMF Only: no tone heard, skipping Ads" << false;
}

void MainWindowTriggersTest::windowClosingWithoutATone()
{
    QFETCH(bool, dtmfOnly);
    QFETCH(QString, said);
    QFETCH(bool, runs);
    QSettings settings;
    settings.setValue(QStringLiteral("dtmf/beforeMin"), 1);
    settings.setValue(QStringLiteral("dtmf/afterMin"), 0);
    MainWindow window;
    MainWindowTestAccess w(window);
    w.dtmfTimer()->stop();  // the test makes the checks itself
    // Two events named alike, with different actions: each is its own.
    const QTime due = secondsFromNow(3);
    w.scheduler()->setEvents({dtmfEvent(QStringLiteral("Ads"), m_jingle, due, QStringLiteral("7"), dtmfOnly),
                              dtmfEvent(QStringLiteral("Ads"), m_low, due, QStringLiteral("8"), dtmfOnly)});

    w.checkDtmfWindows();
    QVERIFY(w.dtmfMonitor()->isRunning());
    waitPast(due);
    // The check may come late (a long load held the window): it still acts.
    QTest::qWait(2500);
    w.checkDtmfWindows();
    QCOMPARE(w.logTexts().count(said), 2);
    QCOMPARE(filePaths(w.activePlaylist()), runs ? QStringList({m_jingle, m_low}) : QStringList());
    QVERIFY(!w.dtmfMonitor()->isRunning());

    // Once only.
    w.checkDtmfWindows();
    QCOMPARE(w.logTexts().count(said), 2);
    QCOMPARE(w.activePlaylist()->rowCount(), runs ? 2 : 0);
}

void MainWindowTriggersTest::delayedStartAndEndCodes()
{
    QSettings().setValue(QStringLiteral("dtmf/delaySec"), 1);
    MainWindow window;
    MainWindowTestAccess w(window);
    ScheduledEvent news = dtmfEvent(QStringLiteral("News"), m_jingle, secondsFromNow(120), QStringLiteral("5, 12"));
    ScheduledEvent music = dtmfEvent(QStringLiteral("Music"), m_low, secondsFromNow(6 * 3600), QString());
    music.dtmfEnd = QStringLiteral("0#");
    w.scheduler()->setEvents({news, music});

    // The event as it was at the tone starts a second later.
    QElapsedTimer clock;
    clock.start();
    w.onDtmfSequence(QStringLiteral("312"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("DTMF 5, 12 detected - starting News"));
    ScheduledEvent edited = news;
    edited.action = m_high;
    w.scheduler()->setEvents({edited, music});
    QCOMPARE(w.activePlaylist()->rowCount(), 0);
    // A hang guard: the event due in a second fires within 1.5 s on a busy
    // machine.
    QTRY_COMPARE_WITH_TIMEOUT(w.activePlaylist()->rowCount(), 1, 15000);
    QVERIFY(clock.elapsed() >= 900);
    QCOMPARE(filePaths(w.activePlaylist()), QStringList{m_jingle});

    // An end code stops playback whatever the time of its event.
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    w.onDtmfSequence(QStringLiteral("120#"));
    QVERIFY(w.logTexts().contains(QStringLiteral("DTMF end sequence for Music")));
    QTRY_VERIFY(!w.engine()->isPlaying());
}

void MainWindowTriggersTest::switchedOffSourceStartsNothing()
{
    QSettings settings;
    settings.setValue(QStringLiteral("dtmf/beforeMin"), 1);
    settings.setValue(QStringLiteral("dtmf/afterMin"), 0);
    MainWindow window;
    MainWindowTestAccess w(window);
    w.dtmfTimer()->stop();  // the test makes the checks itself
    const QTime due = secondsFromNow(3);
    w.scheduler()->setEvents({dtmfEvent(QStringLiteral("Ads"), m_jingle, due, QStringLiteral("7"))});
    w.checkDtmfWindows();
    QVERIFY(w.dtmfMonitor()->isRunning());

    // Switched off while the window is open: listening stops, and the
    // window that closes meanwhile is neither started nor skipped.
    settings.setValue(QStringLiteral("dtmf/source"), QStringLiteral("off"));
    w.checkDtmfWindows();
    QVERIFY(!w.dtmfMonitor()->isRunning());
    waitPast(due);
    w.checkDtmfWindows();
    settings.setValue(QStringLiteral("dtmf/source"), QStringLiteral("mic"));
    QTest::qWait(2500);
    w.checkDtmfWindows();
    QCOMPARE(w.activePlaylist()->rowCount(), 0);
    QVERIFY(!w.logTexts().join(QLatin1Char('\n')).contains(QStringLiteral("no tone")));
}

void MainWindowTriggersTest::failedStreamIsTriedAgainWhileTheWindowIsOpen()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/dtmf.mp3").arg(closed.serverPort());
    closed.close();
    QSettings settings;
    settings.setValue(QStringLiteral("dtmf/source"), QStringLiteral("url"));
    settings.setValue(QStringLiteral("dtmf/url"), url);
    MainWindow window;
    MainWindowTestAccess w(window);
    w.dtmfTimer()->stop();  // the test makes the checks itself
    w.scheduler()->setEvents({dtmfEvent(QStringLiteral("News"), m_jingle, secondsFromNow(120), QStringLiteral("1"))});

    const auto errors = [&w] {
        return int(w.logTexts().filter(QStringLiteral("DTMF: stream error: ")).size());
    };
    for (int attempt = 1; attempt <= 2; ++attempt) {
        w.checkDtmfWindows();
        QTRY_COMPARE_WITH_TIMEOUT(errors(), attempt, 15000);
        QTRY_VERIFY(!w.dtmfMonitor()->isRunning());
    }
    QCOMPARE(w.logTexts().count(QStringLiteral("DTMF: listening on the network stream ") + url), 2);
}

void MainWindowTriggersTest::dtmfStartsKeepToTheDaysAndTheSchedulerSwitches_data()
{
    QTest::addColumn<QString>("heard");  // "tone", "no tone" or "tone, then off"
    QTest::addColumn<bool>("otherWeekday");
    QTest::addColumn<QString>("switches");  // "on", "off" or "hold"
    QTest::addColumn<QString>("said");  // a line the log must hold, if any
    QTest::addColumn<bool>("runs");

    QTest::newRow("a tone on its day") << "tone" << false << "on" << "DTMF 12 detected - starting News" << true;
    QTest::newRow("a tone on another weekday") << "tone" << true << "on" << "" << false;
    QTest::newRow("a tone with the scheduler off")
        << "tone" << false << "off" << "DTMF 12 detected - not starting News (scheduler off)" << false;
    QTest::newRow("a tone with the scheduler on hold")
        << "tone" << false << "hold" << "DTMF 12 detected - not starting News (scheduler on hold)" << false;
    QTest::newRow("off, and another weekday") << "tone" << true << "off" << "" << false;
    QTest::newRow("no tone on another weekday") << "no tone" << true << "on" << "" << false;
    QTest::newRow("no tone with the scheduler off")
        << "no tone" << false << "off" << "DTMF window closed with no tone - not starting News (scheduler off)"
        << false;
    QTest::newRow("switched off during the start delay")
        << "tone, then off" << false << "on" << "DTMF delayed start - not starting News (scheduler off)" << false;
}

// An event started by DTMF keeps to its day rule, and the scheduler's off
// and hold switches keep it from running as they keep timed events: the
// playlist on air is not replaced.
void MainWindowTriggersTest::dtmfStartsKeepToTheDaysAndTheSchedulerSwitches()
{
    QFETCH(QString, heard);
    QFETCH(bool, otherWeekday);
    QFETCH(QString, switches);
    QFETCH(QString, said);
    QFETCH(bool, runs);

    QSettings settings;
    settings.setValue(QStringLiteral("dtmf/beforeMin"), 1);
    settings.setValue(QStringLiteral("dtmf/afterMin"), 0);
    if (heard == QLatin1String("tone, then off"))
        settings.setValue(QStringLiteral("dtmf/delaySec"), 1);
    MainWindow window;
    MainWindowTestAccess w(window);
    w.dtmfTimer()->stop();  // the test makes the checks itself
    w.activePlaylist()->appendTrack(Track::fromPath(m_mid));

    ScheduledEvent news = dtmfEvent(QStringLiteral("News"), m_jingle, secondsFromNow(heard == "no tone" ? 3 : 30),
                                    QStringLiteral("12"));
    news.insertMode = ScheduledEvent::ReplaceAndPlay;
    if (otherWeekday)  // neither today nor tomorrow, whenever the test runs
        news.days = {QDate::currentDate().addDays(2).dayOfWeek()};
    w.scheduler()->setEvents({news});
    w.scheduler()->setEnabled(switches != QLatin1String("off"));
    w.scheduler()->setHold(switches == QLatin1String("hold"));

    if (heard == QLatin1String("no tone")) {
        w.checkDtmfWindows();
        QCOMPARE(w.dtmfMonitor()->isRunning(), !otherWeekday);
        waitPast(news.time);
        w.checkDtmfWindows();
    } else {
        w.onDtmfSequence(QStringLiteral("12"));
        if (heard == QLatin1String("tone, then off")) {
            QCOMPARE(w.logTexts().first(), QStringLiteral("DTMF 12 detected - starting News"));
            w.scheduler()->setEnabled(false);
            // What the end of the delay decides is said, however late it
            // comes; the wait is a hang guard, ten times the delay.
            QTRY_VERIFY_WITH_TIMEOUT(w.logTexts().contains(said), 10000);
        }
    }
    if (!said.isEmpty())
        QVERIFY2(w.logTexts().contains(said), qPrintable(w.logTexts().join(QLatin1Char('\n'))));
    if (!runs && said.isEmpty())
        QVERIFY(!w.logTexts().join(QLatin1Char('\n')).contains(QStringLiteral("News")));
    QCOMPARE(filePaths(w.activePlaylist()), runs ? QStringList{m_jingle} : QStringList{m_mid});
    w.engine()->stop();
}

void MainWindowTriggersTest::silenceActions_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("extraPlaylist");  // "good", "missing" or none
    QTest::addColumn<QStringList>("onAir");      // the rows on air before the silence
    QTest::addColumn<int>("silentRow");
    QTest::addColumn<QStringList>("onAirAfter");
    QTest::addColumn<int>("rowAfter");
    QTest::addColumn<int>("heardHz");
    QTest::addColumn<QStringList>("said");  // newest last

    const QString playNext = QStringLiteral("Silence detected (1s) - Play the next track");
    QTest::newRow("0: the next track") << 0 << "" << QStringList{"silence", "mid"} << 0
                                       << QStringList{"silence", "mid"} << 1 << 660 << QStringList{playNext};
    QTest::newRow("1: the playlist again from the top")
        << 1 << "" << QStringList{"low", "silence"} << 1 << QStringList{"low", "silence"} << 0 << 440
        << QStringList{"Silence detected (1s) - Repeat the current playlist"};
    QTest::newRow("2: the extra playlist on air, from its top")
        << 2 << "good" << QStringList{"silence", "mid"} << 0 << QStringList{"high", "low"} << 0 << 880
        << QStringList{"Silence detected (1s) - Load an extra playlist", "Loaded playlist rescue.m3u (2 tracks)"};
    QTest::newRow("2: an unreadable extra playlist restarts the air")
        << 2 << "missing" << QStringList{"low", "silence"} << 1 << QStringList{"low", "silence"} << 0 << 440
        << QStringList{"Silence detected (1s) - Load an extra playlist", "Could not open playlist: %missing%"};
    QTest::newRow("2: no extra playlist plays the next track")
        << 2 << "" << QStringList{"silence", "mid"} << 0 << QStringList{"silence", "mid"} << 1 << 660
        << QStringList{"Silence detected (1s) - Load an extra playlist",
                       "Silence: no playlist configured - playing next track instead"};
}

void MainWindowTriggersTest::silenceActions()
{
    QFETCH(int, action);
    QFETCH(QString, extraPlaylist);
    QFETCH(QStringList, onAir);
    QFETCH(int, silentRow);
    QFETCH(QStringList, onAirAfter);
    QFETCH(int, rowAfter);
    QFETCH(int, heardHz);
    QFETCH(QStringList, said);

    const QHash<QString, QString> files{
        {QStringLiteral("silence"), m_silence}, {QStringLiteral("low"), m_low},
        {QStringLiteral("mid"), m_mid},         {QStringLiteral("high"), m_high}};
    const auto pathsOf = [&files](const QStringList& names) {
        QStringList paths;
        for (const QString& name : names)
            paths << files.value(name);
        return paths;
    };
    const QString rescue = m_folder + QStringLiteral("/rescue.m3u");
    const QString missing = m_folder + QStringLiteral("/no such list.m3u");
    {
        QFile file(rescue);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(("#EXTM3U\n" + m_high + "\n" + m_low + "\n").toUtf8());
    }
    QSettings settings;
    settings.setValue(QStringLiteral("silence/enabled"), true);
    settings.setValue(QStringLiteral("silence/timeout"), 1);
    settings.setValue(QStringLiteral("silence/action"), action);
    if (extraPlaylist == QLatin1String("good"))
        settings.setValue(QStringLiteral("silence/playlist"), rescue);
    else if (extraPlaylist == QLatin1String("missing"))
        settings.setValue(QStringLiteral("silence/playlist"), missing);

    MainWindow window;
    MainWindowTestAccess w(window);
    // The second playlist is on air, the first one is in view and stays
    // as the operator left it.
    window.addPathsToPlaylist({m_jingle});
    PlaylistModel* onAirPlaylist = w.playlists().at(1);
    for (const QString& path : pathsOf(onAir))
        onAirPlaylist->appendTrack(Track::fromPath(path));
    window.setActivePlaylist(1);
    window.switchToPlaylist(0);
    QCOMPARE(w.activePlaylist(), onAirPlaylist);
    QCOMPARE(w.viewedPlaylist(), w.playlists().at(0));

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    w.engine()->playRow(silentRow);
    QTRY_VERIFY_WITH_TIMEOUT(w.logTexts().join(QLatin1Char('\n')).contains(QStringLiteral("Silence detected")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying() && w.engine()->currentRow() == rowAfter, 10000);
    // Enough of the row that follows to tell its pitch, however late a busy
    // sound server's monitor brings it.
    QTRY_VERIFY_WITH_TIMEOUT(HeardAudio::loudMs(recorder.heardSoFar()) >= 700, 15000);
    const QByteArray heard = recorder.stop();
    w.engine()->stop();

    QCOMPARE(filePaths(onAirPlaylist), pathsOf(onAirAfter));
    QCOMPARE(filePaths(w.viewedPlaylist()), QStringList{m_jingle});
    const double pitch = HeardAudio::firstToneHz(heard);
    QVERIFY2(qAbs(pitch - heardHz) < 40, qPrintable(QString::number(pitch)));

    // The lines in the order they were written, up to the silence action.
    QStringList lines = w.logTexts();
    std::reverse(lines.begin(), lines.end());
    lines = lines.mid(lines.indexOf(said.first()));
    for (QString& expected : said)
        expected.replace(QStringLiteral("%missing%"), missing);
    QCOMPARE(lines.mid(0, said.size()), said);
    // Once per silence.
    QCOMPARE(w.logTexts().count(said.first()), 1);
}

OV_TEST_MAIN(MainWindowTriggersTest)
#include "tst_mainwindowtriggers.moc"
