#pragma once

#include <QKeySequence>
#include <QString>

// One application-wide keyboard action.
struct HotkeyAction
{
    QString id;     // lower-case word; also the settings key suffix
    QString label;  // shown to the operator
    QString group;  // the settings page files the action under it
    QKeySequence defaultKey;
};
