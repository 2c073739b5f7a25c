#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioInput.h"
#include "HeardAudio.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "IcecastServer.h"
#include "LiveInputPresses.h"
#include "MainWindowTestAccess.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "RemoteApi.h"
#include "SilenceDetector.h"
#include "SoundServer.h"
#include "StreamArchive.h"
#include "TestMain.h"
#include "WindowTestHelpers.h"
#include "display/VfdDisplay.h"

#include <QAction>
#include <QDir>
#include <QFileSystemModel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeView>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QTableView>
#include <QTcpSocket>
#include <QItemSelectionModel>
#include <QToolButton>

#include <cmath>
#include <memory>
#include <utility>

namespace {

// Hang guards, ten times what the waits below take on two cores busy with other
// work: the display and the archive follow what happened within three seconds.
constexpr int shownGuardMs = 30000;

// One second of a tone as the FIFO microphone takes it (mono 16-bit 44.1 kHz).
QByteArray micTone(double amplitude)
{
    QByteArray pcm(44100 * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < 44100; ++i)
        samples[i] = qint16(amplitude * 32767 * std::sin(2 * M_PI * 440 * i / 44100.0));
    return pcm;
}

// A listener of the built-in server: connects and asks for the stream.
std::unique_ptr<QTcpSocket> connectListener(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket->waitForConnected(5000))
        return nullptr;
    socket->write("GET / HTTP/1.0\r\n\r\n");
    socket->flush();
    return socket;
}

}  // namespace

// The main window with its real services around it: an Icecast server on
// loopback, listeners of the built-in server, the archive writing MP3 files
// and the engine playing on the null output.
class MainWindowServicesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void onAirButtonFollowsTheStream();
    void listenersOfTheBuiltInServer();
    void recordingShowsRec();
    void playingTrackFillsTheWindow();
    void fileFromTheFilesPagePlays();
    void liveInputsFollowTheirButtons();
    void liveInputButtonsNeverHoldTheWindowWhileOnAir();
    void closingWhilePlayingStreamingAndRecording();

private:
    void configureBroadcast(quint16 port);

    QString m_folder;
    QString m_track;
    std::unique_ptr<IcecastServer> m_icecast;
};

void MainWindowServicesTest::initTestCase()
{
    QVERIFY2(SoundServer::isAvailable(), "the test sound server is not running");
    QVERIFY(BroadcastService::encoderAvailable());
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder(QStringLiteral("mainwindow-services"));
    m_track = AudioFixtures::tone(m_folder + QStringLiteral("/Live Artist - Long Tone.mp3"), 440, 30.0, 0.5);
    QVERIFY(!m_track.isEmpty());
}

void MainWindowServicesTest::init()
{
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
    settings.setValue(QStringLiteral("server/port"), freeLoopbackPort());
    // The passwords the window reads live in the Secret Service that every
    // test of the run shares.
    QVERIFY(CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString()));
    QVERIFY(CredentialStore::write(RemoteApi::passwordKey, QString()));
}

void MainWindowServicesTest::cleanup()
{
    m_icecast.reset();
    CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString());
}

void MainWindowServicesTest::configureBroadcast(quint16 port)
{
    BroadcastSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.mount = QStringLiteral("/live");
    settings.password = m_icecast ? m_icecast->sourcePassword : QStringLiteral("unused");
    settings.internalMix = true;
    QVERIFY(settings.save());
}

