/*
 * Splits the answer at colons, converts each part on its own, then weighs the parts by how many
 * there are.
 */
#include "StreamPlayLimit.h"

#include <QList>
#include <QStringList>

namespace StreamPlayLimit {

qint64 fromAnswer(const QString& answer)
{
    QList<qint64> parts;
    for (const QString& text : answer.split(QLatin1Char(':'))) {
        bool isNumber = false;
        const int value = text.toInt(&isNumber);
        parts << (isNumber ? qint64(value) : 0);
    }
    qint64 seconds = 0;
    if (parts.size() == 2)
        seconds = parts.at(0) * 60 + parts.at(1);
    else if (parts.size() == 3)
        seconds = parts.at(0) * 3600 + parts.at(1) * 60 + parts.at(2);
    // "1:02:30" gives 3600 + 120 + 30 = 3750 seconds, returned as 3750000.
    return seconds * 1000;
}

}  // namespace StreamPlayLimit
