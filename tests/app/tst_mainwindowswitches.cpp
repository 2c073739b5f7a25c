#include "ArchiveSettings.h"
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioInput.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "EventScheduler.h"
#include "IcecastServer.h"
#include "LiveStreamServer.h"
#include "MainWindowTestAccess.h"
#include "MusicLibrary.h"
#include "NowPlayingFileKeeper.h"
#include "PlaybackInfo.h"
#include "PlaylistModel.h"
#include "RemoteApi.h"
#include "SilenceDetector.h"
#include "SoundServer.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "UrlMask.h"
#include "WindowTestHelpers.h"
#include "dialogs/RelayDialog.h"
#include "display/VfdDisplay.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: the air, the now-playing file and the archive follow a switch within
// 4.5 s.
constexpr int switchGuardMs = 45000;

// The loudest sample of what the null output played (16-bit stereo), as a
// fraction of full scale, leaving out the first `skipMs`.
double heardPeak(const QByteArray& pcm, int skipMs)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    double peak = 0.0;
    for (qsizetype i = qsizetype(skipMs) * 44100 * 2 / 1000; i < count; ++i)
        peak = std::max(peak, std::abs(samples[i]) / 32768.0);
    return peak;
}

// How strongly a frequency sounds in the left channel of a recording
// (16-bit stereo), as the amplitude of a sine of that frequency, 0..1.
double toneAmplitude(const QByteArray& pcm, double hz)
{
    const auto* samples = reinterpret_cast<const qint16*>(pcm.constData());
    const qsizetype frames = pcm.size() / 4;
    if (frames == 0)
        return 0.0;
    double re = 0.0;
    double im = 0.0;
    for (qsizetype i = 0; i < frames; ++i) {
        const double phase = 2.0 * std::numbers::pi * hz * double(i) / 44100.0;
        re += samples[2 * i] * std::cos(phase);
        im -= samples[2 * i] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / double(frames) / 32768.0;
}

// Speaks a tone into the FIFO microphone for `ms`, at the pace it plays,
// while the event loop runs.
void speakIntoTheMicrophone(double hz, double amplitude, int ms)
{
    const int count = 44100 * ms / 1000;
    QByteArray pcm(count * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < count; ++i)
        samples[i] = qint16(std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * i / 44100.0)));
    QVERIFY(SoundServer::speakIntoMic(pcm));
}

QAction* menuEntry(QMainWindow& window, const QString& menuTitle, const QString& entry)
{
    for (QAction* menu : window.menuBar()->actions()) {
        if (menu->text() != menuTitle)
            continue;
        for (QAction* action : menu->menu()->actions()) {
            if (action->text() == entry)
                return action;
        }
    }
    return nullptr;
}

// Opens the relay dialog through its menu entry and runs `act` while it is
// open; the dialog is closed afterwards whatever `act` found.
void withRelayDialog(MainWindow& window, const std::function<void(RelayDialog&)>& act)
{
    QAction* entry = menuEntry(window, QStringLiteral("&Tools"), QStringLiteral("Relay..."));
    QVERIFY(entry && entry->isEnabled());
    bool ran = false;
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, &window, [&ran, poll, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<RelayDialog*>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            poll->stop();
            poll->deleteLater();
            ran = true;
            act(*dialog);
            dialog->reject();
            return;
        }
    });
    poll->start(20);
    entry->trigger();
    QVERIFY(ran);
}

QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}  // namespace

// The window's switches of streaming, the built-in server, the archive, the
// live inputs and the relay, against the real services: an Icecast server on
// loopback, a live MP3 stream to relay, the null output and the FIFO
// microphone.
class MainWindowSwitchesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void voiceoverSwitchFromTheSettings_data();
    void voiceoverSwitchFromTheSettings();
    void eachInputGoesOnAndOffOnce_data();
    void eachInputGoesOnAndOffOnce();
    void musicIsDuckedUnderALiveInput();
    void broadcastPressedWhileConnectingMakesNoSecondAttempt();
    void serverThatCannotListenStaysWanted();
    void archiveSwitchRecordsWithTheStoredSettings();
    void relayStateInTheStatusBar();
    void playlistTitleReturnsWhenTheRelayLeavesTheAir();
    void nowPlayingFileSaysWhenStopped_data();
    void nowPlayingFileSaysWhenStopped();
    void nowPlayingFileNeverBringsBackAStoppedTrack();
    void relayCommands_data();
    void relayCommands();
    void lineInputRelayHoldsTheLineInput_data();
    void lineInputRelayHoldsTheLineInput();
    void lineInputRelayResumesOnlyWhatItPaused_data();
    void lineInputRelayResumesOnlyWhatItPaused();
    void lineButtonEndsALineInputRelay();
    void lineInputThatCannotStartRelaysNothing();
    void relayDialogThroughTheWindow();
    void liveRelayIsOnAirEverywhere();

