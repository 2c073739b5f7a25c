#include "AudioFixtures.h"
#include "AudioRender.h"
#include "EventScheduler.h"
#include "FfmpegWrapper.h"
#include "LibraryTestDatabase.h"
#include "MainWindowTestAccess.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "ToolActionsTestSupport.h"
#include "TrackParams.h"
#include "dialogs/RenderDialog.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include <cmath>

using namespace ToolActionsTestSupport;

namespace {

double secondsOf(const QString& path)
{
    return AudioFixtures::probe(path).value(QStringLiteral("duration")).toDouble();
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// What the save chooser was opened with.
struct SeenChooser
{
    QString caption;
    QStringList filters;
};

void answerSaveChooser(const QString& path, SeenChooser& seen)
{
    ModalDriver::whenShown<QFileDialog>([path, &seen](QFileDialog* chooser) {
        seen.caption = chooser->windowTitle();
        seen.filters = chooser->nameFilters();
        chooser->selectFile(path);
        QMetaObject::invokeMethod(chooser, "accept");
    });
}

}  // namespace

class MainWindowRenderTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void openingTheDialog_data();
    void openingTheDialog();
    void renderingFromTheDialog_data();
    void renderingFromTheDialog();
    void theOutputFolderIsCheckedFirst();
    void aFailedRenderIsReportedAsOne();
    void theCommand_data();
    void theCommand();
    void aFailingCommandKeepsTheOlderFile();
    void theCommandNeverWritesOverTheProgramsFiles_data();
    void theCommandNeverWritesOverTheProgramsFiles();
    void theCommandTakesLinksAsTheSystemDoes_data();
    void theCommandTakesLinksAsTheSystemDoes();
    void theDialogRefusesTheProgramsOwnFile();
    void oneRenderAtATime();
    void normalisingWithCancel();
    void normalisingNothing_data();
    void normalisingNothing();
    void normalisedLevelsReachTheRender();
    void normalisingNamesAFileOfManyLinesOnOneLine();

private:
    // Runs the render dialog from the Tools menu; `act` works on it and
    // the dialog is closed afterwards.
    void withRenderDialog(MainWindowTestAccess& w, const std::function<void(RenderDialog*)>& act);

    QString m_folder;
    QString m_first;   // 1.5 s
    QString m_second;  // 1.5 s
    QString m_long;    // 4 s
};

void MainWindowRenderTest::initTestCase()
{
    m_folder = TestEnvironment::makeFolder(QStringLiteral("render-sources"));
    m_first = AudioFixtures::tone(m_folder + QStringLiteral("/Band - First.wav"), 440, 1.5, 0.5);
    m_second = AudioFixtures::tone(m_folder + QStringLiteral("/Band - Second.flac"), 660, 1.5, 0.5);
    m_long = AudioFixtures::tone(m_folder + QStringLiteral("/Band - Long.mp3"), 550, 4.0, 0.5);
    QVERIFY(!m_first.isEmpty() && !m_second.isEmpty() && !m_long.isEmpty());
}

void MainWindowRenderTest::init()
{
    LibraryTestDatabase::startFresh(QStringLiteral("mainwindowrender-") + QTest::currentTestFunction() +
                                    QTest::currentDataTag());
    QVERIFY(MusicLibrary::initialize());
    QSettings settings;
    settings.clear();
    // No sound in these tests: the engine finds no output it may use.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
}

void MainWindowRenderTest::withRenderDialog(MainWindowTestAccess& w, const std::function<void(RenderDialog*)>& act)
{
    QAction* entry = w.menuEntry(QStringLiteral("Render playlist..."));
    QVERIFY(entry && entry->isEnabled());
    bool shown = false;
    ModalDriver::whenShown<RenderDialog>([&](RenderDialog* dialog) {
        shown = true;
        act(dialog);
        dialog->closeButton()->click();
    });
    entry->trigger();
    QVERIFY(shown);
    QVERIFY(w.w.findChildren<RenderDialog*>().isEmpty());
}

