#include "LibraryManagerEntry.h"

#include "MusicLibrary.h"
#include "MusicLibraryDialog.h"
#include "ProductIdentity.h"
#include "ProgramStartup.h"

#include <QApplication>

void prepareLibraryManagerWindow(MusicLibraryDialog& window)
{
    window.setWindowTitle(ProductIdentity::name() + QStringLiteral(" \u2014 Library Manager"));
    window.setWindowFlag(Qt::Window);
    window.resize(960, 620);
}

int runLibraryManager(int argc, char** argv)
{
    // The same back-end as the playout program: the other one cannot read
    // MP3 here, and the window's duration scanner opens every file.
    ensureMediaBackend();
    QApplication app(argc, argv);
    setApplicationIdentity(app);

    // The window opens whether or not the database did; the library reports
    // its own failures.
    MusicLibrary::initialize();

    int exitCode = 0;
    {
        MusicLibraryDialog window;
        prepareLibraryManagerWindow(window);
        window.show();
        exitCode = QApplication::exec();
    }
    // The window is gone; nothing uses the library now.
    closeLibraryDatabase();
    return exitCode;
}
