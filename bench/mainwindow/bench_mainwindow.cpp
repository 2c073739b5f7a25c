// Main window figures, each printed as "name value unit":
//   startup_to_window_ms  constructing the window over a library of 100,000
//                         tracks, filling two playlists of 1,000 rows each
//                         and showing it until it is exposed        (target <= 1500)
//   gui_max_stall_ms      the longest stall of the event loop while a track
//                         plays for 60 s with the meters running and a
//                         10,000-row playlist shown                 (target <= 50)
//   gui_max_stall_busy_ms the GUI thread's own CPU time within that stall
//                         (reported; the rest of it was waiting for a core)
//   play_cpu_percent      the whole program's CPU (user + system, % of one
//                         core) while playing with the display panel
//                         visible                                   (target <= 15)
//   m3u_load_10k_ms       opening a 10,000-entry M3U into the viewed
//                         playlist and showing it (median of 3)     (target <= 300)
//   m3u_save_10k_ms       writing that playlist as M3U (median of 5) (target <= 100)
//   now_playing_update_ms the GUI thread's time for one track start with
//                         a 100,000-track library: display texts, track
//                         information, history row, play count, the
//                         row's duration and the totals (median of 21) (target <= 10)
//   search_folder_30k_gui_stall_ms
//                         the longest stall of the event loop while the
//                         search panel reads a folder of 30,000 MP3 files
//                         (hard links of one file) to its end (target <= 50)
//   search_folder_30k_gui_stall_busy_ms
//                         the GUI thread's own CPU time within that stall
//                         (reported; the rest of it was waiting for a core)
//   live_input_press_max_ms
//                         the longest press of MIC or LINE-IN while a track
//                         plays: 60 presses, each switching a capture of the
//                         microphone input on or off           (target <= 300)
// Runs on the offscreen platform. The playback figures need the sound server
// of scripts/test.sh (its null output); run the program inside it. It works
// in private folders, so it never touches real settings or a real library.db.

#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioInput.h"
#include "BenchFigures.h"
#include "LiveInputPresses.h"
#include "MainWindow.h"
#include "MainWindowTestAccess.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "ProductIdentity.h"
#include "SoundServer.h"
#include "TestEnvironment.h"
#include "ModalDriver.h"
#include "display/VfdDisplay.h"
#include "search/SearchPanel.h"
#include "search/SearchResultsModel.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QSqlDatabase>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include <unistd.h>

