/*
 * Lists the actions from HotkeyActions in a two-column table and passes each change straight back
 * to it. The action id kept in a shortcut cell links a table row to its action; group rows carry
 * no id and are skipped by that sign. The Assign and Disable buttons both end in assignHotKey(),
 * which works on the current row, checks for conflicts, stores the keys and then updates the cell.
 */
#include "HotKeysPage.h"

#include "HotkeyActions.h"
#include "PageWidgets.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Portable text gives the same key names on every platform, and an empty sequence gives an empty
// string, so a disabled action shows a blank cell.
QString shortcutText(const QKeySequence& keys)
{
    return keys.toString(QKeySequence::PortableText);
}

// Returns an empty string both for a null item and for a group row, so callers need a single test
// for "no action here".
QString actionId(const QTableWidgetItem* item)
{
    return item ? item->data(Qt::UserRole).toString() : QString();
}

}  // namespace

HotKeysPage::HotKeysPage(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageWidgets::title(QStringLiteral("Hot keys"), this));
    layout->addWidget(PageWidgets::note(QStringLiteral("Click a shortcut cell and press the key combination you want. "
                                                       "Press Backspace to disable an action."),
                                        this));

    m_table = new QTableWidget(0, 2, this);
    m_table->setObjectName(QStringLiteral("hotKeysTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Action"), QStringLiteral("Shortcut")});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells cannot be typed into directly, so a shortcut changes only through the methods that
    // also store it.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(m_table, 1);
    fill();

    auto* buttons = new QHBoxLayout;
    auto* assign = new QPushButton(QStringLiteral("Assign…"), this);
    assign->setObjectName(QStringLiteral("hotKeyAssign"));
    auto* disable = new QPushButton(QStringLiteral("Disable"), this);
    disable->setObjectName(QStringLiteral("hotKeyDisable"));
    auto* reset = new QPushButton(QStringLiteral("Reset all to defaults"), this);
    reset->setObjectName(QStringLiteral("hotKeyReset"));
    buttons->addWidget(assign);
    buttons->addWidget(disable);
    buttons->addStretch();
    buttons->addWidget(reset);
    layout->addLayout(buttons);

    connect(assign, &QPushButton::clicked, this, &HotKeysPage::promptHotKey);
    // An empty sequence stands for "disabled". The lambda is needed because assignHotKey() takes a
    // key sequence and not the button's checked flag.
    connect(disable, &QPushButton::clicked, this, [this] { assignHotKey(QKeySequence()); });
    connect(reset, &QPushButton::clicked, this, &HotKeysPage::resetAllHotKeys);
}

void HotKeysPage::fill()
{
    QString currentGroup;
    for (const HotkeyAction& action : HotkeyActions::all()) {
        // A heading is added whenever the group differs from the previous action's, so actions of
        // one group must be adjacent in the list. Groups A, A, B give five rows: heading, two
        // actions, heading, one action. A group that came back later would get a second heading.
        if (action.group != currentGroup) {
            currentGroup = action.group;
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            auto* name = new QTableWidgetItem(action.group);
            QFont bold = name->font();
            bold.setBold(true);
            name->setFont(bold);
            // Enabled but not selectable: the heading is drawn normally, yet it cannot be selected
            // like an action row.
            name->setFlags(Qt::ItemIsEnabled);
            auto* empty = new QTableWidgetItem;
            empty->setFlags(Qt::NoItemFlags);
            m_table->setItem(row, 0, name);
            m_table->setItem(row, 1, empty);
        }
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        auto* label = new QTableWidgetItem(QStringLiteral("   ") + action.label);
        label->setData(Qt::UserRole, action.id);
        auto* keys = new QTableWidgetItem(shortcutText(HotkeyActions::shortcut(action.id)));
        // assignHotKey() and resetAllHotKeys() find the action through this id on the shortcut
        // cell, not through the row number, which the headings shift.
        keys->setData(Qt::UserRole, action.id);
        m_table->setItem(row, 0, label);
        m_table->setItem(row, 1, keys);
    }
}

QTableWidgetItem* HotKeysPage::currentShortcutCell() const
{
    const int row = m_table->currentRow();
    // The current row is -1 when no cell is current, and the null result is then handled by
    // actionId().
    return row >= 0 ? m_table->item(row, 1) : nullptr;
}

void HotKeysPage::promptHotKey()
{
    QTableWidgetItem* cell = currentShortcutCell();
    // This test also covers a null cell, so reading the cell's text below is valid.
    if (actionId(cell).isEmpty()) {
        QMessageBox::information(this, QStringLiteral("Hot keys"), QStringLiteral("Select an action first."));
        return;
    }
    bool accepted = false;
    const QString typed = QInputDialog::getText(this, QStringLiteral("Assign shortcut"),
                                                QStringLiteral("Type the shortcut, e.g. Ctrl+Shift+P:"),
                                                QLineEdit::Normal, cell->text(), &accepted);
    // The flag separates Cancel from an empty text confirmed with OK: the first changes nothing,
    // the second goes on and disables the action.
    if (!accepted)
        return;
    assignHotKey(QKeySequence::fromString(typed.trimmed(), QKeySequence::NativeText));
}

void HotKeysPage::assignHotKey(const QKeySequence& keys)
{
    QTableWidgetItem* cell = currentShortcutCell();
    const QString id = actionId(cell);
    if (id.isEmpty())
        return;
    // Must come before the store, so that a refused sequence leaves both the settings and the
    // table as they were.
    const QString holder = HotkeyActions::conflictingAction(id, keys);
    if (!holder.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("Shortcut in use"),
                             QStringLiteral("%1 is already assigned to \"%2\".")
                                 .arg(shortcutText(keys), HotkeyActions::find(holder).label));
        return;
    }
    HotkeyActions::setShortcut(id, keys);
    // The text is produced from the parsed sequence, so typing "ctrl+p" shows as "Ctrl+P".
    cell->setText(shortcutText(keys));
}

void HotKeysPage::resetAllHotKeys()
{
    HotkeyActions::resetAll();
    // Rereads the shortcuts into the existing rows instead of rebuilding the table, which keeps
    // the current row in place.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        QTableWidgetItem* cell = m_table->item(row, 1);
        const QString id = actionId(cell);
        if (!id.isEmpty())
            cell->setText(shortcutText(HotkeyActions::shortcut(id)));
    }
}
