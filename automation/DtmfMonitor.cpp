#include "DtmfMonitor.h"

#include <algorithm>

QStringList DtmfMonitor::parseCodeList(const QString& text)
{
    QStringList codes;
    const QStringList entries = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& entry : entries) {
        const QString code = entry.trimmed().toUpper();
        if (!code.isEmpty())
            codes.append(code);
    }
    return codes;
}

bool DtmfMonitor::sequenceMatches(const QString& received, const QString& codeList)
{
    const QStringList codes = parseCodeList(codeList);
    if (codes.isEmpty())
        return false;
    const QString digits = received.toUpper();
    return std::any_of(codes.cbegin(), codes.cend(),
                       [&digits](const QString& code) { return digits.endsWith(code); });
}
