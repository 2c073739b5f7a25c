/*
 * Cuts a title to length, then overwrites control characters one for one with blanks, so the
 * second step leaves the length alone.
 */
#include "OutgoingTitle.h"

namespace OutgoingTitle {

namespace {

bool isControl(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

}  // namespace

QString fitted(const QString& text)
{
    // A text of 1025 units whose 1024th is a high surrogate ends up 1023 long.
    QString result = text.size() > maxLength ? text.left(maxLength) : text;
    // Half a character is no character.
    if (result.size() < text.size() && result.back().isHighSurrogate())
        result.chop(1);
    for (QChar& c : result) {
        if (isControl(c))
            c = QLatin1Char(' ');
    }
    return result;
}

}  // namespace OutgoingTitle
