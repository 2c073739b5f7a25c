#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioInput.h"
#include "AutoIntroRules.h"
#include "EventScheduler.h"
#include "MainWindowTestAccess.h"
#include "MusicLibrary.h"
#include "PlaybackInfo.h"
#include "PlaylistModel.h"
#include "SilenceDetector.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "WindowTestHelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QSlider>
#include <QTabBar>
#include <QTimer>

#include <algorithm>

using WindowTestHelpers::fileTrack;

namespace {

// The station as a command leaves it, one text per aspect, so a table row
// names only the aspects its command touches.
class StationState
{
public:
    explicit StationState(MainWindowTestAccess& access) : w(access) {}

    QString value(const QString& key) const
    {
        if (key == QLatin1String("state")) {
            PlaybackInfo info;
            w.fillPlaybackInfo(&info);
            return info.state;
        }
        if (key == QLatin1String("row"))
            return QString::number(w.engine()->currentRow());
        if (key == QLatin1String("rows"))
            return titles(w.activePlaylist());
        if (key == QLatin1String("viewed"))
            return titles(w.viewedPlaylist());
        if (key == QLatin1String("played"))
            return QString::number(w.activePlaylist()->playedRows().size());
        if (key == QLatin1String("volume"))
            return QString::number(w.masterVolume()->value());
        if (key == QLatin1String("fadeOut"))
            return QString::number(w.engine()->fadeOutMs());
        if (key == QLatin1String("shuffle"))
            return onOff(w.engine()->isShuffle());
        if (key == QLatin1String("voiceovers"))
            return onOff(w.engine()->isVoiceoverEnabled()) + QStringLiteral(" | stored ")
                   + QSettings().value(QStringLiteral("voiceovers/enabled"), QStringLiteral("-")).toString();
        if (key == QLatin1String("mic"))
            return input(w.micInput(), w.micOffTimer());
        if (key == QLatin1String("linein"))
            return input(w.lineInput(), w.lineOffTimer());
        if (key == QLatin1String("scheduler"))
            return schedulerState();
        if (key == QLatin1String("silence"))
            return onOff(w.silenceDetector()->isEnabled()) + QStringLiteral(" | stored ")
                   + QSettings().value(QStringLiteral("silence/enabled"), QStringLiteral("-")).toString();
        if (key == QLatin1String("autointro"))
            return autoIntroState();
        if (key == QLatin1String("rendered"))
            return renderedState();
        return QStringLiteral("no such aspect: ") + key;
    }

    // "key=value" for each key of `expected`, in its order.
    QStringList of(const QStringList& expected) const
    {
        QStringList values;
        for (const QString& entry : expected) {
            const QString key = entry.section(QLatin1Char('='), 0, 0);
            values << key + QLatin1Char('=') + value(key);
        }
        return values;
    }

private:
    static QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

    static QString titles(const PlaylistModel* playlist)
    {
        QStringList names;
        for (const Track& track : playlist->tracks())
            names << track.title;
        return names.join(QLatin1Char(' '));
    }

    // "on", "off", or "on, off in 30000 ms" while its auto-off timer runs.
    static QString input(const AudioInput* input, const QTimer* offTimer)
    {
        QString text = onOff(input->isActive());
        if (offTimer->isActive())
            text += QStringLiteral(", off in %1 ms").arg(offTimer->interval());
        return text;
    }

    QString schedulerState() const
    {
        QString text = onOff(w.scheduler()->enabled()) + QStringLiteral(" | ") + w.schedulerLabel()->text();
        if (w.schedulerResumeTimer()->isActive())
            text += QStringLiteral(" | resume in %1 ms").arg(w.schedulerResumeTimer()->interval());
        return text;
    }

    // The master switch, then each rule's name and switch.
    QString autoIntroState() const
    {
        AutoIntroRules stored;
        stored.load();
        QStringList rules;
        for (const AutoIntroRule& rule : stored.rules)
            rules << rule.name + QLatin1Char(':') + onOff(rule.enabled);
        return onOff(stored.enabled) + QStringLiteral(" | ") + rules.join(QLatin1Char(','));
    }

