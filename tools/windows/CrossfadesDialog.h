#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

// "Crossfades": the music crossfade defaults of the "playback" group, which
// the engine reads, and a mix point, fade-out and two flags per file type
// under "crossfade/<type>/". The opener connects settingsChanged() and makes
// the engine reload its settings on it.
//
// The one rule: the music keys are written only by "OK"; a file type's keys
// are written by "OK" for the type shown and, for the type shown before,
// each time the type list changes, so values left by switching types stay
// stored even when the window is then cancelled.
class CrossfadesDialog : public QDialog
{
    Q_OBJECT

public:
    // The file types, in the list's order.
    static const QStringList& fileTypes();
    // "crossfade/" + the type in lower case with blanks as "_" + "/" + name.
    static QString typeKey(const QString& type, const QString& name);

    explicit CrossfadesDialog(QWidget* parent = nullptr);
    ~CrossfadesDialog() override;

signals:
    // After "OK" has written every key and synced the settings store.
    void settingsChanged();

private:
    void buildMusicGroup();
    void buildTypeGroup();
    void loadSettings();
    void saveSettings();
    void loadTypeOverride(const QString& type);
    void saveTypeOverride(const QString& type);
    void onTypeChanged(const QString& type);
    void applyMusicEnabling();

    QString m_currentType;

    QCheckBox* m_enableCheck = nullptr;
    QCheckBox* m_fadeInCheck = nullptr;
    QDoubleSpinBox* m_fadeInSpin = nullptr;
    QCheckBox* m_mixPointCheck = nullptr;
    QDoubleSpinBox* m_mixPointSpin = nullptr;
    QCheckBox* m_fadeOutCheck = nullptr;
    QDoubleSpinBox* m_fadeOutSpin = nullptr;
    QCheckBox* m_triggerCheck = nullptr;
    QDoubleSpinBox* m_triggerSpin = nullptr;
    QCheckBox* m_fadeOutOnMixCheck = nullptr;
    QDoubleSpinBox* m_minCrossfadeSpin = nullptr;

    QComboBox* m_typeList = nullptr;
    QCheckBox* m_overrideCheck = nullptr;
    QDoubleSpinBox* m_typeMixSpin = nullptr;
    QDoubleSpinBox* m_typeFadeOutSpin = nullptr;
    QCheckBox* m_overridePrevCheck = nullptr;
};