void MainWindowRenderTest::openingTheDialog_data()
{
    QTest::addColumn<QString>("rows");  // "none", "stops" or "file"
    QTest::addColumn<QVariant>("crossfadeEnabled");
    QTest::addColumn<QVariant>("mixPointMs");
    QTest::addColumn<int>("crossfadeField");  // -1: no dialog

    QTest::newRow("empty playlist") << "none" << QVariant() << QVariant() << -1;
    QTest::newRow("STOP rows only, crossfading unset") << "stops" << QVariant() << QVariant(3000) << 0;
    QTest::newRow("crossfading off") << "file" << QVariant(false) << QVariant(3000) << 0;
    QTest::newRow("crossfading on") << "file" << QVariant(true) << QVariant(3000) << 3000;
    QTest::newRow("crossfading on, mix point unset") << "file" << QVariant(true) << QVariant() << 2500;
}

void MainWindowRenderTest::openingTheDialog()
{
    QFETCH(QString, rows);
    QFETCH(QVariant, crossfadeEnabled);
    QFETCH(QVariant, mixPointMs);
    QFETCH(int, crossfadeField);
    QSettings settings;
    if (crossfadeEnabled.isValid())
        settings.setValue(QStringLiteral("playback/crossfadeEnabled"), crossfadeEnabled);
    if (mixPointMs.isValid())
        settings.setValue(QStringLiteral("playback/mixPointMs"), mixPointMs);

    MainWindow window;
    MainWindowTestAccess w(window);
    if (rows == QLatin1String("stops")) {
        w.viewedPlaylist()->appendTrack(stopRow());
        w.viewedPlaylist()->appendTrack(stopRow());
    } else if (rows == QLatin1String("file")) {
        w.viewedPlaylist()->appendTrack(fileRow(m_first));
    }

    if (crossfadeField < 0) {
        SeenBox box;
        answerBox(box);
        w.menuEntry(QStringLiteral("Render playlist..."))->trigger();
        QCOMPARE(box.title, QStringLiteral("Render playlist"));
        QCOMPARE(box.text, QStringLiteral("The playlist is empty."));
        QVERIFY(window.findChildren<RenderDialog*>().isEmpty());
        return;
    }
    withRenderDialog(w, [&](RenderDialog* dialog) {
        QCOMPARE(dialog->parentWidget(), &window);
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->crossfadeSpin()->value(), crossfadeField);
        // An ffmpeg is installed: MP3 is offered first, at 192 kbps.
        QCOMPARE(dialog->formatExtension(), QStringLiteral("mp3"));
        QVERIFY(dialog->bitrateCombo()->isEnabled());
    });
}

void MainWindowRenderTest::renderingFromTheDialog_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("chosenName");
    QTest::addColumn<QString>("writtenName");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("filter");

    QTest::newRow("WAV, suffix added") << "wav" << "show" << "show.wav" << "pcm_s16le" << "WAV (*.wav)";
    QTest::newRow("MP3, suffix added") << "mp3" << "show" << "show.mp3" << "mp3" << "MP3 (*.mp3)";
    QTest::newRow("MP3, suffix kept in any case") << "mp3" << "Show.MP3" << "Show.MP3" << "mp3" << "MP3 (*.mp3)";
}

