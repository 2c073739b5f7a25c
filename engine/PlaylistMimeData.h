#pragma once

#include "Track.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

// The playlist's own drag payloads. "application/x-ondiravox-rows" names
// rows of the model that made it: a big-endian 32-bit count followed by the
// 32-bit row numbers. Beside it travels "application/x-ondiravox-rows-origin":
// the identity of that model and copies of the dragged tracks, so a drop on
// another playlist (in this process or another copy of the program) inserts
// copies instead of moving that playlist's rows with the same numbers.
class PlaylistMimeData
{
public:
    static const QString rowsType;
    static const QString originType;

    static QByteArray encodeRows(const QList<int>& rows);

    // The row numbers in payload order. Reading stops at the end of the data:
    // a count larger than the numbers present gives the complete numbers only.
    static QList<int> decodeRows(const QByteArray& payload);

    struct Origin
    {
        QUuid model;
        QList<Track> tracks;
    };
    static QByteArray encodeOrigin(const Origin& origin);

    // False for a payload that cannot be read whole.
    static bool decodeOrigin(const QByteArray& payload, Origin* origin);
};
