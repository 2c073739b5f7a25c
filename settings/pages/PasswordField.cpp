#include "PasswordField.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>

PasswordField::PasswordField(const QString& name, QWidget* parent)
    : QWidget(parent)
    , m_entry(new QLineEdit(this))
    , m_show(new QCheckBox(QStringLiteral("Show"), this))
{
    m_entry->setObjectName(name);
    m_entry->setEchoMode(QLineEdit::Password);
    m_show->setObjectName(name + QStringLiteral("Show"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_entry, 1);
    row->addWidget(m_show);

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

bool PasswordField::isShown() const
{
    return m_show->isChecked();
}
