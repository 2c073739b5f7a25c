#pragma once

#include "AutoIntroDraft.h"

#include <QDialog>

class QCheckBox;
class QListWidget;
class QPushButton;

// The auto-intro window: the master switch and the ordered rule list, with
// rules added, edited (in an AutoIntroRuleEditor), deleted and moved. The
// main window runs it modally and reloads its own rules when it is
// accepted.
//
// The rule a reader must know: every change stays in the window's copy
// until OK, which stores it at once; Cancel stores nothing. Because the
// station goes on meanwhile, OK keeps what jingle insertions and commands
// stored while the window was open (last uses, switches the operator left
// alone; see AutoIntroDraft).
class AutoIntroDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AutoIntroDialog(QWidget* parent = nullptr);
    ~AutoIntroDialog() override;

    // Rebuilds the list's lines from the copy; the selection is not kept.
    void refreshList();
    // Appends a new rule and opens the editor on it; cancelling that first
    // edit takes the rule out again.
    void addRule();
    // Runs the editor on the rule at `row`; a row outside the list does
    // nothing.
    void editRule(int row);

    const AutoIntroDraft& draft() const { return m_draft; }
    QCheckBox* enableCheck() const { return m_enableCheck; }
    QListWidget* ruleList() const { return m_ruleList; }
    QPushButton* addButton() const { return m_addButton; }
    QPushButton* editButton() const { return m_editButton; }
    QPushButton* deleteButton() const { return m_deleteButton; }
    QPushButton* upButton() const { return m_upButton; }
    QPushButton* downButton() const { return m_downButton; }

private:
    QLayout* buildRuleRow();
    void runEditor(int row, bool justAdded);
    void editSelected();
    void deleteSelected();
    void moveSelectedUp();
    void moveSelectedDown();
    void store();
    int selectedRow() const;
    static QString lineFor(const AutoIntroRule& rule);

    AutoIntroDraft m_draft;
    QCheckBox* m_enableCheck = nullptr;
    QListWidget* m_ruleList = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_upButton = nullptr;
    QPushButton* m_downButton = nullptr;
};
