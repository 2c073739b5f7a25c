/*
 * Edits the remote-control API's settings and shows example requests that follow the form. The
 * constructor creates the widgets, connects them and then calls fill, so loading stored values
 * runs through the same handlers as typing. updateExamples rebuilds the whole example text from
 * the widgets each time, which makes the order and number of its calls unimportant. save reads the
 * widgets back, sends the password to the credential store and the other values to QSettings, and
 * adds failures to the caller's list.
 */
#include "ApiPage.h"

#include "ApiExamples.h"
#include "ApiPassword.h"
#include "CredentialStore.h"
#include "PageWidgets.h"
#include "PasswordField.h"
#include "RemoteApi.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

ApiPage::ApiPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("Remote Control API"), this));
    layout->addWidget(PageWidgets::note(
        QStringLiteral("Control Ondiravox over HTTP using the same commands as the scheduler."), this));

    m_enabled = new QCheckBox(QStringLiteral("Enable Remote Control"), this);
    m_enabled->setObjectName(QStringLiteral("apiEnabled"));
    layout->addWidget(m_enabled);

    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("apiPort"));
    // The range has to be set before fill: a spin box stops at 99 by default and would turn 9001
    // into 99. A stored value outside the range is clamped, so 0 shows as 1.
    m_port->setRange(1, 65535);
    m_localOnly = new QCheckBox(QStringLiteral("Allow connections from this computer only"), this);
    m_localOnly->setObjectName(QStringLiteral("apiLocalOnly"));
    m_password = new PasswordField(QStringLiteral("apiPassword"), this);
    m_password->entry()->setPlaceholderText(QStringLiteral("required for remote requests"));
    auto* generate = PageWidgets::named<QPushButton>(QStringLiteral("apiGenerate"), QStringLiteral("Generate"), this);
    m_username = PageWidgets::field(QStringLiteral("apiUsername"),
                                    QStringLiteral("optional; when set, requests need user="), this);
    m_https = new QCheckBox(QStringLiteral("Serve over HTTPS (TLS)"), this);
    m_https->setObjectName(QStringLiteral("apiHttps"));
    m_certFile = PageWidgets::field(QStringLiteral("apiCertFile"), QStringLiteral("path to certificate .pem"), this);
    auto* browseCert =
        PageWidgets::named<QPushButton>(QStringLiteral("apiCertBrowse"), QStringLiteral("Browse..."), this);
    m_keyFile = PageWidgets::field(QStringLiteral("apiKeyFile"), QStringLiteral("path to RSA private key .pem"), this);
    auto* browseKey =
        PageWidgets::named<QPushButton>(QStringLiteral("apiKeyBrowse"), QStringLiteral("Browse..."), this);
    m_allowSystemCommands = PageWidgets::named<QCheckBox>(
        QStringLiteral("apiAllowSystemCommands"), QStringLiteral("Allow system commands from the remote API"), this);
    m_allowSystemCommands->setToolTip(QStringLiteral("Lets remote requests start programs (run), restart (reboot) "
                                                     "or shut down (poweroff) this computer."));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Listen on port:"), this), 0, 0);
    grid->addWidget(m_port, 0, 1);
    grid->addWidget(m_localOnly, 1, 0, 1, 2);
    // Label and button are held at the top, so they stay beside the entry if the password field
    // grows taller.
    grid->addWidget(m_password->makeLabel(QStringLiteral("Password:"), this), 2, 0, Qt::AlignTop);
    grid->addWidget(m_password, 2, 1);
    grid->addWidget(generate, 2, 2, Qt::AlignTop);
    grid->addWidget(new QLabel(QStringLiteral("User name:"), this), 3, 0);
    grid->addWidget(m_username, 3, 1, 1, 2);
    grid->addWidget(m_https, 4, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Certificate (PEM):"), this), 5, 0);
    grid->addWidget(m_certFile, 5, 1);
    grid->addWidget(browseCert, 5, 2);
    grid->addWidget(new QLabel(QStringLiteral("Private key (PEM):"), this), 6, 0);
    grid->addWidget(m_keyFile, 6, 1);
    grid->addWidget(browseKey, 6, 2);
    grid->addWidget(m_allowSystemCommands, 7, 0, 1, 3);
    layout->addLayout(grid);

    connect(browseCert, &QPushButton::clicked, this, [this] {
        browseFile(m_certFile, QStringLiteral("TLS certificate"), QStringLiteral("PEM (*.pem *.crt *.cer)"));
    });
    connect(browseKey, &QPushButton::clicked, this, [this] {
        browseFile(m_keyFile, QStringLiteral("TLS private key"), QStringLiteral("PEM (*.pem *.key)"));
    });
    connect(m_https, &QCheckBox::toggled, this, &ApiPage::enableTlsFields);

    // The label must exist before fill runs, since updateExamples writes to it.
    m_examples = new QLabel(this);
    m_examples->setObjectName(QStringLiteral("apiExamples"));
    m_examples->setStyleSheet(QStringLiteral("color:#555;"));
    // Fixed to rich text, to match the markup and the escaping done by ApiExamples.
    m_examples->setTextFormat(Qt::RichText);
    m_examples->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_examples->setWordWrap(true);
    layout->addWidget(m_examples);

    // Just the widgets whose values appear in an example URL are connected; the certificate paths
    // and the enable box do not.
    connect(m_port, &QSpinBox::valueChanged, this, [this] { updateExamples(); });
    // The stored password may arrive after fill has returned; the entry's textChanged then
    // refreshes the examples.
    connect(m_password->entry(), &QLineEdit::textChanged, this, [this] { updateExamples(); });
    // Showing or hiding the password changes the examples although its text stays the same.
    connect(m_password, &PasswordField::shownChanged, this, [this] { updateExamples(); });
    connect(m_username, &QLineEdit::textChanged, this, [this] { updateExamples(); });
    connect(m_localOnly, &QCheckBox::toggled, this, [this] { updateExamples(); });
    connect(m_https, &QCheckBox::toggled, this, [this] { updateExamples(); });
    connect(generate, &QPushButton::clicked, this, &ApiPage::generatePassword);

    fill();
    layout->addWidget(PageWidgets::note(QStringLiteral("<i>Commands are the same as the scheduler's. Requests must be "
                                                       "URL-encoded and sent in UTF-8.</i>"),
                                        this));
    layout->addStretch();
}

