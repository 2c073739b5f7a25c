#pragma once

#include <QAudioDevice>
#include <QLabel>
#include <QList>
#include <QString>
#include <QVariant>

class QComboBox;
class QWidget;

// Small pieces every settings page is built from.
namespace PageWidgets {

// A page's bold heading, e.g. title("General") shows "<b>General</b>".
QLabel* title(const QString& text, QWidget* parent);

// A note under a heading: plain text with word wrap.
QLabel* note(const QString& text, QWidget* parent);

// Selects the first item whose data equals the value exactly (case counts);
// the first item of the list when none does.
void selectByData(QComboBox* list, const QVariant& value);

// Selects the first item whose text equals the text exactly; the first item
// of the list when none does.
void selectByText(QComboBox* list, const QString& text);

// "System default" (stored as the empty text), then one item per device,
// shown and stored by its description, in the order given.
void fillDeviceList(QComboBox* list, const QList<QAudioDevice>& devices);

// The text of the current item read as a decimal integer (0 when none).
int currentNumber(const QComboBox* list);

}  // namespace PageWidgets
