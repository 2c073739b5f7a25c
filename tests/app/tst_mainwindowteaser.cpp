/*
 * Drives the main window through its teaser dialog and checks the preview, the rendered file and
 * the playlist row where it lands. Before each test, init sets up a fresh library and cleared
 * settings, while the tones made once in initTestCase are shared. The dialog blocks the call that
 * opens it, so a test registers its ModalDriver handlers first; they run while the dialog is up
 * and copy what they see into locals. Those locals are compared after the dialog has closed, next
 * to the playlist, the log and the stored settings.
 */
#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "LibraryTestDatabase.h"
#include "MainWindowTestAccess.h"
#include "ModalDriver.h"
#include "PlaybackInfo.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "TeaserSettings.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "ToolActionsTestSupport.h"
#include "dialogs/TeaserDialog.h"
#include "display/VfdDisplay.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

using namespace ToolActionsTestSupport;

namespace {

// One entry per row, in row order. A row without a file, such as the stop row, gives an empty
// string instead of being left out, so positions in the list equal row numbers.
QStringList pathsOf(const PlaylistModel* playlist)
{
    QStringList paths;
    for (const Track& track : playlist->tracks())
        paths << track.filePath;
    return paths;
}

}  // namespace

class MainWindowTeaserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void buildingFeaturesWhatWillAir();
    void afterActivationTheTeaserStartsWhereTheAirGoesOn_data();
    void afterActivationTheTeaserStartsWhereTheAirGoesOn();
    void shuffleRefusesTeasers();
    void nothingComingUp();
    void cancellingTheSaveChooserChangesNothing();
    void aFailedBuildKeepsTheDialogOpen();

private:
    // Runs "Add teaser..." from the Playlist menu; `act` works on the dialog
    // and must close it.
    void withTeaserDialog(MainWindowTestAccess& w, const std::function<void(TeaserDialog*)>& act);

    // 1.5 s long; the expected length of the rendered teaser counts on it.
    QString m_jingle;
    QString m_longJingle;  // stays on air while a teaser builds
    // Minute-long tones "Band - Song N.wav": a row stays on air however long
    // a build takes on a busy machine.
    QStringList m_songs;
    // Set anew by init. Only its parent folder is made there, and the save chooser is expected to
    // offer its first file name inside it.
    QString m_voiceFolder;
};

void MainWindowTeaserTest::initTestCase()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("teaser-sources"));
    m_jingle = AudioFixtures::tone(folder + QStringLiteral("/Station - Sweep.wav"), 880, 1.5, 0.5);
    // A failed check ends initTestCase, and Qt Test then runs none of the tests, so they can use
    // the tones and index m_songs without checking again.
    QVERIFY(!m_jingle.isEmpty());
    m_longJingle = AudioFixtures::tone(folder + QStringLiteral("/Station - Long Sweep.wav"), 990, 60.0, 0.5);
    QVERIFY(!m_longJingle.isEmpty());
    // Index and song number differ by one: m_songs.at(0) is "Band - Song 1.wav" at 300 Hz,
    // m_songs.at(3) is Song 4 at 600 Hz.
    for (int n = 1; n <= 4; ++n) {
        m_songs << AudioFixtures::tone(folder + QStringLiteral("/Band - Song %1.wav").arg(n), 200.0 + 100 * n, 60.0);
        QVERIFY(!m_songs.last().isEmpty());
    }
}

void MainWindowTeaserTest::init()
{
    // The name holds the test function but not the data tag, so both rows of the activation test
    // use the same one.
    LibraryTestDatabase::startFresh(QStringLiteral("mainwindowteaser-") + QTest::currentTestFunction());
    QVERIFY(MusicLibrary::initialize());
    QSettings settings;
    // Cleared before the two values below are set, or they would be lost. The checks that no
    // "teaser/..." key exists also rely on this, since a successful build in an earlier test
    // stores such keys.
    settings.clear();
    // An output the system lacks: the engine plays on the default one.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
    m_voiceFolder = TestEnvironment::makeFolder(QStringLiteral("voice-") + QTest::currentTestFunction()) +
                    QStringLiteral("/VoiceTracks");
    settings.setValue(QStringLiteral("voicetrack/folder"), m_voiceFolder);
}

