#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "IcecastServer.h"
#include "MusicLibrary.h"
#include "RemoteApi.h"
#include "SoundServer.h"
#include "StationState.h"
#include "TestMain.h"
#include "WindowTestHelpers.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QUrlQuery>

#include <algorithm>

using WindowTestHelpers::fileTrack;

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: what a command brought about shows within three seconds.
constexpr int commandGuardMs = 30000;

// Whatever modal box opens while it lives is noted and closed, so a box
// that should never have opened fails the test instead of hanging it.
class ModalWatch
{
public:
    ModalWatch()
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                m_seen << modal->windowTitle();
                modal->close();
            }
        });
        m_poll.start(10);
    }
    QStringList seen() const { return m_seen; }

private:
    QTimer m_poll;
    QStringList m_seen;
};

// One GET on the window's remote API with the password and one more query
// item, answered while the window's event loop runs; the status and the
// body.
QString remoteRequest(quint16 port, const QString& password, const QString& key, const QString& value)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("pass"), QString::fromLatin1(QUrl::toPercentEncoding(password)));
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    url.setQuery(query);
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(30000))
        return QStringLiteral("no answer");
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString body = QString::fromUtf8(reply->readAll());
    reply->deleteLater();
    return QString::number(status) + QLatin1Char(' ') + body;
}

QString remoteGet(quint16 port, const QString& password, const QString& command)
{
    return remoteRequest(port, password, QStringLiteral("cmd"), command);
}

// The answer of a status request (the status first, as remoteGet gives it).
QString remoteStatus(quint16 port, const QString& password)
{
    return remoteRequest(port, password, QStringLiteral("action"), QStringLiteral("playbackinfo"));
}

// The window's remote API on `port`, with the password "desk pw".
void enableRemoteApi(quint16 port)
{
    QSettings().setValue(QStringLiteral("api/enabled"), true);
    QSettings().setValue(QStringLiteral("api/port"), port);
    QVERIFY(CredentialStore::write(RemoteApi::passwordKey, QStringLiteral("desk pw")));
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
    void cleanup();

    void commands_data();
    void commands();
    void shuffleReordersThePlaylistOnAir();
    void fadeoutIsHeardFading();
    void systemPrograms_data();
    void systemPrograms();
    void schedulerResumesAfterItsTimeout();
    void broadcastCommands();
    void remoteRequestsRunThroughTheExecutor();
    void remoteLoadTakesOnlyPlaylistFiles_data();
    void remoteLoadTakesOnlyPlaylistFiles();
    void nothingUnattendedOpensABox();
    void aLineWithANulWritesNothing_data();
    void aLineWithANulWritesNothing();

private:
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
    for (const char* folder : {"/library", "/shows", "/archive", "/render"})
        QVERIFY(QDir().mkpath(m_folder + QLatin1String(folder)));
    for (const QString& name : {"one", "two"})
        QVERIFY(!AudioFixtures::tone(m_folder + QStringLiteral("/library/") + name + QStringLiteral(".mp3"), 330, 1.0)
                     .isEmpty());
    // Words that only look like an MP3 file.
    QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/notes")));
    QFile notes(m_folder + QStringLiteral("/notes/show.mp3"));
    QVERIFY(notes.open(QIODevice::WriteOnly) && notes.write("running order\n") > 0);
    notes.close();
    // A link to a file not made yet, under another kind of name.
    QVERIFY(QFile::link(QStringLiteral("running-order.txt"), m_folder + QStringLiteral("/notes/link.mp3")));
    m_playlistFolder = m_folder + QStringLiteral("/lists");
    m_emptyFolder = m_folder + QStringLiteral("/none");
    QVERIFY(QDir().mkpath(m_playlistFolder) && QDir().mkpath(m_emptyFolder));
    m_playlist = m_playlistFolder + QStringLiteral("/evening.m3u");
    QFile list(m_playlist);
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(("#EXTM3U\n" + m_tones.at(3) + "\n" + m_tones.at(4) + "\n").toUtf8());
}

void MainWindowCommandsTest::cleanup()
{
    CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString());
    CredentialStore::write(RemoteApi::passwordKey, QString());
}

