// Runs one render or one normalisation in a process of its own, under a cap
// on its memory, and reports its peak resident memory, so a test can show
// that the work does not grow with the length of the audio.
// Usage:
//   render_runner <cap MB> playlist <out> <crossfade ms> <file>...
//   render_runner <cap MB> normalize <file>
// Prints "peak_rss_mb <n>" and the renderer's log lines; exits 0 when the
// file was written (or the level stored), 1 when not, 2 on bad arguments.
#include "AudioRender.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <cstdio>

namespace {

void capDataMemory(long megabytes)
{
    rlimit limit{};
    limit.rlim_cur = rlim_t(megabytes) * 1024 * 1024;
    limit.rlim_max = limit.rlim_cur;
    setrlimit(RLIMIT_DATA, &limit);
}

long peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ProductIdentity::apply();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4 || !MusicLibrary::initialize())
        return 2;
    capDataMemory(arguments.at(1).toLong());

    AudioRender render;
    bool unmeasured = false;
    QObject::connect(&render, &AudioRender::logMessage, [&unmeasured](const QString& line) {
        unmeasured = unmeasured || line.startsWith(QLatin1String("Normalize: could not measure"));
        std::printf("%s\n", qPrintable(line));
    });
    bool done = false;
    const QString task = arguments.at(2);
    if (task == QLatin1String("playlist") && arguments.size() >= 6) {
        QList<Track> rows;
        for (const QString& path : arguments.mid(5)) {
            Track row;
            row.filePath = path;
            rows << row;
        }
        done = render.renderPlaylist(rows, arguments.at(3), arguments.at(4).toInt(), 192);
    } else if (task == QLatin1String("normalize")) {
        render.normalizeFile(arguments.at(3), AudioRender::normalizeTargetLufs);
        done = !unmeasured;
    } else {
        return 2;
    }
    std::printf("peak_rss_mb %ld\n", peakResidentMegabytes());
    std::fflush(stdout);
    return done ? 0 : 1;
}
