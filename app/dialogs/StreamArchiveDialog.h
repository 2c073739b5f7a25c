#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

struct ArchiveSettings;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class StreamArchive;

// The window in which the operator sets up the main window's stream archive
// (folder, file-name pattern, bitrate, split interval, source) and starts or
// stops it. A recording goes on after the window has closed.
//
// The rule a reader must know: the window keeps no recording state of its
// own. It shows the recorder's state, read once a second and whenever the
// recorder reports a change, and the form reaches the recorder and the
// settings store only when a recording is started here.
//
// It lives with the main window's widgets rather than in the services
// library, which stays free of widgets for its other users (the services'
// tests, the voice-track recorder's own archive).
class StreamArchiveDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int stateIntervalMs = 1000;

    StreamArchiveDialog(StreamArchive* archive, QWidget* parent = nullptr);
    ~StreamArchiveDialog() override;

    // The status line: the file and running time while recording, else
    // "Not recording." or, without ffmpeg, the note that recording is
    // unavailable. The file name is escaped for the rich-text label.
    static QString statusText(bool recording, bool encoderAvailable, const QString& currentFile, qint64 elapsedMs);

private:
    QGroupBox* buildOutputGroup(const ArchiveSettings& config);
    QGroupBox* buildSourceGroup(const ArchiveSettings& config);
    void browseFolder();
    void onPatternEdited();
    void updateExample();
    void applyConfig();
    void toggleRecording();
    void updateState();
    void onRecordingChanged();
    void onStateTimer();
    bool isRecording() const;

    QPointer<StreamArchive> m_archive;
    QLineEdit* m_folderEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
    QLineEdit* m_patternEdit = nullptr;
    QLabel* m_exampleLabel = nullptr;
    QComboBox* m_bitrateCombo = nullptr;
    QSpinBox* m_splitSpin = nullptr;
    QCheckBox* m_internalMixCheck = nullptr;
    QComboBox* m_deviceCombo = nullptr;
    QLabel* m_statusLabel = nullptr;
    QPushButton* m_startStopButton = nullptr;
    QTimer* m_stateTimer = nullptr;
};
