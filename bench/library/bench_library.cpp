// Speed and memory of the music library at station size: a library of
// 100,000 tracks stored through the library's own insert path, and 2,000
// real tagged files made with ffmpeg for the tag-reading import.
//
// Figures and their targets:
//   search_fts_1k_ms       median prefix search on the any-field, ~1,000 rows   <= 20
//   search_like_1k_ms      the same search without full-text search            (reported)
//   record_play_ms         median recordPlay on one path                        <= 1
//   remove_missing_100k_s  removeMissingFiles with 10% of the files gone        <= 3
//   import_files_per_s     addFiles of 2,000 real files, warm cache             >= 1000
//   window_filter_100k_ms  one keystroke in a filter box of the music library
//                          window on the 100,000-track library, model updated
//                          (median of words typed letter by letter)           <= 50
//   window_filter_100k_worst_ms  the slowest of those keystrokes                (reported)
//   add_folder_10k_files_s a 10,000-file tree added through the window's batches <= 15
//   gui_max_stall_ms       the longest the event loop went unserved meanwhile   <= 100
//   peak_rss_mb            peak resident memory of the run                      <= 300
//
// OV_BENCH_VERBOSE=1 prints every keystroke with its rows and time.

#include "AudioFixtures.h"
#include "BenchFigures.h"
#include "MusicLibrary.h"
#include "MusicLibraryDialog.h"
#include "ProductIdentity.h"
#include "TestEnvironment.h"
#include "TrackTableModel.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QtConcurrent>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int libraryTracks = 100000;
constexpr int importFiles = 2000;
constexpr int filesPerFfmpegRun = 100;
// One track in this many carries the searched word, so the search finds
// about 1,000 rows.
constexpr int searchedEvery = 100;
// One file in this many is missing for the removal of missing files (not
// one of the searched tracks).
constexpr int missingEvery = 10;