void MainWindowCommandsTest::init()
{
    StationState::prepareSettings(m_folder + QStringLiteral("/archive"));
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
    // A line input held by a relay: switched off, it ends the relay and the
    // playlist the relay paused plays on; the microphone leaves it alone.
    QTest::newRow("linein off ends a line-input relay")
        << QStringList{"play 2", "relaystart 1"} << "linein off"
        << QStringList{"relay=off", "linein=off", "state=playing", "row=1"}
        << QStringList{cmd("linein off"), "Relay: line input 1 off air"};
    QTest::newRow("mic off keeps a line-input relay")
        << QStringList{"play 2", "relaystart 1"} << "mic off"
        << QStringList{"relay=on", "linein=on", "state=stopped", "row=1"} << QStringList{cmd("mic off")};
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

    // The archive: 'streamarchive [SECONDS] FILE' records one file.
    const QString show = m_folder + QStringLiteral("/shows/show.mp3");
    QTest::newRow("streamarchive with the stored settings")
        << QStringList{"play 1"} << "streamarchive" << QStringList{"archive=recording archive/Ondiravox_<time>.mp3 | split 60 | stop after 0"}
        << QStringList{cmd("streamarchive")};
    QTest::newRow("streamarchive into a file for 60 s")
        << QStringList{"play 1"} << "streamarchive 60 " + show
        << QStringList{"archive=recording shows/show.mp3 | split 0 | stop after 60000"}
        << QStringList{cmd("streamarchive 60 " + show)};
    QTest::newRow("streamarchive on while recording starts no file")
        << QStringList{"play 1", "streamarchive 600 " + show} << "streamarchive On"
        << QStringList{"archive=recording shows/show.mp3 | split 60 | stop after 0"} << QStringList{cmd("streamarchive On")};
    // The file must be an MP3 name that is not the program's own, and a
    // file already there must be an MP3 file; else nothing is recorded.
    const QString notRecording = QStringLiteral("archive=off | split 60 | stop after 0");
    const auto refused = [](const QString& path, const QString& why) {
        return QStringLiteral("Stream Archive: refused %1: %2").arg(path, why);
    };
    const QString wavShow = m_folder + QStringLiteral("/shows/show.wav");
    QTest::newRow("streamarchive into a WAV name") << QStringList{"play 1"} << "streamarchive 60 " + wavShow
        << QStringList{notRecording}
        << QStringList{cmd("streamarchive 60 " + wavShow), refused(wavShow, "the file name must end in .mp3")};
    const QString bare = QDir::current().absoluteFilePath(QStringLiteral("60"));
    QTest::newRow("streamarchive with a number alone") << QStringList{"play 1"} << "streamarchive 60"
        << QStringList{notRecording} << QStringList{cmd("streamarchive 60"), refused(bare, "the file name must end in .mp3")};
    const QString legacy = MusicLibrary::databaseFolder() + QStringLiteral("/libraries/show.mp3");
    QTest::newRow("streamarchive into the program's files") << QStringList{"play 1"} << "streamarchive " + legacy
        << QStringList{notRecording}
        << QStringList{cmd("streamarchive " + legacy), refused(legacy, "it is one of the program's own files")};
    const QString notes = m_folder + QStringLiteral("/notes/show.mp3");
    QTest::newRow("streamarchive beside a file that is no MP3") << QStringList{"play 1"} << "streamarchive " + notes
        << QStringList{notRecording} << QStringList{cmd("streamarchive " + notes), refused(notes, "the file there is not an MP3 file")};
    const QString link = m_folder + QStringLiteral("/notes/link.mp3");
    QTest::newRow("streamarchive through a link to a new text file") << QStringList{"play 1"} << "streamarchive " + link
        << QStringList{notRecording}
        << QStringList{cmd("streamarchive " + link), refused(link, "it is a link to a new file whose name does not end in .mp3")};
    QTest::newRow("streamarchive OFF") << QStringList{"play 1", "streamarchive"} << "streamarchive OFF"
                                       << QStringList{"archive=off | split 60 | stop after 0"}
                                       << QStringList{cmd("streamarchive OFF")};
    QTest::newRow("weather for a city") << QStringList() << "weather Sydney,  AU" << QStringList{"weather=Sydney, AU"}
                                        << QStringList{cmd("weather Sydney,  AU"), "Weather: updating for Sydney, AU"};
    QTest::newRow("weather alone asks again") << QStringList{"weather Oslo"} << "weather"
                                              << QStringList{"weather=Oslo"} << QStringList{cmd("weather")};
    const QString library = m_folder + QStringLiteral("/library");
    QTest::newRow("makelibrary") << QStringList() << "makelibrary " + library << QStringList()
                                 << QStringList{cmd("makelibrary " + library),
                                                "makelibrary: scanned " + library + " (2 tracks)"};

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

    for (const char* folder : {"/render", "/shows", "/archive"}) {
        QDir made(m_folder + QLatin1String(folder));
        for (const QString& name : made.entryList(QDir::Files))
            QVERIFY(made.remove(name));
    }
    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    StationState::runFirst(window, w, before);
    const qsizetype linesBefore = w.logTexts().size();

    window.executeCommand(line);

    StationState station(w);
    station.renderFile = m_folder + QStringLiteral("/render/prep.wav");
    QTRY_COMPARE_WITH_TIMEOUT(station.of(state), state, commandGuardMs);
    const QStringList written = StationState::loggedSince(w, linesBefore);
    QVERIFY2(holdsInOrder(written, log), qPrintable(written.join(QLatin1Char('\n'))));
}

