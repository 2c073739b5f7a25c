#include "AudioEngine.h"
#include "LibraryTestDatabase.h"
#include "MainWindowTestAccess.h"
#include "ModalDriver.h"
#include "MusicLibrary.h"
#include "MusicLibraryDialog.h"
#include "PlayHistory.h"
#include "PlaylistModel.h"
#include "ReportTable.h"
#include "CsvExport.h"
#include "TestEnvironment.h"
#include "TestMain.h"
#include "search/SearchPanel.h"

#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QMenuBar>
#include <QSettings>
#include <QToolBar>

using namespace LibraryTestDatabase;

namespace {

QAction* menuEntry(MainWindow& window, const QString& text)
{
    for (QAction* menu : window.menuBar()->actions()) {
        if (!menu->menu())
            continue;
        for (QAction* entry : menu->menu()->actions()) {
            if (entry->text() == text)
                return entry;
        }
    }
    return nullptr;
}

QAction* toolbarEntry(MainWindowTestAccess& w, const QString& text)
{
    for (QAction* action : w.toolbar()->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

}  // namespace

class MainWindowLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void theLibraryWindowOpensOnce();
    void libraryChangesReachTheSearchPanel();
    void tracksFromTheLibraryWindow_data();
    void tracksFromTheLibraryWindow();
    void aStreamPasswordStaysOutOfWhatTheStreamShows_data();
    void aStreamPasswordStaysOutOfWhatTheStreamShows();
    void makeLibrary();
    void makeLibraryFillsTheSearchedLibrary();
};

void MainWindowLibraryTest::init()
{
    startFresh(QStringLiteral("mainlibrary-") + QTest::currentTestFunction());
    QVERIFY(MusicLibrary::initialize());
    QSettings settings;
    settings.clear();
    // No sound in these tests: the engine finds no output it may use.
    settings.setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
}

void MainWindowLibraryTest::theLibraryWindowOpensOnce()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    QVERIFY(!w.musicLibrary());
    QAction* entry = menuEntry(window, QStringLiteral("Music Library..."));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
    MusicLibraryDialog* library = w.musicLibrary();
    QVERIFY(library);
    QVERIFY(library->isVisible());
    QVERIFY(library->windowFlags().testFlag(Qt::Window));
    QVERIFY(!library->isModal());

    library->close();
    QAction* button = toolbarEntry(w, QStringLiteral("Library"));
    QVERIFY(button && button->isEnabled());
    button->trigger();
    QCOMPARE(w.musicLibrary(), library);
    QVERIFY(library->isVisible());
    QCOMPARE(window.findChildren<MusicLibraryDialog*>().size(), 1);
}

void MainWindowLibraryTest::libraryChangesReachTheSearchPanel()
{
    MainWindow window;
    MainWindowTestAccess w(window);
    window.openMusicLibrary();
    ModalDriver::whenShown<QInputDialog>([](QInputDialog* dialog) {
        dialog->setTextValue(QStringLiteral("Jazz"));
        dialog->accept();
    });
    QVERIFY(QMetaObject::invokeMethod(w.musicLibrary(), "newLibrary"));
    QVERIFY(w.searchPanel()->sourceBox()->findText(QStringLiteral("Library: Jazz")) >= 0);
    QVERIFY(w.searchPanel()->sourceBox()->findText(QStringLiteral("Library: Default")) >= 0);
}

void MainWindowLibraryTest::tracksFromTheLibraryWindow_data()
{
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QString>("answer");  // empty: the question is cancelled
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QString>("logged");  // empty: nothing added

    QTest::newRow("file") << false << "" << qint64(0) << "";
    QTest::newRow("stream for a minute and a half") << true << "1:30" << qint64(90000)
                                                     << "Added stream (limit 1:30): Lakeside FM";
    QTest::newRow("stream for an hour") << true << "1:00:00" << qint64(3600000)
                                        << "Added stream (limit 1:00:00): Lakeside FM";
    QTest::newRow("stream without a limit") << true << "0:00" << qint64(0) << "Added stream (unlimited): Lakeside FM";
    QTest::newRow("stream, unreadable answer") << true << "soon" << qint64(0)
                                               << "Added stream (unlimited): Lakeside FM";
    QTest::newRow("stream, cancelled") << true << "" << qint64(0) << "";
}