void MainWindowTeaserTest::withTeaserDialog(MainWindowTestAccess& w, const std::function<void(TeaserDialog*)>& act)
{
    QAction* entry = w.menuEntry(QStringLiteral("Add teaser..."));
    QVERIFY(entry && entry->isEnabled());
    bool shown = false;
    // Registered before the trigger, which returns only when the dialog has closed. By then `act`
    // has finished, so callers can read the locals it filled as soon as this helper returns.
    ModalDriver::whenShown<TeaserDialog>([&](TeaserDialog* dialog) {
        shown = true;
        QCOMPARE(dialog->parentWidget(), &w.w);
        act(dialog);
        // Tests of a refused, cancelled or failed build leave the dialog open on purpose. Without
        // this click the trigger below would go on waiting.
        if (dialog->isVisible())
            dialog->cancelButton()->click();
    });
    entry->trigger();
    QVERIFY(shown);
    // Closing must also destroy the dialog; one that was merely hidden would still be found as a
    // child of the window.
    QVERIFY(w.w.findChildren<TeaserDialog*>().isEmpty());
}

// The operator looks at another playlist while the first one airs: the
// teaser previews and features the rows after the one on air, and lands
// right after the row on air when it is ready, even though playback moved
// on while it was built.
void MainWindowTeaserTest::buildingFeaturesWhatWillAir()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* onAir = w.activePlaylist();
    onAir->appendTrack(fileRow(m_songs.at(0)));
    onAir->appendTrack(fileRow(m_songs.at(1)));
    onAir->appendTrack(stopRow());
    onAir->appendTrack(fileRow(m_songs.at(2)));
    onAir->appendTrack(fileRow(m_songs.at(3)));
    // Row 0 is on air, so Song 2, the stop row, Song 3 and Song 4 are still to come.
    w.engine()->playRow(0);
    // From here the viewed and the active playlist differ. The jingle appended to the viewed one
    // would turn up in the preview if the dialog read the wrong list.
    window.switchToPlaylist(1);
    PlaylistModel* viewed = w.viewedPlaylist();
    QVERIFY(viewed != onAir);
    viewed->appendTrack(fileRow(m_jingle));

    const QString out = TestEnvironment::makeFolder(QStringLiteral("teasers")) + QStringLiteral("/Friday.mp3");
    QStringList previewAtStart;
    QStringList previewOfTwo;
    QString caption;
    QStringList filters;
    QString offered;
    int rowWhenBuilt = -1;
    withTeaserDialog(w, [&](TeaserDialog* dialog) {
        previewAtStart = listTexts(dialog->contentsList());
        dialog->maxTracksSpin()->setValue(2);
        previewOfTwo = listTexts(dialog->contentsList());
        // The spaces around the path must be trimmed off: the stored setting is compared with the
        // bare path further down.
        dialog->startJingleEdit()->setText(QStringLiteral("  ") + m_jingle + QStringLiteral(" "));
        dialog->hookSecondsSpin()->setValue(1);

        // This handler and the next are both registered before the click, because the click blocks
        // through the save chooser and the whole build.
        ModalDriver::whenShown<QFileDialog>([&](QFileDialog* chooser) {
            caption = chooser->windowTitle();
            filters = chooser->nameFilters();
            offered = chooser->selectedFiles().value(0);
            chooser->selectFile(out);
            // QFileDialog::accept is protected, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(chooser, "accept");
        });
        // Playback moves on to the next row while the teaser renders.
        ModalDriver::whenShown<TeaserDialog>([&](TeaserDialog*) { w.engine()->playRow(1); },
                                             [](TeaserDialog* d) { return d->isBuilding(); });
        // The click returns after the build, so the row read next is the one on air at the end. A
        // value of 1 proves that playback did move on in between.
        dialog->buildButton()->click();
        rowWhenBuilt = w.engine()->currentRow();
    });

    // Song 1 is on air and therefore missing, and the stop row makes no entry.
    QCOMPARE(previewAtStart, (QStringList{"[hook] Band - Song 2", "[hook] Band - Song 3", "[hook] Band - Song 4"}));
    QCOMPARE(previewOfTwo, (QStringList{"[hook] Band - Song 2", "[hook] Band - Song 3"}));
    QCOMPARE(caption, QStringLiteral("Save teaser as"));
    QCOMPARE(filters, (QStringList{"MP3 (*.mp3)", "WAV (*.wav)"}));
    QCOMPARE(offered, m_voiceFolder + QStringLiteral("/teaser.mp3"));
    QCOMPARE(rowWhenBuilt, 1);

    // Start jingle 1.5 s, two hooks of 1 s, two crossfades of 0.3 s.
    const QMap<QString, QString> info = AudioFixtures::probe(out);
    QCOMPARE(info.value(QStringLiteral("codec_name")), QStringLiteral("mp3"));
    // 1.5 + 1 + 1 - 2 * 0.3 = 2.9. The tolerance still catches a missing crossfade (3.2 s) or a
    // missing jingle (1.7 s).
    QVERIFY2(qAbs(info.value(QStringLiteral("duration")).toDouble() - 2.9) < 0.15,
             qPrintable(info.value(QStringLiteral("duration"))));

    // Row 1 is on air when the build ends, so the teaser goes to row 2, ahead of the stop row (the
    // empty path). Placed by the row on air when the dialog opened, it would be at row 1.
    QCOMPARE(pathsOf(onAir), (QStringList{m_songs.at(0), m_songs.at(1), out, QString(), m_songs.at(2), m_songs.at(3)}));
    const Track teaser = onAir->tracks().at(2);
    QCOMPARE(teaser.artist, QStringLiteral("Teaser"));
    QCOMPARE(teaser.title, QStringLiteral("Friday"));
    QVERIFY(!teaser.isCommand && !teaser.isStream && !teaser.isVoiceTrack);
    QCOMPARE(pathsOf(viewed), QStringList{m_jingle});
    QCOMPARE(w.logTexts().first(), QStringLiteral("Teaser added: Friday.mp3"));

    const TeaserSettings stored = TeaserSettings::load();
    QCOMPARE(stored.startJingle, m_jingle);
    QCOMPARE(stored.maxTracks, 2);
    QCOMPARE(stored.autoHookMs, 1000);
    // Not touched in the dialog: with cleared settings, 300 is the value it started from.
    QCOMPARE(stored.crossfadeMs, 300);
}