    // The length of the rendered file in whole seconds, "none" without one.
    QString renderedState() const
    {
        if (!QFileInfo::exists(renderFile))
            return QStringLiteral("none");
        const double seconds = AudioFixtures::probe(renderFile).value(QStringLiteral("duration")).toDouble();
        return QStringLiteral("%1 s").arg(qRound(seconds));
    }

    MainWindowTestAccess& w;

public:
    QString renderFile;  // where "renderplaylist" lines of the table write
};

// Whether `lines` holds `wanted` in this order, other lines allowed between.
bool holdsInOrder(const QStringList& lines, const QStringList& wanted)
{
    qsizetype at = 0;
    for (const QString& line : lines) {
        if (at < wanted.size() && line == wanted.at(at))
            ++at;
    }
    return at == wanted.size();
}

}  // namespace

// The command executor against the real window: the null output plays, the
// FIFO microphone and the line input are real inputs, the scheduler, the
// silence detector and the auto-intro rules are the window's own.
class MainWindowCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void commands_data();
    void commands();
    void shuffleReordersThePlaylistOnAir();
    void systemPrograms_data();
    void systemPrograms();
    void schedulerResumesAfterItsTimeout();

private:
    // The window with "a b c" in the playlist on air and "prep" in the one
    // the operator is preparing, on view.
    void prepareStation(MainWindow& window);

    QString m_folder;
    QStringList m_tones;
    QString m_playlist;       // an M3U of two tones, "x" and "y"
    QString m_playlistFolder;  // holds only that M3U
    QString m_emptyFolder;
};

void MainWindowCommandsTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("mainwindow-commands"));
    for (const QString& name : {"a", "b", "c", "x", "y"}) {
        m_tones << AudioFixtures::tone(m_folder + QLatin1Char('/') + name + QStringLiteral(".mp3"), 440, 20.0, 0.3);
        QVERIFY(!m_tones.last().isEmpty());
    }
    m_playlistFolder = m_folder + QStringLiteral("/lists");
    m_emptyFolder = m_folder + QStringLiteral("/none");
    QVERIFY(QDir().mkpath(m_playlistFolder) && QDir().mkpath(m_emptyFolder)
            && QDir().mkpath(m_folder + QStringLiteral("/render")));
    m_playlist = m_playlistFolder + QStringLiteral("/evening.m3u");
    QFile list(m_playlist);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(("#EXTM3U\n" + m_tones.at(3) + "\n" + m_tones.at(4) + "\n").toUtf8());
}

void MainWindowCommandsTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 80);
    settings.setValue(QStringLiteral("playback/crossfadeEnabled"), false);
    settings.setValue(QStringLiteral("playback/fadeOutMs"), 1500);

    AutoIntroRules rules;
    rules.enabled = true;
    for (const QString& name : {"Morning", "Show", "Morning Show"}) {
        AutoIntroRule rule;
        rule.name = name;
        rules.rules << rule;
    }
    rules.save();
}

void MainWindowCommandsTest::prepareStation(MainWindow& window)
{
    MainWindowTestAccess w(window);
    for (int i = 0; i < 3; ++i)
        w.activePlaylist()->appendTrack(fileTrack(m_tones.at(i), QStringLiteral("Tone"), QString(QChar('a' + i))));
    w.playlistTabs()->setCurrentIndex(1);
    QCOMPARE_NE(w.viewedPlaylist(), w.activePlaylist());
    w.viewedPlaylist()->appendTrack(fileTrack(m_tones.at(0), QStringLiteral("Tone"), QStringLiteral("prep")));
}

