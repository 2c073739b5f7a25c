/*
 * Edits the settings of two outputs: the stream sent to an Icecast server and the server built
 * into the program. The constructor creates four groups of widgets and then calls fill once. The
 * stream's values travel in both directions as one BroadcastSettings record, while the built-in
 * server's are read and written as single "server/..." keys. Station name and genre belong to
 * both, so save writes them twice. Failures go to the caller's list and do not stop the saving.
 */
#include "BroadcastPage.h"

#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "PageWidgets.h"
#include "PasswordField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Plain digits without a unit, because fill finds an entry by the text of the stored number: 128
// has to match "128". Both bitrate lists use these values.
const QStringList bitrates{QStringLiteral("64"),  QStringLiteral("96"),  QStringLiteral("128"),
                           QStringLiteral("192"), QStringLiteral("256"), QStringLiteral("320")};

// The list is not editable, so the operator can choose only among the given items.
QComboBox* fixedList(const QString& name, const QStringList& items, QWidget* parent)
{
    auto* list = new QComboBox(parent);
    list->setObjectName(name);
    list->addItems(items);
    return list;
}

QLabel* label(const QString& text, QWidget* parent)
{
    return new QLabel(text, parent);
}

// How the page explains itself depends on whether an encoder can be found.
QString introText()
{
    // Asked while the page is being built, so the text does not follow later changes. Only this
    // text depends on the answer: the fields can be edited and saved without an encoder too.
    if (BroadcastService::encoderAvailable())
        return QStringLiteral("Stream your output to an Icecast server. Start/stop from Broadcast \u2192 Start "
                              "Broadcasting.");
    return QStringLiteral("<i>ffmpeg was not found, so broadcasting is disabled. Install it from your system's "
                          "packages (for example <code>sudo apt install ffmpeg</code>) or place an ffmpeg program "
                          "beside Ondiravox.</i>");
}

}  // namespace

BroadcastPage::BroadcastPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("Broadcast (Icecast / compatible)"), this));
    QLabel* intro = PageWidgets::note(introText(), this);
    intro->setObjectName(QStringLiteral("broadcastIntro"));
    layout->addWidget(intro);
    layout->addWidget(buildServerGroup());
    layout->addWidget(buildFormatGroup());
    layout->addWidget(buildStationGroup());
    layout->addWidget(buildBuiltInServerGroup());
    layout->addStretch();
    // Writes to widgets of all four groups, so it has to come after the builders.
    fill();
}

QWidget* BroadcastPage::buildServerGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Server"), this);
    auto* grid = new QGridLayout(group);
    m_host = PageWidgets::field(QStringLiteral("broadcastHost"), QString(), group);
    // A text field, unlike the spin box of the built-in server, so the port can hold anything
    // until save parses it.
    m_port = PageWidgets::field(QStringLiteral("broadcastPort"), QString(), group);
    m_mount = PageWidgets::field(QStringLiteral("broadcastMount"), QString(), group);
    m_username = PageWidgets::field(QStringLiteral("broadcastUsername"), QString(), group);
    m_password = new PasswordField(QStringLiteral("broadcastPassword"), group);

    grid->addWidget(label(QStringLiteral("Address:"), group), 0, 0);
    grid->addWidget(m_host, 0, 1);
    grid->addWidget(label(QStringLiteral("Port:"), group), 0, 2);
    grid->addWidget(m_port, 0, 3);
    grid->addWidget(label(QStringLiteral("Mount:"), group), 1, 0);
    grid->addWidget(m_mount, 1, 1);
    // The password's note may make this row taller: its labels and the
    // user name stay level with the entry.
    grid->addWidget(m_password->makeLabel(QStringLiteral("Username:"), group), 2, 0, Qt::AlignTop);
    grid->addWidget(m_username, 2, 1, Qt::AlignTop);
    grid->addWidget(m_password->makeLabel(QStringLiteral("Password:"), group), 2, 2, Qt::AlignTop);
    grid->addWidget(m_password, 2, 3);
    return group;
}