private:
    void configureBroadcast(quint16 port, const QString& password);

    QString m_folder;
    QString m_track;
    QString m_stream;
};

void MainWindowSwitchesTest::initTestCase()
{
    if (SoundServer::isWithInputOnlySoundServer()) {
        QVERIFY(MusicLibrary::initialize());
        return;
    }
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(BroadcastService::encoderAvailable());
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("mainwindow-switches"));
    m_track = AudioFixtures::tone(m_folder + QStringLiteral("/Tone Artist - Long Tone.mp3"), 440, 30.0, 0.5);
    m_stream = AudioFixtures::tone(m_folder + QStringLiteral("/live.mp3"), 550, 30.0, 0.5);
    QVERIFY(!m_track.isEmpty() && !m_stream.isEmpty());
}

void MainWindowSwitchesTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("audio/defaultVolume"), 80);
    settings.setValue(QStringLiteral("server/port"), freeLoopbackPort());
}

void MainWindowSwitchesTest::cleanup()
{
    CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString());
    CredentialStore::write(QString::fromLatin1(RelayDialog::lastUrlKey), QString());
}

void MainWindowSwitchesTest::configureBroadcast(quint16 port, const QString& password)
{
    BroadcastSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.mount = QStringLiteral("/live");
    settings.password = password;
    settings.internalMix = true;
    QVERIFY(settings.save());
}

void MainWindowSwitchesTest::voiceoverSwitchFromTheSettings_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("absent") << QVariant() << true;
    QTest::newRow("off") << QVariant(false) << false;
    QTest::newRow("on") << QVariant(true) << true;
}

void MainWindowSwitchesTest::voiceoverSwitchFromTheSettings()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, enabled);
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("voiceovers/enabled"), stored);
    MainWindow window;
    QCOMPARE(MainWindowTestAccess(window).engine()->isVoiceoverEnabled(), enabled);
}

void MainWindowSwitchesTest::eachInputGoesOnAndOffOnce_data()
{
    QTest::addColumn<bool>("microphone");
    QTest::addColumn<QString>("source");
    QTest::newRow("microphone") << true << "MIC";
    QTest::newRow("line input") << false << "LINE-IN";
}

// As the window sees it: one activeChanged and one log line per switch, the
// button, the level label and the engine's ducking in step.
void MainWindowSwitchesTest::eachInputGoesOnAndOffOnce()
{
    QFETCH(bool, microphone);
    QFETCH(QString, source);
    MainWindow window;
    MainWindowTestAccess w(window);
    AudioInput* input = microphone ? w.micInput() : w.lineInput();
    QToolButton* button = microphone ? w.micButton() : w.lineButton();
    QSignalSpy changes(input, &AudioInput::activeChanged);
    const qsizetype linesBefore = w.logTexts().size();

    button->click();
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().toBool(), true);
    QCOMPARE(w.logTexts().size(), linesBefore + 1);
    QVERIFY2(w.logTexts().first().startsWith(QStringLiteral("Line-in / MIC ON (")), qPrintable(w.logTexts().first()));
    QVERIFY(button->isChecked());
    QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: %1   Peak: 0").arg(source));
    QVERIFY(w.engine()->isDucked());

    button->click();
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.last().first().toBool(), false);
    QCOMPARE(w.logTexts().size(), linesBefore + 2);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Line-in / MIC OFF"));
    QVERIFY(!button->isChecked());
    QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: 0   Peak: 0"));
    QVERIFY(!w.engine()->isDucked());
}

