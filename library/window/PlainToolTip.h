#pragma once

#include <QObject>
#include <QString>

class QHelpEvent;
class QWidget;

// Shows a widget's tooltip as the text it holds. Qt reads a tooltip as rich
// text whenever it looks like markup, so a title or a file name such as
// "A<br>B" or "<h1>Big" would show as two lines or as a heading. A widget
// whose tooltip holds a text the program does not choose (a title, an
// artist, a file name, a path) keeps that text as its tooltip, as written,
// and shows it through this filter.
//
// A filter of the GUI thread; each widget it watches owns its own.
class PlainToolTip : public QObject
{
    Q_OBJECT

public:
    // From now on `widget` shows its tooltip as written, whatever it holds.
    static void keep(QWidget* widget);

    // Shows the tooltip of `widget` for a tooltip event as written; false,
    // with nothing shown, when the widget has no tooltip.
    static bool show(QWidget* widget, const QHelpEvent& event);

    // The rich text that a tooltip shows exactly as `text` reads, line for
    // line and blank for blank.
    static QString richTextFor(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit PlainToolTip(QObject* parent) : QObject(parent) {}
};
