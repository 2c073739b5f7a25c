#pragma once

#include <QStyledItemDelegate>

// Paints the STOP column's mark ("stop after this row") as a small square
// of the model's foreground colour instead of its text, the sign U+23F9:
// few fonts have that sign (a stock Debian with only DejaVu has none), and
// a missing sign shows as an empty box on every row. The model keeps the
// sign as the cell's text; a cell with no text (a command row) gets no mark.
//
// Used by the playlist table, on the GUI thread.
class StopMarkDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The square painted in a cell of that size and font.
    static QRect markIn(const QRect& cell, const QFontMetrics& metrics);
};
