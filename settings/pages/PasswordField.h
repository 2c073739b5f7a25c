#pragma once

#include <QWidget>

class QCheckBox;
class QLineEdit;

// A masked password entry with a "Show" box beside it that reveals what is
// typed while it is ticked. The password is shown only on request, never by
// default.
class PasswordField : public QWidget
{
    Q_OBJECT

public:
    // The entry and the box get the object names `name` and `name` + "Show".
    PasswordField(const QString& name, QWidget* parent);

    QLineEdit* entry() const { return m_entry; }
    QCheckBox* showBox() const { return m_show; }

    QString text() const;
    void setText(const QString& text);
    bool isShown() const;

signals:
    void shownChanged(bool shown);

private:
    QLineEdit* m_entry;
    QCheckBox* m_show;
};