QWidget* BroadcastPage::buildFormatGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Format"), this);
    auto* grid = new QGridLayout(group);
    m_sampleRate = fixedList(QStringLiteral("broadcastSampleRate"),
                             {QStringLiteral("22050"), QStringLiteral("44100"), QStringLiteral("48000")}, group);
    m_bitrate = fixedList(QStringLiteral("broadcastBitrate"), bitrates, group);
    // The channel count is the item's data and the word is only for display. Stereo has to stay at
    // index 0 and Mono at 1, because fill selects by index, while save reads the data.
    m_channels = new QComboBox(group);
    m_channels->setObjectName(QStringLiteral("broadcastChannels"));
    m_channels->addItem(QStringLiteral("Stereo"), 2);
    m_channels->addItem(QStringLiteral("Mono"), 1);
    m_inputDevice = new QComboBox(group);
    m_inputDevice->setObjectName(QStringLiteral("broadcastInputDevice"));
    // The devices have to be listed before fill can select the stored one by its data.
    PageWidgets::fillDeviceList(m_inputDevice, QMediaDevices::audioInputs());
    m_ownMix = new QCheckBox(
        QStringLiteral("Broadcast this application's own on-air mix (no soundcard loopback needed)"), group);
    m_ownMix->setObjectName(QStringLiteral("broadcastOwnMix"));

    grid->addWidget(label(QStringLiteral("Sample rate:"), group), 0, 0);
    grid->addWidget(m_sampleRate, 0, 1);
    grid->addWidget(label(QStringLiteral("Bitrate (kbps):"), group), 0, 2);
    grid->addWidget(m_bitrate, 0, 3);
    grid->addWidget(label(QStringLiteral("Channels:"), group), 1, 0);
    grid->addWidget(m_channels, 1, 1);
    grid->addWidget(label(QStringLiteral("Encoder:"), group), 1, 2);
    // The encoder is not a choice, so it is a mere label and save has nothing to read for it.
    grid->addWidget(label(QStringLiteral("MP3 (FFmpeg)"), group), 1, 3);
    grid->addWidget(label(QStringLiteral("Source device:"), group), 2, 0);
    grid->addWidget(m_inputDevice, 2, 1, 1, 3);
    grid->addWidget(m_ownMix, 3, 0, 1, 4);
    return group;
}

// These texts describe the station to the Icecast server; name and genre are also stored for the
// built-in one.
QWidget* BroadcastPage::buildStationGroup()
{
    auto* group = new QGroupBox(QStringLiteral("Station info"), this);
    auto* grid = new QGridLayout(group);
    m_name = PageWidgets::field(QStringLiteral("broadcastName"), QString(), group);
    m_genre = PageWidgets::field(QStringLiteral("broadcastGenre"), QString(), group);
    m_url = PageWidgets::field(QStringLiteral("broadcastUrl"), QString(), group);
    m_description = PageWidgets::field(QStringLiteral("broadcastDescription"), QString(), group);
    m_public = new QCheckBox(QStringLiteral("List on public directory (Ice-Public)"), group);
    m_public->setObjectName(QStringLiteral("broadcastPublic"));

    grid->addWidget(label(QStringLiteral("Name:"), group), 0, 0);
    grid->addWidget(m_name, 0, 1, 1, 3);
    grid->addWidget(label(QStringLiteral("Genre:"), group), 1, 0);
    grid->addWidget(m_genre, 1, 1);
    grid->addWidget(label(QStringLiteral("URL:"), group), 1, 2);
    grid->addWidget(m_url, 1, 3);
    grid->addWidget(label(QStringLiteral("Description:"), group), 2, 0);
    grid->addWidget(m_description, 2, 1, 1, 3);
    grid->addWidget(m_public, 3, 0, 1, 4);
    return group;
}

// The group box itself is the on/off switch. Unticking a checkable box disables the widgets inside
// it but keeps their values, so port, listener limit and bitrate are saved even while the server
// is off.
QWidget* BroadcastPage::buildBuiltInServerGroup()
{
    m_server = new QGroupBox(QStringLiteral("Built-in server (listeners connect directly)"), this);
    m_server->setObjectName(QStringLiteral("serverEnabled"));
    m_server->setCheckable(true);
    auto* column = new QVBoxLayout(m_server);
    // The brackets around the host placeholder are written as entities; as plain brackets they
    // would be taken for a tag and vanish from the note.
    QLabel* explanation = PageWidgets::note(
        QStringLiteral("Serves the on-air mix as MP3 to listeners at <code>http://&lt;this-pc&gt;:port/</code>. "
                       "Intended for a LAN or relaying between affiliate stations, not public internet radio."),
        m_server);
    column->addWidget(explanation);

    m_serverPort = new QSpinBox(m_server);
    m_serverPort->setObjectName(QStringLiteral("serverPort"));
    // Needed before fill sets the value, because the default upper limit of 99 would cut 8000 down
    // to 99.
    m_serverPort->setRange(1, 65535);
    m_maxListeners = new QSpinBox(m_server);
    m_maxListeners->setObjectName(QStringLiteral("serverMaxListeners"));
    // A stored limit outside this range is clamped when it is loaded: 5000 shows as 1000, and the
    // next save stores 1000.
    m_maxListeners->setRange(1, 1000);
    m_serverBitrate = fixedList(QStringLiteral("serverBitrate"), bitrates, m_server);

    auto* grid = new QGridLayout;
    grid->addWidget(label(QStringLiteral("Port:"), m_server), 0, 0);
    grid->addWidget(m_serverPort, 0, 1);
    grid->addWidget(label(QStringLiteral("Max listeners:"), m_server), 0, 2);
    grid->addWidget(m_maxListeners, 0, 3);
    grid->addWidget(label(QStringLiteral("Bitrate (kbps):"), m_server), 1, 0);
    grid->addWidget(m_serverBitrate, 1, 1);
    column->addLayout(grid);
    return m_server;
}

