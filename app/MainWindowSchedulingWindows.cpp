// The scheduling windows of the main window: the scheduler window, made on
// first opening and kept for the whole run, which the "Open Scheduler…"
// button and the "Scheduled Event..." entry both show, and the modal
// advertisement scheduler.

#include "MainWindow.h"

#include "AccessLock.h"
#include "AdsSchedulerDialog.h"
#include "SchedulerWindow.h"

#include <QMessageBox>

namespace {

// The password prompt belongs to the lock button's work; until the window
// has it, a locked Event Scheduler area stays closed rather than open to
// anyone.
bool schedulerAreaOpen(QWidget* parent)
{
    if (!AccessLock::isLocked(AccessLock::SchedulerArea))
        return true;
    QMessageBox::warning(parent, QStringLiteral("Event Scheduler locked"),
                         QStringLiteral("The Event Scheduler area is password-protected."));
    return false;
}

}  // namespace

void MainWindow::openSchedulerWindow()
{
    if (!schedulerAreaOpen(this))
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
    if (!schedulerAreaOpen(this))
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
