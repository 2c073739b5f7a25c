/*
 * Builds the rule window and turns its buttons into edits of m_draft, the copy loaded in the
 * constructor. A list row and a rule's index in the draft are the same number, so each change goes
 * to the draft first and refreshList then rebuilds the lines from it. That rebuild loses the
 * selection, and the move handlers set it again on the rule they moved. Only store writes the
 * draft back.
 */
#include "AutoIntroDialog.h"

#include "AutoIntroRuleEditor.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

AutoIntroDialog::AutoIntroDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Auto Intro"));
    setMinimumSize(560, 420);
    // Loaded before the widgets are filled, because the check box and refreshList read their
    // values from the draft.
    m_draft.load();

    auto* intro = new QLabel(QStringLiteral("Automatically inserts jingles before music tracks. Rules are checked "
                                            "from the top down and the first matching rule is used."));
    intro->setWordWrap(true);
    m_enableCheck = new QCheckBox(QStringLiteral("Enable Auto Intro"));
    m_enableCheck->setChecked(m_draft.enabled());
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_enableCheck);
    // Creates the list and the five buttons as well as their layout, so it has to come before the
    // connects below, which use those members.
    layout->addLayout(buildRuleRow(), 1);
    layout->addWidget(buttons);

    connect(m_addButton, &QPushButton::clicked, this, &AutoIntroDialog::addRule);
    connect(m_editButton, &QPushButton::clicked, this, &AutoIntroDialog::editSelected);
    connect(m_ruleList, &QListWidget::itemDoubleClicked, this, &AutoIntroDialog::editSelected);
    connect(m_deleteButton, &QPushButton::clicked, this, &AutoIntroDialog::deleteSelected);
    connect(m_upButton, &QPushButton::clicked, this, &AutoIntroDialog::moveSelectedUp);
    connect(m_downButton, &QPushButton::clicked, this, &AutoIntroDialog::moveSelectedDown);
    // OK goes to store rather than straight to accept, so the draft is saved before the window
    // reports success.
    connect(buttons, &QDialogButtonBox::accepted, this, &AutoIntroDialog::store);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    refreshList();
}

AutoIntroDialog::~AutoIntroDialog() = default;

QLayout* AutoIntroDialog::buildRuleRow()
{
    m_ruleList = new QListWidget;
    m_addButton = new QPushButton(QStringLiteral("Add..."));
    m_editButton = new QPushButton(QStringLiteral("Edit..."));
    m_deleteButton = new QPushButton(QStringLiteral("Delete"));
    m_upButton = new QPushButton(QStringLiteral("Up"));
    m_downButton = new QPushButton(QStringLiteral("Down"));

    auto* buttonColumn = new QVBoxLayout;
    for (QPushButton* button : {m_addButton, m_editButton, m_deleteButton, m_upButton, m_downButton}) {
        // Enter closes the window with OK, never deletes or moves a rule.
        button->setAutoDefault(false);
        buttonColumn->addWidget(button);
    }
    buttonColumn->addStretch(1);

    auto* row = new QHBoxLayout;
    row->addWidget(m_ruleList, 1);
    row->addLayout(buttonColumn);
    return row;
}

// A full line reads "Rule 1  [genre = Rock]  33%  (off)". A condition lacking its field or its
// value is left out, and so is a probability of 100.
QString AutoIntroDialog::lineFor(const AutoIntroRule& rule)
{
    QString line = rule.name;
    if (!rule.condField.isEmpty() && !rule.condValue.isEmpty())
        line += QStringLiteral("  [%1 = %2]").arg(rule.condField, rule.condValue);
    if (rule.probability <= 99)
        line += QStringLiteral("  %1%").arg(rule.probability);
    if (!rule.enabled)
        line += QStringLiteral("  (off)");
    return line;
}

void AutoIntroDialog::refreshList()
{
    m_ruleList->clear();
    for (const AutoIntroRule& rule : m_draft.rules())
        m_ruleList->addItem(lineFor(rule));
    // A line, not a rule: the row checks leave it alone.
    if (m_draft.count() == 0)
        m_ruleList->addItem(QStringLiteral("(no rules - click Add)"));
}

int AutoIntroDialog::selectedRow() const
{
    return m_ruleList->currentRow();
}

void AutoIntroDialog::addRule()
{
    AutoIntroRule rule;
    rule.name = QStringLiteral("Rule %1").arg(m_draft.count() + 1);
    // The rule goes into the draft before the editor opens, since runEditor works on a row; the
    // flag passed next lets a cancel take it out again.
    const int row = m_draft.append(rule);
    runEditor(row, true);
}

void AutoIntroDialog::editRule(int row)
{
    runEditor(row, false);
}

void AutoIntroDialog::runEditor(int row, bool justAdded)
{
    // Stops both a missing selection (-1) and the "(no rules...)" line, which has row 0 while the
    // draft has no rule 0.
    if (!m_draft.isRule(row))
        return;
    {
        AutoIntroRuleEditor editor(m_draft.rules().at(row), this);
        if (editor.exec() == QDialog::Accepted)
            m_draft.replace(row, editor.rule());
        else if (justAdded)
            // Only the rule this "Add..." made goes again; an older rule
            // keeps its values whatever its name or sources.
            m_draft.remove(row);
    }
    // Needed after a cancel too only in that it drops the selection as an accepted edit does; the
    // lines themselves always come from the draft.
    refreshList();
}

void AutoIntroDialog::editSelected()
{
    editRule(selectedRow());
}

void AutoIntroDialog::deleteSelected()
{
    const int row = selectedRow();
    if (!m_draft.isRule(row))
        return;
    m_draft.remove(row);
    refreshList();
    // Leaves no row current, so a second click on Delete does not take the next rule as well.
    m_ruleList->setCurrentRow(-1);
}

void AutoIntroDialog::moveSelectedUp()
{
    const int row = selectedRow();
    // When the draft refuses the move, the list and its selection stay as they are.
    if (!m_draft.moveUp(row))
        return;
    refreshList();
    m_ruleList->setCurrentRow(row - 1);
}

void AutoIntroDialog::moveSelectedDown()
{
    const int row = selectedRow();
    if (!m_draft.moveDown(row))
        return;
    refreshList();
    // The selection follows the rule to its new row, so repeated clicks keep moving the same one.
    m_ruleList->setCurrentRow(row + 1);
}

void AutoIntroDialog::store()
{
    // The check box is copied into the draft only here, so it must come before save. accept comes
    // last, as the caller reloads the stored rules once the window is accepted.
    m_draft.setEnabled(m_enableCheck->isChecked());
    m_draft.save();
    accept();
}
