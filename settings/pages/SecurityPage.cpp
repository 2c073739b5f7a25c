/*
 * Builds one group of widgets per protected area and, on save, turns what was entered into calls
 * to AccessLock. buildAreaGroup() records each area's entry and remove box in m_areas, and
 * saveArea() reads them back by the same index, so both groups must exist before save() runs. An
 * area with a password goes through confirmCurrentPassword() before it is changed. Refusals and
 * failed writes end up in the problem list, and one area's failure does not stop the other.
 */
#include "SecurityPage.h"

#include "AccessLock.h"
#include "PageWidgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

SecurityPage::SecurityPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("Security / User access"), this));
    layout->addWidget(PageWidgets::note(
        QStringLiteral("Independently password-protect the Settings and Event Scheduler. Anyone can run the station, "
                       "but opening a protected area asks for its\npassword \u2014 so some operators can edit events "
                       "while others manage settings. Leave a field blank to keep the current password."),
        this));
    layout->addWidget(buildAreaGroup(AccessLock::SettingsArea, QStringLiteral("securitySettings")));
    layout->addWidget(buildAreaGroup(AccessLock::SchedulerArea, QStringLiteral("securityScheduler")));
    layout->addStretch();
}

QWidget* SecurityPage::buildAreaGroup(int area, const QString& namePrefix)
{
    auto* group = new QGroupBox(AccessLock::areaName(area), this);
    auto* grid = new QGridLayout(group);

    // Read when the group is built; save() does not refresh this text.
    auto* status = new QLabel(AccessLock::hasPassword(area) ? QStringLiteral("Status: protected")
                                                            : QStringLiteral("Status: not protected"),
                              group);
    status->setObjectName(namePrefix + QStringLiteral("Status"));
    auto* entry = new QLineEdit(group);
    entry->setObjectName(namePrefix + QStringLiteral("Password"));
    entry->setEchoMode(QLineEdit::Password);
    entry->setPlaceholderText(QStringLiteral("leave blank to keep current"));
    auto* remove = new QCheckBox(QStringLiteral("Remove password (no protection)"), group);
    remove->setObjectName(namePrefix + QStringLiteral("Remove"));

    grid->addWidget(status, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("New password:"), group), 1, 0);
    grid->addWidget(entry, 1, 1);
    grid->addWidget(remove, 2, 0, 1, 2);

    // The area number is the array index, so it must be 0 or 1; a further area needs a larger
    // m_areas as well as its own calls in the constructor and in save().
    m_areas[area] = AreaWidgets{entry, remove};
    return group;
}

void SecurityPage::save(QStringList& problems)
{
    saveArea(AccessLock::SettingsArea, problems);
    saveArea(AccessLock::SchedulerArea, problems);
}

void SecurityPage::saveArea(int area, QStringList& problems)
{
    const AreaWidgets& widgets = m_areas[area];
    // The remove box wins: when it is ticked, a password typed beside it is ignored and the stored
    // one is cleared.
    const bool remove = widgets.remove->isChecked();
    // Exactly as typed: blanks belong to the password.
    const QString typed = widgets.newPassword->text();
    // Nothing was asked for this area, so the operator is not prompted for its current password
    // and no problem is reported.
    if (!remove && typed.isEmpty())
        return;
    // Also when the area is open in this run (the Settings area always is
    // while this page is shown): whoever sits at an open station must not
    // take over or drop a password without knowing it.
    if (AccessLock::hasPassword(area) && !confirmCurrentPassword(area, problems))
        return;
    // Reached when the area had no password or the current one was confirmed. Ticking remove on an
    // unprotected area therefore gets here without a prompt.
    const bool stored = remove ? AccessLock::clearPassword(area) : AccessLock::setPassword(area, typed);
    if (!stored)
        problems << QStringLiteral("Security: the %1 password could not be written to the settings file; it was not "
                                   "changed.")
                        .arg(AccessLock::areaName(area));
}

bool SecurityPage::confirmCurrentPassword(int area, QStringList& problems)
{
    const QString name = AccessLock::areaName(area);
    // The title follows the lock state: the area's name plus " locked" while it is locked, plus "
    // password" when it is already open.
    const QString title = name + (AccessLock::isLocked(area) ? QStringLiteral(" locked") : QStringLiteral(" password"));
    bool accepted = false;
    const QString current = QInputDialog::getText(this, title,
                                                  QStringLiteral("Enter the current %1 password:").arg(name),
                                                  QLineEdit::Password, QString(), &accepted);
    // The flag, not the text, tells a cancelled dialog from OK with an empty entry; the latter
    // goes on to unlock() like any other attempt.
    if (!accepted) {
        problems << QStringLiteral("Security: the %1 password was not changed: its current password was not given.")
                        .arg(name);
        return false;
    }
    // The result of unlock() serves as the password check. A wrong entry gives one warning and one
    // reported problem and ends the attempt; there is no second prompt, so the operator has to
    // save again.
    if (!AccessLock::unlock(area, current)) {
        QMessageBox::warning(this, QStringLiteral("Access denied"), QStringLiteral("Incorrect password."));
        problems << QStringLiteral("Security: the %1 password was not changed: the current password was wrong.")
                        .arg(name);
        return false;
    }
    return true;
}