// Meant to run once, from the constructor: it also makes a connection, and a second call would
// make onOwnMixToggled run twice for each toggle.
void BroadcastPage::fill()
{
    // The password comes from the credential store once it answers.
    const BroadcastSettings stored = BroadcastSettings::loadWithoutPassword();
    m_host->setText(stored.host);
    m_port->setText(QString::number(stored.port));
    m_mount->setText(stored.mount);
    m_username->setText(stored.username);
    m_password->readStored(QString::fromLatin1(BroadcastSettings::passwordKey));
    PageWidgets::selectByText(m_sampleRate, QString::number(stored.sampleRate));
    PageWidgets::selectByText(m_bitrate, QString::number(stored.bitrate));
    // Any stored count other than 1 shows as Stereo, so a stored 6 would be written back as 2.
    m_channels->setCurrentIndex(stored.channels == 1 ? 1 : 0);
    PageWidgets::selectByData(m_inputDevice, stored.inputDevice);
    connect(m_ownMix, &QCheckBox::toggled, this, &BroadcastPage::onOwnMixToggled);
    m_ownMix->setChecked(stored.internalMix);
    // The box starts unticked, so loading false sends no toggled signal and this call sets the
    // device list instead. After true both have run, with the same result.
    onOwnMixToggled(stored.internalMix);
    m_name->setText(stored.name);
    m_genre->setText(stored.genre);
    m_url->setText(stored.url);
    m_description->setText(stored.description);
    m_public->setChecked(stored.isPublic);

    const QSettings settings;
    // Without stored keys the built-in server is off, on port 8000, with 10 listeners and 128
    // kbps.
    m_server->setChecked(settings.value(QStringLiteral("server/enabled"), false).toBool());
    m_serverPort->setValue(settings.value(QStringLiteral("server/port"), 8000).toInt());
    m_maxListeners->setValue(settings.value(QStringLiteral("server/maxListeners"), 10).toInt());
    // Going through a number gives the text the spelling used in the list. A stored text that is
    // no number becomes 0, which matches no entry.
    PageWidgets::selectByText(m_serverBitrate,
                              QString::number(settings.value(QStringLiteral("server/bitrate"), 128).toInt()));
}

// The application's own mix needs no input device, so the list is greyed out. Its selection stays
// and is saved, ready for when the box is unticked.
void BroadcastPage::onOwnMixToggled(bool ownMix)
{
    m_inputDevice->setEnabled(!ownMix);
}

// Fills a new record instead of changing the loaded one. A field added to BroadcastSettings
// therefore has to be set here as well, or saving this page would store its default over the
// operator's value.
void BroadcastPage::save(QStringList& problems) const
{
    BroadcastSettings record;
    // A blank at either end would become part of the address, mount or user name. The password is
    // taken exactly as typed, because a blank can belong to it.
    record.host = m_host->text().trimmed();
    bool isNumber = false;
    // Read as a decimal whole number, with blanks around it ignored: " 8000 " gives 8000, while
    // "80a" and an empty field give 0 through the check below.
    const int port = m_port->text().toInt(&isNumber, 10);
    record.port = isNumber ? port : 0;
    record.mount = m_mount->text().trimmed();
    record.username = m_username->text().trimmed();
    record.password = m_password->text();
    // A password that could not be read is not replaced by the empty field.
    record.passwordReadable = !m_password->keepsStoredPassword();
    record.sampleRate = PageWidgets::currentNumber(m_sampleRate);
    record.bitrate = PageWidgets::currentNumber(m_bitrate);
    record.channels = m_channels->currentData().toInt();
    record.name = m_name->text();
    record.genre = m_genre->text();
    record.url = m_url->text();
    record.description = m_description->text();
    record.isPublic = m_public->isChecked();
    // Saved by the item's data, which is what fill searches for, and not by the name shown in the
    // list.
    record.inputDevice = m_inputDevice->currentData().toString();
    record.internalMix = m_ownMix->isChecked();
    // A failure is only noted; the built-in server's keys below are written in either case.
    if (!record.save())
        problems << QStringLiteral("Broadcast: the system credential store did not keep the Icecast password; it "
                                   "is used until the program ends and must be entered again after a restart.");

    QSettings settings;
    settings.setValue(QStringLiteral("server/enabled"), m_server->isChecked());
    settings.setValue(QStringLiteral("server/port"), m_serverPort->value());
    settings.setValue(QStringLiteral("server/maxListeners"), m_maxListeners->value());
    settings.setValue(QStringLiteral("server/bitrate"), PageWidgets::currentNumber(m_serverBitrate));
    // Copies of the station fields under the built-in server's own keys. fill does not read them
    // back: it takes both texts from the BroadcastSettings record, so a change made only to these
    // keys is overwritten by the next save.
    settings.setValue(QStringLiteral("server/name"), m_name->text());
    settings.setValue(QStringLiteral("server/genre"), m_genre->text());
}
