// Writes an audio file in a program of its own and kills the program
// outright (SIGKILL, which nothing can catch) in the middle of the write, as
// a crash, the system or an operator's kill would end it: once the whole
// file is written and before it is put in place (StagedFile's commit gate),
// the moment a kill would leave the most behind, however fast the machine
// wrote it.
// Usage:
//   killed_write <render|cuts|writer> <out> <file>
// render is a playlist render of the file, cuts a list of one cut of it (as
// a teaser or a voice-track trim is made), writer the plain writer
// (AudioRender::writeAudioFile) of the file decoded. Prints "killed while
// <path> was open" just before the kill; exits 1 when the write ended
// first (its log lines or error printed; the staged file was not open in
// the folder at the gate), 2 on bad arguments or a file that cannot be
// decoded.
#include "AudioRender.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"
#include "StagedFile.h"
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

// The folder written to and the target, as the kernel names them.
QString writtenFolder;
QString writtenTarget;

// Run on the writer's thread with every byte written and nothing in place:
// the program dies here, holding the staged file open.
void killAtTheCommit(const QString&)
{
    const QString open = openFileIn(writtenFolder, writtenTarget);
    if (open.isEmpty())
        return;
    std::printf("killed while %s was open\n", qPrintable(open));
    std::fflush(nullptr);
    ::kill(::getpid(), SIGKILL);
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
    writtenFolder = QFileInfo(QFileInfo(out).absolutePath()).canonicalFilePath();
    writtenTarget = writtenFolder + QLatin1Char('/') + QFileInfo(out).fileName();
    StagedFile::setCommitGate(killAtTheCommit);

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
                QString error;
                AudioRender::writeAudioFile(samples, rate, channels, out, 192, &error);
                std::printf("%s\n", qPrintable(error));
                exitCode = 1;
            }
        } else {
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
