#include "StopMarkDelegate.h"

#include <QApplication>
#include <QPainter>

#include <algorithm>

void StopMarkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const bool marked = !cell.text.isEmpty();
    const QColor colour = cell.palette.color(QPalette::Text);
    // The cell as the style paints it (background, selection, focus),
    // without the text.
    cell.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    if (!marked)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colour);
    const QRect mark = markIn(option.rect, cell.fontMetrics);
    painter->drawRoundedRect(mark, mark.width() / 8.0, mark.width() / 8.0);
    painter->restore();
}

QRect StopMarkDelegate::markIn(const QRect& cell, const QFontMetrics& metrics)
{
    // A little larger than a capital letter, never wider than the cell; on
    // whole pixels, so its edges are sharp.
    const int side = std::max(4, std::min(metrics.ascent() * 3 / 4, cell.width() - 8));
    return {cell.x() + (cell.width() - side) / 2, cell.y() + (cell.height() - side) / 2, side, side};
}