// Two tones around a STOP row, crossfaded by 500 ms: 2.5 s of audio in
// the chosen format; the button rests while the render runs, and the
// outcome shows in the status line and a box.
void MainWindowRenderTest::renderingFromTheDialog()
{
    QFETCH(QString, format);
    QFETCH(QString, chosenName);
    QFETCH(QString, writtenName);
    QFETCH(QString, codec);
    QFETCH(QString, filter);
    const QString out = TestEnvironment::makeFolder(QStringLiteral("dialog-") + QTest::currentDataTag());

    MainWindow window;
    MainWindowTestAccess w(window);
    PlaylistModel* viewed = w.viewedPlaylist();
    viewed->appendTrack(fileRow(m_first));
    viewed->appendTrack(stopRow());
    viewed->appendTrack(fileRow(m_second));

    SeenChooser chooser;
    SeenBox box;
    QString status;
    int progressSteps = 0;
    bool buttonEnabledDuringRender = false;
    bool buttonEnabledAfter = false;
    withRenderDialog(w, [&](RenderDialog* dialog) {
        dialog->formatCombo()->setCurrentIndex(dialog->formatCombo()->findData(format));
        dialog->bitrateCombo()->setCurrentText(QStringLiteral("128"));
        dialog->crossfadeSpin()->setValue(500);
        connect(dialog->progressBar(), &QProgressBar::valueChanged, dialog, [&, dialog] {
            ++progressSteps;
            buttonEnabledDuringRender |= dialog->renderButton()->isEnabled();
        });
        answerSaveChooser(out + QLatin1Char('/') + chosenName, chooser);
        answerBox(box);
        dialog->renderButton()->click();
        status = dialog->statusLabel()->text();
        buttonEnabledAfter = dialog->renderButton()->isEnabled();
        QCOMPARE(dialog->progressBar()->value(), 100);
    });

    QCOMPARE(chooser.caption, QStringLiteral("Render playlist to"));
    QCOMPARE(chooser.filters, QStringList{filter});
    QCOMPARE(status, QStringLiteral("Finished."));
    QCOMPARE(box.title, QStringLiteral("Render playlist"));
    QCOMPARE(box.text, QStringLiteral("Done: ") + writtenName);
    QVERIFY(progressSteps > 0);
    QVERIFY(!buttonEnabledDuringRender);
    QVERIFY(buttonEnabledAfter);

    const QString written = out + QLatin1Char('/') + writtenName;
    const QMap<QString, QString> info = AudioFixtures::probe(written);
    QCOMPARE(info.value(QStringLiteral("codec_name")), codec);
    QVERIFY2(qAbs(secondsOf(written) - 2.5) < 0.1, qPrintable(info.value(QStringLiteral("duration"))));
    if (format == QLatin1String("mp3"))
        QVERIFY(qAbs(info.value(QStringLiteral("bit_rate")).toInt() - 128000) < 8000);
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{writtenName});
    QVERIFY(w.logTexts().contains(QStringLiteral("Render: wrote %1 (2 tracks)").arg(writtenName)));
}

// A folder that is gone by the time the file was chosen is found before
// anything is decoded.
void MainWindowRenderTest::theOutputFolderIsCheckedFirst()
{
    const QString missing = TestEnvironment::makeFolder(QStringLiteral("checked")) + QStringLiteral("/gone");
    QVERIFY(QDir().mkpath(missing));
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(m_first));

    SeenBox box;
    withRenderDialog(w, [&](RenderDialog* dialog) {
        dialog->formatCombo()->setCurrentIndex(dialog->formatCombo()->findData(QStringLiteral("wav")));
        ModalDriver::whenShown<QFileDialog>([&](QFileDialog* chooser) {
            chooser->selectFile(missing + QStringLiteral("/show.wav"));
            QVERIFY(QDir().rmdir(missing));
            QMetaObject::invokeMethod(chooser, "accept");
        });
        answerBox(box);
        dialog->renderButton()->click();
        QCOMPARE(dialog->statusLabel()->text(), QStringLiteral("Render failed - see the log."));
        QCOMPARE(dialog->progressBar()->value(), 0);
        QVERIFY(dialog->renderButton()->isEnabled());
    });
    const QString problem = QStringLiteral("the folder %1 does not exist").arg(missing);
    QCOMPARE(box.title, QStringLiteral("Render playlist"));
    QCOMPARE(box.text, QStringLiteral("Cannot write show.wav: %1.").arg(problem));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Render: ") + problem);
    QVERIFY(w.logTexts().filter(QStringLiteral("Render: wrote")).isEmpty());
    QVERIFY(!QFileInfo::exists(missing));
}

