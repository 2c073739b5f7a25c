#pragma once

#include <QWidget>

class QKeySequence;
class QTableWidget;
class QTableWidgetItem;

// The "Hot keys" page: every hot-key action under a bold row of its group,
// with its current shortcut, and buttons to assign one typed as text,
// disable an action, or reset all to the built-in keys.
//
// The rule a reader must know: unlike the other pages it does not wait for
// OK. Each change is stored at once through HotkeyActions and Cancel does
// not undo it; a shortcut already held by another action is refused.
class HotKeysPage : public QWidget
{
    Q_OBJECT

public:
    explicit HotKeysPage(QWidget* parent);

    // Gives the current row's action the sequence unless another action
    // holds it (then a warning names that action and nothing changes). An
    // empty sequence disables the action.
    void assignHotKey(const QKeySequence& keys);

private:
    void fill();
    QTableWidgetItem* currentShortcutCell() const;
    void promptHotKey();
    void resetAllHotKeys();

    QTableWidget* m_table = nullptr;
};