void MainWindowTeaserTest::afterActivationTheTeaserStartsWhereTheAirGoesOn_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("next");  // the song that plays next, counted from 0
    // The second playlist last played row 2, so it goes on with Song 3. The loaded one starts at
    // row 0, Song 1.
    QTest::newRow("another playlist made active") << "activate" << 2;
    QTest::newRow("the playlist on air loaded anew") << "load" << 0;
}

// A playlist made active under a playing track (or the playlist on air
// loaded anew by the load command) has no current row: the engine goes on
// there with the row that was current in it (with the first row of what
// was loaded). The teaser previews from that row, and lands there, so it
// plays next; the display's next up and the remote status name the same
// row.
void MainWindowTeaserTest::afterActivationTheTeaserStartsWhereTheAirGoesOn()
{
    QFETCH(QString, change);
    QFETCH(int, next);
    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* first = w.playlists().at(0);
    PlaylistModel* onAir = first;
    if (change == QLatin1String("activate")) {
        PlaylistModel* second = w.playlists().at(1);
        for (const QString& song : m_songs)
            second->appendTrack(fileRow(song));
        // The second playlist has to be active and play row 2 once, so that it has a row to go on
        // from when it is made active again below.
        window.setActivePlaylist(1);
        w.engine()->playRow(2);
        window.setActivePlaylist(0);
        first->appendTrack(fileRow(m_longJingle));
        w.engine()->playRow(0);
        window.setActivePlaylist(1);  // "Set as active" while the jingle plays
        onAir = second;
    } else {
        first->appendTrack(fileRow(m_longJingle));
        w.engine()->playRow(0);
        const QString list = TestEnvironment::makeFolder(QStringLiteral("teaser-load")) + QStringLiteral("/songs.m3u");
        QFile file(list);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write((m_songs.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // Closed before the load command, so that the whole list is on disk when it is read.
        file.close();
        window.executeCommand(QStringLiteral("load ") + list);
        // The loaded songs replace the jingle's row, although the jingle itself stays on air.
        QCOMPARE(pathsOf(first), m_songs);
    }
    QCOMPARE(w.engine()->currentTrack().filePath, m_longJingle);
    // A track is playing, yet no row of the active playlist belongs to it; only the following row
    // is known.
    QCOMPARE(w.engine()->currentRow(), -1);
    QCOMPARE(w.engine()->followingRow(), next);
    const QString song = QStringLiteral("Song %1").arg(next + 1);
    QCOMPARE(w.vfd()->nextUpText(), QStringLiteral("Band - ") + song);
    PlaybackInfo info;
    w.fillPlaybackInfo(&info);
    QCOMPARE(info.nextTitle, song);

    const QString out = TestEnvironment::makeFolder(QStringLiteral("teasers-") + change) + QStringLiteral("/Next.wav");
    QStringList preview;
    withTeaserDialog(w, [&](TeaserDialog* dialog) {
        preview = listTexts(dialog->contentsList());
        dialog->hookSecondsSpin()->setValue(1);
        ModalDriver::whenShown<QFileDialog>([&](QFileDialog* chooser) {
            chooser->selectFile(out);
            QMetaObject::invokeMethod(chooser, "accept");
        });
        dialog->buildButton()->click();
    });
    QStringList upcoming;
    // Starts at the row that plays next, not after it: with next = 2 the list is Song 3 and Song
    // 4, with next = 0 all four songs.
    for (int n = next + 1; n <= m_songs.size(); ++n)
        upcoming << QStringLiteral("[hook] Band - Song %1").arg(n);
    QCOMPARE(preview, upcoming);
    QStringList rows = m_songs;
    // With next = 2 the expected order is Song 1, Song 2, teaser, Song 3, Song 4.
    rows.insert(next, out);
    QCOMPARE(pathsOf(onAir), rows);
    // It plays next.
    QCOMPARE(w.engine()->followingRow(), next);
    // The following row kept its number, but now holds the teaser; stepping on proves that it is
    // what really airs.
    w.engine()->next();
    QCOMPARE(w.engine()->currentTrack().filePath, out);
}

void MainWindowTeaserTest::shuffleRefusesTeasers()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.activePlaylist()->appendTrack(fileRow(m_songs.at(0)));
    w.engine()->setShuffle(true);
    SeenBox box;
    // Set up before the call below, because the refusal is a message box that blocks until it is
    // answered.
    answerBox(box);
    window.openTeaserDialog();
    QCOMPARE(box.title, QStringLiteral("Add teaser"));
    QCOMPARE(box.text, QStringLiteral("Teasers of upcoming tracks need Shuffle turned off, because the running order "
                                      "would not be known."));
    QVERIFY(window.findChildren<TeaserDialog*>().isEmpty());
}

// With the last row on air nothing qualifies: the preview and the build
// say so, the dialog stays open, and nothing is stored.
void MainWindowTeaserTest::nothingComingUp()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.activePlaylist()->appendTrack(fileRow(m_songs.at(0)));
    w.activePlaylist()->appendTrack(fileRow(m_songs.at(1)));
    w.engine()->playRow(1);

    QStringList preview;
    SeenBox box;
    bool openAfterBuild = false;
    withTeaserDialog(w, [&](TeaserDialog* dialog) {
        preview = listTexts(dialog->contentsList());
        // Changed so that storing the settings too early would leave the key that is checked for
        // at the end.
        dialog->startJingleEdit()->setText(m_jingle);
        answerBox(box);
        dialog->buildButton()->click();
        openAfterBuild = dialog->isVisible();
    });
    // The list is not left empty: it holds one line that gives the reason.
    QCOMPARE(preview, QStringList{"(no eligible upcoming tracks)"});
    QCOMPARE(box.title, QStringLiteral("Add teaser"));
    QCOMPARE(box.text, QStringLiteral("There are no eligible upcoming tracks."));
    QCOMPARE(box.icon, QMessageBox::Information);
    QVERIFY(openAfterBuild);
    QCOMPARE(w.activePlaylist()->rowCount(), 2);
    QVERIFY(!QSettings().contains(QStringLiteral("teaser/startJingle")));
}