void MainWindowCommandsTest::commands_data()
{
    QTest::addColumn<QStringList>("before");  // lines run first
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("state");  // "aspect=value" after the line
    QTest::addColumn<QStringList>("log");    // lines the command logs, in order

    const QString list = m_playlist;
    const QString lists = m_playlistFolder;
    const QString none = m_emptyFolder;
    const auto cmd = [](const QString& line) { return QStringLiteral("Command: ") + line; };

    // Playback: rows count from 1; a number that names no row resumes.
    QTest::newRow("play 2") << QStringList() << "play 2" << QStringList{"state=playing", "row=1"}
                            << QStringList{cmd("play 2")};
    QTest::newRow("play resumes") << QStringList{"play 3", "pause"} << "play"
                                  << QStringList{"state=playing", "row=2"} << QStringList{cmd("play")};
    QTest::newRow("play 0 resumes") << QStringList{"play 3", "pause"} << "play 0"
                                    << QStringList{"state=playing", "row=2"} << QStringList{cmd("play 0")};
    QTest::newRow("play -1 resumes") << QStringList{"play 2", "stop"} << "play -1"
                                     << QStringList{"state=playing", "row=1"} << QStringList{cmd("play -1")};
    QTest::newRow("play x starts the first row") << QStringList() << "play x"
                                                 << QStringList{"state=playing", "row=0"} << QStringList{cmd("play x")};
    QTest::newRow("play 5 of three rows starts") << QStringList() << "play 5" << QStringList{"state=playing", "row=0"}
                                                 << QStringList{cmd("play 5")};
    QTest::newRow("pause does not toggle") << QStringList{"play 2", "pause"} << "PAUSE"
                                           << QStringList{"state=stopped", "row=1"} << QStringList{cmd("PAUSE")};
    QTest::newRow("stop") << QStringList{"play 2"} << "  stop  " << QStringList{"state=stopped", "row=1"}
                          << QStringList{cmd("stop"), "Stop"};
    QTest::newRow("next") << QStringList{"play 1"} << "next"
                          << QStringList{"state=playing", "row=1", "fadeOut=1500"} << QStringList{cmd("next")};
    QTest::newRow("next 0 keeps the fade") << QStringList{"play 1"} << "next 0"
                                           << QStringList{"row=1", "fadeOut=1500"} << QStringList{cmd("next 0")};
    QTest::newRow("next with a fade") << QStringList{"play 1"} << "next 3000"
                                      << QStringList{"state=playing", "row=1", "fadeOut=3000"}
                                      << QStringList{cmd("next 3000")};
    QTest::newRow("previous") << QStringList{"play 3"} << "previous" << QStringList{"state=playing", "row=1"}
                              << QStringList{cmd("previous")};
    QTest::newRow("fadeout fades, then stops") << QStringList{"play 1"} << "fadeout"
                                               << QStringList{"state=stopped", "row=0", "fadeOut=2000"}
                                               << QStringList{cmd("fadeout"), "Fading out over 2000 ms, then stop"};
    QTest::newRow("fadeout below 0 stops at once") << QStringList{"play 1"} << "fadeout -10"
                                                   << QStringList{"state=stopped", "fadeOut=0"}
                                                   << QStringList{cmd("fadeout -10"), "Stop"};
    QTest::newRow("volume 50") << QStringList() << "volume 50" << QStringList{"volume=50"}
                               << QStringList{cmd("volume 50")};
    QTest::newRow("volume alone is full") << QStringList{"volume 20"} << "volume" << QStringList{"volume=100"}
                                          << QStringList{cmd("volume")};
    QTest::newRow("volume over a fade") << QStringList() << "volume 30 400" << QStringList{"volume=30"}
                                        << QStringList{cmd("volume 30 400")};
    QTest::newRow("shuffle ON turns random play on") << QStringList() << "shuffle ON"
                                                     << QStringList{"shuffle=on", "rows=a b c"}
                                                     << QStringList{cmd("shuffle ON")};
    QTest::newRow("shuffle off") << QStringList{"shuffle on"} << "shuffle off" << QStringList{"shuffle=off"}
                                 << QStringList{cmd("shuffle off")};
    QTest::newRow("disablevo") << QStringList() << "disablevo" << QStringList{"voiceovers=off | stored false"}
                               << QStringList{cmd("disablevo"), "Voiceovers disabled"};
    QTest::newRow("enablevo") << QStringList{"disablevo"} << "enablevo" << QStringList{"voiceovers=on | stored true"}
                              << QStringList{cmd("enablevo"), "Voiceovers enabled"};

    // Playlists: always the one on air, never the one being prepared.
    QTest::newRow("clear") << QStringList() << "clear" << QStringList{"rows=", "viewed=prep"}
                           << QStringList{cmd("clear")};
    QTest::newRow("clearplaylist up") << QStringList{"play 2"} << "clearplaylist up" << QStringList{"rows=b c"}
                                      << QStringList{cmd("clearplaylist up")};
    QTest::newRow("clearplaylist DOWN") << QStringList{"play 2"} << "clearplaylist DOWN" << QStringList{"rows=a b"}
                                        << QStringList{cmd("clearplaylist DOWN")};
    QTest::newRow("clearplaylist") << QStringList() << "clearplaylist" << QStringList{"rows=", "viewed=prep"}
                                   << QStringList{cmd("clearplaylist")};
    QTest::newRow("resetplayedstate") << QStringList{"play 1", "next"} << "resetplayedstate"
                                      << QStringList{"played=0"}
                                      << QStringList{cmd("resetplayedstate"), "Played-track status reset"};
    QTest::newRow("load into the playlist on air")
        << QStringList() << "load " + list << QStringList{"rows=x y", "viewed=prep"}
        << QStringList{cmd("load " + list), "Loaded playlist evening.m3u (2 tracks)"};
    QTest::newRow("load with no file") << QStringList() << "load" << QStringList{"rows=a b c"}
                                       << QStringList{cmd("load"), "load: no file specified"};
    QTest::newRow("load of a missing file")
        << QStringList() << "load " + none + "/gone.m3u" << QStringList{"rows=a b c"}
        << QStringList{cmd("load " + none + "/gone.m3u"), "Could not open playlist: " + none + "/gone.m3u"};
    QTest::newRow("getrandomplaylist") << QStringList() << "getrandomplaylist " + lists
                                       << QStringList{"rows=x y", "viewed=prep"}
                                       << QStringList{cmd("getrandomplaylist " + lists),
                                                      "getrandomplaylist: chose evening.m3u",
                                                      "Loaded playlist evening.m3u (2 tracks)"};
    QTest::newRow("getrandomplaylist, no folder")
        << QStringList() << "getrandomplaylist " + none + "/gone" << QStringList{"rows=a b c"}
        << QStringList{cmd("getrandomplaylist " + none + "/gone"),
                       "getrandomplaylist: folder not found: " + none + "/gone"};
    QTest::newRow("getrandomplaylist, nothing in it")
        << QStringList() << "getrandomplaylist " + none << QStringList{"rows=a b c"}
        << QStringList{cmd("getrandomplaylist " + none), "getrandomplaylist: no playlists in " + none};
    // The playlist on view is rendered, as from the Tools menu.
    const QString render = m_folder + QStringLiteral("/render/prep.wav");
    QTest::newRow("renderplaylist") << QStringList() << "renderplaylist " + render
                                    << QStringList{"rendered=20 s", "rows=a b c"}
                                    << QStringList{cmd("renderplaylist " + render), "renderplaylist: wrote " + render};
    QTest::newRow("renderplaylist with no file") << QStringList() << "renderplaylist" << QStringList{"rendered=none"}
                                                 << QStringList{cmd("renderplaylist"), "renderplaylist: no output file"};

    // Live inputs: 'mic 30' and 'mic on 30' are on for 30 s.
    QTest::newRow("mic 30") << QStringList() << "mic 30" << QStringList{"mic=on, off in 30000 ms", "linein=off"}
                            << QStringList{cmd("mic 30")};
    QTest::newRow("mic on") << QStringList() << "mic on" << QStringList{"mic=on"} << QStringList{cmd("mic on")};
    QTest::newRow("mic on keeps a running time") << QStringList{"mic on 30"} << "mic on"
                                                 << QStringList{"mic=on, off in 30000 ms"} << QStringList{cmd("mic on")};
    QTest::newRow("mic off 30") << QStringList{"mic on 30"} << "mic off 30" << QStringList{"mic=off"}
                                << QStringList{cmd("mic off 30")};
    QTest::newRow("LINEIN ON 90") << QStringList() << "LINEIN ON 90"
                                  << QStringList{"linein=on, off in 90000 ms", "mic=off"}
                                  << QStringList{cmd("LINEIN ON 90")};
    QTest::newRow("linein beyond 32 bits has no time") << QStringList() << "linein 99999999999"
                                                       << QStringList{"linein=on"}
                                                       << QStringList{cmd("linein 99999999999")};
    QTest::newRow("mic for longer than a timer holds") << QStringList() << "mic 3000000"
                                                       << QStringList{"mic=on, off in 2147483647 ms"}
                                                       << QStringList{cmd("mic 3000000")};

    // Services.
    QTest::newRow("silencedetector") << QStringList{"silencedetector off"} << "silencedetector"
                                     << QStringList{"silence=on | stored true"}
                                     << QStringList{cmd("silencedetector"), "Silence detector enabled"};
    QTest::newRow("silencedetector OFF") << QStringList() << "silencedetector OFF"
                                         << QStringList{"silence=off | stored false"}
                                         << QStringList{cmd("silencedetector OFF"), "Silence detector disabled"};
    QTest::newRow("scheduler off 60") << QStringList() << "scheduler off 60"
                                      << QStringList{"scheduler=off | Scheduler: Off | resume in 60000 ms"}
                                      << QStringList{cmd("scheduler off 60")};
    QTest::newRow("scheduler on 60 ignores the time")
        << QStringList{"scheduler off 60"} << "scheduler on 60" << QStringList{"scheduler=on | Scheduler: Enabled"}
        << QStringList{cmd("scheduler on 60")};
    QTest::newRow("scheduler off calls off a resume")
        << QStringList{"scheduler off 60"} << "scheduler off" << QStringList{"scheduler=off | Scheduler: Off"}
        << QStringList{cmd("scheduler off")};
    QTest::newRow("scheduler off 0") << QStringList() << "scheduler off 0"
                                     << QStringList{"scheduler=off | Scheduler: Off"}
                                     << QStringList{cmd("scheduler off 0")};
    QTest::newRow("one resume, the last asked for")
        << QStringList{"scheduler off 60"} << "scheduler off 5"
        << QStringList{"scheduler=off | Scheduler: Off | resume in 5000 ms"} << QStringList{cmd("scheduler off 5")};
    QTest::newRow("scheduler alone switches on") << QStringList{"scheduler off"} << "scheduler"
                                                 << QStringList{"scheduler=on | Scheduler: Enabled"}
                                                 << QStringList{cmd("scheduler")};
    QTest::newRow("autointro disable") << QStringList() << "autointro disable"
                                       << QStringList{"autointro=off | Morning:on,Show:on,Morning Show:on"}
                                       << QStringList{cmd("autointro disable")};
    QTest::newRow("autointro alone enables") << QStringList{"autointro disable"} << "autointro"
                                             << QStringList{"autointro=on | Morning:on,Show:on,Morning Show:on"}
                                             << QStringList{cmd("autointro")};
    QTest::newRow("autointro disable, words are names")
        << QStringList() << "autointro disable Morning Show"
        << QStringList{"autointro=on | Morning:off,Show:off,Morning Show:on"}
        << QStringList{cmd("autointro disable Morning Show")};
    QTest::newRow("autointro, a quoted name") << QStringList{"autointro disable morning, show"}
                                              << "autointro enable \"morning show\" SHOW"
                                              << QStringList{"autointro=on | Morning:off,Show:on,Morning Show:on"}
                                              << QStringList{cmd("autointro enable \"morning show\" SHOW")};

    // Lines the language does not know are logged exactly as they came.
    QTest::newRow("unknown word") << QStringList() << "  jump 3 " << QStringList{"state=stopped", "rows=a b c"}
                                  << QStringList{"Scheduler command not recognised:   jump 3 "};
    QTest::newRow("empty line") << QStringList() << "" << QStringList() << QStringList{"Scheduler command not recognised: "};
}

