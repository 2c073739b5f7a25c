#include "ElidedLabel.h"

#include "PlainToolTip.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>

namespace {

// The width the label asks for at least: an ellipsis after a few letters.
const QString shortestShown = QStringLiteral("Xxxx\u2026");

}  // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // As wide as it is given: a text's own width never widens the layout.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    updateToolTip();
}

void ElidedLabel::setText(const QString& text)
{
    QLabel::setText(text);
    updateToolTip();
}

// Each line on its own, so a label of two lines keeps both.
QString ElidedLabel::shownText() const
{
    QStringList lines = text().split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = fontMetrics().elidedText(line, Qt::ElideRight, contentsRect().width());
    return lines.join(QLatin1Char('\n'));
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(shortestShown) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

bool ElidedLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && PlainToolTip::show(this, *static_cast<QHelpEvent*>(event)))
        return true;
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    // The text may have been set through a plain QLabel pointer.
    updateToolTip();
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, contentsRect(), int(alignment()), palette(), isEnabled(), shownText(),
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::updateToolTip()
{
    const QString wanted = shownText() == text() ? QString() : text();
    if (toolTip() != wanted)
        setToolTip(wanted);
}
