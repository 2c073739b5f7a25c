#include "ProgramEntry.h"

#include "DescriptorBudget.h"
#include "MainWindow.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"
#include "system/HeapTrim.h"
#include "system/TerminationSignals.h"

#include <QApplication>
#include <QDialog>

int runPlayout(int argc, char** argv)
{
    // Listeners, remote clients and playout share one budget of file
    // descriptors: take all the system allows (a soft limit of 1024 is
    // common), before anything opens one.
    DescriptorBudget::raiseSoftLimit();
    ensureMediaBackend();
    QApplication app(argc, argv);
    setApplicationIdentity(app);
    // From here to the end SIGTERM and SIGINT never kill the program: one
    // that comes while the window is built is acted on once the event loop
    // runs, and any that come while it is torn down are ignored.
    TerminationSignals termination;
    // A station runs for weeks: what its threads free goes back to the
    // system.
    HeapTrim heapTrim;

    // The program starts whether or not the library opened; the library
    // reports its own failures.
    MusicLibrary::initialize();
    applyBuiltInStyleSheet(app);

    int exitCode = 0;
    {
        MainWindow window;
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &window,
                         [&window] { closeForTermination(window); });

        QStringList paths = QApplication::arguments();
        paths.removeFirst();
        if (!paths.isEmpty())
            window.addPathsToPlaylist(paths);
        window.show();
        window.resumeOnStart();
        termination.setDelivering(true);
        exitCode = QApplication::exec();
        termination.setDelivering(false);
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
