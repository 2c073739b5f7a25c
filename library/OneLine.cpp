#include "OneLine.h"

#include <algorithm>

namespace {

bool breaksTheLine(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:        // C0, DEL and C1: tab, line feed, return, NEL, ...
    case QChar::Separator_Line:       // U+2028
    case QChar::Separator_Paragraph:  // U+2029
        return true;
    default:
        return false;
    }
}

}  // namespace

QString OneLine::shown(const QString& text)
{
    if (std::none_of(text.cbegin(), text.cend(), breaksTheLine))
        return text;
    QString line = text;
    std::replace_if(line.begin(), line.end(), breaksTheLine, QChar(QLatin1Char(' ')));
    return line;
}
