// Update checks: the silent one at start-up, the one the operator asks for,
// what their outcomes show, and the update notice's buttons.

#include "MainWindow.h"

#include "UpdateChecker.h"
#include "UpdateInfo.h"
#include "dialogs/UpdateNoticeDialog.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>

// Starts update checks and turns their outcomes into log lines, message boxes or a modal notice.
// Silent and requested checks end in the same handlers, so updateCheckInteractive tells them
// apart: an up-to-date or failed result opens a box only when the flag is set, while a found
// update opens the notice either way. The handlers for these three outcomes clear the flag, so a
// later silent check does not inherit it.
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
    // Set before the check starts, so that even an outcome delivered during the call finds it.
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
    // Cleared before exec(), whose own event loop can deliver further outcomes while the notice is
    // open.
    updateCheckInteractive = false;
    appendLog(QStringLiteral("Update available: ") + info.version);
    UpdateNoticeDialog notice(info, this);
    // The lambdas may hold the notice by reference: it lives until exec() has returned, and its
    // connections end with it.
    connect(&notice, &UpdateNoticeDialog::skipRequested, this,
            [this, &notice](const QString& version) { skipUpdateVersion(&notice, version); });
    connect(&notice, &UpdateNoticeDialog::downloadRequested, this,
            [this, &notice](const QString& downloadUrl) { onDownloadUpdate(&notice, downloadUrl); });
    notice.exec();
}

void MainWindow::skipUpdateVersion(QDialog* notice, const QString& version)
{
    QSettings().setValue(QStringLiteral("updates/skippedVersion"), version);
    appendLog(QStringLiteral("Skipped update ") + version);
    notice->reject();
}

void MainWindow::onDownloadUpdate(QDialog* notice, const QString& downloadUrl)
{
    // Only a web address goes to the browser; anything else just closes.
    const QUrl url(downloadUrl, QUrl::TolerantMode);
    if (!downloadUrl.isEmpty() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
        QDesktopServices::openUrl(url);
    notice->accept();
}