// What the null output plays: a tone of half scale at 80 % volume is heard at
// 0.4, and at a fifth of that (gain 0.16) while the microphone is on.
void MainWindowSwitchesTest::musicIsDuckedUnderALiveInput()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(w.masterVolume()->value(), 80);
    window.addPathsToPlaylist({m_track});
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->position() > 2000, switchGuardMs);  // past any fade-in

    // The level the output settled at: the peak of the last half second
    // heard, so what was on its way to the output before a change (longer
    // on a busy machine) is not judged.
    const auto listen = [](double* peak) {
        SoundServer::MonitorRecorder recorder;
        QVERIFY(recorder.start());
        // 1.2 s of what the output played, however late a busy sound
        // server's monitor brings it.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.heardSoFar().size() / 4 * 1000 / 44100 >= 1200, switchGuardMs);
        const QByteArray heard = recorder.stop();
        const int heardMs = int(heard.size() / 4 * 1000 / 44100);
        QVERIFY2(heardMs >= 600, qPrintable(QString::number(heardMs)));
        *peak = heardPeak(heard, heardMs - 500);
    };
    double full = 0.0;
    listen(&full);
    QVERIFY2(std::abs(full - 0.4) < 0.04, qPrintable(QString::number(full)));

    w.micButton()->click();
    QVERIFY(w.micInput()->isActive());
    QTest::qWait(800);  // what was on its way to the output at full level
    double ducked = 0.0;
    listen(&ducked);
    QVERIFY2(std::abs(ducked - 0.08) < 0.02, qPrintable(QString::number(ducked)));

    // Someone speaks (a 1 kHz tone at half scale): the voice is on air at
    // its own level over the ducked music, and both are heard.
    speakIntoTheMicrophone(1000, 0.5, 2000);  // until the voice is through
    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    speakIntoTheMicrophone(1000, 0.5, 1500);
    const QByteArray both = recorder.stop();
    // Judged per 100 ms (whole periods of both tones): on a busy machine the
    // voice may reach the output late, so one stretch that holds both is
    // what counts.
    const qsizetype windowBytes = 4410 * 4;
    QStringList heard;
    bool bothHeard = false;
    for (qsizetype at = 0; at + windowBytes <= both.size() && !bothHeard; at += windowBytes) {
        const QByteArray window = both.mid(at, windowBytes);
        const double voice = toneAmplitude(window, 1000);
        const double music = toneAmplitude(window, 440);
        heard << QStringLiteral("%1/%2").arg(voice, 0, 'f', 3).arg(music, 0, 'f', 3);
        bothHeard = voice > 0.4 && voice < 0.6 && std::abs(music - 0.08) < 0.025;
    }
    QVERIFY2(bothHeard, qPrintable(heard.join(QLatin1Char(' '))));

    w.micButton()->click();
    QTest::qWait(800);
    double restored = 0.0;
    listen(&restored);
    QVERIFY2(std::abs(restored - 0.4) < 0.04, qPrintable(QString::number(restored)));
    w.engine()->stop();
}

// A server that takes the connection and never answers: the attempt is
// pending. Pressing the switch again must leave it running, not start over.
void MainWindowSwitchesTest::broadcastPressedWhileConnectingMakesNoSecondAttempt()
{
    QTcpServer silentServer;
    QVERIFY(silentServer.listen(QHostAddress::LocalHost));
    configureBroadcast(silentServer.serverPort(), QStringLiteral("pw"));

    MainWindow window;
    MainWindowTestAccess w(window);
    QVERIFY(w.onAirButton()->isEnabled());
    w.onAirButton()->click();
    QTRY_VERIFY(silentServer.hasPendingConnections());
    std::unique_ptr<QTcpSocket> first(silentServer.nextPendingConnection());
    QVERIFY(w.broadcast()->isConnecting());

    w.broadcastAction()->trigger();  // unticks the entry as it is pressed
    QCOMPARE(w.logTexts().first(), QStringLiteral("Broadcast: still connecting - please wait"));
    QVERIFY(w.broadcastAction()->isChecked());
    w.onAirButton()->click();
    QTest::qWait(500);
    QVERIFY(!silentServer.hasPendingConnections());
    QCOMPARE(first->state(), QAbstractSocket::ConnectedState);
    QVERIFY(w.broadcast()->isConnecting());
    QCOMPARE(w.logTexts().filter(QStringLiteral("Broadcast: connecting to")).size(), 1);

    w.broadcast()->stop();
    QVERIFY(!w.broadcast()->isConnecting());
}

// The port is taken: the entry stays unticked, the server says why, and the
// wish is kept for the next start of the program.
void MainWindowSwitchesTest::serverThatCannotListenStaysWanted()
{
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::Any));
    QSettings().setValue(QStringLiteral("server/port"), blocker.serverPort());
    MainWindow window;
    MainWindowTestAccess w(window);
    w.serverAction()->trigger();
    QVERIFY(!w.server()->isListening());
    QVERIFY(!w.serverAction()->isChecked());
    QVERIFY(QSettings().value(QStringLiteral("server/enabled")).toBool());
    QVERIFY2(w.logTexts().first().startsWith(QStringLiteral("Built-in server: could not listen on port %1")
                                                 .arg(blocker.serverPort())),
             qPrintable(w.logTexts().first()));
    QVERIFY(w.logTexts().filter(QStringLiteral("listeners can connect")).isEmpty());
}