// An encoder that gives up halfway: the status line says so, no box says
// "Done", and nothing is left at the path.
void MainWindowRenderTest::aFailedRenderIsReportedAsOne()
{
    const QString out = TestEnvironment::makeFolder(QStringLiteral("failing-dialog"));
    const FfmpegWrapper wrapper(out, QStringLiteral("head -c 300000 > /dev/null; echo 'disk trouble' >&2; exit 1"));
    FfmpegWrapper::Use use(wrapper.path());
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(m_first));
    w.viewedPlaylist()->appendTrack(fileRow(m_second));

    SeenChooser chooser;
    withRenderDialog(w, [&](RenderDialog* dialog) {
        QCOMPARE(dialog->formatExtension(), QStringLiteral("mp3"));
        answerSaveChooser(out + QStringLiteral("/show.mp3"), chooser);
        dialog->renderButton()->click();
        QCOMPARE(dialog->statusLabel()->text(), QStringLiteral("Render failed - see the log."));
        QVERIFY(dialog->renderButton()->isEnabled());
    });
    QVERIFY(w.logTexts().contains(QStringLiteral("Render: MP3 encoder failed: disk trouble")));
    QVERIFY(!QFileInfo::exists(out + QStringLiteral("/show.mp3")));
}

void MainWindowRenderTest::theCommand_data()
{
    QTest::addColumn<QString>("target");     // under the test's folder; "" for the folder itself
    QTest::addColumn<bool>("viewedEmpty");
    QTest::addColumn<QString>("codec");      // empty: nothing written
    QTest::addColumn<QString>("lastLine");   // with "<path>" and "<folder>"

    QTest::newRow("WAV") << "/out.wav" << false << "pcm_s16le" << "renderplaylist: wrote <path>";
    QTest::newRow("MP3 at the default bit rate") << "/out.mp3" << false << "mp3" << "renderplaylist: wrote <path>";
    QTest::newRow("another suffix is refused") << "/out.take" << false << "" << "renderplaylist: render failed";
    QTest::newRow("empty viewed playlist") << "/out.wav" << true << "" << "renderplaylist: the playlist is empty";
    QTest::newRow("no such folder") << "/gone/out.wav" << false << ""
                                    << "renderplaylist: the folder <folder>/gone does not exist";
    QTest::newRow("a folder") << "" << false << "" << "renderplaylist: <folder> is a folder";
}

// The command renders the playlist on view, not the one on air, butted
// together, and says what it did in the log.
void MainWindowRenderTest::theCommand()
{
    QFETCH(QString, target);
    QFETCH(bool, viewedEmpty);
    QFETCH(QString, codec);
    QFETCH(QString, lastLine);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("command-") + QTest::currentDataTag());
    const QString path = folder + target;

    MainWindow window;
    MainWindowTestAccess w(window);
    w.activePlaylist()->appendTrack(fileRow(m_long));
    window.switchToPlaylist(1);
    QVERIFY(w.viewedPlaylist() != w.activePlaylist());
    if (!viewedEmpty) {
        w.viewedPlaylist()->appendTrack(fileRow(m_first));
        w.viewedPlaylist()->appendTrack(stopRow());
        w.viewedPlaylist()->appendTrack(fileRow(m_second));
    }

    const bool written = window.renderPlaylistCommand(path);
    QCOMPARE(written, !codec.isEmpty());
    QCOMPARE(w.logTexts().first(),
             lastLine.replace(QLatin1String("<path>"), path).replace(QLatin1String("<folder>"), folder));
    if (written) {
        const QMap<QString, QString> info = AudioFixtures::probe(path);
        QCOMPARE(info.value(QStringLiteral("codec_name")), codec);
        QVERIFY2(qAbs(secondsOf(path) - 3.0) < 0.1, qPrintable(info.value(QStringLiteral("duration"))));
        if (codec == QLatin1String("mp3"))
            QVERIFY(qAbs(info.value(QStringLiteral("bit_rate")).toInt() - 192000) < 10000);
    } else {
        QVERIFY(QDir(folder).entryList(QDir::Files).isEmpty());
    }
}

