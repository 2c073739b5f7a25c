/*
 * Wraps a password entry with a reveal box, a warning note and a remove box, and tracks whether
 * the stored password has been read. readStored() marks it as unread and starts the lookup;
 * takeStoredAnswer() later either shows the answer through showStored() or leaves the operator's
 * input standing. A page asks keepsStoredPassword() before it saves text(), because an empty entry
 * alone does not tell "no password" from "not read".
 */
#include "PasswordField.h"

#include "CredentialStore.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

PasswordField::PasswordField(const QString& name, QWidget* parent)
    : QWidget(parent)
    , m_entry(new QLineEdit(this))
    , m_show(new QCheckBox(QStringLiteral("Show"), this))
    , m_unreadNote(new QLabel(QStringLiteral("The stored password could not be read.\n"
                                             "It is kept unless you type a new one."),
                              this))
    , m_remove(new QCheckBox(QStringLiteral("Remove the stored password"), this))
{
    setObjectName(name + QStringLiteral("Field"));
    m_entry->setObjectName(name);
    m_entry->setEchoMode(QLineEdit::Password);
    m_show->setObjectName(name + QStringLiteral("Show"));
    m_unreadNote->setObjectName(name + QStringLiteral("Unread"));
    // Broken by hand, not wrapped: a wrapped label in a narrow grid cell
    // gets too little height and is cut off.
    m_unreadNote->setToolTip(QStringLiteral("The system credential store did not answer when this page opened. The "
                                            "stored password is kept unless you type a new one, or tick \"Remove "
                                            "the stored password\"."));
    m_unreadNote->setStyleSheet(QStringLiteral("color:#a00;"));
    // Taken from the size hint after the text is set, so both lines of the note fit.
    m_unreadNote->setMinimumHeight(m_unreadNote->sizeHint().height());
    m_unreadNote->setVisible(false);
    m_remove->setObjectName(name + QStringLiteral("Remove"));
    m_remove->setVisible(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    row->addWidget(m_entry, 1);
    row->addWidget(m_show);
    column->addLayout(row);
    column->addWidget(m_unreadNote);
    column->addWidget(m_remove);
    // Takes up spare height, so the entry stays at the top when the grid row is taller than the
    // field.
    column->addStretch(1);

    connect(m_show, &QCheckBox::toggled, this, [this](bool shown) {
        m_entry->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
        emit shownChanged(shown);
    });
}

QString PasswordField::text() const
{
    return m_entry->text();
}

void PasswordField::setText(const QString& text)
{
    m_entry->setText(text);
}

void PasswordField::showStored(const QString& text, bool readable)
{
    m_entry->setText(readable ? text : QString());
    m_storedUnread = !readable;
    m_unreadNote->setVisible(!readable);
    // Cleared along with each new state: a tick left on the hidden box would make
    // keepsStoredPassword() return false.
    m_remove->setChecked(false);
    m_remove->setVisible(!readable);
}

void PasswordField::readStored(const QString& key)
{
    // Empties the entry and hides the note and the remove box. It also marks the password as read,
    // so the flag must be set to unread after this call, not before.
    showStored(QString(), true);
    m_storedUnread = true;
    // A second call before the answer finds the "reading" text in the entry; saving that would
    // lose the page's own placeholder for good.
    if (!m_reading)
        m_placeholder = m_entry->placeholderText();
    m_reading = true;
    m_entry->setPlaceholderText(QStringLiteral("reading the stored password..."));
    CredentialStore::lookupLater(key, this, [this](const CredentialStore::Lookup& stored) {
        takeStoredAnswer(stored.secret, stored.readable);
    });
}

void PasswordField::takeStoredAnswer(const QString& text, bool readable)
{
    m_reading = false;
    m_entry->setPlaceholderText(m_placeholder);
    // Text in the entry or a ticked remove box counts as a decision. If "abc" was typed before the
    // answer came, it stays and m_storedUnread remains true, so erasing it again brings back "keep
    // the stored password" even when the store could be read.
    const bool touched = !m_entry->text().isEmpty() || m_remove->isChecked();
    if (!touched) {
        showStored(text, readable);
        return;
    }
    // What the operator typed (or asked) stands. The stored password was
    // never shown, so an entry emptied again still keeps it.
    m_unreadNote->setVisible(!readable);
    m_remove->setVisible(!readable);
}

bool PasswordField::keepsStoredPassword() const
{
    // A character typed and erased again is no new password.
    return m_storedUnread && m_entry->text().isEmpty() && !m_remove->isChecked();
}

QLabel* PasswordField::makeLabel(const QString& text, QWidget* parent) const
{
    auto* label = new QLabel(text, parent);
    // With equal heights, the label's vertically centred text lines up with the text of the entry.
    label->setMinimumHeight(m_entry->sizeHint().height());
    return label;
}

bool PasswordField::isShown() const
{
    return m_show->isChecked();
}
