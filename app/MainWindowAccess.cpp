// The access lock as the operator meets it: the password prompt in front of
// the Settings and Event Scheduler areas, the lock button in the menu bar's
// corner and the look of that button. The passwords themselves, their
// stored form and the unlocked flags of the run live in AccessLock.

#include "MainWindow.h"

#include "AccessLock.h"
#include "SchedulerWindow.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>
#include <QToolButton>

namespace {

bool anyPasswordSet()
{
    return AccessLock::hasPassword(AccessLock::SettingsArea) || AccessLock::hasPassword(AccessLock::SchedulerArea);
}

bool anyAreaLocked()
{
    return AccessLock::isLocked(AccessLock::SettingsArea) || AccessLock::isLocked(AccessLock::SchedulerArea);
}

}  // namespace

bool MainWindow::ensureAccess(int area)
{
    if (!AccessLock::isValidArea(area))
        return false;
    if (!AccessLock::isLocked(area))
        return true;

    const QString name = AccessLock::areaName(area);
    bool accepted = false;
    const QString typed = QInputDialog::getText(this, name + QStringLiteral(" locked"),
                                                QStringLiteral("Enter the ") + name + QStringLiteral(" password:"),
                                                QLineEdit::Password, QString(), &accepted);
    if (!accepted)
        return false;
    // Exactly as typed: blanks belong to the password. unlock() also moves
    // a password stored by an older version to the current form.
    if (!AccessLock::unlock(area, typed)) {
        QMessageBox::warning(this, QStringLiteral("Access denied"), QStringLiteral("Incorrect password."));
        return false;
    }
    updateLockIndicator();
    appendLog(name + QStringLiteral(" unlocked"));
    return true;
}

void MainWindow::onLockClicked()
{
    if (!anyPasswordSet()) {
        QMessageBox::information(
            this, QStringLiteral("User access"),
            QStringLiteral("No areas are password-protected yet.\nSet passwords in Settings \u2192 Security to "
                           "control who can edit Settings and the Event Scheduler."));
        return;
    }
    if (anyAreaLocked()) {
        // Each locked area asks in turn, Settings first; a cancelled or
        // wrong answer for one does not spare the other its prompt.
        for (const int area : {int(AccessLock::SettingsArea), int(AccessLock::SchedulerArea)}) {
            if (AccessLock::isLocked(area))
                ensureAccess(area);
        }
    } else {
        AccessLock::lockAll();
        closeLockedWindows();
        appendLog(QStringLiteral("Protected areas locked"));
    }
    updateLockIndicator();
}

// A window of an area stays usable only while its area is open: locking the
// area closes it, and opening it again asks for the password. The scheduler
// window is the only one that stays open beside the main window (the
// settings, event and advertisement dialogs are modal and so closed before
// the lock button can be clicked). Its events are stored as they are
// edited, so closing it loses nothing.
void MainWindow::closeLockedWindows()
{
    if (schedulerWindow && schedulerWindow->isVisible() && AccessLock::isLocked(AccessLock::SchedulerArea))
        schedulerWindow->close();
}

void MainWindow::updateLockIndicator()
{
    if (!lockButton)
        return;
    QStyle::StandardPixmap icon = QStyle::SP_DialogYesButton;
    QString text = QStringLiteral("No password set");
    QString tooltip = QStringLiteral("Set passwords in Settings \u2192 Security");
    if (anyPasswordSet() && anyAreaLocked()) {
        icon = QStyle::SP_DialogNoButton;
        text = QStringLiteral("Locked \u2014 click to unlock");
        tooltip = QStringLiteral("Unlock protected areas");
    } else if (anyPasswordSet()) {
        text = QStringLiteral("Unlocked \u2014 click to lock");
        tooltip = QStringLiteral("Lock protected areas (Settings / Scheduler)");
    }
    lockButton->setIcon(style()->standardIcon(icon));
    lockButton->setText(text);
    lockButton->setToolTip(tooltip);
}