void MainWindowRenderTest::aFailingCommandKeepsTheOlderFile()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("failing-command"));
    const QString path = AudioFixtures::tone(folder + QStringLiteral("/show.mp3"), 330, 1.0, 0.5);
    QVERIFY(!path.isEmpty());
    const QByteArray lastWeek = contentsOf(path);
    const FfmpegWrapper wrapper(folder, QStringLiteral("head -c 300000 > /dev/null; echo 'disk trouble' >&2; exit 1"));
    FfmpegWrapper::Use use(wrapper.path());

    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(m_long));
    QVERIFY(!window.renderPlaylistCommand(path));
    const QStringList log = w.logTexts();
    QCOMPARE(log.first(), QStringLiteral("renderplaylist: render failed"));
    QVERIFY(log.contains(QStringLiteral("Render: MP3 encoder failed: disk trouble")));
    QVERIFY(log.filter(QStringLiteral("wrote")).isEmpty());
    QCOMPARE(contentsOf(path), lastWeek);
}

void MainWindowRenderTest::theCommandNeverWritesOverTheProgramsFiles_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("reason");

    QTest::newRow("the library database") << "library" << "the file name must end in .wav or .mp3";
    QTest::newRow("the settings file") << "settings" << "the file name must end in .wav or .mp3";
    QTest::newRow("the event store") << "events" << "the file name must end in .wav or .mp3";
    QTest::newRow("the library under a .wav name") << "link" << "it is one of the program's own files";
    QTest::newRow("a document under a .mp3 name") << "document" << "the file there is not a WAV or MP3 file, so it is not replaced";
}

// "renderplaylist" (also as a remote request) with a path to one of the
// program's own files, or to a file that is not audio: refused with a
// "Render:" line, and the file and the library stay as they were.
void MainWindowRenderTest::theCommandNeverWritesOverTheProgramsFiles()
{
    QFETCH(QString, which);
    QFETCH(QString, reason);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("own-files-") + QTest::currentDataTag());
    const QString library = MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
    TrackParams kept;
    kept.level = 0.7;
    TrackParams::save(m_first, kept);
    QSettings settings;
    settings.setValue(QStringLiteral("view/marker"), QStringLiteral("kept"));
    settings.sync();
    writeFile(EventScheduler::eventsFilePath(), QByteArray("[]"));
    QVERIFY(QFile::link(library, folder + QStringLiteral("/library.wav")));
    writeFile(folder + QStringLiteral("/letter.mp3"), QByteArray("Dear listeners, ..."));

    const QMap<QString, QString> paths{{"library", library},
                                       {"settings", settings.fileName()},
                                       {"events", EventScheduler::eventsFilePath()},
                                       {"link", folder + QStringLiteral("/library.wav")},
                                       {"document", folder + QStringLiteral("/letter.mp3")}};
    const QString path = paths.value(which);
    const QByteArray before = contentsOf(path);
    QVERIFY(!before.isEmpty());

    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(m_first));
    QVERIFY(!window.renderPlaylistCommand(path));
    const QStringList log = w.logTexts();
    QCOMPARE(log.first(), QStringLiteral("renderplaylist: render failed"));
    QVERIFY2(log.contains(QStringLiteral("Render: refused %1: %2").arg(path, reason)), qPrintable(log.join('\n')));
    QCOMPARE(contentsOf(path), before);
    QCOMPARE(TrackParams::load(m_first).level, 0.7);
    QCOMPARE(QSettings().value(QStringLiteral("view/marker")).toString(), QStringLiteral("kept"));
}

