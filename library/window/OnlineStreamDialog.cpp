/*
 * Builds the form in its constructor and then just answers questions about it. Whether it edits is
 * fixed there from the track's stream flag, and the title is split into a stored and a shown form.
 * After exec() the caller reads name() and url(); name() compares the field with the shown form to
 * tell an untouched name from a typed one.
 */
#include "OnlineStreamDialog.h"

#include "UrlMask.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

OnlineStreamDialog::OnlineStreamDialog(const Track& existing, QWidget* parent)
    : QDialog(parent), m_editing(existing.isStream)
{
    setModal(true);
    setMinimumWidth(380);
    setWindowTitle(m_editing ? QStringLiteral("Edit online stream") : QStringLiteral("Add online stream"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Stream name:"), this));
    if (m_editing) {
        // The library titles an unnamed stream with its address (its
        // password masked; older versions kept it as typed).
        const bool unnamed =
            existing.title == existing.filePath || existing.title == UrlMask::masked(existing.filePath);
        // A title equal to the address is stored as "", although the field shows the masked
        // address.
        m_storedName = unnamed ? QString() : existing.title;
        m_shownName = UrlMask::maskedIn(existing.title, existing.filePath);
    }
    m_name = new QLineEdit(m_shownName, this);
    m_name->setPlaceholderText(QStringLiteral("e.g. Radio Lakeside FM"));
    layout->addWidget(m_name);
    layout->addWidget(new QLabel(QStringLiteral("Stream URL:"), this));
    m_url = new QLineEdit(m_editing ? existing.filePath : QString(), this);
    m_url->setPlaceholderText(QStringLiteral("http://... .mp3 / .aac / .m3u8"));
    layout->addWidget(m_url);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* save = new QPushButton(m_editing ? QStringLiteral("Save") : QStringLiteral("Add"), this);
    // Enter in either field then acts as this button.
    save->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Nothing is validated here; an empty URL is accepted and left to the caller.
    connect(save, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString OnlineStreamDialog::name() const
{
    // Left as shown, the field may hold a masked address: that is a text
    // to read, not a name to store.
    if (m_editing && m_name->text() == m_shownName)
        return m_storedName;
    // A cleared field gives an empty name, and blanks are kept, unlike in url().
    return m_name->text();
}

QString OnlineStreamDialog::url() const
{
    return m_url->text().trimmed();
}
