/*
 * Shared helpers for the settings pages: they build labelled widgets, fill and select combo box
 * items, and check typed paths. They keep no state; widgets are owned by the parent passed in, and
 * refusals are appended to the caller's problem list. fillDeviceList() and selectByData() work as
 * a pair, the first setting the item data that the second searches.
 */
#include "PageWidgets.h"

#include "NulInPath.h"

#include <QAudioDevice>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace PageWidgets {

QLineEdit* field(const QString& name, const QString& placeholder, QWidget* parent)
{
    auto* edit = named<QLineEdit>(name, parent);
    edit->setPlaceholderText(placeholder);
    return edit;
}

QLabel* title(const QString& text, QWidget* parent)
{
    return new QLabel(QStringLiteral("<b>%1</b>").arg(text), parent);
}

QLabel* note(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    return label;
}

void selectByData(QComboBox* list, const QVariant& value)
{
    for (int i = 0; i < list->count(); ++i) {
        // Item data and stored values may differ in type (an int item and a
        // text from the settings file); equal texts are equal values.
        if (list->itemData(i).toString() == value.toString()) {
            list->setCurrentIndex(i);
            return;
        }
    }
    // An empty list has no first item, so it gets -1, no selection.
    list->setCurrentIndex(list->count() > 0 ? 0 : -1);
}

void selectByText(QComboBox* list, const QString& text)
{
    const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    list->setCurrentIndex(index >= 0 ? index : (list->count() > 0 ? 0 : -1));
}

void fillDeviceList(QComboBox* list, const QList<QAudioDevice>& devices)
{
    list->addItem(QStringLiteral("System default"), QString());
    // Two devices with the same description give two items with equal data; selectByData() then
    // picks the earlier one.
    for (const QAudioDevice& device : devices)
        list->addItem(device.description(), device.description());
}

int currentNumber(const QComboBox* list)
{
    // The whole text must be a number: "44100" gives 44100, but "5 min" gives 0.
    return list->currentText().toInt();
}

bool acceptsPath(const QString& page, const QString& what, const QString& path, QStringList& problems)
{
    if (!NulInPath::holds(path))
        return true;
    problems << QStringLiteral("%1: the %2 was not saved: %3").arg(page, what, NulInPath::refusal(path));
    return false;
}

}  // namespace PageWidgets
