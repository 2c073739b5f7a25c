/*
 * Finds NUL characters in paths and spells them out, so a refused path shows whole in a log.
 */
#include "NulInPath.h"

namespace NulInPath {

bool holds(QStringView path)
{
    return path.contains(QChar(u'\0'));
}

QString shown(const QString& path)
{
    return QString(path).replace(QChar(u'\0'), QLatin1String("\\0"));
}

QString refusal(const QString& path)
{
    return QLatin1String(problem) + QStringLiteral(": ") + shown(path);
}

}  // namespace NulInPath
