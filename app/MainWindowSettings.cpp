// The settings dialog and the report generator, opened from the menus and
// the toolbar. Each lives for one modal run and is destroyed when it closes.

#include "MainWindow.h"

#include "AccessLock.h"
#include "ReportGeneratorDialog.h"
#include "SettingsDialog.h"

#include <QMessageBox>

void MainWindow::openSettings(const QString& page)
{
    // The password prompt belongs to the lock button's work; until the
    // window has it, a locked Settings area stays closed rather than open to
    // anyone.
    if (AccessLock::isLocked(AccessLock::SettingsArea)) {
        QMessageBox::warning(this, QStringLiteral("Settings locked"),
                             QStringLiteral("The Settings area is password-protected."));
        return;
    }
    SettingsDialog dialog(this);
    dialog.selectPage(page);
    connect(&dialog, &SettingsDialog::settingsChanged, this, &MainWindow::onSettingsChanged);
    dialog.exec();
}

void MainWindow::openSettings()
{
    openSettings(QString());
}

void MainWindow::openReportGenerator()
{
    ReportGeneratorDialog dialog(this);
    dialog.exec();
}
