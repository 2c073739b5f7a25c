#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

// The "Silence detector" page: the dead-air detector's settings, read and
// written only through SilenceDetector (which clamps and maps them).
//
// The rule a reader must know: the threshold slider counts hundredths
// (0..20), while the label shows the stored threshold itself, so a stored
// value the slider cannot hold is shown as it is until the slider moves.
class SilencePage : public QWidget
{
    Q_OBJECT

public:
    explicit SilencePage(QWidget* parent);

    void load();
    // A playlist path that holds a NUL character is not stored (a problem
    // says so).
    void save(QStringList& problems) const;

private:
    QWidget* buildLengthGroup();
    QWidget* buildActionGroup();
    QWidget* buildThresholdGroup();
    void onActionChanged();
    void browsePlaylist();

    QCheckBox* m_enabled = nullptr;
    QSlider* m_length = nullptr;
    QLabel* m_lengthLabel = nullptr;
    QComboBox* m_action = nullptr;
    QLineEdit* m_playlist = nullptr;
    QPushButton* m_browse = nullptr;
    QSlider* m_threshold = nullptr;
    QLabel* m_thresholdLabel = nullptr;
};