void MainWindowServicesTest::onAirButtonFollowsTheStream()
{
    m_icecast = std::make_unique<IcecastServer>();
    QVERIFY2(m_icecast->start(), qPrintable(m_icecast->errorLog()));
    configureBroadcast(m_icecast->port());

    MainWindow window;
    MainWindowTestAccess w(window);
    QToolButton* button = w.onAirButton();
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("OFF AIR"));
    QCOMPARE(button->toolTip(), QStringLiteral("Click to go on air"));

    QSignalSpy streaming(w.broadcast(), &BroadcastService::streamingChanged);
    button->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.broadcast()->isStreaming(), 15000);
    QCOMPARE(button->text(), QStringLiteral("\u25CF ON AIR"));
    QCOMPARE(button->toolTip(), QStringLiteral("Click to stop broadcasting"));
    QVERIFY(button->styleSheet().contains(QStringLiteral("background-color:#c0392b")));
    QCOMPARE(w.broadcastLabel()->text(), QStringLiteral("Broadcast: ON AIR"));
    QVERIFY(w.broadcastAction()->isChecked());
    QCOMPARE(w.broadcastAction()->text(), QStringLiteral("Stop Broadcasting"));

    // The same switch stops it, without any check.
    w.broadcastAction()->trigger();
    QTRY_VERIFY(!w.broadcast()->isStreaming());
    QCOMPARE(button->text(), QStringLiteral("OFF AIR"));
    QCOMPARE(w.broadcastLabel()->text(), QStringLiteral("Broadcast: Off"));
    QVERIFY(!w.broadcastAction()->isChecked());
}

void MainWindowServicesTest::listenersOfTheBuiltInServer()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QVERIFY(!w.server()->isListening());
    w.serverAction()->trigger();  // the menu entry switches it on and remembers that
    QVERIFY(w.server()->isListening());
    QVERIFY(w.serverAction()->isChecked());
    QVERIFY(QSettings().value(QStringLiteral("server/enabled")).toBool());
    QCOMPARE(w.logTexts().first(),
             QStringLiteral("Built-in server: listeners can connect to http://<this-pc>:%1/").arg(w.server()->port()));

    // One listener, while a row is on air: label, entry and the row's peak.
    window.addPathsToPlaylist({m_track});
    w.engine()->playRow(0);
    const auto listener = connectListener(w.server()->port());
    QVERIFY(listener);
    QTRY_COMPARE(w.server()->listenerCount(), 1);
    QCOMPARE(w.listenerLabel()->text(), QStringLiteral("\u266B 1"));
    QCOMPARE(w.listenerLabel()->toolTip(), QStringLiteral("1 listener (Icecast + built-in server)"));
    QVERIFY(w.listenerLabel()->styleSheet().contains(QStringLiteral("background-color:#2e7d46")));
    QCOMPARE(w.serverAction()->text(), QStringLiteral("Built-in server (1 listening)"));
    QCOMPARE(w.activePlaylist()->listenerPeak(0), 1);

    // Off again: the listener is dropped and the entry and the setting follow.
    w.serverAction()->trigger();
    QVERIFY(!w.server()->isListening());
    QVERIFY(!w.serverAction()->isChecked());
    QCOMPARE(w.serverAction()->text(), QStringLiteral("Built-in server"));
    QCOMPARE(w.listenerLabel()->text(), QStringLiteral("\u266B 0"));
    QVERIFY(!QSettings().value(QStringLiteral("server/enabled")).toBool());
    w.engine()->stop();
}

void MainWindowServicesTest::recordingShowsRec()
{
    QSettings settings;
    settings.setValue(QStringLiteral("archive/folder"), m_folder + QStringLiteral("/rec"));
    settings.setValue(QStringLiteral("archive/internalMix"), true);
    MainWindow window;
    MainWindowTestAccess w(window);
    QCOMPARE(w.archive()->config().folder, m_folder + QStringLiteral("/rec"));  // configured at construction
    w.archive()->start();
    QTRY_VERIFY_WITH_TIMEOUT(w.archive()->isRecording(), 10000);
    QCOMPARE(w.recLabel()->text(), QStringLiteral("REC"));
    w.archive()->stop();
    QTRY_COMPARE_WITH_TIMEOUT(w.recLabel()->text(), QString(), shownGuardMs);
    QVERIFY(w.logTexts().first().startsWith(QStringLiteral("Stream Archive: stopped - ")));
}

