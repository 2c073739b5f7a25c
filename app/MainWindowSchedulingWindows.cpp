// The scheduling windows of the main window: the scheduler window, made on
// first opening and kept for the whole run, which the "Open Scheduler…"
// button and the "Scheduled Event..." entry both show, and the modal
// advertisement scheduler.

#include "MainWindow.h"

#include "AccessLock.h"
#include "AdsSchedulerDialog.h"
#include "SchedulerWindow.h"

void MainWindow::openSchedulerWindow()
{
    if (!ensureAccess(AccessLock::SchedulerArea))
        return;
    if (!schedulerWindow) {
        schedulerWindow = new SchedulerWindow(scheduler, this);
        connect(schedulerWindow, &SchedulerWindow::runRequested, this, &MainWindow::onEventFired);
    }
    schedulerWindow->show();
    schedulerWindow->raise();
    schedulerWindow->activateWindow();
}

void MainWindow::openEventEditor()
{
    openSchedulerWindow();
}

void MainWindow::openAdsScheduler()
{
    if (!ensureAccess(AccessLock::SchedulerArea))
        return;
    AdsSchedulerDialog dialog(scheduler, this);
    dialog.exec();
    // The dialog may have added events.
    refreshSchedulerList();
}

void MainWindow::destroySchedulerWindow()
{
    SchedulerWindow* doomed = schedulerWindow;
    schedulerWindow = nullptr;
    delete doomed;
}
