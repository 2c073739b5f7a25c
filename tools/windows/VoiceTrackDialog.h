#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class AudioPlayer;
class QLabel;
class QLineEdit;
class QPushButton;
class QTemporaryDir;
class QTimer;
class StreamArchive;
class WaveformView;

// "Record voice track": records the microphone into a take, shows it as a
// waveform, plays it back, cuts it down to a selection or cuts a selection
// out, and saves it as an MP3 file in the voice-track folder. The opener
// reads savedPath() after the window was accepted.
//
// The one rule: nothing is ever lost on the way. The take lives in a
// private folder of this window (mode 0700) and exists only when the
// recorder really recorded audio into it; a trim is written beside the take
// and replaces it only once complete; a save writes beside its target and
// renames over it only once complete, after asking before it replaces a
// file of the same name.
class VoiceTrackDialog : public QDialog
{
    Q_OBJECT

public:
    explicit VoiceTrackDialog(QWidget* parent = nullptr);
    ~VoiceTrackDialog() override;

    // The saved file's absolute path; empty until a save succeeded.
    QString savedPath() const { return m_savedPath; }
    // The file of the take being edited (in the window's private folder).
    QString takePath() const { return m_tempPath; }
    bool hasTake() const { return m_hasTake; }

    // "voicetrack/folder", or the user's music folder followed by
    // "/Ondiravox/VoiceTracks" when that is empty (VoiceTrackFolder).
    static QString voiceTrackFolder();
    // Stores the value unchanged (empty reads back as the default).
    static void setVoiceTrackFolder(const QString& folder);

    // The name a take is saved under when the name field is blank.
    static QString defaultName();

signals:
    // Why a trim failed, as its render said it, for the program's log: the
    // window itself only says that it failed. A trim that works says nothing.
    void logMessage(QString text);

private:
    void buildWidgets();
    void toggleRecording();
    void noteFailedStart();
    void onRecordingChanged(bool recording);
    void togglePreview();
    void updateUi();
    void reloadWaveform();
    void applySelection(bool keep);
    void save();
    bool writeTakeTo(const QString& target);
    void stopPreview();
    QString recorderReason() const;

    StreamArchive* m_recorder = nullptr;
    AudioPlayer* m_preview = nullptr;
    WaveformView* m_waveform = nullptr;
    QTimer* m_uiTimer = nullptr;
    std::unique_ptr<QTemporaryDir> m_takeFolder;
    QString m_tempPath;
    QString m_savedPath;

    bool m_hasTake = false;        // the take file holds recorded audio
    bool m_recorded = false;       // the recorder reported recording since the last start
    bool m_startPending = false;   // a start whose outcome is not known yet
    bool m_stopRequested = false;  // the operator (or closing) stopped the recorder
    bool m_busy = false;           // a load or trim is decoding in a local event loop
    QString m_lastRecorderMessage;
    QString m_problem;             // why there is no take, shown in place of "Ready."

    QLabel* m_statusLabel = nullptr;
    QLabel* m_hintLabel = nullptr;
    QPushButton* m_recordButton = nullptr;
    QPushButton* m_playButton = nullptr;
    QPushButton* m_trimButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
