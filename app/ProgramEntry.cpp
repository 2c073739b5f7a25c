#include "ProgramEntry.h"

#include "MainWindow.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"

#include <QApplication>

int runPlayout(int argc, char** argv)
{
    ensureMediaBackend();
    QApplication app(argc, argv);
    setApplicationIdentity(app);

    // The program starts whether or not the library opened; the library
    // reports its own failures.
    MusicLibrary::initialize();
    applyBuiltInStyleSheet(app);

    MainWindow window;
    QStringList paths = QApplication::arguments();
    paths.removeFirst();
    if (!paths.isEmpty())
        window.addPathsToPlaylist(paths);
    window.show();
    window.resumeOnStart();
    return QApplication::exec();
}
