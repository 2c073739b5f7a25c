#pragma once

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class PasswordField;

// The "API" page: the remote-control API's "api/..." keys, its password
// (kept in the system credential store, like the API reads it), a password
// generator and live example request URLs.
//
// The rule a reader must know: the password is masked and stands as
// "PASSWORD" in the examples unless the operator ticks "Show". Commands that
// run programs or switch the computer off stay refused to the API until the
// operator ticks "Allow system commands from the remote API".
class ApiPage : public QWidget
{
    Q_OBJECT

public:
    explicit ApiPage(QWidget* parent);

    // Writes the keys in their fixed order, the password through the
    // credential store; a password the store did not keep goes to `problems`.
    void save(QStringList& problems) const;

private:
    void fill();
    void updateExamples();
    void enableTlsFields(bool https);
    void generatePassword();
    void browseFile(QLineEdit* field, const QString& caption, const QString& filter);

    QCheckBox* m_enabled = nullptr;
    QSpinBox* m_port = nullptr;
    QCheckBox* m_localOnly = nullptr;
    PasswordField* m_password = nullptr;
    QLineEdit* m_username = nullptr;
    QCheckBox* m_https = nullptr;
    QLineEdit* m_certFile = nullptr;
    QLineEdit* m_keyFile = nullptr;
    QCheckBox* m_allowSystemCommands = nullptr;
    QLabel* m_examples = nullptr;
};
