#pragma once

#include <QAudioDevice>
#include <QLabel>
#include <QList>
#include <QStringList>
#include <QString>
#include <QVariant>

#include <utility>

class QComboBox;
class QLineEdit;
class QWidget;

// Small pieces every settings page is built from.
namespace PageWidgets {

// A new widget with its object name, by which the page's code and the
// tests find it: named<QCheckBox>("clock24h", text, parent).
template<typename Widget, typename... Arguments>
Widget* named(const QString& name, Arguments&&... arguments)
{
    auto* widget = new Widget(std::forward<Arguments>(arguments)...);
    widget->setObjectName(name);
    return widget;
}

// A named text field with a placeholder (empty: none).
QLineEdit* field(const QString& name, const QString& placeholder, QWidget* parent);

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

// Whether a path typed on a page may be stored: one that holds a NUL
// character (NulInPath) is not, and the settings dialog's report says so
// ("<page>: the <what> was not saved: the path holds a NUL character: ...");
// the value stored before stays.
bool acceptsPath(const QString& page, const QString& what, const QString& path, QStringList& problems);

}  // namespace PageWidgets
