#pragma once

#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class PasswordField;

// The "Broadcast" page: the Icecast source client's settings (the
// BroadcastSettings record, password included) and the built-in MP3
// server's "server/..." keys. Station name and genre serve both.
//
// The rule a reader must know: the page never touches a "broadcast/..." key
// itself; the record is loaded and saved through BroadcastSettings, which
// keeps the password in the system credential store.
class BroadcastPage : public QWidget
{
    Q_OBJECT

public:
    explicit BroadcastPage(QWidget* parent);

    // Saves the record, then the server keys. A password the credential
    // store did not keep is added to `problems`.
    void save(QStringList& problems) const;

private:
    QWidget* buildServerGroup();
    QWidget* buildFormatGroup();
    QWidget* buildStationGroup();
    QWidget* buildBuiltInServerGroup();
    void fill();
    void onOwnMixToggled(bool ownMix);

    QLineEdit* m_host = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_mount = nullptr;
    QLineEdit* m_username = nullptr;
    PasswordField* m_password = nullptr;
    QComboBox* m_sampleRate = nullptr;
    QComboBox* m_bitrate = nullptr;
    QComboBox* m_channels = nullptr;
    QComboBox* m_inputDevice = nullptr;
    QCheckBox* m_ownMix = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_genre = nullptr;
    QLineEdit* m_url = nullptr;
    QLineEdit* m_description = nullptr;
    QCheckBox* m_public = nullptr;
    QGroupBox* m_server = nullptr;
    QSpinBox* m_serverPort = nullptr;
    QSpinBox* m_maxListeners = nullptr;
    QComboBox* m_serverBitrate = nullptr;
};