// 'shuffle' and 'shuffle now' put the rows on air in random order: the same
// rows, seldom the same order twice.
void MainWindowCommandsTest::shuffleReordersThePlaylistOnAir()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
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

// What the null output plays: 'fadeout 2000' takes the tone down through
// the levels between full and silence, where a plain stop would cut it dead.
void MainWindowCommandsTest::fadeoutIsHeardFading()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    StationState::runFirst(window, w, {QStringLiteral("play 1")});
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->position() > 1500, commandGuardMs);  // past any fade-in

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTest::qWait(500);
    window.executeCommand(QStringLiteral("fadeout 2000"));
    QTRY_COMPARE_WITH_TIMEOUT(StationState(w).value(QStringLiteral("state")), QStringLiteral("stopped"), commandGuardMs);
    // Listened until the fade has been heard to its end, however late a busy
    // sound server's monitor brings it: then nothing more plays.
    const auto endsSilent = [](const QByteArray& heard) {
        return SoundServer::windowsWithPeak(heard, 0.03, 0.17) >= 40
               && SoundServer::windowsWithPeak(heard.right(44100 * 4 * 3 / 10), 0.01, 1.0) == 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(endsSilent(recorder.heardSoFar()), 10000);
    QTest::qWait(500);
    const QByteArray heard = recorder.stop();

    // A tone of 0.3 at 80 %: full level is 0.24.
    const int full = SoundServer::windowsWithPeak(heard, 0.2, 0.28);
    const int fading = SoundServer::windowsWithPeak(heard, 0.03, 0.17);
    QVERIFY2(full >= 20, qPrintable(QString::number(full)));
    QVERIFY2(fading >= 40, qPrintable(QString::number(fading)));
    QCOMPARE(SoundServer::windowsWithPeak(heard.right(44100 * 4 * 3 / 10), 0.01, 1.0), 0);  // silent at the end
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
    QCOMPARE(StationState::loggedSince(w, linesBefore), log);
}

// 'scheduler off 1': the scheduler comes back by itself, and the page's
// "On" box shows it, as it shows every switch of the scheduler.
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

    // Switched elsewhere (the scheduler window): the page follows, and a
    // pending resume ends once the scheduler is on again.
    window.executeCommand(QStringLiteral("scheduler off 600"));
    w.scheduler()->setHold(true);
    QVERIFY(w.schedulerManualBox()->isChecked());
    w.scheduler()->setEnabled(true);
    QVERIFY(w.schedulerOnBox()->isChecked());
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Scheduler: Enabled"));
    QVERIFY(!w.schedulerResumeTimer()->isActive());
}

