#pragma once

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLineEdit;

// The "Security" page: sets or removes the passwords of the access lock's
// two areas, "Settings" and "Event Scheduler". It never shows or keeps a
// password; the typed text goes to AccessLock, which stores a salted digest.
//
// The rule a reader must know: a protected area is changed or cleared only
// after its current password has been given, also when it was unlocked in
// this run; a wrong or withheld one leaves that area as it was, and is
// reported.
class SecurityPage : public QWidget
{
    Q_OBJECT

public:
    explicit SecurityPage(QWidget* parent);

    // The Settings area first, then the Event Scheduler area.
    void save(QStringList& problems);

private:
    struct AreaWidgets
    {
        QLineEdit* newPassword = nullptr;
        QCheckBox* remove = nullptr;
    };

    QWidget* buildAreaGroup(int area, const QString& namePrefix);
    void saveArea(int area, QStringList& problems);
    bool confirmCurrentPassword(int area, QStringList& problems);

    AreaWidgets m_areas[2];
};
