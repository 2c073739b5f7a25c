#include "ElidedLabel.h"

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

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(shortestShown) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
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
