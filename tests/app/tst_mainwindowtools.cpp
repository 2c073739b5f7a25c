/*
 * Opens the main window's tools through their menu entries and checks what each leaves behind:
 * playlist rows, stored settings, log lines and, for the crossfades, the level that is heard. The
 * windows are modal and block the trigger, so every handler or message box answer is registered
 * before the menu entry is triggered. Most tools are also cancelled once, to show that this
 * changes and logs nothing. One short tone stands behind nearly all rows, so rows are told apart
 * by artist and title, and a test that saves parameters for the tone removes them again.
 */
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "CrossfadesDialog.h"
#include "DialogDriver.h"
#include "HeardAudio.h"
#include "MainWindowTestAccess.h"
#include "MicrophoneFeed.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "SegueEditorDialog.h"
#include "SoundServer.h"
#include "TestMain.h"
#include "TestSignals.h"
#include "TrackParams.h"
#include "TrackToolDialog.h"
#include "VoiceTrackDialog.h"
#include "WaveformView.h"
#include "WindowTestHelpers.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTableView>

#include <algorithm>

using DialogDriver::button;
using namespace WindowTestHelpers;

namespace {

Track fileRow(const QString& path, const QString& artist, const QString& title)
{
    return fileTrack(path, artist, title, 180000);
}

// A hang guard: a stopped recorder has ended its encoder, and the window
// shows the take or why there is none, within six seconds on two cores busy
// with other work.
constexpr int takeGuardMs = 60000;

// Records a short take from the FIFO microphone in an open voice-track
// window, keeps its second half and saves it under `name`.
bool recordTakeTrimAndSave(QDialog* dialog, const QString& name)
{
    // Widgets are looked up by object name, so renaming one in the window breaks this helper.
    auto* record = dialog->findChild<QPushButton*>("record");
    auto* window = qobject_cast<VoiceTrackDialog*>(dialog);
    if (!record || !window)
        return false;
    record->click();
    // Fed only while it records: nobody reads the microphone otherwise.
    auto* status = dialog->findChild<QLabel*>("status");
    int spokenMs = 0;
    // Each round writes a quarter of a second, so eight rounds make 2000 ms. If the status stops
    // saying "Recording", the loop ends early and spokenMs holds just what was written, which is
    // the amount waited for below.
    for (; spokenMs < 2000 && status->text().startsWith("Recording"); spokenMs += 250) {
        if (!MicrophoneFeed::write(TestSignals::sinePcm(0.25, 44100, 1, 1000.0, 0.6)))
            return false;
        // Runs the event loop, so that the window can take in sound and update its status between
        // writes.
        QTest::qWait(20);
    }
    // The sound server has taken all of it, and the recorder has once the
    // take holds all of it.
    if (!MicrophoneFeed::drained() || !MicrophoneFeed::waitUntilRecorded(window->takePath(), spokenMs, takeGuardMs))
        return false;
    // The same button stops the recording. It is clicked only once the take holds everything
    // spoken, or the end of the take would be missing.
    record->click();
    // The status changes both when a take is ready and when there is none, so hasTake() has to
    // tell the two apart.
    if (!QTest::qWaitFor([status] { return !status->text().startsWith("Recording"); }, takeGuardMs)
        || !window->hasTake()) {
        qWarning("no take: %s", qPrintable(status->text()));
        return false;
    }
    auto* view = dialog->findChild<WaveformView*>("waveform");
    // Drags from the middle to 10 pixels past the right edge, so that the selection reaches the
    // very end. In a view 400 wide that is from x = 200 to x = 410.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(view->width() / 2, 20));
    QTest::mouseMove(view, QPoint(view->width() + 10, 20));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() + 10, 20));
    button(dialog, "Trim to selection")->click();
    // The hint is the window's answer to the click; any other text means that the take was not
    // cut.
    const QString trimmed = dialog->findChild<QLabel*>("hint")->text();
    if (trimmed != QStringLiteral("Trimmed to the selection.")) {
        qWarning("not trimmed: %s", qPrintable(trimmed));
        return false;
    }
    // Given without an extension; the saved file ends in ".mp3".
    dialog->findChild<QLineEdit*>("name")->setText(name);
    button(dialog, "Save")->click();
    return !window->savedPath().isEmpty();
}