void MainWindowCommandsTest::commands()
{
    QFETCH(QStringList, before);
    QFETCH(QString, line);
    QFETCH(QStringList, state);
    QFETCH(QStringList, log);

    QFile::remove(m_folder + QStringLiteral("/render/prep.wav"));
    MainWindow window;
    MainWindowTestAccess w(window);
    prepareStation(window);
    for (const QString& earlier : before) {
        window.executeCommand(earlier);
        // A row started is heard before the next line acts on it.
        if (w.engine()->isPlaying())
            QTRY_VERIFY_WITH_TIMEOUT(w.engine()->position() > 0, 10000);
    }
    const qsizetype linesBefore = w.logTexts().size();

    window.executeCommand(line);

    StationState station(w);
    station.renderFile = m_folder + QStringLiteral("/render/prep.wav");
    QTRY_COMPARE_WITH_TIMEOUT(station.of(state), state, 10000);
    QStringList written = w.logTexts().mid(0, w.logTexts().size() - linesBefore);
    std::reverse(written.begin(), written.end());
    QVERIFY2(holdsInOrder(written, log), qPrintable(written.join(QLatin1Char('\n'))));
}

// 'shuffle' and 'shuffle now' put the rows on air in random order: the same
// rows, seldom the same order twice.
void MainWindowCommandsTest::shuffleReordersThePlaylistOnAir()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    prepareStation(window);
    for (int i = 0; i < 20; ++i)
        w.activePlaylist()->appendTrack(fileTrack(m_tones.at(0), QStringLiteral("Tone"), QString::number(i)));
    const QStringList rows = StationState(w).value(QStringLiteral("rows")).split(QLatin1Char(' '));

    for (const QString& line : {QStringLiteral("shuffle"), QStringLiteral("shuffle now")}) {
        window.executeCommand(line);
        QStringList shuffled = StationState(w).value(QStringLiteral("rows")).split(QLatin1Char(' '));
        QVERIFY(shuffled != rows);
        std::sort(shuffled.begin(), shuffled.end());
        QStringList sorted = rows;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(shuffled, sorted);
        QVERIFY(!w.engine()->isShuffle());
        QCOMPARE(StationState(w).value(QStringLiteral("viewed")), QStringLiteral("prep"));
    }
}

