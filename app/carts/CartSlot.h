#pragma once

#include <QColor>
#include <QString>

// One cart of a cart wall: what its button shows and which file it plays.
// A cart without a path has nothing to play; its label follows from its
// place on the wall and is never stored.
struct CartSlot
{
    QString label;
    QString title;
    QString path;
    qint64 durMs = 0;
    QColor color = QColor(230, 230, 230);
};
