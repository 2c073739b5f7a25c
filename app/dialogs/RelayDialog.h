#pragma once

#include <QDialog>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The operator's relay window: a network stream, or line input 1, on air in
// place of the playlist, and off again.
//
// The one rule: the dialog drives nothing itself. Each button hands a
// command line ("relaystart <address>", "relaystart 1", "relaystop") to the
// runner it was given, so a relay started here behaves exactly as one
// started by a remote request or a scheduled event; the status line is
// painted by the owner, who knows the relay's state.
class RelayDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr const char* lastUrlKey = "relay/lastUrl";
    static constexpr const char* startNextOnStopKey = "relay/startNextOnStop";

    // Runs one command line to completion.
    using CommandRunner = std::function<void(const QString& line)>;
    // Shows the relay state in the status label and enables the stop
    // button while something is relayed.
    using StatusPainter = std::function<void(QLabel* status, QWidget* stopButton)>;

    RelayDialog(CommandRunner runCommand, StatusPainter paintStatus, QWidget* parent = nullptr);

    // The last address sent with "Relay stream" ("relay/lastUrl"), as the
    // operator typed it. One that carries a password is kept in the
    // credential store, never in clear in the settings file; one without is
    // a plain setting.
    static QString lastUrl();
    static void storeLastUrl(const QString& url);

    QLineEdit* urlEdit() const { return m_urlEdit; }
    QCheckBox* startNextBox() const { return m_startNextBox; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QPushButton* relayStreamButton() const { return m_relayStreamButton; }
    QPushButton* relayLineInputButton() const { return m_relayLineInputButton; }
    QPushButton* stopButton() const { return m_stopButton; }

public slots:
    void refreshStatus();

private:
    void relayStream();
    void relayLineInput();
    void stopRelay();
    void run(const QString& line);

    CommandRunner m_runCommand;
    StatusPainter m_paintStatus;
    QLineEdit* m_urlEdit = nullptr;
    QCheckBox* m_startNextBox = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_relayStreamButton = nullptr;
    QPushButton* m_relayLineInputButton = nullptr;
    QPushButton* m_stopButton = nullptr;
};
