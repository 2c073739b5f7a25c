#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

// Lets a focused control keep the keys it uses itself. The hot keys are
// application-wide shortcuts, and the toolkit tries shortcuts before the
// focused widget sees a key unless that widget claims the key first. Text
// fields claim their editing keys on their own; buttons, check boxes, combo
// boxes and lists do not, so without this Space on a focused check box in
// the scheduler window would pause the air instead of ticking the box.
//
// In the main window itself only check boxes and radio buttons keep their
// keys: its playlist nearly always has the focus, and there Space must stay
// the station's pause key, as it must after a click on a transport or cart
// button.
//
// Installed on the application by the main window, which owns it; GUI
// thread only. It never acts on a key itself: it only keeps a shortcut from
// taking the key away from the control.
class FocusedControlKeys : public QObject
{
    Q_OBJECT

public:
    // `mainWindow`: the window whose other controls leave their keys to the
    // hot keys (none: every window is treated alike).
    explicit FocusedControlKeys(QWidget* mainWindow = nullptr, QObject* parent = nullptr);

    // Whether the widget, when it has the focus, uses this key itself:
    // Space, Return and Enter without modifiers on a button, check box,
    // radio button, combo box or list, table or tree; in `mainWindow` only
    // on a check box or radio button.
    static bool controlUsesKey(const QWidget* widget, const QKeyEvent* key, const QWidget* mainWindow = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* m_mainWindow;
};
