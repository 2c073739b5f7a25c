#include "RelayDialog.h"

#include "CredentialStore.h"
#include "ElidedLabel.h"
#include "UrlMask.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <utility>

RelayDialog::RelayDialog(CommandRunner runCommand, StatusPainter paintStatus, QWidget* parent)
    : QDialog(parent)
    , m_runCommand(std::move(runCommand))
    , m_paintStatus(std::move(paintStatus))
{
    setWindowTitle(QStringLiteral("Relay"));
    setMinimumWidth(460);
    const QSettings settings;

    auto* intro = new QLabel(QStringLiteral(
        "Relay a network stream as the on-air source, overriding the playlist. If the stream drops, playback "
        "falls back to the playlist and the relay reconnects automatically."));
    intro->setWordWrap(true);

    auto* urlRow = new QHBoxLayout;
    m_urlEdit = new QLineEdit(lastUrl());
    m_urlEdit->setPlaceholderText(QStringLiteral("http://stream.example.com:8000/stream"));
    urlRow->addWidget(new QLabel(QStringLiteral("Stream URL:")));
    urlRow->addWidget(m_urlEdit, 1);

    m_startNextBox = new QCheckBox(QStringLiteral("Start next song in the playlist when relay stops"));
    m_startNextBox->setChecked(settings.value(QString::fromLatin1(startNextOnStopKey), false).toBool());
    connect(m_startNextBox, &QCheckBox::toggled, this,
            [](bool on) { QSettings().setValue(QString::fromLatin1(startNextOnStopKey), on); });

    // "Relaying: <address>": a long address is elided, not widening the window.
    m_statusLabel = new ElidedLabel;
    m_statusLabel->setStyleSheet(QStringLiteral("color:#555;"));

    auto* buttonRow = new QHBoxLayout;
    m_relayStreamButton = new QPushButton(QStringLiteral("Relay stream"));
    m_relayLineInputButton = new QPushButton(QStringLiteral("Relay line input 1"));
    m_stopButton = new QPushButton(QStringLiteral("Stop relay"));
    // Enter in the address field presses no button: nothing goes on air, and
    // the dialog does not close, by chance.
    for (QPushButton* button : {m_relayStreamButton, m_relayLineInputButton, m_stopButton})
        button->setAutoDefault(false);
    buttonRow->addWidget(m_relayStreamButton);
    buttonRow->addWidget(m_relayLineInputButton);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_stopButton);
    connect(m_relayStreamButton, &QPushButton::clicked, this, &RelayDialog::relayStream);
    connect(m_relayLineInputButton, &QPushButton::clicked, this, &RelayDialog::relayLineInput);
    connect(m_stopButton, &QPushButton::clicked, this, &RelayDialog::stopRelay);

    auto* closeBox = new QDialogButtonBox(QDialogButtonBox::Close);
    closeBox->button(QDialogButtonBox::Close)->setAutoDefault(false);
    connect(closeBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(urlRow);
    layout->addWidget(m_startNextBox);
    layout->addWidget(m_statusLabel);
    layout->addLayout(buttonRow);
    layout->addWidget(closeBox);

    refreshStatus();
}

namespace {

bool carriesPassword(const QString& url)
{
    return UrlMask::masked(url) != url;
}

}  // namespace

QString RelayDialog::lastUrl()
{
    const QString plain = QSettings().value(QString::fromLatin1(lastUrlKey)).toString();
    if (!plain.isEmpty() && !carriesPassword(plain))
        return plain;
    // The credential store's entry; a plain address with a password that an
    // older version left in the settings moves into the store now.
    return CredentialStore::read(QString::fromLatin1(lastUrlKey));
}

void RelayDialog::storeLastUrl(const QString& url)
{
    const QString key = QString::fromLatin1(lastUrlKey);
    if (carriesPassword(url)) {
        CredentialStore::write(key, url);  // and no plain copy beside it
        return;
    }
    // The store is only asked to forget when it holds the previous address.
    if (carriesPassword(lastUrl()))
        CredentialStore::write(key, QString());
    QSettings().setValue(key, url);
}

void RelayDialog::refreshStatus()
{
    if (m_paintStatus)
        m_paintStatus(m_statusLabel, m_stopButton);
}

void RelayDialog::relayStream()
{
    const QString url = m_urlEdit->text().trimmed();
    if (url.isEmpty())
        return;
    // Kept as typed, password included, even when the command refuses it:
    // the operator corrects it rather than typing it again.
    storeLastUrl(url);
    run(QStringLiteral("relaystart ") + url);
}

void RelayDialog::relayLineInput()
{
    run(QStringLiteral("relaystart 1"));
}

void RelayDialog::stopRelay()
{
    run(QStringLiteral("relaystop"));
}

void RelayDialog::run(const QString& line)
{
    if (m_runCommand)
        m_runCommand(line);
    refreshStatus();
}