void MainWindowSwitchesTest::archiveSwitchRecordsWithTheStoredSettings()
{
    const QString folder = m_folder + QStringLiteral("/archive");
    QSettings().setValue(QStringLiteral("archive/folder"), folder);
    QSettings().setValue(QStringLiteral("archive/internalMix"), true);
    MainWindow window;
    MainWindowTestAccess w(window);
    // What an earlier timed recording left in the recorder does not count.
    ArchiveSettings left = w.archive()->config();
    left.folder = m_folder + QStringLiteral("/elsewhere");
    left.stopAfterMs = 1000;
    w.archive()->setConfig(left);

    w.toggleStreamArchive();
    QTRY_VERIFY_WITH_TIMEOUT(w.archive()->isRecording(), 10000);
    QCOMPARE(w.archive()->config().folder, folder);
    QCOMPARE(w.archive()->config().stopAfterMs, 0);
    QVERIFY(w.archive()->currentFile().startsWith(folder));
    QCOMPARE(w.recLabel()->text(), QStringLiteral("REC"));
    QTest::qWait(1500);
    QVERIFY(w.archive()->isRecording());  // no limit

    w.toggleStreamArchive();
    QTRY_VERIFY_WITH_TIMEOUT(!w.archive()->isRecording(), switchGuardMs);
    QCOMPARE(w.recLabel()->text(), QString());
}

void MainWindowSwitchesTest::relayStateInTheStatusBar()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    const QString source = QStringLiteral("http://dj:s3cret@relay.example/live");
    emit w.engine()->relayStateChanged(true, source, false);
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Relay: connecting..."));
    emit w.engine()->relayStateChanged(true, source, true);
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Relay: LIVE"));
    emit w.engine()->relayStateChanged(false, source, false);
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Scheduler: Enabled"));
    w.scheduler()->setEnabled(false);
    emit w.engine()->relayStateChanged(true, source, true);
    emit w.engine()->relayStateChanged(false, source, false);
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Scheduler: Off"));
}

// The relayed stream's title is on air only while the stream is: once it
// drops or stops, display and now-playing file name the playlist's row again.
void MainWindowSwitchesTest::playlistTitleReturnsWhenTheRelayLeavesTheAir()
{
    const QString nowPlayingPath = m_folder + QStringLiteral("/title-back.txt");
    QSettings().setValue(QStringLiteral("nowplaying/enabled"), true);
    QSettings().setValue(QStringLiteral("nowplaying/path"), nowPlayingPath);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({m_track});
    w.engine()->playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), QStringLiteral("Tone Artist - Long Tone"), 10000);

    const QString source = QStringLiteral("http://relay.example/live");
    emit w.engine()->relayStateChanged(true, source, false);
    emit w.engine()->relayStateChanged(true, source, true);
    emit w.engine()->streamMetadata(QStringLiteral("Live Artist - Live Song"));
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("Live Artist - Live Song"));
    QCOMPARE(readFile(nowPlayingPath), QStringLiteral("Live Artist - Live Song"));

    emit w.engine()->relayStateChanged(true, source, false);  // lost: the playlist takes over
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("Tone Artist - Long Tone"));
    QCOMPARE(readFile(nowPlayingPath), QStringLiteral("Tone Artist - Long Tone"));

    // So does a stop after a live spell.
    emit w.engine()->relayStateChanged(true, source, true);
    emit w.engine()->streamMetadata(QStringLiteral("Live Artist - Live Song"));
    emit w.engine()->relayStateChanged(false, source, false);
    QCOMPARE(w.vfd()->nowPlayingText(), QStringLiteral("Tone Artist - Long Tone"));
    w.engine()->stop();
}

void MainWindowSwitchesTest::nowPlayingFileSaysWhenStopped_data()
{
    QTest::addColumn<QString>("whenStopped");
    QTest::newRow("a text") << QStringLiteral("Radio Ondiravox: back soon");
    QTest::newRow("nothing: an empty file") << QString();
}