// Backing out of the chooser must undo nothing, because nothing may have happened yet: no row, no
// log line and no stored setting. The track limit is changed first, so that a store made ahead of
// the chooser would show as teaser/maxTracks.
void MainWindowTeaserTest::cancellingTheSaveChooserChangesNothing()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    w.activePlaylist()->appendTrack(fileRow(m_songs.at(0)));
    w.activePlaylist()->appendTrack(fileRow(m_songs.at(1)));
    const QStringList logBefore = w.logTexts();

    bool openAfterBuild = false;
    withTeaserDialog(w, [&](TeaserDialog* dialog) {
        dialog->maxTracksSpin()->setValue(1);
        ModalDriver::whenShown<QFileDialog>([](QFileDialog* chooser) { chooser->reject(); });
        dialog->buildButton()->click();
        openAfterBuild = dialog->isVisible();
    });
    QVERIFY(openAfterBuild);
    QCOMPARE(w.activePlaylist()->rowCount(), 2);
    QCOMPARE(w.logTexts(), logBefore);
    QVERIFY(!QSettings().contains(QStringLiteral("teaser/maxTracks")));
}

// Rows whose files are gone still make a plan, but nothing can be cut
// from them: a warning, the reason in the log, the playlist as it was.
void MainWindowTeaserTest::aFailedBuildKeepsTheDialogOpen()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    Track gone;
    gone.filePath = TestEnvironment::root() + QStringLiteral("/no such song.wav");
    // Set by hand, as no length can be read from a file that does not exist.
    gone.durationMs = 180000;
    w.activePlaylist()->appendTrack(gone);
    w.activePlaylist()->appendTrack(gone);
    const QString out = TestEnvironment::makeFolder(QStringLiteral("failed")) + QStringLiteral("/teaser.wav");

    SeenBox box;
    bool openAfterBuild = false;
    bool buildEnabledAfter = false;
    withTeaserDialog(w, [&](TeaserDialog* dialog) {
        ModalDriver::whenShown<QFileDialog>([&](QFileDialog* chooser) {
            chooser->selectFile(out);
            QMetaObject::invokeMethod(chooser, "accept");
        });
        // The chooser's handler and this one wait for different windows of the same click: first
        // the file is chosen, then the warning appears.
        answerBox(box);
        dialog->buildButton()->click();
        openAfterBuild = dialog->isVisible();
        // Read while the dialog is still up: the button has to work again after a failure, so that
        // the operator can retry.
        buildEnabledAfter = dialog->buildButton()->isEnabled();
    });
    QCOMPARE(box.title, QStringLiteral("Add teaser"));
    QCOMPARE(box.text, QStringLiteral("Could not build the teaser."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(openAfterBuild);
    QVERIFY(buildEnabledAfter);
    QCOMPARE(w.activePlaylist()->rowCount(), 2);
    QVERIFY(w.logTexts().contains(QStringLiteral("Teaser: nothing to assemble")));
    QVERIFY(w.logTexts().filter(QStringLiteral("Teaser added")).isEmpty());
    // A failed build must not leave a file under the chosen name.
    QVERIFY(!QFileInfo::exists(out));
}

OV_TEST_MAIN(MainWindowTeaserTest)
#include "tst_mainwindowteaser.moc"