void MainWindowServicesTest::playingTrackFillsTheWindow()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({m_track, m_track});
    QTRY_VERIFY(w.viewedPlaylist()->tracks().at(1).durationMs > 0);  // the scanner found it
    window.playSelected();  // no current row: the engine plays from the top

    QTRY_VERIFY_WITH_TIMEOUT(w.vfd()->isPlaying(), 10000);
    // Announced once the deck plays it.
    QTRY_COMPARE(w.vfd()->nowPlayingText(), QStringLiteral("Live Artist - Long Tone"));
    QCOMPARE(w.vfd()->nextUpText(), QStringLiteral("Live Artist - Long Tone"));
    QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: playing   Peak: 0"));
    // The display counts up in whole seconds; a test woken late may see a
    // later second than the first.
    QTRY_VERIFY_WITH_TIMEOUT(w.vfd()->elapsedText() >= QStringLiteral("00:01"), shownGuardMs);
    QVERIFY2(QRegularExpression(QStringLiteral("^00:[0-2][0-9]$")).match(w.vfd()->elapsedText()).hasMatch(),
             qPrintable(w.vfd()->elapsedText()));
    QTRY_VERIFY(w.currentDurationMs() > 29000);
    QVERIFY(w.vfd()->useRealMeter());
    QTRY_VERIFY(w.vfd()->levelLeft() > 0.2);
    QCOMPARE(w.playlistView()->selectionModel()->selectedRows().first().row(), 0);

    // The silence detector is fed the engine's level while it plays.
    QSettings().setValue(QStringLiteral("silence/enabled"), true);
    window.onSettingsChanged();
    QVERIFY(WindowTestHelpers::timerFired(w.silenceTimer(), 3));
    QCOMPARE(w.silenceDetector()->silentMs(), 0);
    w.engine()->stop();
    QTRY_VERIFY(!w.vfd()->isPlaying());
    QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: 0   Peak: 0"));
    // Nothing is heard any more: the meters drop, their peaks fall, and no
    // late report of the stopped deck lights them again.
    QCOMPARE(w.vfd()->levelLeft(), 0.0);
    QCOMPARE(w.vfd()->levelRight(), 0.0);
    const double peakAtStop = w.vfd()->peakLeft();
    QTRY_VERIFY(w.vfd()->peakLeft() < peakAtStop);
    QTest::qWait(300);
    QCOMPARE(w.vfd()->levelLeft(), 0.0);
}