// 'connect' puts the one broadcast server on air, a list without it does
// nothing; 'setcasttitle' reaches the server; 'disconnect' takes it off.
void MainWindowCommandsTest::broadcastCommands()
{
    IcecastServer icecast;
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));
    BroadcastSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = icecast.port();
    settings.mount = QStringLiteral("/live");
    settings.password = icecast.sourcePassword;
    settings.internalMix = true;
    QVERIFY(settings.save());
    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    // The track is on air before the broadcast starts: a track that goes on
    // air later puts its own title over the one set by hand.
    StationState::runFirst(window, w, {QStringLiteral("play 1")});
    BroadcastService* broadcast = w.broadcast();

    window.executeCommand(QStringLiteral("connect 1 2"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("connect: only one broadcast server is configured (1)"));
    QVERIFY(!broadcast->isConnecting() && !broadcast->isStreaming());

    window.executeCommand(QStringLiteral("connect 1, 2"));
    QTRY_VERIFY_WITH_TIMEOUT(broadcast->isStreaming(), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(!icecast.mountStatus(QStringLiteral("/live")).isEmpty(), 15000);
    // Listeners who tune in see what is on air.
    QTRY_COMPARE_WITH_TIMEOUT(icecast.mountStatus(QStringLiteral("/live")).value(QStringLiteral("title")).toString(),
                              QStringLiteral("Tone - a"), commandGuardMs);
    window.executeCommand(QStringLiteral("connect"));  // on air already: no second attempt
    QVERIFY(broadcast->isStreaming());

    window.executeCommand(QStringLiteral(R"(setcasttitle "Rock  &  Roll"   live)"));
    QTRY_COMPARE_WITH_TIMEOUT(icecast.mountStatus(QStringLiteral("/live")).value(QStringLiteral("title")).toString(),
                              QStringLiteral("Rock  &  Roll live"), 15000);

    const qsizetype lines = w.logTexts().size();
    window.executeCommand(QStringLiteral("disconnect 2"));
    QCOMPARE(w.logTexts().size(), lines + 1);  // its "Command: " line alone
    QVERIFY(broadcast->isStreaming());
    window.executeCommand(QStringLiteral("DISCONNECT 1"));
    QVERIFY(!broadcast->isStreaming());
    QTRY_VERIFY_WITH_TIMEOUT(icecast.mountStatus(QStringLiteral("/live")).isEmpty(), 15000);
}

// A request to the window's remote API runs its line through the executor
// before it is answered; a line the API refuses never gets there, and a
// relay password shows in no log line.
void MainWindowCommandsTest::remoteRequestsRunThroughTheExecutor()
{
    const quint16 port = freeLoopbackPort();
    enableRemoteApi(port);
    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    QVERIFY(w.remoteApi()->isListening());

    QCOMPARE(remoteGet(port, QStringLiteral("desk pw"), QStringLiteral("volume 35")), QStringLiteral("200 OK"));
    QCOMPARE(w.masterVolume()->value(), 35);
    QCOMPARE(w.logTexts().mid(0, 2), (QStringList{"Command: volume 35", "Remote API: volume 35"}));

    QCOMPARE(remoteGet(port, QStringLiteral("desk pw"), QStringLiteral("play 2")), QStringLiteral("200 OK"));
    QCOMPARE(w.engine()->currentRow(), 1);

    QCOMPARE(remoteGet(port, QStringLiteral("desk pw"), QStringLiteral("getrandomplaylist ") + m_playlistFolder),
             QStringLiteral("400 Unknown command or action"));
    QCOMPARE(remoteGet(port, QStringLiteral("wrong"), QStringLiteral("stop")), QStringLiteral("403 Invalid password"));
    QCOMPARE(StationState(w).value(QStringLiteral("rows")), QStringLiteral("a b c"));
    QVERIFY(w.engine()->isPlaying());

    QCOMPARE(remoteGet(port, QStringLiteral("desk pw"), QStringLiteral("relaystart http://dj:deckpw@127.0.0.1:9/live")),
             QStringLiteral("200 OK"));
    QVERIFY(w.logTexts().contains(QStringLiteral("Command: relaystart http://dj:****@127.0.0.1:9/live")));
    QVERIFY(w.logTexts().contains(QStringLiteral("Remote API: relaystart http://dj:****@127.0.0.1:9/live")));
    QCOMPARE(remoteGet(port, QStringLiteral("desk pw"), QStringLiteral("relaystop")), QStringLiteral("200 OK"));
    QTest::qWait(200);  // whatever the relay still has to say
    QVERIFY2(w.logTexts().filter(QStringLiteral("deckpw")).isEmpty(), qPrintable(w.logTexts().join('\n')));
    QVERIFY(w.logTexts().filter(QStringLiteral("getrandomplaylist")).isEmpty());
}

void MainWindowCommandsTest::remoteLoadTakesOnlyPlaylistFiles_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("header");  // the file's first line, before its entries
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("linkName");  // when set, the request names a link of that name to the file

    QTest::newRow("a settings file") << ".env" << QByteArray("DB_PASSWORD=hunter2") << false << QString();
    QTest::newRow("a text file of paths") << "order.txt" << QByteArray() << false << QString();
    QTest::newRow("an M3U file") << "plain.m3u" << QByteArray() << true << QString();
    QTest::newRow("M3U8 in capitals") << "LIST.M3U8" << QByteArray() << true << QString();
    QTest::newRow("extended M3U under another name") << "list.txt" << QByteArray("#EXTM3U") << true << QString();
    QTest::newRow("PLS under another name") << "list.ini" << QByteArray("[playlist]") << true << QString();
    QTest::newRow("a link named .m3u to a settings file")
        << ".env" << QByteArray("DB_PASSWORD=hunter2") << false << "list.m3u";
}

