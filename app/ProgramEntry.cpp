#include "ProgramEntry.h"

#include "MainWindow.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"
#include "system/TerminationSignals.h"

#include <QApplication>
#include <QDialog>

int runPlayout(int argc, char** argv)
{
    ensureMediaBackend();
    QApplication app(argc, argv);
    setApplicationIdentity(app);

    // The program starts whether or not the library opened; the library
    // reports its own failures.
    MusicLibrary::initialize();
    applyBuiltInStyleSheet(app);

    int exitCode = 0;
    {
        MainWindow window;
        TerminationSignals termination;
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &window,
                         [&window] { closeForTermination(window); });

        QStringList paths = QApplication::arguments();
        paths.removeFirst();
        if (!paths.isEmpty())
            window.addPathsToPlaylist(paths);
        window.show();
        window.resumeOnStart();
        exitCode = QApplication::exec();
    }
    // The window and its services are gone; nothing uses the library now.
    closeLibraryDatabase();
    return exitCode;
}

void closeForTermination(QWidget& window)
{
    // An open modal dialog would keep its own event loop (and the program)
    // running: each one is dismissed as by its Cancel button first.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* widget : windows) {
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible())
            dialog->reject();
    }
    if (window.close())
        QApplication::quit();
}
