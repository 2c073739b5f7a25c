#include "FocusedControlKeys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QRadioButton>

FocusedControlKeys::FocusedControlKeys(QWidget* mainWindow, QObject* parent)
    : QObject(parent), m_mainWindow(mainWindow)
{
}

bool FocusedControlKeys::controlUsesKey(const QWidget* widget, const QKeyEvent* key, const QWidget* mainWindow)
{
    if (!widget || !key)
        return false;
    // The keypad's Enter carries the keypad flag; any other modifier makes
    // a key the control does not use (Ctrl+Space stays a shortcut).
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        break;
    default:
        return false;
    }
    if (mainWindow && widget->window() == mainWindow)
        return qobject_cast<const QCheckBox*>(widget) || qobject_cast<const QRadioButton*>(widget);
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractItemView*>(widget)
           || qobject_cast<const QComboBox*>(widget);
}

bool FocusedControlKeys::eventFilter(QObject* watched, QEvent* event)
{
    // The toolkit asks the focused widget first whether it wants the key
    // (ShortcutOverride); an accepted answer keeps every shortcut off it and
    // the key then arrives at the widget as an ordinary key press.
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()
        && watched == QApplication::focusWidget()
        && controlUsesKey(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event), m_mainWindow)) {
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