// As above; a take that could not be made or saved closes the window, so
// that the test goes on to report it instead of waiting in the window for
// good.
bool recordTrimAndSave(QDialog* dialog, const QString& name)
{
    const bool saved = recordTakeTrimAndSave(dialog, name);
    if (!saved)
        dialog->reject();
    return saved;
}

}  // namespace

class MainWindowToolsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void insertVoiceTrack_data();
    void insertVoiceTrack();
    void insertVoiceTrackAsksForAFile();
    void recordVoiceTrack();
    void crossfades();
    void crossfadesKeepTheAirVolume();
    void trackToolForARow();
    void segueEditorForRows();
    void segueEditorFollowsItsRows_data();
    void segueEditorFollowsItsRows();

private:
    QString m_folder;
    QString m_tone;
};

void MainWindowToolsTest::initTestCase()
{
    QVERIFY(MusicLibrary::initialize());
    m_folder = TestEnvironment::makeFolder("mainwindow-tools");
    // The file name matters: "Tone Title", the part after the separator, is the title expected
    // when this file is inserted as a voice track.
    m_tone = AudioFixtures::tone(m_folder + "/Tone Artist - Tone Title.mp3", 440, 2.0);
    QVERIFY(!m_tone.isEmpty());
}

void MainWindowToolsTest::init()
{
    QSettings settings;
    settings.clear();
    // Names no real device. The test that measures loudness replaces it with an output it can
    // listen to.
    settings.setValue("audio/outputDevice", "no such output");
}

void MainWindowToolsTest::insertVoiceTrack_data()
{
    QTest::addColumn<int>("cursorRow");  // -1: none
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("insertedAt");
    QTest::addColumn<QString>("title");

    // The playlist has five rows, 0 to 4: a cursor on row 3 inserts at 4, and no cursor appends at
    // 5. The hyphens in this name have no spaces around them, so they do not split it.
    QTest::newRow("after the cursor's row") << 3 << "VT_2024-03-05_07-08-09.mp3" << 4 << "VT_2024-03-05_07-08-09";
    QTest::newRow("at the end without a cursor") << -1 << "Link.mp3" << 5 << "Link";
    // Split at " - ", the name gives "Jo" and "Morning link"; only the second part is kept, as the
    // artist is "Voice track" whatever the name says.
    QTest::newRow("the second part of a split name") << 0 << "Jo - Morning link.wav" << 1 << "Morning link";
    // Nothing stands before the separator, so the name is not split and the title keeps its
    // leading space and hyphen.
    QTest::newRow("a name that starts with the separator") << 4 << " - odd.mp3" << 5 << " - odd";
}

void MainWindowToolsTest::insertVoiceTrack()
{
    QFETCH(int, cursorRow);
    QFETCH(QString, fileName);
    QFETCH(int, insertedAt);
    QFETCH(QString, title);

    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* playlist = w.viewedPlaylist();
    for (int i = 0; i < 5; ++i)
        playlist->appendTrack(fileRow(m_tone, "Artist", QString("Song %1").arg(i)));
    if (cursorRow >= 0)
        w.playlistView()->setCurrentIndex(playlist->index(cursorRow, PlaylistModel::TitleColumn));

    const QString path = m_folder + "/" + fileName;
    // No file is created at this path: the row is made from the name alone.
    window.insertVoiceTrack(path);
    QCOMPARE(playlist->rowCount(), 6);
    const Track row = playlist->tracks().at(insertedAt);
    QCOMPARE(row.filePath, path);
    QCOMPARE(row.artist, QStringLiteral("Voice track"));
    QCOMPARE(row.title, title);
    QVERIFY(row.isVoiceTrack);
    QVERIFY(!row.isCommand && !row.isStream);
    QCOMPARE(w.logTexts().first(), "Inserted voice track: " + fileName);

    // An empty path is ignored: the playlist stays at six rows.
    window.insertVoiceTrack(QString());
    QCOMPARE(playlist->rowCount(), 6);
}

