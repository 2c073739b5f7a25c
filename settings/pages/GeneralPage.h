#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;

// The "General" page of the settings dialog: default volume, start-up
// flags, clock form, update check, voice-track folder, update endpoint and
// the weather location and units.
//
// The rule a reader must know: the voice-track folder is filled while the
// page is built; everything else waits for load(), and saving is split in
// two steps because the dialog saves other owners in between.
class GeneralPage : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralPage(QWidget* parent);

    void load();
    // Volume and the four start-up and clock flags.
    void saveBasics() const;
    // Voice-track folder, update endpoint and weather, each trimmed; a blank
    // endpoint removes "updates/url" so the built-in one applies. A folder
    // that holds a NUL character is not stored (a problem says so).
    void saveLocations(QStringList& problems) const;

private:
    QWidget* buildVolumeGroup();
    QWidget* buildWeatherGroup();
    void browseVoiceTrackFolder();

    QSlider* m_volume = nullptr;
    QLabel* m_volumeLabel = nullptr;
    QCheckBox* m_resumeOnStart = nullptr;
    QCheckBox* m_autoPlayNext = nullptr;
    QCheckBox* m_clock24h = nullptr;
    QCheckBox* m_checkUpdates = nullptr;
    QLineEdit* m_voiceTrackFolder = nullptr;
    QLineEdit* m_updateEndpoint = nullptr;
    QLineEdit* m_city = nullptr;
    QLineEdit* m_latitude = nullptr;
    QLineEdit* m_longitude = nullptr;
    QLineEdit* m_label = nullptr;
    QComboBox* m_windUnit = nullptr;
    QComboBox* m_precipUnit = nullptr;
};