void note(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Words that make artists, titles and albums of a realistic spread.
const QStringList words = {
    "night", "river", "blue", "love", "city", "dream", "fire", "heart", "light", "road", "summer", "rain",
    "gold", "shadow", "dance", "storm", "silver", "moon", "wild", "stone", "ocean", "sky", "velvet", "echo",
    "rose", "winter", "electric", "paper", "glass", "thunder", "golden", "lonely", "morning", "midnight",
    "sweet", "broken", "holy", "crystal", "desert", "angel"};

QString phrase(int seed, int count)
{
    QStringList parts;
    for (int i = 0; i < count; ++i) {
        QString word = words.at((seed / (i * 7 + 1) + i * 13) % words.size());
        word[0] = word[0].toUpper();
        parts << word;
    }
    return parts.join(QLatin1Char(' '));
}

QString trackPath(const QString& folder, int i)
{
    return QStringLiteral("%1/%2/track%3.mp3").arg(folder).arg(i / 1000).arg(i);
}

// The 100,000 rows, through addTrack in transactions of 5,000; every file
// but one in ten exists on disk (empty: only its existence is checked).
void buildLibrary(MusicLibrary& library, const QString& folder)
{
    QSqlDatabase db = MusicLibrary::database();
    db.transaction();
    for (int i = 0; i < libraryTracks; ++i) {
        Track track;
        track.filePath = trackPath(folder, i);
        track.artist = phrase(i % 3000, 2);
        track.title = phrase(i * 31 + 7, 3);
        if (i % searchedEvery == 0)
            track.title += QStringLiteral(" Zephyrine");
        track.album = phrase(i % 9000 + 11, 2);
        track.genre = words.at(i % 12);
        track.year = 1960 + i % 60;
        track.durationMs = 120000 + (i * 7919) % 240000;
        library.addTrack(track);
        if (i % 5000 == 4999) {
            db.commit();
            db.transaction();
        }
        if (i % 1000 == 0)
            QDir().mkpath(QFileInfo(track.filePath).path());
        if (i % missingEvery != 5) {
            QFile file(track.filePath);
            file.open(QIODevice::WriteOnly);
        }
    }
    db.commit();
}

// 2,000 tagged MP3 files, many per ffmpeg run, the runs spread over the cores.
QStringList makeTaggedFiles(const QString& folder)
{
    QList<QStringList> runs;
    QStringList paths;
    for (int first = 0; first < importFiles; first += filesPerFfmpegRun) {
        QStringList arguments{"-f", "lavfi", "-i", "sine=f=440:d=1"};
        for (int i = first; i < first + filesPerFfmpegRun; ++i) {
            const QString path = QStringLiteral("%1/file%2.mp3").arg(folder).arg(i);
            arguments << "-map" << "0" << "-metadata" << QStringLiteral("artist=%1").arg(phrase(i, 2))
                      << "-metadata" << QStringLiteral("title=%1").arg(phrase(i * 3 + 1, 3)) << "-metadata"
                      << QStringLiteral("album=%1").arg(phrase(i + 5, 2)) << "-metadata" << "genre=Pop"
                      << "-metadata" << QStringLiteral("date=%1").arg(1970 + i % 50) << "-c:a" << "libmp3lame"
                      << "-b:a" << "64k" << path;
            paths << path;
        }
        runs << arguments;
    }
    QtConcurrent::blockingMap(runs, [](const QStringList& arguments) {
        QString error;
        if (!AudioFixtures::runFfmpeg(arguments, &error))
            qWarning("ffmpeg failed: %s", qPrintable(error));
    });
    return paths;
}

// Reads every file once so that the measured import finds them in the cache.
void warmCache(const QStringList& paths)
{
    for (const QString& path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            file.readAll();
    }
}

// Types words into the window's filter boxes one letter at a time, each
// keystroke refreshing the table as an operator's does; returns the time of
// every keystroke in milliseconds.
QList<double> typeIntoFilters(MusicLibraryDialog& window)
{
    const QList<std::pair<MusicLibraryDialog::Filter, QString>> typing = {
        {MusicLibraryDialog::ArtistFilter, QStringLiteral("midnight")},
        {MusicLibraryDialog::TitleFilter, QStringLiteral("velvet")},
        {MusicLibraryDialog::AllFields, QStringLiteral("zephyr")},
        {MusicLibraryDialog::GenreFilter, QStringLiteral("rain")},
        {MusicLibraryDialog::YearFilter, QStringLiteral("1987")},
    };
    const bool verbose = qEnvironmentVariableIsSet("OV_BENCH_VERBOSE");
    QList<double> times;
    for (const auto& [filter, word] : typing) {
        QLineEdit* box = window.filterBox(filter);
        for (int length = 1; length <= word.size(); ++length) {
            times << elapsedMilliseconds([&] { box->setText(word.left(length)); });
            if (verbose)
                note(QStringLiteral("  %1: %2 rows in %3 ms")
                         .arg(word.left(length))
                         .arg(window.model()->rowCount())
                         .arg(times.last(), 0, 'f', 1));
        }
        box->clear();
    }
    return times;
}

// 10,000 files in 100 folders: copies of the tagged files, each under a
// name of its own.
QString makeFolderTree(const QStringList& tagged)
{
    const QString root = TestEnvironment::makeFolder(QStringLiteral("tree"));
    for (int i = 0; i < 10000; ++i) {
        const QString folder = QStringLiteral("%1/artist%2/album%3").arg(root).arg(i / 1000).arg(i / 100 % 10);
        if (i % 100 == 0)
            QDir().mkpath(folder);
        QFile::copy(tagged.at(i % tagged.size()), QStringLiteral("%1/track%2.mp3").arg(folder).arg(i));
    }
    return root;
}

// The longest time between two turns of the event loop while `run` works.
double longestStallMilliseconds(const std::function<void()>& run)
{
    QElapsedTimer sinceLast;
    double longest = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceLast.nsecsElapsed()) / 1e6);
        sinceLast.restart();
    });
    sinceLast.start();
    tick.start();
    run();
    tick.stop();
    return std::max(longest, double(sinceLast.nsecsElapsed()) / 1e6);
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QApplication app(argc, argv);
    ProductIdentity::apply();
    QLoggingCategory::setFilterRules(QStringLiteral("ondiravox.library.info=false"));

    if (!MusicLibrary::initialize()) {
        note(QStringLiteral("the library database does not open"));
        return 1;
    }
    const QString trackFolder = TestEnvironment::makeFolder(QStringLiteral("tracks"));
    MusicLibrary library;
    library.open(QStringLiteral("Station"));
    const double buildMs = elapsedMilliseconds([&] { buildLibrary(library, trackFolder); });
    note(QStringLiteral("built %1 tracks in %2 s").arg(library.trackCount()).arg(buildMs / 1000, 0, 'f', 1));

    const QString searched = QStringLiteral("zephyr");
    note(QStringLiteral("the search finds %1 rows").arg(library.search(searched).size()));
    printFigure("search_fts_1k_ms", medianMilliseconds(21, [&] { library.search(searched); }), "ms");
    MusicLibrary::ftsAvailable = false;
    printFigure("search_like_1k_ms", medianMilliseconds(5, [&] { library.search(searched); }), "ms");
    MusicLibrary::ftsAvailable = true;

    {
        MusicLibraryDialog window;
        note(QStringLiteral("the window shows %1 rows").arg(window.model()->rowCount()));
        QList<double> keystrokes = typeIntoFilters(window);
        std::sort(keystrokes.begin(), keystrokes.end());
        printFigure("window_filter_100k_ms", keystrokes.at(keystrokes.size() / 2), "ms");
        printFigure("window_filter_100k_worst_ms", keystrokes.last(), "ms");
    }

    const QString playedPath = trackPath(trackFolder, 4242);
    printFigure("record_play_ms",
          medianMilliseconds(201, [&] { MusicLibrary::recordPlay(playedPath, QDateTime::currentDateTime()); }), "ms");

    const QStringList files = makeTaggedFiles(TestEnvironment::makeFolder(QStringLiteral("tagged")));
    warmCache(files);
    MusicLibrary imported;
    imported.open(QStringLiteral("Imported"));
    int added = 0;
    const double importMs = elapsedMilliseconds([&] {
        for (int first = 0; first < files.size(); first += 50)
            added += imported.addFiles(files.mid(first, 50));
    });
    note(QStringLiteral("imported %1 of %2 files").arg(added).arg(files.size()));
    printFigure("import_files_per_s", added / (importMs / 1000.0), "files/s");

    {
        const QString tree = makeFolderTree(files);
        warmCache(MusicLibrary::scanFolder(tree, true));
        MusicLibrary::createLibrary(QStringLiteral("Folder import"));
        MusicLibraryDialog window;
        window.libraryBox()->setCurrentText(QStringLiteral("Folder import"));
        double addMs = 0;
        const double stallMs =
            longestStallMilliseconds([&] { addMs = elapsedMilliseconds([&] { window.addFolderTree(tree); }); });
        note(QStringLiteral("the window added %1 tracks").arg(window.openLibrary().trackCount()));
        printFigure("add_folder_10k_files_s", addMs / 1000.0, "s");
        printFigure("gui_max_stall_ms", stallMs, "ms");
    }

    int removed = 0;
    const double removeMs = elapsedMilliseconds([&] { removed = library.removeMissingFiles(); });
    note(QStringLiteral("removed %1 missing tracks, %2 left").arg(removed).arg(library.trackCount()));
    printFigure("remove_missing_100k_s", removeMs / 1000.0, "s");

    printFigure("peak_rss_mb", peakResidentMegabytes(), "MB");
    return 0;
}