void MainWindowToolsTest::insertVoiceTrackAsksForAFile()
{
    // Nothing here creates either of the two levels, so the menu entry has to make the whole path.
    const QString folder = m_folder + "/not-yet/voice";
    VoiceTrackDialog::setVoiceTrackFolder(folder);
    MainWindow window;
    MainWindowTestAccess w(window);
    QAction* entry = menuEntry(menuTitled(window, "&Playlist"), "Insert voice track...");
    QVERIFY(entry && entry->isEnabled());

    // The folder exists by the time the box opens there.
    QString shownFolder;
    bool existed = false;
    bool choose = false;
    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* box) {
        choose = true;
        QCOMPARE(box->windowTitle(), QStringLiteral("Insert voice track"));
        QCOMPARE(box->nameFilters(), (QStringList{"Audio (*.mp3 *.wav *.flac *.ogg *.m4a)", "All files (*)"}));
        shownFolder = box->directory().absolutePath();
        // Checked while the box is open, since that is when the folder has to exist.
        existed = QFileInfo(folder).isDir();
        // Typed, as the file list fills only later.
        box->findChild<QLineEdit*>("fileNameEdit")->setText(m_tone);
        QMetaObject::invokeMethod(box, "accept");
        // The box stays open if it does not accept the typed name. Rejecting it lets the trigger
        // return, and the row count below then reports the failure.
        if (box->isVisible())
            box->reject();
    });
    entry->trigger();
    QVERIFY(choose);
    QVERIFY(existed);
    QCOMPARE(shownFolder, QFileInfo(folder).absoluteFilePath());
    QCOMPARE(w.viewedPlaylist()->rowCount(), 1);
    // Taken from the file name "Tone Artist - Tone Title.mp3".
    QCOMPARE(w.viewedPlaylist()->tracks().first().title, QStringLiteral("Tone Title"));

    bool cancel = false;
    ModalDriver::whenShown<QFileDialog>([&cancel](QFileDialog* dialog) {
        cancel = true;
        dialog->reject();
    });
    entry->trigger();
    QVERIFY(cancel);
    QCOMPARE(w.viewedPlaylist()->rowCount(), 1);
}

void MainWindowToolsTest::recordVoiceTrack()
{
    // Fails rather than skips, so a run without a sound server cannot pass unnoticed.
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    // The input that MicrophoneFeed writes to. Set after init has cleared the settings and before
    // the window exists.
    QSettings().setValue("audio/micDevice", SoundServer::fifoInput().description());
    const QString folder = TestEnvironment::makeFolder("recorded-links");
    VoiceTrackDialog::setVoiceTrackFolder(folder);
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* playlist = w.viewedPlaylist();
    playlist->appendTrack(fileRow(m_tone, "A", "One"));
    playlist->appendTrack(fileRow(m_tone, "B", "Two"));
    // With the cursor on row 0 the link belongs at row 1, between "One" and "Two".
    w.playlistView()->setCurrentIndex(playlist->index(0, PlaylistModel::TitleColumn));
    QAction* entry = menuEntry(menuTitled(window, "&Playlist"), "Record voice track...");
    QVERIFY(entry && entry->isEnabled());

    // Recorded, trimmed, saved, and inserted after the cursor's row.
    bool saved = false;
    bool record = false;
    ModalDriver::whenShown<VoiceTrackDialog>([&](VoiceTrackDialog* dialog) {
        record = true;
        saved = recordTrimAndSave(dialog, "Jo - Link one");
    });
    // Has to exist before the trigger, because the question comes up inside that call, after the
    // recording window has saved.
    DialogDriver::MessageBoxAnswers insert({QMessageBox::Yes});
    entry->trigger();
    QVERIFY(record);
    QVERIFY(saved);
    QCOMPARE(insert.shown().size(), 1);
    QCOMPARE(insert.shown().first().title, QStringLiteral("Voice track"));
    QCOMPARE(insert.lastText(), QStringLiteral("Insert this voice track into the playlist?"));
    QCOMPARE(playlist->rowCount(), 3);
    const Track row = playlist->tracks().at(1);
    QCOMPARE(row.filePath, folder + "/Jo - Link one.mp3");
    QCOMPARE(row.title, QStringLiteral("Link one"));
    QVERIFY(row.isVoiceTrack);
    // The log lists the newest line first, so the file was saved and logged before its row was
    // inserted.
    QCOMPARE(w.logTexts().mid(0, 2),
             (QStringList{"Inserted voice track: Jo - Link one.mp3", "Voice track saved: Jo - Link one.mp3"}));
    // Its length is found like that of any added file.
    QTRY_VERIFY_WITH_TIMEOUT(playlist->tracks().at(1).durationMs > 0, 20000);

    // "No" keeps the file and adds no row.
    bool again = false;
    // Records a second take with the same menu entry. This time the saved file and its log line
    // are all that may be new.
    ModalDriver::whenShown<VoiceTrackDialog>([&](VoiceTrackDialog* dialog) {
        again = true;
        saved = recordTrimAndSave(dialog, "Link two");
    });
    DialogDriver::MessageBoxAnswers refuse({QMessageBox::No});
    entry->trigger();
    QVERIFY(saved);
    QCOMPARE(refuse.shown().size(), 1);
    QCOMPARE(playlist->rowCount(), 3);
    QVERIFY(QFileInfo::exists(folder + "/Link two.mp3"));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Voice track saved: Link two.mp3"));

    // Cancelled: nothing is asked, nothing logged.
    const int lines = w.logList()->count();
    bool cancel = false;
    ModalDriver::whenShown<VoiceTrackDialog>([&cancel](VoiceTrackDialog* dialog) {
        cancel = true;
        button(dialog, "Cancel")->click();
    });
    entry->trigger();
    QVERIFY(cancel);
    QCOMPARE(w.logList()->count(), lines);
}

