#pragma once

#include "VoiceoverParams.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "Voiceover parameters": the small editor the track tool opens for a
// track's voice insert (the file or folder, where it sits against the mark,
// how likely it plays, its level and its last day). It edits a copy; the
// track tool takes params() when the editor was accepted.
//
// The one rule: a value the operator leaves alone comes back exactly as it
// came in, also where its field cannot show it (a level beyond the field's
// range, a position the list does not offer).
class VoiceoverParamsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit VoiceoverParamsDialog(const VoiceoverParams& voiceover, QWidget* parent = nullptr);

    // The voiceover as the fields give it; `ins` is the one passed in.
    VoiceoverParams params() const;

private:
    void browseVoiceInsertFile();
    void browseVoiceInsertFolder();

    VoiceoverParams m_original;
    // What the fields showed at the start.
    int m_shownPosition = 0;
    int m_shownProbability = 0;
    int m_shownLevel = 0;

    QLineEdit* m_sourceEdit = nullptr;
    QPushButton* m_fileButton = nullptr;
    QPushButton* m_folderButton = nullptr;
    QComboBox* m_positionList = nullptr;
    QSpinBox* m_probabilitySpin = nullptr;
    QSpinBox* m_levelSpin = nullptr;
    QCheckBox* m_notAfterCheck = nullptr;
    QDateEdit* m_notAfterDate = nullptr;
};