void MainWindowLibraryTest::tracksFromTheLibraryWindow()
{
    QFETCH(bool, stream);
    QFETCH(QString, answer);
    QFETCH(qint64, limit);
    QFETCH(QString, logged);

    MusicLibrary library;
    library.open(QStringLiteral("Default"));
    Track file;
    file.filePath = QStringLiteral("/music/sinnerman.flac");
    file.artist = QStringLiteral("Nina Simone");
    file.title = QStringLiteral("Sinnerman");
    file.album = QStringLiteral("Pastel Blues");
    file.durationMs = 205000;
    library.addTrack(file);
    library.addStream(QStringLiteral("Lakeside FM"), QStringLiteral("http://radio.example/live"));

    MainWindow window;
    MainWindowTestAccess w(window);
    window.openMusicLibrary();
    const QStringList logBefore = w.logTexts();
    const int row = stream ? 1 : 0;  // artist order: "Nina Simone", "Online stream"
    if (stream) {
        ModalDriver::whenShown<QInputDialog>([answer](QInputDialog* dialog) {
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Stream play duration"));
            QCOMPARE(dialog->labelText(), QStringLiteral("Play for (m:ss, or 0:00 for unlimited):"));
            QCOMPARE(dialog->textValue(), QStringLiteral("0:00"));
            if (answer.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->setTextValue(answer);
            dialog->accept();
        });
    }
    QVERIFY(QMetaObject::invokeMethod(w.musicLibrary(), "onCellActivated", Q_ARG(int, row), Q_ARG(int, 0)));

    const QList<Track> rows = w.viewedPlaylist()->tracks();
    const bool added = !stream || !answer.isEmpty();
    QCOMPARE(rows.size(), added ? 1 : 0);
    if (added) {
        QCOMPARE(rows.at(0).isStream, stream);
        QCOMPARE(rows.at(0).streamLimitMs, limit);
        if (!stream)
            QCOMPARE(rows.at(0).album, QStringLiteral("Pastel Blues"));
    }
    const QStringList newLines = w.logTexts().mid(0, w.logTexts().size() - logBefore.size());
    QCOMPARE(newLines, logged.isEmpty() ? QStringList{} : QStringList{logged});
}

void MainWindowLibraryTest::aStreamPasswordStaysOutOfWhatTheStreamShows_data()
{
    QTest::addColumn<bool>("titledByAnOlderVersion");
    QTest::newRow("added without a name") << false;
    QTest::newRow("titled with its address by an older version") << true;
}

// An unnamed library stream whose address carries a password, added to the
// playlist and played: the password shows nowhere, neither in the log, the
// track panel, the play history, nor the play-log report and its CSV file.
void MainWindowLibraryTest::aStreamPasswordStaysOutOfWhatTheStreamShows()
{
    QFETCH(bool, titledByAnOlderVersion);
    const QString address = QStringLiteral("http://dj:s3cret@127.0.0.1:9/live");
    const QString masked = QStringLiteral("http://dj:****@127.0.0.1:9/live");
    MusicLibrary library;
    library.open(QStringLiteral("Default"));
    if (titledByAnOlderVersion) {
        Track old;
        old.isStream = true;
        old.filePath = address;
        old.title = address;
        old.artist = QStringLiteral("Online stream");
        QVERIFY(library.addTrack(old));
    } else {
        library.addStream(QString(), address);
    }

    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    MainWindow window;
    MainWindowTestAccess w(window);
    window.openMusicLibrary();
    ModalDriver::whenShown<QInputDialog>([](QInputDialog* dialog) {
        dialog->setTextValue(QStringLiteral("0:00"));
        dialog->accept();
    });
    QVERIFY(QMetaObject::invokeMethod(w.musicLibrary(), "onCellActivated", Q_ARG(int, 0), Q_ARG(int, 0)));
    QCOMPARE(w.viewedPlaylist()->rowCount(), 1);
    QCOMPARE(w.logTexts().first(), QStringLiteral("Added stream (unlimited): ") + masked);

    // Nothing answers at the address: the row goes on air as the engine
    // announces it once a stream plays.
    emit w.engine()->nowPlaying(w.viewedPlaylist()->tracks().at(0));
    QCOMPARE(w.trackInfoLabels().at(1)->text(), QStringLiteral("Title: ") + masked);
    QCOMPARE(w.trackInfoLabels().at(0)->text(), QStringLiteral("Artist: Online stream"));
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);

    const QList<PlayHistoryEntry> plays = PlayHistory::entriesBetween(before, after);
    QCOMPARE(plays.size(), 1);
    QCOMPARE(plays.first().title, masked);
    QCOMPARE(plays.first().filePath, masked);
    ReportTable report;
    report.generate(ReportTable::PlayLog, before, after);
    QCOMPARE(report.rowCount(), 1);
    QCOMPARE(report.index(0, 2).data().toString(), masked);
    const QString csv = TestEnvironment::makeFolder(QStringLiteral("stream-report")) + QStringLiteral("/plays.csv");
    QVERIFY(CsvExport::writeFile(report, csv));
    QFile written(csv);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    QVERIFY2(bytes.contains(masked.toUtf8()) && !bytes.contains("s3cret"), bytes.constData());
    QVERIFY2(w.logTexts().filter(QStringLiteral("s3cret")).isEmpty(), qPrintable(w.logTexts().join('\n')));
}