void MainWindowCommandsTest::systemPrograms_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("started");  // program, then its arguments
    QTest::addColumn<QStringList>("log");

    QTest::newRow("reboot") << "reboot" << QStringList{"shutdown", "-r", "now"}
                            << QStringList{"Command: reboot", "System: reboot requested",
                                           "System: could not start shutdown -r now"};
    QTest::newRow("poweroff") << "POWEROFF" << QStringList{"shutdown", "-P", "now"}
                              << QStringList{"Command: POWEROFF", "System: power off requested",
                                             "System: could not start shutdown -P now"};
    QTest::newRow("run, arguments as written") << R"(run /bin/true "two words" ;rm -rf x)"
                                               << QStringList{"/bin/true", "two words", ";rm", "-rf", "x"}
                                               << QStringList{R"(Command: run /bin/true "two words" ;rm -rf x)"};
    QTest::newRow("run, a program in quotes") << R"(run "/opt/my tools/jingle" -q)"
                                              << QStringList{"/opt/my tools/jingle", "-q"}
                                              << QStringList{R"(Command: run "/opt/my tools/jingle" -q)",
                                                             "run: could not start /opt/my tools/jingle"};
    QTest::newRow("run alone does nothing") << "run" << QStringList() << QStringList{"Command: run"};
}

