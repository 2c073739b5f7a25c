// Playlist model figures, each printed as "name value unit":
//   paint_queries_per_repaint  SQL statements per full repaint of 40 visible
//                              rows, over 100 repaints after the first  (target 0)
//   move_rows_10k_ms           moving 100 rows in a 10,000-row playlist  (target <= 20)
//   remove_above_10k_ms        removeRowsAbove(9000) on 10,000 rows      (target <= 50)
//   insert_1k_ms               1,000 appendTrack calls on 10,000 rows    (target <= 100)
//   small_playlist_read_us     one read of a 17-byte M3U file through the
//                              guarded reader, under the playlist limit (reported)
//   small_playlist_read_vs_plain  that read against a plain open and read of
//                              the same file                            (target <= 3)
// Timings are the median of several runs. The program works in a private
// configuration folder, so it never touches a real library.db.

#include "BenchFigures.h"
#include "M3uReader.h"
#include "MusicLibrary.h"
#include "PlaylistModel.h"
#include "ProductIdentity.h"
#include "RegularFileReader.h"
#include "SqlStatementCounter.h"
#include "TestEnvironment.h"
#include "TrackParams.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int bigPlaylist = 10000;
constexpr int visibleRows = 40;
constexpr int timedRuns = 7;

Track benchTrack(int i)
{
    Track track;
    track.artist = QStringLiteral("Artist %1").arg(i % 300);
    track.title = QStringLiteral("Title %1").arg(i);
    track.album = QStringLiteral("Album %1").arg(i % 900);
    track.filePath = QStringLiteral("/srv/music/Artist %1 - Title %2.mp3").arg(i % 300).arg(i);
    track.durationMs = 150000 + (i * 7919) % 120000;
    track.category = i % 10 == 0 ? QStringLiteral("Jingle") : QStringLiteral("Music");
    return track;
}

void fill(PlaylistModel& model, int rows)
{
    for (int i = 0; i < rows; ++i)
        model.appendTrack(benchTrack(i));
}

double medianMs(const std::function<void(PlaylistModel&)>& prepare,
                const std::function<void(PlaylistModel&)>& timed)
{
    QList<double> runs;
    for (int run = 0; run < timedRuns; ++run) {
        PlaylistModel model;
        prepare(model);
        QElapsedTimer timer;
        timer.start();
        timed(model);
        runs << timer.nsecsElapsed() / 1e6;
    }
    std::sort(runs.begin(), runs.end());
    return runs.at(runs.size() / 2);
}

double paintQueriesPerRepaint()
{
    PlaylistModel model;
    fill(model, 200);
    model.setCurrentRow(3);
    model.enqueue(10);
    model.setShowHourMarkers(true);
    for (int i = 0; i < visibleRows; i += 4) {
        TrackParams params;
        params.voiceover.ins = 5000;
        params.voiceover.source = QStringLiteral("/srv/voiceovers");
        TrackParams::save(model.tracks().at(i).filePath, params);
    }

    QTableView view;
    view.setModel(&model);
    view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view.verticalHeader()->setDefaultSectionSize(20);
    view.resize(900, view.horizontalHeader()->sizeHint().height() + visibleRows * 20 + 2 * view.frameWidth());

    SqlStatementCounter statements(MusicLibrary::database());
    if (!statements.isValid()) {
        std::fprintf(stderr, "cannot count the statements of the library connection\n");
        return -1;
    }
    view.show();
    QApplication::processEvents();
    view.viewport()->repaint();
    const int firstRepaint = statements.count();
    if (firstRepaint == 0)
        std::fprintf(stderr, "warning: the first repaint read no parameters; the figure proves nothing\n");
    statements.reset();
    constexpr int repaints = 100;
    for (int i = 0; i < repaints; ++i)
        view.viewport()->repaint();
    return double(statements.count()) / repaints;
}

// Microseconds per call of `read`, the median of batches of calls.
template <typename Read>
double microsecondsPerRead(Read&& read)
{
    constexpr int batch = 200;
    return medianMilliseconds(21, [&] {
               for (int i = 0; i < batch; ++i)
                   read();
           })
           * 1000.0 / batch;
}

// A small playlist read through the guarded reader, and the same file read
// plainly: the guard's own cost, which must not grow with its limit.
void smallPlaylistReads()
{
    const QString path = TestEnvironment::makeFolder(QStringLiteral("small-playlist")) + QStringLiteral("/one.m3u");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#EXTM3U\nsong.mp3\n") != 17) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return;
    }
    file.close();
    qint64 guardedBytes = 0;
    const double guarded = microsecondsPerRead(
        [&] { guardedBytes += RegularFileReader::read(path, M3uReader::maxFileBytes).bytes.size(); });
    qint64 plainBytes = 0;
    const double plain = microsecondsPerRead([&] {
        QFile plainFile(path);
        if (plainFile.open(QIODevice::ReadOnly))
            plainBytes += plainFile.readAll().size();
    });
    if (guardedBytes != plainBytes || guardedBytes == 0) {
        std::fprintf(stderr, "the reads disagree (%lld and %lld bytes)\n", guardedBytes, plainBytes);
        return;
    }
    printFigure("small_playlist_read_us", guarded, "us", 2);
    printFigure("small_playlist_read_vs_plain", guarded / plain, "x", 2);
}

}  // namespace

int main(int argc, char** argv)
{
    TestEnvironment::prepare();
    QApplication app(argc, argv);
    ProductIdentity::apply();
    if (!MusicLibrary::initialize()) {
        std::fprintf(stderr, "cannot open the library database\n");
        return 1;
    }

    printFigure("paint_queries_per_repaint", paintQueriesPerRepaint(), "queries");

    QList<int> hundredRows;
    for (int i = 0; i < 100; ++i)
        hundredRows << (i * 97 + 13) % bigPlaylist;
    printFigure("move_rows_10k_ms",
          medianMs([](PlaylistModel& m) { fill(m, bigPlaylist); },
                   [&](PlaylistModel& m) { m.moveRowsTo(hundredRows, bigPlaylist / 2); }),
          "ms");

    printFigure("remove_above_10k_ms",
          medianMs(
              [](PlaylistModel& m) {
                  fill(m, bigPlaylist);
                  for (int row = 0; row < 9000; row += 3)
                      m.setCurrentRow(row);
                  m.enqueue(9500);
                  m.setSegueOverrides(9200, {{1000, 500}});
              },
              [](PlaylistModel& m) { m.removeRowsAbove(9000); }),
          "ms");

    printFigure("insert_1k_ms",
          medianMs([](PlaylistModel& m) { fill(m, bigPlaylist); },
                   [](PlaylistModel& m) {
                       for (int i = 0; i < 1000; ++i)
                           m.appendTrack(benchTrack(bigPlaylist + i));
                   }),
          "ms");

    smallPlaylistReads();
    return 0;
}