void MainWindowToolsTest::crossfades()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QAction* entry = menuEntry(menuTitled(window, "&Tools"), "Crossfades...");
    QVERIFY(entry && entry->isEnabled());
    bool change = false;
    ModalDriver::whenShown<CrossfadesDialog>([&change](CrossfadesDialog* dialog) {
        change = true;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Crossfades"));
        // Entered in seconds and stored in milliseconds: 6.5 becomes 6500.
        dialog->findChild<QDoubleSpinBox*>("mixPoint")->setValue(6.5);
        button(dialog, "OK")->click();
    });
    entry->trigger();
    QVERIFY(change);
    QCOMPARE(QSettings().value("playback/mixPointMs").toInt(), 6500);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Crossfade settings updated"));

    const int lines = w.logList()->count();
    bool cancel = false;
    ModalDriver::whenShown<CrossfadesDialog>([&cancel](CrossfadesDialog* dialog) {
        cancel = true;
        button(dialog, "Cancel")->click();
    });
    entry->trigger();
    QVERIFY(cancel);
    QCOMPARE(w.logList()->count(), lines);
}

namespace {

// The middle loudness of what the output carried, from its 10 ms peaks.
double medianPeak(const QByteArray& heard)
{
    QList<double> peaks = HeardAudio::windowPeaks(heard);
    // Nothing heard gives 0.0, which fails the check on the level before, instead of reading from
    // an empty list.
    if (peaks.isEmpty())
        return 0.0;
    std::sort(peaks.begin(), peaks.end());
    return peaks.at(peaks.size() / 2);
}

}  // namespace

// OK in the crossfade window changes the crossfades and nothing else: the
// air keeps the level the operator set, not the default volume.
void MainWindowToolsTest::crossfadesKeepTheAirVolume()
{
    QSettings settings;
    // Replaces the device that init set, so that a monitor can record what is played. It has to be
    // set before the window is created.
    settings.setValue("audio/outputDevice", SoundServer::nullOutput().description());
    // Deliberately far from the 50 set on the slider, so that falling back to the default would be
    // plain to hear.
    settings.setValue("audio/defaultVolume", 100);
    // Twenty seconds, so that one track on air can cover both recordings and the dialog between
    // them.
    const QString tone = AudioFixtures::tone(m_folder + "/Loud - Tone.mp3", 440, 20.0, 0.8);
    QVERIFY(!tone.isEmpty());
    MainWindow window;
    MainWindowTestAccess w(window);
    window.addPathsToPlaylist({tone});
    w.masterVolume()->setValue(50);
    w.engine()->playRow(0);
    // Lets the start of the track pass before anything is measured.
    QTRY_VERIFY_WITH_TIMEOUT(w.engine()->position() > 1500, 10000);

    // 1.2 s of what the output played each time, however late a busy sound
    // server's monitor brings it.
    const auto heardMs = [](const SoundServer::MonitorRecorder& recorder) {
        // Four bytes to a frame and 44100 frames a second: 1200 ms takes 211680 bytes, since
        // 211680 / 4 = 52920 frames.
        return recorder.heardSoFar().size() / 4 * 1000 / 44100;
    };
    SoundServer::MonitorRecorder before;
    QVERIFY(before.start());
    QTRY_VERIFY_WITH_TIMEOUT(heardMs(before) >= 1200, 10000);
    const double levelBefore = medianPeak(before.stop());
    // Makes sure the tone was really heard, as the later check is relative to this level.
    QVERIFY2(levelBefore > 0.2, qPrintable(QString::number(levelBefore)));

    ModalDriver::whenShown<CrossfadesDialog>([](CrossfadesDialog* dialog) {
        dialog->findChild<QCheckBox*>("fadeOutCheck")->setChecked(true);
        dialog->findChild<QDoubleSpinBox*>("fadeOut")->setValue(4.0);
        button(dialog, "OK")->click();
    });
    menuEntry(menuTitled(window, "&Tools"), "Crossfades...")->trigger();
    // Shows that OK reached the engine, so the unchanged volume below is not just the result of a
    // dialog that did nothing. 4.0 s become 4000 ms.
    QCOMPARE(w.engine()->fadeOutMs(), 4000);
    QCOMPARE(w.masterVolume()->value(), 50);
    // The slider and the engine are checked separately, as one could keep its value while the
    // other changes.
    QCOMPARE(w.engine()->volume(), 0.5);

    SoundServer::MonitorRecorder after;
    QVERIFY(after.start());
    QTRY_VERIFY_WITH_TIMEOUT(heardMs(after) >= 1200, 10000);
    const double levelAfter = medianPeak(after.stop());
    w.engine()->stop();
    // Within 15 percent of the first level: from 0.40 the second may lie between 0.34 and 0.46, so
    // a doubled level fails.
    QVERIFY2(qAbs(levelAfter - levelBefore) < 0.15 * levelBefore,
             qPrintable(QStringLiteral("%1 before, %2 after").arg(levelBefore).arg(levelAfter)));
}

