// Writes an audio file in a program of its own and kills the program
// outright (SIGKILL, which nothing can catch) in the middle of the write, as
// a crash, the system or an operator's kill would end it: as soon as the
// program holds a file open in the target's folder, the staged file.
// Usage:
//   killed_write <render|cuts|writer> <out> <file>
// render is a playlist render of the file, cuts a list of one cut of it (as
// a teaser or a voice-track trim is made), writer the plain writer
// (AudioRender::writeAudioFile) of the file decoded. Prints "killed while
// <path> was open" just before the kill; exits 1 when the write ended
// first (its log lines or error printed), 2 on bad arguments or a file
// that cannot be decoded.
#include "AudioRender.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"
#include "ToolsTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// What this process holds open in `folder` other than `target` (which the
// write holds while it writes elsewhere), as the kernel names it: a file
// without a name shows as "#<inode> (deleted)". Empty when nothing.
QString openFileIn(const QString& folder, const QString& target)
{
    for (const QString& open : ToolsTestSupport::openFilesOfThisProcess()) {
        if (open.startsWith(folder + QLatin1Char('/')) && open != target)
            return open;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ProductIdentity::apply();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4 || !MusicLibrary::initialize())
        return 2;
    const QString write = arguments.at(1);
    const QString out = arguments.at(2);
    const QString source = arguments.at(3);
    const QString folder = QFileInfo(QFileInfo(out).absolutePath()).canonicalFilePath();
    const QString target = folder + QLatin1Char('/') + QFileInfo(out).fileName();

    // Looks at every turn of the event loop: the render's loop while its
    // worker writes, the plain writer's between two blocks.
    QTimer killer;
    killer.setInterval(0);
    QObject::connect(&killer, &QTimer::timeout, &app, [&folder, &target] {
        const QString open = openFileIn(folder, target);
        if (open.isEmpty())
            return;
        std::printf("killed while %s was open\n", qPrintable(open));
        std::fflush(nullptr);
        ::kill(::getpid(), SIGKILL);
    });
    int exitCode = 2;
    QTimer::singleShot(0, &app, [&] {
        AudioRender render;
        QObject::connect(&render, &AudioRender::logMessage,
                         [](const QString& line) { std::printf("%s\n", qPrintable(line)); });
        if (write == QLatin1String("writer")) {
            SampleBuffer samples;
            int rate = 0;
            int channels = 0;
            if (render.decodeFile(source, samples, rate, channels, AudioRender::decodeTimeoutMs)) {
                killer.start();
                QString error;
                AudioRender::writeAudioFile(samples, rate, channels, out, 192, &error);
                std::printf("%s\n", qPrintable(error));
                exitCode = 1;
            }
        } else {
            killer.start();
            Track row;
            row.filePath = source;
            if (write == QLatin1String("render"))
                render.renderPlaylist({row}, out, 0, 192);
            else
                render.renderSegments({RenderSegment{source, 0, 0}}, out, 0, 192);
            exitCode = 1;
        }
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return exitCode;
}