void MainWindowLibraryTest::makeLibrary()
{
    const QString root = TestEnvironment::makeFolder(QStringLiteral("make"));
    makeEmptyFiles(root, {"a.mp3", "b.flac", "cover.jpg", "sub/c.ogg", "sub/notes.txt"});
    MainWindow window;
    MainWindowTestAccess w(window);

    window.makeLibrary(root);
    QStringList lines = w.logTexts();
    QCOMPARE(lines.mid(0, 2), QStringList({"makelibrary: 3 new track(s) in the library \"Default\"",
                                           QStringLiteral("makelibrary: scanned %1 (3 tracks)").arg(root)}));
    MusicLibrary library;
    library.open(QStringLiteral("Default"));
    QCOMPARE(library.trackCount(), 3);

    // The refresh scans the two folders again, without their subfolders, and
    // adds only what is new.
    makeEmptyFiles(root, {"d.wav", "sub/e.mp3", "sub/deeper/f.mp3"});
    window.makeLibrary(QString());
    lines = w.logTexts();
    QCOMPARE(lines.mid(0, 2), QStringList({"makelibrary: 2 new track(s) in the library \"Default\"",
                                           "makelibrary: refreshed 2 folder(s), 5 tracks"}));
    QCOMPARE(library.trackCount(), 5);
}

void MainWindowLibraryTest::makeLibraryFillsTheSearchedLibrary()
{
    const QString root = TestEnvironment::makeFolder(QStringLiteral("make-target"));
    makeEmptyFiles(root, {"a.mp3", "b.mp3"});
    MusicLibrary::createLibrary(QStringLiteral("Ambient"));
    MusicLibrary::createLibrary(QStringLiteral("Rock"));
    MainWindow window;
    MainWindowTestAccess w(window);
    QComboBox* sources = w.searchPanel()->sourceBox();
    const int rock = sources->findText(QStringLiteral("Library: Rock"));
    sources->setCurrentIndex(rock);
    emit sources->activated(rock);

    window.makeLibrary(QStringLiteral("  %1  ").arg(root).trimmed());
    QCOMPARE(w.logTexts().first(), QStringLiteral("makelibrary: 2 new track(s) in the library \"Rock\""));
    MusicLibrary ambient;
    ambient.open(QStringLiteral("Ambient"));
    QCOMPARE(ambient.trackCount(), 0);
    // The panel shows the new tracks at once.
    QCOMPARE(w.searchPanel()->hintLabel()->text(), QStringLiteral("2 tracks"));

    // A folder that does not exist processes nothing.
    window.makeLibrary(root + QStringLiteral("/nowhere"));
    QCOMPARE(w.logTexts().at(1), QStringLiteral("makelibrary: scanned %1/nowhere (0 tracks)").arg(root));
}

OV_TEST_MAIN(MainWindowLibraryTest)
#include "tst_mainwindowlibrary.moc"