// A remote request may name any file the program can read: it loads a
// playlist file (a link named like one is judged by the file it leads to),
// and anything else is refused with a log line, leaving the
// playlist on air as it was and nothing of the file in the status answer.
// The station's own commands still read any text file of paths.
void MainWindowCommandsTest::remoteLoadTakesOnlyPlaylistFiles()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, header);
    QFETCH(bool, loads);
    QFETCH(QString, linkName);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("remote-load-") + QTest::currentDataTag());
    const QString written = folder + QLatin1Char('/') + name;
    const QString path = linkName.isEmpty() ? written : folder + QLatin1Char('/') + linkName;
    QFile file(written);
    QVERIFY(file.open(QIODevice::WriteOnly));
    if (!header.isEmpty())
        file.write(header + "\n");
    if (header.startsWith("[playlist]"))
        file.write(("File1=" + m_tones.at(3) + "\nFile2=" + m_tones.at(4) + "\n").toUtf8());
    else
        file.write((m_tones.at(3) + "\n" + m_tones.at(4) + "\n").toUtf8());
    file.close();
    if (!linkName.isEmpty())
        QVERIFY(QFile::link(written, path));

    const quint16 port = freeLoopbackPort();
    enableRemoteApi(port);
    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    QVERIFY(w.remoteApi()->isListening());

    QCOMPARE(remoteGet(port, QStringLiteral("desk pw"), QStringLiteral("load ") + path), QStringLiteral("200 OK"));
    QCOMPARE(StationState(w).value(QStringLiteral("rows")), loads ? QStringLiteral("x y") : QStringLiteral("a b c"));
    const QString refusal =
        QStringLiteral("Not a playlist (remote requests load only M3U, M3U8 and PLS files): ") + path;
    QCOMPARE(w.logTexts().first(), loads ? QStringLiteral("Loaded playlist %1 (2 tracks)").arg(name) : refusal);
    const QString status = remoteStatus(port, QStringLiteral("desk pw"));
    QVERIFY2(status.contains(QStringLiteral("<PlaylistCount>%1</PlaylistCount>").arg(loads ? 2 : 3)),
             qPrintable(status));
    QVERIFY(!status.contains(QStringLiteral("hunter2")));
    QVERIFY(w.logTexts().filter(QStringLiteral("hunter2")).isEmpty());

    // The same line from the station itself (an event, the desk).
    if (!loads && header.isEmpty()) {
        window.executeCommand(QStringLiteral("load ") + path);
        QCOMPARE(StationState(w).value(QStringLiteral("rows")), QStringLiteral("x y"));
    }
}