// Copies the stored values into the widgets. A missing key shows its default: API off, port 9001,
// this computer only, no HTTPS and no system commands.
void ApiPage::fill()
{
    const QSettings settings;
    m_enabled->setChecked(settings.value(QStringLiteral("api/enabled"), false).toBool());
    m_port->setValue(settings.value(QStringLiteral("api/port"), 9001).toInt());
    m_localOnly->setChecked(settings.value(QStringLiteral("api/localhostOnly"), true).toBool());
    // Filled once the credential store answers.
    m_password->readStored(RemoteApi::passwordKey);
    m_username->setText(settings.value(QStringLiteral("api/username")).toString());
    m_https->setChecked(settings.value(QStringLiteral("api/https"), false).toBool());
    m_certFile->setText(settings.value(QStringLiteral("api/certFile")).toString());
    m_keyFile->setText(settings.value(QStringLiteral("api/keyFile")).toString());
    m_allowSystemCommands->setChecked(settings.value(QStringLiteral("api/allowSystemCommands"), false).toBool());
    // toggled is sent only when the box changes state. With HTTPS stored as off nothing toggles,
    // so the path fields are greyed out by this direct call.
    enableTlsFields(m_https->isChecked());
    updateExamples();
}

// Reads the current state of the form, saved or not. With the user name "studio" and the password
// hidden, the first example ends in ?user=studio&pass=PASSWORD&cmd=next; without a user name it
// ends in ?pass=PASSWORD&cmd=next.
void ApiPage::updateExamples()
{
    ApiExamples examples;
    examples.localOnly = m_localOnly->isChecked();
    examples.https = m_https->isChecked();
    examples.port = m_port->value();
    examples.username = m_username->text();
    // A password shows only while the operator asks to see it.
    examples.password = m_password->isShown() ? m_password->text() : QString();
    m_examples->setText(examples.html());
}

// Greys the path fields without clearing them. save still takes their texts while HTTPS is off, so
// the paths are there when it is switched on again.
void ApiPage::enableTlsFields(bool https)
{
    m_certFile->setEnabled(https);
    m_keyFile->setEnabled(https);
}

// Replaces the text of the field only; the new password is stored when save runs, and Cancel drops
// it. The direct update does not rely on a signal from the field, and a second rebuild gives the
// same text.
void ApiPage::generatePassword()
{
    m_password->setText(ApiPassword::generate());
    updateExamples();
}

void ApiPage::browseFile(QLineEdit* field, const QString& caption, const QString& filter)
{
    // An empty result means that the operator cancelled, so the path already in the field stays.
    const QString chosen = QFileDialog::getOpenFileName(this, caption, QString(), filter);
    if (!chosen.isEmpty())
        field->setText(chosen);
}

// A failed part adds its text to the list and the remaining keys are still written. For the
// password, keepsStoredPassword is asked first: when it is true, the credential store is not
// written to and no problem is reported. Otherwise an empty field is written as well, which is how
// a password is cleared.
void ApiPage::save(QStringList& problems) const
{
    // setValue returns no error. Whether the file took the values is found out by SettingsDialog,
    // which calls flushSettingsFile after this page.
    QSettings settings;
    settings.setValue(QStringLiteral("api/enabled"), m_enabled->isChecked());
    settings.setValue(QStringLiteral("api/port"), m_port->value());
    settings.setValue(QStringLiteral("api/localhostOnly"), m_localOnly->isChecked());
    // A password that could not be read is not replaced by the empty field.
    if (!m_password->keepsStoredPassword() && !CredentialStore::write(RemoteApi::passwordKey, m_password->text()))
        problems << QStringLiteral("API: the system credential store did not keep the remote-control password; it "
                                   "is used until the program ends and must be entered again after a restart.");
    settings.setValue(QStringLiteral("api/username"), m_username->text());
    settings.setValue(QStringLiteral("api/https"), m_https->isChecked());
    // A refused path leaves the stored one in place; the two paths are judged separately, so one
    // can change without the other.
    if (PageWidgets::acceptsPath(QStringLiteral("API"), QStringLiteral("certificate file"), m_certFile->text(), problems))
        settings.setValue(QStringLiteral("api/certFile"), m_certFile->text());
    if (PageWidgets::acceptsPath(QStringLiteral("API"), QStringLiteral("key file"), m_keyFile->text(), problems))
        settings.setValue(QStringLiteral("api/keyFile"), m_keyFile->text());
    settings.setValue(QStringLiteral("api/allowSystemCommands"), m_allowSystemCommands->isChecked());
}
