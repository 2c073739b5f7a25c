#pragma once

#include <QSignalSpy>
#include <QStringList>

// The first argument of every call a spy caught, as text, in order: the
// lines of a logMessage(QString) signal.
inline QStringList spyTexts(const QSignalSpy& spy)
{
    QStringList lines;
    for (const QList<QVariant>& call : spy)
        lines << call.at(0).toString();
    return lines;
}