namespace {

constexpr int libraryTracks = 100000;
constexpr int startupRows = 1000;
constexpr int shownRows = 10000;
constexpr int playSeconds = 60;
constexpr int cpuSeconds = 20;
constexpr int probeIntervalMs = 5;
constexpr int playlistEntries = 10000;
constexpr int searchFolderFiles = 30000;
constexpr int searchFolderFilesPerFolder = 1000;
constexpr int searchProbeIntervalMs = 1;

double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void note(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
}

void buildLibrary(const QString& folder)
{
    MusicLibrary library;
    library.open(QStringLiteral("Station"));
    QSqlDatabase db = MusicLibrary::database();
    db.transaction();
    for (int i = 0; i < libraryTracks; ++i) {
        Track track;
        track.filePath = QStringLiteral("%1/%2/track%3.mp3").arg(folder).arg(i / 1000).arg(i);
        track.artist = QStringLiteral("Artist %1").arg(i % 3000);
        track.title = QStringLiteral("Title %1").arg(i);
        track.album = QStringLiteral("Album %1").arg(i % 9000);
        track.year = 1960 + i % 60;
        track.durationMs = 120000 + (i * 7919) % 240000;
        library.addTrack(track);
        if (i % 5000 == 4999) {
            db.commit();
            db.transaction();
        }
    }
    db.commit();
}

QStringList rowsOf(const QStringList& files, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << files.at(i % files.size());
    return paths;
}

double startupToWindowMs(const QStringList& files)
{
    QElapsedTimer timer;
    timer.start();
    auto window = std::make_unique<MainWindow>();
    MainWindowTestAccess w(*window);
    window->addPathsToPlaylist(rowsOf(files, startupRows));
    w.playlistTabs()->setCurrentIndex(1);
    window->addPathsToPlaylist(rowsOf(files, startupRows));
    w.playlistTabs()->setCurrentIndex(0);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return -1;
    QApplication::processEvents();
    return double(timer.nsecsElapsed()) / 1e6;
}

// A 10,000-entry extended M3U of the library's tracks.
QString writeLibraryPlaylist(const QString& folder)
{
    const QString path = folder + QStringLiteral("/ten-thousand.m3u");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    QByteArray text = "#EXTM3U\n";
    for (int i = 0; i < playlistEntries; ++i) {
        text += "#EXTINF:" + QByteArray::number(120 + i % 240) + ",Artist " + QByteArray::number(i % 3000)
              + " - Title " + QByteArray::number(i) + "\n";
        text += QStringLiteral("%1/library/%2/track%3.mp3").arg(folder).arg(i / 1000).arg(i).toUtf8() + "\n";
    }
    file.write(text);
    return path;
}

// Opening and saving a long playlist file, in a window of its own.
void playlistFileFigures(const QString& folder)
{
    const QString playlist = writeLibraryPlaylist(folder);
    auto window = std::make_unique<MainWindow>();
    MainWindowTestAccess w(*window);
    window->show();
    if (playlist.isEmpty() || !QTest::qWaitForWindowExposed(window.get())) {
        note("m3u figures: no playlist file or no window");
        return;
    }
    const double loadMs = medianMilliseconds(3, [&] {
        window->loadPlaylistFile(playlist);
        // Shown: the table and the totals are painted.
        QApplication::processEvents();
    });
    if (w.viewedPlaylist()->rowCount() != playlistEntries)
        note("warning: the playlist did not load whole");
    printFigure("m3u_load_10k_ms", loadMs, "ms", 1);
    const QString saved = folder + QStringLiteral("/saved.m3u");
    printFigure("m3u_save_10k_ms", medianMilliseconds(5, [&] { window->writePlaylistFile(saved); }), "ms", 1);
    std::fflush(stdout);
}

// One track start on the engine: the row goes current, the display, the
// track information, the history and the play count follow, the deck
// starts loading; then the player reports the track's length, which lands
// on the row and the totals. The files are the library's own, so each
// start raises a play count among 100,000 tracks.
void nowPlayingFigure(const QStringList& files)
{
    MusicLibrary library;
    library.open(QStringLiteral("Station"));
    for (const QString& path : files) {
        Track track = Track::fromPath(path);
        track.durationMs = 5000;
        library.addTrack(track);
    }
    auto window = std::make_unique<MainWindow>();
    MainWindowTestAccess w(*window);
    window->addPathsToPlaylist(rowsOf(files, 22));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return;
    QTest::qWait(1000);  // the duration scanner has measured the files
    AudioEngine* engine = w.engine();
    int row = 0;
    const double ms = medianMilliseconds(21, [&] {
        engine->playRow(row);
        emit engine->durationChanged(5000 + row);
        ++row;
    });
    engine->stop();
    printFigure("now_playing_update_ms", ms, "ms", 2);
    std::fflush(stdout);
}

// A folder tree of 30,000 MP3 files, 1,000 to a subfolder: hard links of
// one short tone, so it costs no disk space; each file's row is named from
// its file name.
QString makeSearchFolder(const QString& folder)
{
    const QString root = folder + QStringLiteral("/search-folder");
    const QString model = AudioFixtures::tone(folder + QStringLiteral("/search-model.mp3"), 440, 1.0);
    if (model.isEmpty())
        return {};
    const QByteArray modelName = QFile::encodeName(model);
    for (int i = 0; i < searchFolderFiles; ++i) {
        const QString sub = QStringLiteral("%1/%2").arg(root).arg(i / searchFolderFilesPerFolder, 2, 10, QChar('0'));
        if (i % searchFolderFilesPerFolder == 0 && !QDir().mkpath(sub))
            return {};
        const QString path = QStringLiteral("%1/Artist %2 - Title %3.mp3").arg(sub).arg(i % 3000).arg(i);
        if (::link(modelName.constData(), QFile::encodeName(path).constData()) != 0)
            return {};
    }
    return root;
}

// The longest stall of the window's event loop from choosing the folder in
// the search panel until its last file is listed.
void searchFolderFigure(const QString& folder)
{
    const QString root = makeSearchFolder(folder);
    if (root.isEmpty()) {
        note("search folder figure: the folder could not be made");
        return;
    }
    auto window = std::make_unique<MainWindow>();
    MainWindowTestAccess w(*window);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return;
    SearchPanel* panel = w.searchPanel();

    QElapsedTimer sinceTick;
    qint64 largestStallMs = 0;
    double busyInLargestMs = 0;
    double threadCpuAtTick = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(searchProbeIntervalMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double threadCpu = threadCpuMilliseconds();
        if (sinceTick.isValid()) {
            const qint64 stall = sinceTick.elapsed() - searchProbeIntervalMs;
            if (stall > largestStallMs) {
                largestStallMs = stall;
                busyInLargestMs = threadCpu - threadCpuAtTick;
            }
        }
        threadCpuAtTick = threadCpu;
        sinceTick.start();
    });