// The operator finds a file on the Files page, double-clicks it into the
// playlist and double-clicks its row: the null output plays its tone.
void MainWindowServicesTest::fileFromTheFilesPagePlays()
{
    QVERIFY(QDir().mkpath(m_folder + QStringLiteral("/files page")));
    // Long enough to play on however long the window takes to get there.
    const QString file = AudioFixtures::tone(m_folder + QStringLiteral("/files page/Page - Tone.ogg"), 880, 60.0, 0.5);
    QVERIFY(!file.isEmpty());
    QSettings().setValue(QStringLiteral("audio/defaultVolume"), 100);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QWidget* filesPage = w.leftTabPages().at(1);
    w.leftTabs()->setCurrentWidget(filesPage);
    auto* tree = filesPage->findChild<QTreeView*>();
    QVERIFY(tree);
    const QModelIndex entry = w.filesModel()->index(file);
    QVERIFY(entry.isValid());
    // The folder view reads folders in the background: wait until the row shows.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            tree->scrollTo(entry);
            return tree->visualRect(entry).isValid() && tree->viewport()->rect().contains(tree->visualRect(entry).center());
        }(),
        10000);
    const QPoint onFile = tree->viewport()->mapTo(&window, tree->visualRect(entry).center());
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, onFile);
    QCOMPARE(w.viewedPlaylist()->rowCount(), 1);
    QCOMPARE(w.viewedPlaylist()->tracks().at(0).filePath, file);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Added from files: Page - Tone.ogg"));

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    QTest::qWait(300);
    QTableView* table = w.playlistView();
    const QRect title = table->visualRect(w.viewedPlaylist()->index(0, PlaylistModel::TitleColumn));
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier,
                       table->viewport()->mapTo(&window, title.center()));
    QTRY_VERIFY_WITH_TIMEOUT(w.vfd()->isPlaying(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(w.vfd()->elapsedText() >= QStringLiteral("00:02"), shownGuardMs);
    const QByteArray heard = recorder.stop();
    w.engine()->stop();
    QVERIFY2(HeardAudio::loudMs(heard) >= 500, qPrintable(QString::number(HeardAudio::loudMs(heard))));
    const double pitch = HeardAudio::firstToneHz(heard);
    QVERIFY2(pitch > 840 && pitch < 920, qPrintable(QString::number(pitch)));
}

void MainWindowServicesTest::liveInputsFollowTheirButtons()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.micButton()->click();
    QVERIFY(w.micInput()->isActive());
    QVERIFY(w.micButton()->isChecked());
    QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: MIC   Peak: 0"));
    QVERIFY(w.vfd()->useRealMeter());
    QVERIFY(w.logTexts().first().startsWith(QStringLiteral("Line-in / MIC ON (")));

    // What the microphone hears reaches the meters; the engine's levels do not.
    QVERIFY(SoundServer::writeToMic(micTone(0.5) + micTone(0.5)));
    QTRY_VERIFY_WITH_TIMEOUT(w.vfd()->levelLeft() > 0.2, 10000);
    emit w.engine()->levels(0.01, 0.01);
    QVERIFY(w.vfd()->levelLeft() > 0.2);
    // The silence detector hears the input, though nothing plays.
    QSettings().setValue(QStringLiteral("silence/enabled"), true);
    window.onSettingsChanged();
    QVERIFY(WindowTestHelpers::timerFired(w.silenceTimer(), 3));
    QCOMPARE(w.silenceDetector()->silentMs(), 0);

    w.lineButton()->click();
    QVERIFY(w.lineInput()->isActive());
    QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: MIC+LINE   Peak: 0"));
    w.micButton()->click();
    QVERIFY(!w.micInput()->isActive());
    QVERIFY(!w.micButton()->isChecked());
    QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: LINE-IN   Peak: 0"));

    // The auto-off timer switches the line input off.
    w.lineOffTimer()->start(100);
    QTRY_VERIFY(!w.lineInput()->isActive());
    QVERIFY(!w.lineButton()->isChecked());
    QCOMPARE(w.levelLabel()->text(), QStringLiteral("Current: 0   Peak: 0"));
    QVERIFY(!w.vfd()->useRealMeter());
    QCOMPARE(w.logTexts().first(), QStringLiteral("Line-in / MIC OFF"));
}

// MIC and Line-in pressed on and off again and again while the air plays,
// both capturing the same input: each input is on exactly while its button
// says so. A press never waits on the sound server: with the server held
// (it takes the requests and answers none) every press still comes back
// while it is held, and a press that turns an input on comes back with the
// input on, its capture still opening. A press that waited for the capture
// to settle could come back only once the capture's open timeout had
// failed it (the input then stays off), or once the server was let go;
// either way the verdict does not hang on how fast the machine is.
void MainWindowServicesTest::liveInputButtonsNeverHoldTheWindowWhileOnAir()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({m_track});
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);

    for (int round = 0; round < 15; ++round) {
        pressLiveInputsOnAndOff(w, round);
        QVERIFY(!w.micInput()->isActive() && !w.lineInput()->isActive());
        w.micButton()->click();
        w.lineButton()->click();
        QVERIFY(w.micInput()->isActive() && w.micButton()->isChecked());
        QVERIFY(w.lineInput()->isActive() && w.lineButton()->isChecked());
        w.micButton()->click();
        w.lineButton()->click();
    }

    const std::pair<QToolButton*, AudioInput*> inputs[] = {{w.micButton(), w.micInput()},
                                                           {w.lineButton(), w.lineInput()}};
    for (int round = 0; round < 3; ++round) {
        for (const auto& [button, input] : inputs) {
            // On while the server answers, off while it is held.
            button->click();
            QVERIFY(input->isActive());
            {
                SoundServer::Hold held;
                QVERIFY(held.isOn());
                button->click();
                QVERIFY(held.isOn());
                QVERIFY(!input->isActive() && !button->isChecked());
            }
            // On and off again, all while the server is held.
            SoundServer::Hold held;
            QVERIFY(held.isOn());
            button->click();
            QVERIFY(held.isOn());
            QVERIFY2(input->isActive() && button->isChecked(), qPrintable(w.logTexts().join(QLatin1Char('\n'))));
            button->click();
            QVERIFY(held.isOn());
            QVERIFY(!input->isActive() && !button->isChecked());
        }
    }
    QVERIFY(w.engine()->isPlaying());
    QVERIFY(!w.logTexts().contains(QStringLiteral("Line-in: could not start capture")));
}

