#pragma once

#include <QString>
#include <QVariant>

class QWidget;
class SettingsDialog;

// Reads and sets the settings dialog's widgets by their object names, the
// way an operator would see and change them.
namespace SettingsDialogDriver {

// The widget's value as text: "true"/"false" for boxes and checkable
// groups, the number of sliders and spin boxes, the text of fields, and the
// item data (or, without data, the text) of lists.
QString shown(QWidget* widget);

// Sets the value given as text in the same forms; a list takes the item
// whose data, or else whose text, equals it.
void change(QWidget* widget, const QString& value);

// Presses OK (saves and closes) or Cancel.
void pressOk(SettingsDialog& dialog);
void pressCancel(SettingsDialog& dialog);

// Removes every key of the settings store.
void clearSettings();

// What storedText gives for a key that is not in the store.
inline const QString absent = QStringLiteral("<absent>");

// A stored value as text, or `absent`.
QString storedText(const QString& key);

// The settings file as it is on disk now.
QByteArray settingsFileOnDisk();

}  // namespace SettingsDialogDriver