void MainWindowToolsTest::trackToolForARow()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* playlist = w.viewedPlaylist();
    playlist->appendTrack(fileRow(m_tone, "Tone Artist", "Tone Title"));
    playlist->appendTrack(fileRow(m_tone, "Other", "Row"));
    // Starts without saved parameters for the tone, so the start point read back later can only
    // come from this test.
    TrackParams::remove(m_tone);

    // The clicked track, also when a row came before it while the menu was
    // open.
    std::unique_ptr<QMenu> menu(w.makePlaylistRowMenu(playlist->index(0, PlaylistModel::TitleColumn)));
    // Moves the clicked track from row 0 to row 1 after the menu was made. All three rows have the
    // same file, so only the artist and title in the window's title show which one the menu kept
    // hold of.
    playlist->insertTrack(0, fileRow(m_tone, "Event", "Inserted"));
    bool edit = false;
    ModalDriver::whenShown<TrackToolDialog>([&edit](TrackToolDialog* dialog) {
        edit = true;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Track Tool - Tone Artist - Tone Title"));
        dialog->findChild<QDoubleSpinBox*>("Start")->setValue(0.5);
        button(dialog, "OK")->click();
    });
    menuEntry(menu.get(), "Track Tool\u2026")->trigger();
    QVERIFY(edit);
    // The 0.5 s entered above are kept as 500 ms. The cast is there because QCOMPARE wants the
    // same type on both sides.
    QCOMPARE(TrackParams::load(m_tone).start, qint64(500));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Track Tool: saved settings for Tone Artist - Tone Title"));

    // Cancelled: nothing is logged.
    const int lines = w.logList()->count();
    bool cancel = false;
    ModalDriver::whenShown<TrackToolDialog>([&cancel](TrackToolDialog* dialog) {
        cancel = true;
        button(dialog, "Cancel")->click();
    });
    // The same menu is used again: its entry still leads to the track it was made for.
    menuEntry(menu.get(), "Track Tool\u2026")->trigger();
    QVERIFY(cancel);
    QCOMPARE(w.logList()->count(), lines);

    // The clicked track is gone: nothing opens.
    playlist->removeTrack(1);
    // That track was at row 1 since the insertion and has just been removed. No handler is
    // registered here, as no window is expected.
    menuEntry(menu.get(), "Track Tool\u2026")->trigger();
    QCOMPARE(w.logList()->count(), lines);
    // The parameters belong to the file, which the other tests use too.
    TrackParams::remove(m_tone);
}