void MainWindowRenderTest::theCommandTakesLinksAsTheSystemDoes_data()
{
    QTest::addColumn<QString>("target");     // under the fixture folder
    QTest::addColumn<QString>("reason");     // empty: written
    QTest::addColumn<QString>("writtenAt");  // where the file must land

    QTest::newRow("a link through a folder link and ..") << "u/out.wav" << "" << "o/dbl/library.db";
    QTest::newRow("a link through a folder link and .. to a new file")
        << "u/new.wav" << "it is a link to a new file whose name does not end in .wav or .mp3" << "";
    QTest::newRow("a path through a folder link and ..") << "u/sub/../x/notes.wav" << "" << "o/x/notes.wav";
}

// "renderplaylist" (also as a remote request) with a path that goes through
// a folder link and "..": the folder above where the link leads is meant,
// as everywhere else in the system. The library database, which the same
// words read as text would reach, and a text file on the way stay as they
// were.
void MainWindowRenderTest::theCommandTakesLinksAsTheSystemDoes()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QFETCH(QString, writtenAt);
    const QString root = TestEnvironment::makeFolder(QStringLiteral("links-") + QTest::currentDataTag());
    const QString library = MusicLibrary::databaseFolder() + QStringLiteral("/library.db");
    for (const char* folder : {"o/a", "o/dbl", "o/x", "u/x"})
        QVERIFY(QDir(root).mkpath(QString::fromLatin1(folder)));
    QVERIFY(QFile::link(QStringLiteral("../o/a"), root + QStringLiteral("/u/sub")));
    QVERIFY(QFile::link(MusicLibrary::databaseFolder(), root + QStringLiteral("/u/dbl")));
    QVERIFY(QFile::link(QStringLiteral("sub/../dbl/library.db"), root + QStringLiteral("/u/out.wav")));
    QVERIFY(QFile::link(QStringLiteral("sub/../dbl/new.db"), root + QStringLiteral("/u/new.wav")));
    // What "u/out.wav" reaches: an earlier render under a database's name.
    QVERIFY(QFile::copy(m_first, root + QStringLiteral("/o/dbl/library.db")));
    writeFile(root + QStringLiteral("/u/x/notes.wav"), QByteArray("Notes for the show"));
    const QByteArray libraryBefore = contentsOf(library);
    QVERIFY(!libraryBefore.isEmpty());
    const QString landing = root + QLatin1Char('/') + writtenAt;
    const QByteArray landingBefore = contentsOf(landing);

    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(m_first));
    const QString path = root + QLatin1Char('/') + target;
    const bool written = window.renderPlaylistCommand(path);
    const QStringList log = w.logTexts();

    QCOMPARE(contentsOf(library), libraryBefore);
    QCOMPARE(contentsOf(root + QStringLiteral("/u/x/notes.wav")), QByteArray("Notes for the show"));
    QVERIFY(QFileInfo(root + QStringLiteral("/u/out.wav")).isSymLink());
    if (reason.isEmpty()) {
        QVERIFY2(written, qPrintable(log.join('\n')));
        QCOMPARE(log.first(), QStringLiteral("renderplaylist: wrote ") + path);
        QVERIFY(contentsOf(landing) != landingBefore);
        QVERIFY(std::abs(secondsOf(landing) - 1.5) < 0.05);
    } else {
        QVERIFY(!written);
        QCOMPARE(log.first(), QStringLiteral("renderplaylist: render failed"));
        QVERIFY2(log.contains(QStringLiteral("Render: refused %1: %2").arg(path, reason)), qPrintable(log.join('\n')));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/o/dbl/new.db")));
    }
}

