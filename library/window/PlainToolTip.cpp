#include "PlainToolTip.h"

#include <QHelpEvent>
#include <QRect>
#include <QToolTip>
#include <QWidget>

void PlainToolTip::keep(QWidget* widget)
{
    widget->installEventFilter(new PlainToolTip(widget));
}

bool PlainToolTip::show(QWidget* widget, const QHelpEvent& event)
{
    const QString text = widget->toolTip();
    if (text.isEmpty())
        return false;
    QToolTip::showText(event.globalPos(), richTextFor(text), widget, QRect(), widget->toolTipDuration());
    return true;
}

// Escaped, and laid out as preformatted text, it reads as the plain text
// would: no tag, entity or blank of it changes what is shown, and a long
// line stays one line as a plain tooltip's does.
QString PlainToolTip::richTextFor(const QString& text)
{
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

bool PlainToolTip::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip || !watched->isWidgetType())
        return false;
    return show(static_cast<QWidget*>(watched), *static_cast<QHelpEvent*>(event));
}