// The "when stopped" text replaces the last track in the now-playing file
// at start and once playback stops, so an RDS encoder stops announcing a
// track that no longer plays; playing again brings the track back.
void MainWindowSwitchesTest::nowPlayingFileSaysWhenStopped()
{
    QFETCH(QString, whenStopped);
    const QString nowPlayingPath = m_folder + QStringLiteral("/when-stopped.txt");
    {
        QFile old(nowPlayingPath);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("Last Run - Last Song");
    }
    QSettings settings;
    settings.setValue(QStringLiteral("nowplaying/enabled"), true);
    settings.setValue(QStringLiteral("nowplaying/path"), nowPlayingPath);
    settings.setValue(QStringLiteral("nowplaying/whenStopped"), whenStopped);

    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(readFile(nowPlayingPath), whenStopped);

    window.addPathsToPlaylist({m_track, m_track});
    w.engine()->playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), QStringLiteral("Tone Artist - Long Tone"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    // A change of track is no stop.
    w.engine()->next();
    QTRY_COMPARE(w.engine()->currentRow(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    QTest::qWait(2000);
    QCOMPARE(readFile(nowPlayingPath), QStringLiteral("Tone Artist - Long Tone"));

    window.executeCommand(QStringLiteral("stop"));
    QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), whenStopped, switchGuardMs);
    w.engine()->play();
    QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), QStringLiteral("Tone Artist - Long Tone"), 10000);
    w.engine()->stop();
}

// After Stop, a row played next shows in the file once it plays, and
// nothing else meanwhile: not the stopped track, and for a row that cannot
// be played nothing at all. Resuming from a pause brings the paused track's
// line back. The file is read every 50 ms throughout.
void MainWindowSwitchesTest::nowPlayingFileNeverBringsBackAStoppedTrack()
{
    const QString nowPlayingPath = m_folder + QStringLiteral("/never-back.txt");
    const QString stopped = QStringLiteral("Off air");
    const QString first = QStringLiteral("Tone Artist - Long Tone");
    const QString second = QStringLiteral("Other Artist - Second Tone");
    const QString secondTrack =
        AudioFixtures::tone(m_folder + QStringLiteral("/Other Artist - Second Tone.mp3"), 660, 30.0, 0.5);
    const QString broken = AudioFixtures::corrupt(m_folder + QStringLiteral("/Broken Artist - Broken.mp3"));
    QVERIFY(!secondTrack.isEmpty() && !broken.isEmpty());
    QSettings settings;
    settings.setValue(QStringLiteral("nowplaying/enabled"), true);
    settings.setValue(QStringLiteral("nowplaying/path"), nowPlayingPath);
    settings.setValue(QStringLiteral("nowplaying/whenStopped"), stopped);

    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({m_track, secondTrack, broken});
    QStringList seen;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, &window, [&] {
        const QString text = readFile(nowPlayingPath);
        if (seen.isEmpty() || seen.last() != text)
            seen << text;
    });
    sampler.start(50);
    const auto stopAndSettle = [&] {
        w.engine()->stop();
        QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), stopped, switchGuardMs);
        // What the file says from here on; the sampler may next look only
        // after the next row has been written.
        seen = QStringList{stopped};
    };

    w.engine()->playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), first, 10000);
    stopAndSettle();
    w.engine()->playRow(1);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), second, 10000);
    QTest::qWait(300);
    QCOMPARE(seen, (QStringList{stopped, second}));

    // The last row cannot be played: nothing follows it, and the file
    // stays as it was.
    stopAndSettle();
    w.engine()->playRow(2);
    QTest::qWait(NowPlayingFileKeeper::settleMs + 3000);
    QVERIFY(!w.engine()->isPlaying());
    QCOMPARE(seen, QStringList{stopped});

    // A pause is no stop of the track: resuming names it again.
    w.engine()->playRow(0);
    QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), first, 10000);
    w.engine()->pause();
    QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), stopped, switchGuardMs);
    w.engine()->play();
    QTRY_COMPARE_WITH_TIMEOUT(readFile(nowPlayingPath), first, 10000);
    w.engine()->stop();
}

void MainWindowSwitchesTest::relayCommands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("log");  // newest first
    QTest::addColumn<bool>("relaying");

    QTest::newRow("no source") << "relaystart"
                               << QStringList{"relaystart: no source given", "Command: relaystart"} << false;
    QTest::newRow("another input")
        << "relaystart 2"
        << QStringList{"relaystart: input 2 is not configured (only line input 1 is available)",
                       "Command: relaystart 2"}
        << false;
    QTest::newRow("refused address keeps its password hidden")
        << "relaystart ftp://dj:s3cret@files.example/x"
        << QStringList{"relaystart: input ftp://dj:****@files.example/x is not configured (only line input 1 is "
                       "available)",
                       "Command: relaystart ftp://dj:****@files.example/x"}
        << false;
    QTest::newRow("scheme in capitals")
        << "relaystart HTTP://dj:s3cret@127.0.0.1:9/x"
        << QStringList{"Relay: starting HTTP://dj:****@127.0.0.1:9/x", "Command: relaystart HTTP://dj:****@127.0.0.1:9/x"}
        << true;
    QTest::newRow("unknown word") << "relayfoo x" << QStringList{"Scheduler command not recognised: relayfoo x"}
                                  << false;
}

