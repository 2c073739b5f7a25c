// Update checks: the silent one at start-up, the one the operator asks for,
// and what their outcomes show.

#include "MainWindow.h"

#include "UpdateChecker.h"
#include "UpdateInfo.h"

#include <QMessageBox>

void MainWindow::checkUpdatesAtStartup()
{
    if (updateChecker)
        updateChecker->checkForUpdates(true);
}

void MainWindow::checkForUpdatesNow()
{
    if (!updateChecker)
        return;
    appendLog(QStringLiteral("Checking for updates\u2026"));
    updateCheckInteractive = true;
    updateChecker->checkForUpdates(false);
}

void MainWindow::onVersionLabelClicked()
{
    checkForUpdatesNow();
}

void MainWindow::onUpToDate(const QString& version)
{
    appendLog(QStringLiteral("Ondiravox is up to date (") + version + QLatin1Char(')'));
    if (updateCheckInteractive) {
        QMessageBox::information(this, QStringLiteral("Up to date"),
                                 QStringLiteral("You are running the latest version (") + version
                                     + QStringLiteral(")."));
    }
    updateCheckInteractive = false;
}

void MainWindow::onUpdateCheckFailed(const QString& message)
{
    appendLog(QStringLiteral("Update check failed: ") + message);
    if (updateCheckInteractive)
        QMessageBox::information(this, QStringLiteral("Update check"), message);
    updateCheckInteractive = false;
}

void MainWindow::onUpdateSkipped(const QString& version)
{
    appendLog(QStringLiteral("Update ") + version + QStringLiteral(" available (skipped)"));
}

void MainWindow::onUpdateAvailable(const UpdateInfo& info)
{
    updateCheckInteractive = false;
    appendLog(QStringLiteral("Update available: ") + info.version);
    // The update notice with its Skip, Later and Download buttons joins the
    // window in its own change; until then the log line is the notice.
}
