/*
 * Notes from the viewport's mouse events whether the latest press was a double-click; the flag
 * holds until the next press.
 */
#include "DoubleClickWatch.h"

#include <QEvent>
#include <QWidget>

DoubleClickWatch::DoubleClickWatch(QWidget* viewport) : QObject(viewport)
{
    viewport->installEventFilter(this);
}

bool DoubleClickWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress)
        m_doubleClick = false;
    else if (event->type() == QEvent::MouseButtonDblClick)
        m_doubleClick = true;
    // The event is not consumed, so the view still handles the press.
    return QObject::eventFilter(watched, event);
}