// With no broadcast server set up, 'connect' from a remote client or a
// scheduled event logs why and opens no box: nobody may be there to close
// it, and the request would wait for it.
void MainWindowCommandsTest::nothingUnattendedOpensABox()
{
    const quint16 port = freeLoopbackPort();
    enableRemoteApi(port);
    MainWindow window;
    MainWindowTestAccess w(window);
    const QString refusal =
        QStringLiteral("Broadcast: Set the server address and password first in Settings \u2192 Broadcast.");
    ModalWatch boxes;

    QCOMPARE(remoteGet(port, QStringLiteral("desk pw"), QStringLiteral("connect")), QStringLiteral("200 OK"));
    QCOMPARE(w.logTexts().first(), refusal);

    ScheduledEvent connect;
    connect.name = QStringLiteral("Go live");
    connect.action = QStringLiteral("connect 1");
    w.onEventFired(connect);
    QCOMPARE(w.logTexts().mid(0, 3), (QStringList{refusal, "Command: connect 1", "Scheduler fired: Go live"}));
    QVERIFY(!w.broadcast()->isConnecting() && !w.broadcast()->isStreaming());
    QCOMPARE(boxes.seen(), QStringList());
    QVERIFY(!w.broadcastAction()->isChecked());
}

void MainWindowCommandsTest::aLineWithANulWritesNothing_data()
{
    QTest::addColumn<QString>("line");  // <folder> is the test's folder, <nul> a NUL character
    // Each names a file the suffix rule would allow, which the system would
    // read only up to the NUL: "autostart.desktop", a file of any name.
    QTest::newRow("renderplaylist to WAV") << "renderplaylist <folder>/render/autostart.desktop<nul>.wav";
    QTest::newRow("renderplaylist to MP3") << "renderplaylist <folder>/render/autostart.desktop<nul>.mp3";
    QTest::newRow("streamarchive") << "streamarchive 5 <folder>/archive/autostart.desktop<nul>.mp3";
    QTest::newRow("load") << "load <folder>/lists/evening.m3u<nul>.txt";
    QTest::newRow("makelibrary") << "makelibrary <folder>/library<nul>/notes";
}

// A line holding a NUL is refused whole, from a remote request (the API
// decodes "%00") and from the station's own events and keys alike: a log
// line says so, and no file is written, recorded or loaded.
void MainWindowCommandsTest::aLineWithANulWritesNothing()
{
    QFETCH(QString, line);
    line.replace(QStringLiteral("<folder>"), m_folder).replace(QStringLiteral("<nul>"), QString(QChar(u'\0')));
    const QString shown = QString(line).replace(QChar(u'\0'), QStringLiteral("\\0"));
    const quint16 port = freeLoopbackPort();
    enableRemoteApi(port);
    MainWindow window;
    MainWindowTestAccess w(window);
    StationState::prepare(w, m_tones);
    QVERIFY(w.remoteApi()->isListening());
    const auto written = [this] {
        QStringList files;
        QDirIterator it(m_folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        return files;
    };
    const QStringList before = written();

    QCOMPARE(remoteGet(port, QStringLiteral("desk pw"), line),
             QStringLiteral("400 A command may not hold a NUL character"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Remote API: refused a command that holds a NUL character: ") + shown);

    window.executeCommand(line);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Command refused (it holds a NUL character): ") + shown);
    QTest::qWait(300);  // a recording or a scan would have begun by now
    QCOMPARE(written(), before);
    QVERIFY(!QFileInfo::exists(m_folder + QStringLiteral("/render/autostart.desktop")));
    QCOMPARE(StationState(w).value(QStringLiteral("rows")), QStringLiteral("a b c"));
    QVERIFY(w.logTexts().filter(QStringLiteral("Command: ")).isEmpty());
}

OV_TEST_MAIN(MainWindowCommandsTest)
#include "tst_mainwindowcommands.moc"
