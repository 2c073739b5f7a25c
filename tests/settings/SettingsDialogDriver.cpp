/*
 * Gives tests one text form for the state of the dialog's widgets, and helpers to press its
 * buttons and look into the settings store behind it. shown() and change() walk the same chain of
 * casts in the same order, so a text read from a widget can be used to set it again. The settings
 * helpers build a default QSettings on each call and keep nothing between calls.
 */
#include "SettingsDialogDriver.h"

#include "SettingsDialog.h"

#include <QAbstractSlider>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

namespace SettingsDialogDriver {

QString shown(QWidget* widget)
{
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        return box->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    if (auto* group = qobject_cast<QGroupBox*>(widget))
        return group->isChecked() ? QStringLiteral("true") : QStringLiteral("false");
    if (auto* slider = qobject_cast<QAbstractSlider*>(widget))
        return QString::number(slider->value());
    if (auto* spin = qobject_cast<QSpinBox*>(widget))
        return QString::number(spin->value());
    if (auto* field = qobject_cast<QLineEdit*>(widget))
        return field->text();
    if (auto* list = qobject_cast<QComboBox*>(widget))
        return list->currentData().isValid() ? list->currentData().toString() : list->currentText();
    return QStringLiteral("<unknown widget>");
}

void change(QWidget* widget, const QString& value)
{
    // Only the exact text "true" checks a box or group; other text unchecks it.
    const bool on = value == QLatin1String("true");
    if (auto* box = qobject_cast<QCheckBox*>(widget))
        box->setChecked(on);
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
        group->setChecked(on);
    else if (auto* slider = qobject_cast<QAbstractSlider*>(widget))
        slider->setValue(value.toInt());
    else if (auto* spin = qobject_cast<QSpinBox*>(widget))
        spin->setValue(value.toInt());
    else if (auto* field = qobject_cast<QLineEdit*>(widget))
        field->setText(value);
    else if (auto* list = qobject_cast<QComboBox*>(widget)) {
        // Data is compared over the whole list before the visible text gets a turn: with an item
        // "b" and a later item "x" whose data is "b", the value "b" picks the later one. If
        // neither matches, index stays -1 and the list ends up with nothing selected.
        int index = -1;
        for (int i = 0; i < list->count() && index < 0; ++i) {
            if (list->itemData(i).isValid() && list->itemData(i).toString() == value)
                index = i;
        }
        if (index < 0)
            index = list->findText(value);
        list->setCurrentIndex(index);
    }
}

void pressOk(SettingsDialog& dialog)
{
    dialog.findChild<QPushButton*>(QStringLiteral("okButton"))->click();
}

void pressCancel(SettingsDialog& dialog)
{
    dialog.findChild<QPushButton*>(QStringLiteral("cancelButton"))->click();
}

void clearSettings()
{
    QSettings settings;
    settings.clear();
    settings.sync();
}

QString storedText(const QString& key)
{
    const QSettings settings;
    return settings.contains(key) ? settings.value(key).toString() : absent;
}

QByteArray settingsFileOnDisk()
{
    // A file that cannot be opened gives the same empty bytes as an empty file.
    QFile file(QSettings().fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace SettingsDialogDriver
