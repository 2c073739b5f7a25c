// The settings dialog and the report generator, opened from the menus and
// the toolbar. Each lives for one modal run and is destroyed when it closes.

#include "MainWindow.h"

#include "AccessLock.h"
#include "ReportGeneratorDialog.h"
#include "SettingsDialog.h"


void MainWindow::openSettings(const QString& page)
{
    if (!ensureAccess(AccessLock::SettingsArea))
        return;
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