// The render window refuses one of the program's own files (here the
// now-playing file, given a .wav name) before anything is decoded, says
// why, and writes nothing.
void MainWindowRenderTest::theDialogRefusesTheProgramsOwnFile()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("dialog-own-file"));
    const QString path = folder + QStringLiteral("/nowplaying.wav");
    QSettings().setValue(QStringLiteral("nowplaying/path"), path);
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(m_first));

    SeenBox box;
    SeenChooser chooser;
    withRenderDialog(w, [&](RenderDialog* dialog) {
        dialog->formatCombo()->setCurrentIndex(dialog->formatCombo()->findData(QStringLiteral("wav")));
        answerSaveChooser(path, chooser);
        answerBox(box);
        dialog->renderButton()->click();
        QCOMPARE(dialog->statusLabel()->text(), QStringLiteral("Render failed - see the log."));
        QCOMPARE(dialog->progressBar()->value(), 0);
    });
    const QString reason = QStringLiteral("it is one of the program's own files");
    QCOMPARE(box.title, QStringLiteral("Render playlist"));
    QCOMPARE(box.text, QStringLiteral("Cannot write nowplaying.wav: %1.").arg(reason));
    QCOMPARE(w.logTexts().first(), QStringLiteral("Render: refused %1: %2").arg(path, reason));
    QVERIFY(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A "renderplaylist" request served while the dialog renders is refused
// at once; the dialog's render goes on to its end, and the next request
// is served.
void MainWindowRenderTest::oneRenderAtATime()
{
    const QString out = TestEnvironment::makeFolder(QStringLiteral("one-at-a-time"));
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(m_first));
    w.viewedPlaylist()->appendTrack(fileRow(m_second));

    bool asked = false;
    bool secondWritten = true;
    QString status;
    SeenChooser chooser;
    SeenBox box;
    withRenderDialog(w, [&](RenderDialog* dialog) {
        dialog->formatCombo()->setCurrentIndex(dialog->formatCombo()->findData(QStringLiteral("wav")));
        connect(dialog->progressBar(), &QProgressBar::valueChanged, dialog, [&] {
            if (asked)
                return;
            asked = true;
            secondWritten = window.renderPlaylistCommand(out + QStringLiteral("/second.wav"));
        });
        answerSaveChooser(out + QStringLiteral("/first.wav"), chooser);
        answerBox(box);
        dialog->renderButton()->click();
        status = dialog->statusLabel()->text();
    });
    QVERIFY(asked);
    QVERIFY(!secondWritten);
    QVERIFY(w.logTexts().contains(
        QStringLiteral("renderplaylist: another render is still running; try again when it has finished")));
    QCOMPARE(status, QStringLiteral("Finished."));
    QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"first.wav"});

    QVERIFY(window.renderPlaylistCommand(out + QStringLiteral("/second.wav")));
}

// Cancel pressed while the third of five files is analysed: that file is
// finished, no later one is touched. A file that cannot be measured is
// logged and passed over.
void MainWindowRenderTest::normalisingWithCancel()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("normalise"));
    QStringList files;
    files << AudioFixtures::tone(folder + QStringLiteral("/a.wav"), 440, 1.5, 0.05);
    files << AudioFixtures::corrupt(folder + QStringLiteral("/bad.mp3"));
    files << AudioFixtures::tone(folder + QStringLiteral("/c.wav"), 440, 1.5, 0.9);
    files << AudioFixtures::tone(folder + QStringLiteral("/d.wav"), 440, 1.5, 0.05);
    files << AudioFixtures::tone(folder + QStringLiteral("/e.wav"), 440, 1.5, 0.05);
    QVERIFY(!files.contains(QString()));

    MainWindow window;
    MainWindowTestAccess w(window);
    for (const QString& file : files) {
        w.viewedPlaylist()->appendTrack(fileRow(file));
        w.viewedPlaylist()->appendTrack(streamRow());
    }

    int maximum = 0;
    Qt::WindowModality modality = Qt::NonModal;
    QString cancelText;
    ModalDriver::whenShown<QProgressDialog>(
        [&](QProgressDialog* progress) {
            maximum = progress->maximum();
            modality = progress->windowModality();
            cancelText = progress->findChild<QPushButton*>()->text();
            progress->findChild<QPushButton*>()->click();
        },
        [](QProgressDialog* progress) { return progress->labelText() == QLatin1String("Analysing c.wav"); });
    w.menuEntry(QStringLiteral("Normalize playlist tracks..."))->trigger();

    QCOMPARE(maximum, 5);
    QCOMPARE(modality, Qt::WindowModal);
    QCOMPARE(cancelText, QStringLiteral("Cancel"));
    const QStringList log = w.logTexts();
    QCOMPARE(log.first(), QStringLiteral("Normalize: processed 3 track(s)"));
    QVERIFY(log.contains(QStringLiteral("Normalize: could not measure bad.mp3")));
    QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^Normalize: [a-e]\\.wav  "))).size(), 2);
    // The quiet file is raised, the loud one lowered; the rest keep theirs.
    QVERIFY(TrackParams::load(files.at(0)).level > 1.5);
    QVERIFY(TrackParams::load(files.at(2)).level < 1.0);
    QCOMPARE(TrackParams::load(files.at(3)).level, 1.0);
    QCOMPARE(TrackParams::load(files.at(4)).level, 1.0);
    QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
}