void MainWindowSwitchesTest::relayCommands()
{
    QFETCH(QString, line);
    QFETCH(QStringList, log);
    QFETCH(bool, relaying);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.executeCommand(line);
    QCOMPARE(w.logTexts().mid(0, log.size()), log);
    QCOMPARE(w.engine()->isRelaying(), relaying);
    QVERIFY(!w.lineInRelayActive());
    window.executeCommand(QStringLiteral("relaystop"));
    QVERIFY(!w.engine()->isRelaying());
    QVERIFY(w.logTexts().filter(QStringLiteral("s3cret")).isEmpty());
}

void MainWindowSwitchesTest::lineInputRelayHoldsTheLineInput_data()
{
    QTest::addColumn<bool>("startNext");
    QTest::addColumn<int>("rowAfterStop");
    QTest::newRow("resume the paused track") << false << 0;
    QTest::newRow("start the next track") << true << 1;
}

// 'relaystart 1' takes the line input for as long as the relay lasts: a
// timed switch-off still pending from 'linein 30' is called off, and only
// 'relaystop' ends it.
void MainWindowSwitchesTest::lineInputRelayHoldsTheLineInput()
{
    QFETCH(bool, startNext);
    QFETCH(int, rowAfterStop);
    QSettings().setValue(QStringLiteral("relay/startNextOnStop"), startNext);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({m_track, m_track});
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    w.lineInput()->start();
    w.lineOffTimer()->start(300);  // as 'linein' with a time does

    window.executeCommand(QStringLiteral("relaystart 1"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Relay: line input 1 on air"));
    QVERIFY(w.lineInRelayActive());
    QVERIFY(!w.lineOffTimer()->isActive());
    QVERIFY(!w.engine()->isPlaying());
    QVERIFY(w.engine()->isDucked());
    QTest::qWait(700);
    QVERIFY(w.lineInput()->isActive());

    window.executeCommand(QStringLiteral("relaystop"));
    QVERIFY(!w.lineInRelayActive());
    QVERIFY(!w.lineInput()->isActive());
    QVERIFY(!w.engine()->isDucked());
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    QCOMPARE(w.engine()->currentRow(), rowAfterStop);
    w.engine()->stop();
}

void MainWindowSwitchesTest::lineInputRelayResumesOnlyWhatItPaused_data()
{
    QTest::addColumn<bool>("haltAtStop");
    QTest::newRow("halted at a STOP row") << true;
    QTest::newRow("nothing played yet") << false;
}

// A playlist the relay did not pause is not started by its end: one halted
// at a STOP row, or idle, stays quiet after 'relaystop'.
void MainWindowSwitchesTest::lineInputRelayResumesOnlyWhatItPaused()
{
    QFETCH(bool, haltAtStop);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({m_track});
    w.viewedPlaylist()->appendTrack(Track::commandRow(QStringLiteral("stop")));
    window.addPathsToPlaylist({m_track});
    if (haltAtStop) {
        w.engine()->playRow(0);
        QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
        w.engine()->playRow(1);
        QVERIFY(!w.engine()->isPlaying());
    }
    const int rowBefore = w.engine()->currentRow();

    window.executeCommand(QStringLiteral("relaystart 1"));
    QVERIFY(w.lineInRelayActive());
    window.executeCommand(QStringLiteral("relaystop"));
    QVERIFY(!w.lineInRelayActive());
    QVERIFY(!w.lineInput()->isActive());
    QTest::qWait(1500);
    QVERIFY(!w.engine()->isPlaying());
    QCOMPARE(w.engine()->currentRow(), rowBefore);
}

// While the relay holds the line input a timed switch-off does nothing; the
// LINE button taking it off ends the relay as 'relaystop' does, so the
// playlist the relay paused is back on air.
void MainWindowSwitchesTest::lineButtonEndsALineInputRelay()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({m_track, m_track});
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    window.executeCommand(QStringLiteral("relaystart 1"));
    QVERIFY(w.lineButton()->isChecked());

    w.lineOffTimer()->start(200);  // as 'linein on 1' during the relay does
    QVERIFY(WindowTestHelpers::timerFired(w.lineOffTimer(), 1));
    QVERIFY(w.lineInput()->isActive());
    QVERIFY(w.lineInRelayActive());
    QVERIFY(!w.engine()->isPlaying());

    w.lineButton()->click();
    QVERIFY(!w.lineInRelayActive());
    QVERIFY(!w.lineInput()->isActive());
    QVERIFY(!w.lineButton()->isChecked());
    QVERIFY(!w.engine()->isDucked());
    QVERIFY(w.logTexts().contains(QStringLiteral("Relay: line input 1 off air")));
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    QCOMPARE(w.engine()->currentRow(), 0);

    // Off the relay, the button is a plain switch again.
    w.lineButton()->click();
    QVERIFY(w.lineInput()->isActive());
    QVERIFY(!w.lineInRelayActive());
    w.lineButton()->click();
    QVERIFY(!w.lineInput()->isActive());
    w.engine()->stop();
}

// A line input that cannot go on air relays nothing: no relay in the log
// or the dialog, no flag, no input on. Here the system has an input but no
// output to play it on, so the capture cannot start.
void MainWindowSwitchesTest::lineInputThatCannotStartRelaysNothing()
{
    if (!SoundServer::isWithInputOnlySoundServer()) {
        QByteArray output;
        QVERIFY2(SoundServer::rerunWithInputOnlySoundServer("lineInputThatCannotStartRelaysNothing", &output),
                 output.constData());
        return;
    }

    MainWindow window;
    MainWindowTestAccess w(window);
    withRelayDialog(window, [&](RelayDialog& dialog) {
        dialog.relayLineInputButton()->click();
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Not relaying."));
        QVERIFY(!dialog.stopButton()->isEnabled());
    });
    QCOMPARE(w.logTexts().mid(0, 3),
             QStringList({"Relay: line input 1 could not be started - the relay did not start",
                          "Line-in: could not start capture", "Command: relaystart 1"}));
    QVERIFY(!w.logTexts().contains(QStringLiteral("Relay: line input 1 on air")));
    QVERIFY(!w.lineInRelayActive());
    QVERIFY(!w.lineInput()->isActive());
    QVERIFY(!w.lineButton()->isChecked());
    QVERIFY(!w.engine()->isDucked());
}

// The dialog as the operator meets it: its buttons run the relay through the
// window, its status follows the engine while it is open, and the password
// of the address shows nowhere but in the field the operator typed it in.
void MainWindowSwitchesTest::relayDialogThroughTheWindow()
{
    LiveStreamServer stream;
    QVERIFY(stream.start(m_stream));
    const QString address = stream.address(QStringLiteral("dj:s3cret"));
    MainWindow window;
    MainWindowTestAccess w(window);

    withRelayDialog(window, [&](RelayDialog& dialog) {
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Not relaying."));
        QVERIFY(!dialog.stopButton()->isEnabled());

        dialog.urlEdit()->setText(QStringLiteral(" ") + address + QStringLiteral(" "));
        dialog.relayStreamButton()->click();
        QVERIFY(w.engine()->isRelaying());
        QCOMPARE(w.engine()->relaySource(), address);
        const QString shown = QStringLiteral("Relaying: ") + UrlMask::masked(address);
        QVERIFY(shown.contains(QStringLiteral("dj:****@")));
        QCOMPARE(dialog.statusLabel()->text(), shown);
        QVERIFY(dialog.stopButton()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(w.schedulerLabel()->text(), QStringLiteral("Relay: LIVE"), 15000);

        // Stopped elsewhere (a remote request): the open dialog follows.
        w.engine()->stopRelay();
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Not relaying."));
        QVERIFY(!dialog.stopButton()->isEnabled());

        dialog.relayLineInputButton()->click();
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Relaying: line input 1"));
        QVERIFY(dialog.stopButton()->isEnabled());
        QVERIFY(w.lineInput()->isActive());
        dialog.stopButton()->click();
        QCOMPARE(dialog.statusLabel()->text(), QStringLiteral("Not relaying."));
        QVERIFY(!w.lineInput()->isActive());
    });
    QCOMPARE(RelayDialog::lastUrl(), address);
    QVERIFY(!QSettings().contains(QStringLiteral("relay/lastUrl")));
    const QString wholeLog = w.logTexts().join(QLatin1Char('\n'));
    QVERIFY2(!wholeLog.contains(QStringLiteral("s3cret")), qPrintable(wholeLog));
    QVERIFY2(wholeLog.contains(QStringLiteral("Command: relaystart ") + UrlMask::masked(address)), qPrintable(wholeLog));

    // Opened again: the address is back in the field.
    withRelayDialog(window, [&](RelayDialog& dialog) { QCOMPARE(dialog.urlEdit()->text(), address); });
    w.engine()->stop();
}

// A live relay is what the station airs: its title reaches the display, the
// now-playing file and Icecast, the silence detector hears it and the remote
// status calls it playing. When the stream drops and nothing else plays, the
// Icecast source stays connected on silence while the relay retries.
void MainWindowSwitchesTest::liveRelayIsOnAirEverywhere()
{
    IcecastServer icecast;
    icecast.sourceTimeoutSeconds = 3;
    QVERIFY2(icecast.start(), qPrintable(icecast.errorLog()));
    configureBroadcast(icecast.port(), icecast.sourcePassword);
    const QString nowPlayingPath = m_folder + QStringLiteral("/nowplaying.txt");
    QFile::remove(nowPlayingPath);
    QSettings settings;
    settings.setValue(QStringLiteral("nowplaying/enabled"), true);
    settings.setValue(QStringLiteral("nowplaying/path"), nowPlayingPath);

    LiveStreamServer stream;
    LiveStreamServer::Options options;
    options.icyTitle = QStringLiteral("Live Artist - Live Song");
    QVERIFY(stream.start(m_stream, options));

    MainWindow window;
    MainWindowTestAccess w(window);
    w.silenceDetector()->setEnabled(true);
    w.silenceDetector()->setTimeoutSeconds(60);

    window.executeCommand(QStringLiteral("relaystart ") + stream.address());
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Relay: connecting..."));
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isRelayLive(), 15000);
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Relay: LIVE"));
    QTRY_COMPARE_WITH_TIMEOUT(w.vfd()->nowPlayingText(), QStringLiteral("Live Artist - Live Song"), 10000);
    QCOMPARE(readFile(nowPlayingPath).trimmed(), QStringLiteral("Live Artist - Live Song"));
    PlaybackInfo info;
    emit w.remoteApi()->playbackInfoRequested(&info);
    QCOMPARE(info.state, QStringLiteral("playing"));
    w.silenceDetector()->reset();
    QVERIFY(WindowTestHelpers::timerFired(w.silenceTimer(), 4));
    QCOMPARE(w.silenceDetector()->silentMs(), 0);

    // On air after the title came: the stream gets it when the server takes it.
    w.toggleBroadcast();
    QTRY_VERIFY_WITH_TIMEOUT(w.broadcast()->isStreaming(), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(icecast.mountStatus(QStringLiteral("/live")).value(QStringLiteral("title")).toString(),
                              QStringLiteral("Live Artist - Live Song"), 10000);
    emit w.engine()->streamMetadata(QStringLiteral("Next Artist - Next Song"));
    QTRY_COMPARE_WITH_TIMEOUT(icecast.mountStatus(QStringLiteral("/live")).value(QStringLiteral("title")).toString(),
                              QStringLiteral("Next Artist - Next Song"), 10000);
    QCOMPARE(readFile(nowPlayingPath).trimmed(), QStringLiteral("Next Artist - Next Song"));

    // The stream drops and the playlist has nothing to give: silence, and the
    // relay keeps trying; Icecast would drop a source quiet for 3 s.
    stream.stop();
    QTRY_COMPARE_WITH_TIMEOUT(w.schedulerLabel()->text(), QStringLiteral("Relay: connecting..."), 20000);
    QVERIFY(w.engine()->isRelaying());
    QTRY_VERIFY_WITH_TIMEOUT(w.logTexts().contains(QStringLiteral("Relay: reconnecting...")),
                             10 * AudioEngine::relayRetryMs);
    QVERIFY(w.broadcast()->isStreaming());
    QVERIFY(!icecast.mountStatus(QStringLiteral("/live")).isEmpty());
    QVERIFY(w.silenceDetector()->silentMs() > 0);  // nothing on air: the detector counts
    PlaybackInfo afterDrop;
    emit w.remoteApi()->playbackInfoRequested(&afterDrop);
    QCOMPARE(afterDrop.state, QStringLiteral("stopped"));

    window.executeCommand(QStringLiteral("relaystop"));
    QCOMPARE(w.schedulerLabel()->text(), QStringLiteral("Scheduler: Enabled"));
    w.toggleBroadcast();
    QTRY_VERIFY(!w.broadcast()->isStreaming());
}

OV_TEST_MAIN(MainWindowSwitchesTest)
#include "tst_mainwindowswitches.moc"