// The programs really start (detached, no shell); only "shutdown" is held
// back, refused as a system without the right would refuse it.
void MainWindowCommandsTest::systemPrograms()
{
    QFETCH(QString, line);
    QFETCH(QStringList, started);
    QFETCH(QStringList, log);

    MainWindow window;
    MainWindowTestAccess w(window);
    QStringList seen;
    w.setProgramStarter([&seen](const QString& program, const QStringList& arguments) {
        seen = QStringList{program} + arguments;
        if (program == QLatin1String("shutdown"))
            return false;
        return MainWindow::systemProgramStarter()(program, arguments);
    });
    const qsizetype linesBefore = w.logTexts().size();
    window.executeCommand(line);
    QCOMPARE(seen, started);
    QStringList written = w.logTexts().mid(0, w.logTexts().size() - linesBefore);
    std::reverse(written.begin(), written.end());
    QCOMPARE(written, log);
}

// 'scheduler off 1': the scheduler comes back by itself, and the page's
// "On" box shows it.
void MainWindowCommandsTest::schedulerResumesAfterItsTimeout()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.executeCommand(QStringLiteral("scheduler off 1"));
    QVERIFY(!w.scheduler()->enabled());
    QVERIFY(!w.schedulerOnBox()->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(w.scheduler()->enabled(), 10000);
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Scheduler: Enabled"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Scheduler resumed after timeout"));
    QVERIFY(w.schedulerOnBox()->isChecked());
    QVERIFY(!w.schedulerResumeTimer()->isActive());
}

OV_TEST_MAIN(MainWindowCommandsTest)
#include "tst_mainwindowcommands.moc"
