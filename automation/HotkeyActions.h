#pragma once

#include "HotkeyAction.h"

#include <QKeySequence>
#include <QList>
#include <QString>

// The fixed table of hot-key actions and the operator's overrides, stored as
// "hotkeys/<id>" in the settings: absent means the built-in key, an empty
// text disables the action. Overrides are read on every call.
namespace HotkeyActions {

// The 30 actions in table order.
QList<HotkeyAction> all();

// The action with exactly this id (case counts), or an empty action.
HotkeyAction find(const QString& id);

// "hotkeys/" followed by the id.
QString settingsKey(const QString& id);

// The action's current key; empty for an unknown id or a disabled action.
QKeySequence shortcut(const QString& id);

// The id of the first action in table order, other than exceptId, whose
// current key equals keys; empty when there is none or keys is empty.
QString conflictingAction(const QString& exceptId, const QKeySequence& keys);

// Stores an override for a table action (the empty sequence disables it);
// an unknown id stores nothing.
void setShortcut(const QString& id, const QKeySequence& keys);

// Removes the override, so the built-in key applies again.
void resetShortcut(const QString& id);

// Removes the overrides of the table's actions; other "hotkeys/" keys stay.
void resetAll();

}  // namespace HotkeyActions
