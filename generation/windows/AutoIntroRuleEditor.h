#pragma once

#include "AutoIntroRule.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

// The form that edits one auto-intro rule, opened by the auto-intro window
// for one edit and run modally.
//
// The rule a reader must know: the form never changes the rule it was given;
// rule() reads the fields into a copy of it, so fields the form does not
// show (the last use) stay as they were, and a stored value the form cannot
// show (a condition field in other letter case, a position outside its
// choices) comes back as the form shows it: no condition, position 0.
class AutoIntroRuleEditor : public QDialog
{
    Q_OBJECT

public:
    explicit AutoIntroRuleEditor(const AutoIntroRule& rule, QWidget* parent = nullptr);

    // The given rule with the values of the fields.
    AutoIntroRule rule() const;

    QLineEdit* nameEdit() const { return m_name; }
    QCheckBox* enabledCheck() const { return m_enabled; }
    QSpinBox* probabilitySpin() const { return m_probability; }
    QSpinBox* cooldownSpin() const { return m_cooldown; }
    QComboBox* conditionFieldBox() const { return m_condField; }
    QLineEdit* conditionValueEdit() const { return m_condValue; }
    QLineEdit* skipAfterTypesEdit() const { return m_skipAfterTypes; }
    QLineEdit* skipFileTypesEdit() const { return m_skipFileTypes; }
    QLineEdit* mustTagsEdit() const { return m_mustTags; }
    QComboBox* tagsMatchBox() const { return m_tagsMatch; }
    QComboBox* positionBox() const { return m_position; }
    QComboBox* positionValueBox() const { return m_posValue; }
    QDoubleSpinBox* secondsSpin() const { return m_seconds; }
    QPlainTextEdit* sourcesEdit() const { return m_sources; }
    QPushButton* addFileButton() const { return m_addFile; }
    QPushButton* addFolderButton() const { return m_addFolder; }

private:
    QLayout* buildGrid();
    QWidget* buildSourcesBox();
    void fillFrom(const AutoIntroRule& rule);
    void onPositionValueChosen(int index);
    void addFiles();
    void addFolder();

    AutoIntroRule m_rule;
    QLineEdit* m_name = nullptr;
    QCheckBox* m_enabled = nullptr;
    QSpinBox* m_probability = nullptr;
    QSpinBox* m_cooldown = nullptr;
    QComboBox* m_condField = nullptr;
    QLineEdit* m_condValue = nullptr;
    QLineEdit* m_skipAfterTypes = nullptr;
    QLineEdit* m_skipFileTypes = nullptr;
    QLineEdit* m_mustTags = nullptr;
    QComboBox* m_tagsMatch = nullptr;
    QComboBox* m_position = nullptr;
    QComboBox* m_posValue = nullptr;
    QDoubleSpinBox* m_seconds = nullptr;
    QPlainTextEdit* m_sources = nullptr;
    QPushButton* m_addFile = nullptr;
    QPushButton* m_addFolder = nullptr;
};
