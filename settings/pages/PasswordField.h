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
// keepsStoredPassword() tells the page to leave the stored one alone. Only
// a new password (typed or generated) replaces it, or the box "Remove the
// stored password", offered under the note, removes it: an entry that is
// empty when OK is pressed, however it got there, keeps the stored one.
//
// readStored() asks the credential store without waiting for it (a store
// that hangs must not hold the window; one that just failed counts as not
// read at once): until it answers, the stored password counts as not read,
// and its answer fills the entry only while the operator has not begun to
// type a new one.
//
// GUI thread only; the store's answer arrives there too.
class PasswordField : public QWidget
{
    Q_OBJECT

public:
    // The entry, the boxes and the note get the object names `name`,
    // `name` + "Show", `name` + "Remove" and `name` + "Unread"; the field
    // itself `name` + "Field".
    PasswordField(const QString& name, QWidget* parent);

    QLineEdit* entry() const { return m_entry; }
    QCheckBox* showBox() const { return m_show; }
    QCheckBox* removeBox() const { return m_remove; }

    QString text() const;
    // A new password (typed or generated): it replaces the stored one.
    void setText(const QString& text);
    bool isShown() const;

    // Fills the entry with the stored password, or, when it could not be
    // read, leaves it empty and shows the note and the remove box.
    void showStored(const QString& text, bool readable);
    // Asks the credential store for the password under `key` and shows its
    // answer as showStored() does, once it comes.
    void readStored(const QString& key);
    // The store has not answered readStored() yet.
    bool isReading() const { return m_reading; }
    // The stored password could not be read, the entry is empty and its
    // removal was not asked for.
    bool keepsStoredPassword() const;

    // A label for the field, as tall as its entry: placed at the top of its
    // grid cell (Qt::AlignTop), it stays beside the entry when the note
    // under the entry makes the row taller.
    QLabel* makeLabel(const QString& text, QWidget* parent) const;

signals:
    void shownChanged(bool shown);

private:
    void takeStoredAnswer(const QString& text, bool readable);

    QLineEdit* m_entry;
    QCheckBox* m_show;
    QLabel* m_unreadNote;
    QCheckBox* m_remove;
    bool m_storedUnread = false;
    bool m_reading = false;
    QString m_placeholder;  // the page's own, put back once the store answers
};
