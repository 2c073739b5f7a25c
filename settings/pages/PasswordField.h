#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

// A masked password entry with a "Show" box beside it that reveals what is
// typed while it is ticked. The password is shown only on request, never by
// default.
//
// A stored password that could not be read (the credential store failed)
// is not shown as an empty one: a note under the entry says so, and
// keepsStoredPassword() tells the page to leave the stored one alone unless
// a new password was typed or generated.
class PasswordField : public QWidget
{
    Q_OBJECT

public:
    // The entry, the box and the note get the object names `name`,
    // `name` + "Show" and `name` + "Unread".
    PasswordField(const QString& name, QWidget* parent);

    QLineEdit* entry() const { return m_entry; }
    QCheckBox* showBox() const { return m_show; }

    QString text() const;
    // A new password (typed or generated): it replaces the stored one.
    void setText(const QString& text);
    bool isShown() const;

    // Fills the entry with the stored password, or, when it could not be
    // read, leaves it empty and shows the note.
    void showStored(const QString& text, bool readable);
    // The stored password could not be read and no new one was entered.
    bool keepsStoredPassword() const;

signals:
    void shownChanged(bool shown);

private:
    QLineEdit* m_entry;
    QCheckBox* m_show;
    QLabel* m_unreadNote;
    bool m_storedUnread = false;
    bool m_newPassword = false;
};