void MainWindowToolsTest::segueEditorForRows()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* playlist = w.viewedPlaylist();
    for (const QString title : {"One", "Two", "Three"})
        playlist->appendTrack(fileRow(m_tone, "A", title));
    // The first value is the mix point and the second the fade, both in milliseconds, with -1 for
    // "not set". So {4000, -1} shows as 4.0 in the field "mix0".
    playlist->setSegueOverrides(0, {{4000, -1}});

    bool edit = false;
    ModalDriver::whenShown<SegueEditorDialog>([&edit](SegueEditorDialog* dialog) {
        edit = true;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Segue Editor 3"));
        QCOMPARE(dialog->findChild<QDoubleSpinBox*>("mix0")->value(), 4.0);
        // Junctions are numbered from 0 within the window, so "fade1" belongs to the step from
        // "Two" to "Three".
        dialog->findChild<QDoubleSpinBox*>("fade1")->setValue(2.0);
        button(dialog, "OK")->click();
    });
    {
        std::unique_ptr<QMenu> menu(w.makePlaylistRowMenu(playlist->index(0, PlaylistModel::TitleColumn)));
        menuEntry(menu.get(), "Segue Editor 3\u2026")->trigger();
    }
    QVERIFY(edit);
    // The mix point that was there before survives next to the new fade: junction 0 keeps {4000,
    // -1}, junction 1 becomes {-1, 2000}.
    QCOMPARE(playlist->segueOverrides(0, 2), (QList<SegueOverride>{{4000, -1}, {-1, 2000}}));
    // Counts the junctions the window covers, not those edited: three tracks have two, although
    // one field was changed.
    QCOMPARE(w.logTexts().first(), QStringLiteral("Segue Editor: updated 2 junction(s)"));

    // Two tracks from the second row; clearing removes the override.
    bool clear = false;
    ModalDriver::whenShown<SegueEditorDialog>([&clear](SegueEditorDialog* dialog) {
        clear = true;
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Segue Editor"));
        button(dialog, "Clear overrides")->click();
        button(dialog, "OK")->click();
    });
    {
        // Opened on row 1, the window covers just the junction from "Two" to "Three", which holds
        // the fade set above.
        std::unique_ptr<QMenu> menu(w.makePlaylistRowMenu(playlist->index(1, PlaylistModel::TitleColumn)));
        menuEntry(menu.get(), "Segue Editor\u2026")->trigger();
    }
    QVERIFY(clear);
    QVERIFY(!playlist->segueOverride(1).isSet());
    // The junction before the clicked row lay outside the window and must keep its value.
    QCOMPARE(playlist->segueOverride(0), (SegueOverride{4000, -1}));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Segue Editor: updated 1 junction(s)"));

    // Cancelled: the overrides stay and nothing is logged.
    const int lines = w.logList()->count();
    // Row 0 still has an override, so clearing it and then cancelling would show if the clearing
    // took effect at once.
    ModalDriver::whenShown<SegueEditorDialog>([](SegueEditorDialog* dialog) {
        button(dialog, "Clear overrides")->click();
        button(dialog, "Cancel")->click();
    });
    {
        std::unique_ptr<QMenu> menu(w.makePlaylistRowMenu(playlist->index(0, PlaylistModel::TitleColumn)));
        menuEntry(menu.get(), "Segue Editor\u2026")->trigger();
    }
    QCOMPARE(playlist->segueOverride(0), (SegueOverride{4000, -1}));
    QCOMPARE(w.logList()->count(), lines);
}

