#pragma once

#include <QWidget>

class QCheckBox;
class QSpinBox;

// The "Fading" page (under "Playback"): crossfading on or off and the fade
// lengths. The crossfade settings window edits the same keys; whichever
// saves last decides.
//
// The rule a reader must know: the fade lengths are disabled while
// crossfading is off, but they are saved all the same.
class FadingPage : public QWidget
{
    Q_OBJECT

public:
    explicit FadingPage(QWidget* parent);

    void load();
    void save() const;

private:
    void applyEnablingRule();

    QCheckBox* m_enabled = nullptr;
    QSpinBox* m_fadeIn = nullptr;
    QSpinBox* m_fadeOut = nullptr;
};