    ModalDriver::whenShown<QFileDialog>([&](QFileDialog* dialog) {
        dialog->selectFile(root);
        QMetaObject::invokeMethod(dialog, "accept");
        // From here on the folder is the panel's business.
        probe.start();
    });
    QElapsedTimer scan;
    scan.start();
    QComboBox* sources = panel->sourceBox();
    const int folderEntry = sources->findData(QString::fromLatin1(SearchPanel::folderEntryData));
    sources->setCurrentIndex(folderEntry);
    emit sources->activated(folderEntry);
    while (panel->isReadingFolder() && scan.elapsed() < 600000)
        QTest::qWait(20);
    QApplication::processEvents();
    probe.stop();
    if (panel->resultsModel()->rowCount() != searchFolderFiles)
        note("warning: the search panel did not list the whole folder");
    std::fprintf(stderr, "search folder: %d files listed in %lld ms\n", panel->resultsModel()->rowCount(),
                 scan.elapsed());
    printFigure("search_folder_30k_gui_stall_ms", double(std::max<qint64>(largestStallMs, 0)), "ms", 0);
    printFigure("search_folder_30k_gui_stall_busy_ms", busyInLargestMs, "ms", 1);
    std::fflush(stdout);
}

// MIC and LINE-IN pressed on and off again and again while the air plays,
// as the window test does; the longest press in ms.
double longestLiveInputPressMs(MainWindowTestAccess& w)
{
    qint64 longestMs = 0;
    for (int round = 0; round < 15; ++round)
        longestMs = std::max(longestMs, pressLiveInputsOnAndOff(w, round));
    if (w.micInput()->isActive() || w.lineInput()->isActive())
        note("warning: a live input stayed on after its last press");
    return double(longestMs);
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QApplication app(argc, argv);
    ProductIdentity::apply();
    MusicLibrary::initialize();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("bench"));

    const QAudioDevice nullOutput = SoundServer::nullOutput();
    if (nullOutput.isNull()) {
        note("no null output: run inside the sound server of scripts/test.sh");
        return 1;
    }
    QSettings().setValue(QStringLiteral("audio/outputDevice"), nullOutput.description());

    note("building the library ...");
    buildLibrary(folder + QStringLiteral("/library"));
    QStringList files;
    for (int i = 0; i < 4; ++i)
        files << AudioFixtures::tone(folder + QStringLiteral("/Artist - Song %1.mp3").arg(i), 440 + 110 * i, 5);
    const QString longTrack = AudioFixtures::tone(folder + QStringLiteral("/Artist - Long.mp3"), 440,
                                                  playSeconds + cpuSeconds + 10, 0.5);
    if (files.contains(QString()) || longTrack.isEmpty())
        return 1;
    nowPlayingFigure(files);

    printFigure("startup_to_window_ms", startupToWindowMs(files), "ms", 0);
    std::fflush(stdout);
    playlistFileFigures(folder);
    searchFolderFigure(folder);

    auto window = std::make_unique<MainWindow>();
    MainWindowTestAccess w(*window);
    QStringList rows = rowsOf(files, shownRows - 1);
    rows.prepend(longTrack);
    window->addPathsToPlaylist(rows);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return 1;
    QTest::qWait(2000);  // the duration scanner goes over the few distinct files

    w.engine()->playRow(0);
    QTest::qWait(2000);  // the output settles

    // Stalls: a short timer measures how late each of its ticks comes.
    QElapsedTimer sinceTick;
    qint64 largestStallMs = 0;
    double busyInLargestMs = 0;
    double threadCpuAtTick = 0;
    QTimer probe;
    probe.setInterval(probeIntervalMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double threadCpu = threadCpuMilliseconds();
        if (sinceTick.isValid()) {
            const qint64 stall = sinceTick.elapsed() - probeIntervalMs;
            if (stall > largestStallMs) {
                largestStallMs = stall;
                busyInLargestMs = threadCpu - threadCpuAtTick;
            }
        }
        threadCpuAtTick = threadCpu;
        sinceTick.start();
    });
    probe.start();
    QTest::qWait(playSeconds * 1000);
    probe.stop();
    printFigure("gui_max_stall_ms", double(std::max<qint64>(largestStallMs, 0)), "ms", 0);
    // How much of that stall the GUI thread spent working; the rest it
    // waited for a core (a loaded machine) or for the kernel.
    printFigure("gui_max_stall_busy_ms", busyInLargestMs, "ms", 1);
    std::fflush(stdout);

    const double cpuBefore = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(cpuSeconds * 1000);
    const double cpuPercent = 100.0 * (processCpuSeconds() - cpuBefore) / (wall.nsecsElapsed() / 1e9);
    const bool stillPlaying = w.engine()->isPlaying() && w.vfd()->isVisible();
    printFigure("play_cpu_percent", cpuPercent, "%", 1);
    if (!stillPlaying)
        note("warning: the track was not playing through the whole measurement");
    std::fflush(stdout);

    printFigure("live_input_press_max_ms", longestLiveInputPressMs(w), "ms", 0);
    w.engine()->stop();
    return 0;
}