void MainWindowRenderTest::normalisingNothing_data()
{
    QTest::addColumn<bool>("empty");
    QTest::newRow("empty playlist: a box") << true;
    QTest::newRow("streams and commands only: nothing at all") << false;
}

void MainWindowRenderTest::normalisingNothing()
{
    QFETCH(bool, empty);
    MainWindow window;
    MainWindowTestAccess w(window);
    if (!empty) {
        w.viewedPlaylist()->appendTrack(streamRow());
        w.viewedPlaylist()->appendTrack(stopRow());
    }
    const QStringList logBefore = w.logTexts();
    SeenBox box;
    if (empty)
        answerBox(box);
    window.normalizePlaylist();
    QCOMPARE(box.title, empty ? QStringLiteral("Normalize") : QString());
    QCOMPARE(box.text, empty ? QStringLiteral("The playlist is empty.") : QString());
    QCOMPARE(w.logTexts(), logBefore);
}

// Normalising stores a level that the next render of the playlist applies
// to the file's samples.
void MainWindowRenderTest::normalisedLevelsReachTheRender()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("normalised-render"));
    const QString quiet = AudioFixtures::tone(folder + QStringLiteral("/quiet.wav"), 440, 2.0, 0.05);
    QVERIFY(!quiet.isEmpty());
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(quiet));

    window.normalizePlaylist();
    QCOMPARE(w.logTexts().first(), QStringLiteral("Normalize: processed 1 track(s)"));
    const double level = TrackParams::load(quiet).level;
    // A 0.05 sine is near -26.7 LUFS: some 8.7 dB short of the target.
    QVERIFY2(level > 2.4 && level < 3.0, qPrintable(QString::number(level)));

    const QString out = folder + QStringLiteral("/render.wav");
    QVERIFY(window.renderPlaylistCommand(out));
    const double peak = AudioFixtures::peakLevel(out);
    QVERIFY2(qAbs(peak - 0.05 * level) < 0.01, qPrintable(QStringLiteral("peak %1, level %2").arg(peak).arg(level)));
}

// The progress names the file on one line, whatever line breaks its name
// holds; the level is stored for the file as it is named.
void MainWindowRenderTest::normalisingNamesAFileOfManyLinesOnOneLine()
{
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("normalise-lines"));
    const QString quiet = AudioFixtures::tone(folder + QStringLiteral("/two\nlines\t.wav"), 440, 2.0, 0.05);
    QVERIFY(!quiet.isEmpty());
    MainWindow window;
    MainWindowTestAccess w(window);
    w.viewedPlaylist()->appendTrack(fileRow(quiet));

    bool named = false;
    ModalDriver::whenShown<QProgressDialog>(
        [&named](QProgressDialog*) { named = true; },
        [](QProgressDialog* progress) { return progress->labelText() == QLatin1String("Analysing two lines .wav"); });
    window.normalizePlaylist();
    QVERIFY(named);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Normalize: processed 1 track(s)"));
    QVERIFY(TrackParams::load(quiet).level > 1.5);
}

OV_TEST_MAIN(MainWindowRenderTest)
#include "tst_mainwindowrender.moc"
