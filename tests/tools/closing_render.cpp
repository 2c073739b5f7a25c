// Renders a playlist to an MP3 file in a program of its own and closes the
// program while ffmpeg is slow, as the playout closes: the render runs from
// the event loop, the loop is quit once the file `sign` exists (the ffmpeg
// wrapper of the test makes it while ffmpeg is at work), and the process
// ends as soon as the render has returned, without waiting for anything it
// left behind, as the programs end (endProcess).
// Usage:
//   closing_render <out> <sign> <worker wait ms> <named|unnamed> <file>...
// <worker wait ms> is how long the stopped render waits for its worker
// before it leaves it to end alone; "named" stages the file under a name,
// as on a file system that makes no file without one
// (StagedFile::setStagedUnderAName). Prints the render's log lines; exits 0
// when the render wrote nothing, 1 when it wrote the file, 2 on bad
// arguments.
#include "AudioRender.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"
#include "StagedFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int signLookMs = 20;

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ProductIdentity::apply();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 6 || !MusicLibrary::initialize())
        return 2;
    const QString out = arguments.at(1);
    const QString sign = arguments.at(2);
    AudioRender::setStoppedWorkerWaitMs(arguments.at(3).toInt());
    StagedFile::setStagedUnderAName(arguments.at(4) == QLatin1String("named"));
    QList<Track> rows;
    for (const QString& path : arguments.mid(5)) {
        Track row;
        row.filePath = path;
        rows << row;
    }

    QTimer closer;
    closer.setInterval(signLookMs);
    QObject::connect(&closer, &QTimer::timeout, &app, [&closer, &sign] {
        if (!QFileInfo::exists(sign))
            return;
        closer.stop();
        QCoreApplication::quit();
    });
    int exitCode = 2;
    QTimer::singleShot(0, &app, [&] {
        AudioRender render;
        QObject::connect(&render, &AudioRender::logMessage,
                         [](const QString& line) { std::printf("%s\n", qPrintable(line)); });
        closer.start();
        exitCode = render.renderPlaylist(rows, out, 0, 128) ? 1 : 0;
    });
    QCoreApplication::exec();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