void MainWindowServicesTest::closingWhilePlayingStreamingAndRecording()
{
    m_icecast = std::make_unique<IcecastServer>();
    QVERIFY2(m_icecast->start(), qPrintable(m_icecast->errorLog()));
    configureBroadcast(m_icecast->port());
    QSettings settings;
    settings.setValue(QStringLiteral("server/enabled"), true);
    settings.setValue(QStringLiteral("archive/folder"), m_folder + QStringLiteral("/closing"));
    settings.setValue(QStringLiteral("archive/internalMix"), true);
    QDir(m_folder + QStringLiteral("/closing")).removeRecursively();

    auto window = std::make_unique<MainWindow>();
    MainWindowTestAccess w(*window);
    window->addPathsToPlaylist({m_track});
    w.engine()->playRow(0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->isPlaying(), 10000);
    w.toggleBroadcast();
    w.archive()->start();
    w.micButton()->click();
    QVERIFY(w.micInput()->isActive());
    const auto listener = connectListener(w.server()->port());
    QVERIFY(listener);
    QTRY_COMPARE(w.server()->listenerCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(m_icecast->mountStatus(QStringLiteral("/live")).contains(QStringLiteral("listeners")),
                             15000);
    QTRY_VERIFY_WITH_TIMEOUT(w.archive()->isRecording(), 15000);
    const QString recording = w.archive()->currentFile();
    // Audio flows to the listener and the file (the archive's MP3 comes
    // once its encoder has taken about 1.3 s): a hang guard.
    QTRY_VERIFY_WITH_TIMEOUT(listener->bytesAvailable() > 4096 && QFileInfo(recording).size() > 0, 30000);

    QStringList linesWhileClosing;
    connect(w.logList()->model(), &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex&, int first) {
        linesWhileClosing << w.logList()->item(first)->text().section(QStringLiteral("  "), 1);
    });
    window.reset();

    // Every service said its last word into a log that still existed.
    QVERIFY2(linesWhileClosing.contains(QStringLiteral("Stream Archive: stopped - ") + QFileInfo(recording).fileName()),
             qPrintable(linesWhileClosing.join(" | ")));
    QVERIFY2(linesWhileClosing.contains(QStringLiteral("Built-in server: stopped")),
             qPrintable(linesWhileClosing.join(" | ")));
    QVERIFY2(linesWhileClosing.contains(QStringLiteral("Line-in / MIC OFF")), qPrintable(linesWhileClosing.join(" | ")));
    // The file is a finished MP3 and the stream is gone from the server.
    QVERIFY2(QFileInfo(recording).size() > 0, qPrintable(recording));
    QVERIFY(AudioFixtures::probe(recording).value(QStringLiteral("codec_name")) == QStringLiteral("mp3"));
    QTRY_VERIFY_WITH_TIMEOUT(m_icecast->mountStatus(QStringLiteral("/live")).isEmpty(), 15000);
    QTRY_VERIFY(listener->state() == QAbstractSocket::UnconnectedState || !listener->isValid()
                || listener->waitForDisconnected(100));
}

OV_TEST_MAIN(MainWindowServicesTest)
#include "tst_mainwindowservices.moc"