void MainWindowToolsTest::segueEditorFollowsItsRows_data()
{
    QTest::addColumn<int>("clickedRow");
    QTest::addColumn<int>("trackCount");
    QTest::addColumn<QString>("meanwhile");
    // The junction after each row of the playlist as it ends up.
    QTest::addColumn<QList<SegueOverride>>("junctions");
    QTest::addColumn<QStringList>("said");  // newest first

    const SegueOverride none;
    // These are the values the test enters: a mix point of 1.0 s at the window's first junction
    // and 2.0 s at its second.
    const SegueOverride first{1000, -1};
    const SegueOverride second{2000, -1};
    // The two places take the titles of the tracks that were neighbours when the window opened.
    const QString lost = QStringLiteral("Segue Editor: A - %1 no longer leads into A - %2 - crossfade not stored");
    // The list becomes Jingle, One, Two, Three, Four. "Two" was clicked at row 1 and is now at row
    // 2, so its value has to be found there.
    QTest::newRow("a row inserted above") << 1 << 2 << "insert 0"
                                          << QList<SegueOverride>{none, none, first, none, none}
                                          << QStringList{"Segue Editor: updated 1 junction(s)"};
    // "Two" moves up to row 0 and "Three" to row 1, and both values move along with them.
    QTest::newRow("rows removed above") << 1 << 3 << "remove 0" << QList<SegueOverride>{first, second, none}
                                        << QStringList{"Segue Editor: updated 2 junction(s)"};
    // "Two" now leads into the jingle. The value is dropped rather than given to the new
    // neighbour, and no line about updated junctions follows.
    QTest::newRow("a jingle between the two") << 1 << 2 << "insert 2"
                                              << QList<SegueOverride>{none, none, none, none, none}
                                              << QStringList{lost.arg("Two", "Three")};
    // "Four" moves up behind "Two", but the value was meant for "Three" and is not passed on.
    QTest::newRow("the second track removed") << 1 << 2 << "remove 2" << QList<SegueOverride>{none, none, none}
                                              << QStringList{lost.arg("Two", "Three")};
    // The new rows have the same file, artist and titles, yet count as different tracks. The
    // newest line comes first, so the loss at the second junction was logged last.
    QTest::newRow("the playlist replaced") << 0 << 3 << "replace"
                                           << QList<SegueOverride>{none, none, none, none}
                                           << QStringList{lost.arg("Two", "Three"), lost.arg("One", "Two")};
    // Only the second junction is broken: One to Two is stored at row 0, Two to Three is reported
    // as lost. The summary comes last and counts just the one that was stored.
    QTest::newRow("three tracks, a jingle before the third")
        << 0 << 3 << "insert 2" << QList<SegueOverride>{first, none, none, none, none}
        << QStringList{"Segue Editor: updated 1 junction(s)", lost.arg("Two", "Three")};
}

// The playlist goes on changing while the modal window is open (jingles,
// events, remote loads): each junction's values go to the two tracks it
// was opened for, or nowhere once they no longer follow each other.
void MainWindowToolsTest::segueEditorFollowsItsRows()
{
    QFETCH(int, clickedRow);
    QFETCH(int, trackCount);
    QFETCH(QString, meanwhile);
    QFETCH(QList<SegueOverride>, junctions);
    QFETCH(QStringList, said);

    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* playlist = w.viewedPlaylist();
    for (const QString title : {"One", "Two", "Three", "Four"})
        playlist->appendTrack(fileRow(m_tone, "A", title));
    const Track jingle = fileRow(m_tone, "Station", "Jingle");

    bool edited = false;
    ModalDriver::whenShown<SegueEditorDialog>([&](SegueEditorDialog* dialog) {
        edited = true;
        // Three tracks fill "mix0" with 1.0 and "mix1" with 2.0; two tracks have only "mix0".
        for (int junction = 0; junction + 1 < trackCount; ++junction)
            dialog->findChild<QDoubleSpinBox*>(QStringLiteral("mix%1").arg(junction))->setValue(junction + 1.0);
        // "insert 2" and "remove 0" are an action and a row, while "replace" is a single word and
        // ends up in the last branch. The change happens after the values are entered and before
        // OK, so the window has to cope with rows that moved under it.
        const QStringList words = meanwhile.split(QLatin1Char(' '));
        if (words.first() == "insert") {
            playlist->insertTrack(words.at(1).toInt(), jingle);
        } else if (words.first() == "remove") {
            playlist->removeTrack(words.at(1).toInt());
        } else {
            playlist->clear();
            for (const QString title : {"One", "Two", "Three", "Four"})
                playlist->appendTrack(fileRow(m_tone, "A", title));
        }
        button(dialog, "OK")->click();
    });
    {
        // Built before the playlist changes, so clickedRow still refers to the original order.
        std::unique_ptr<QMenu> menu(w.makePlaylistRowMenu(playlist->index(clickedRow, PlaylistModel::TitleColumn)));
        menuEntry(menu.get(), trackCount == 3 ? "Segue Editor 3\u2026" : "Segue Editor\u2026")->trigger();
    }
    QVERIFY(edited);
    // Compares every row and not only the edited ones, so a value that ended up on the wrong row
    // is caught too.
    QCOMPARE(playlist->segueOverrides(0, playlist->rowCount()), junctions);
    // Takes as many of the newest lines as expected, so a further message logged after them would
    // shift the list and fail.
    QCOMPARE(w.logTexts().mid(0, said.size()), said);
}

OV_TEST_MAIN(MainWindowToolsTest)
#include "tst_mainwindowtools.moc"
