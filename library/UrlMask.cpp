#include "UrlMask.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

// Where the password of an address lies: between the first ':' of the user
// part and the '@' that ends it. The user part ends at the last '@' before
// the path, so a password that holds '@' is still found whole.
struct PasswordSpan
{
    qsizetype from = -1;  // first character of the password
    qsizetype length = 0;
};

PasswordSpan passwordSpan(const QString& url)
{
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    const qsizetype authorityStart = schemeEnd >= 0 ? schemeEnd + 3 : 0;
    qsizetype authorityEnd = url.size();
    for (const QChar end : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = url.indexOf(end, authorityStart);
        if (at >= 0)
            authorityEnd = std::min(authorityEnd, at);
    }
    if (authorityEnd <= authorityStart)
        return {};
    const qsizetype userEnd = url.lastIndexOf(QLatin1Char('@'), authorityEnd - 1);
    if (userEnd < authorityStart)
        return {};
    const qsizetype colon = url.indexOf(QLatin1Char(':'), authorityStart);
    if (colon < 0 || colon > userEnd)
        return {};
    return {colon + 1, userEnd - colon - 1};
}

}  // namespace

QString UrlMask::masked(const QString& url)
{
    const PasswordSpan span = passwordSpan(url);
    if (span.length <= 0)
        return url;
    QString text = url;
    return text.replace(span.from, span.length, QLatin1String(hidden));
}

QString UrlMask::maskedIn(const QString& text, const QString& url)
{
    const PasswordSpan span = passwordSpan(url);
    if (span.length <= 0)
        return text;
    QString result = text;
    result.replace(url, masked(url));
    // The address may show in another spelling (percent-encoded, or only
    // its "user:secret@" part): mask the password wherever it stands in
    // that place.
    const QString password = url.mid(span.from, span.length);
    QStringList spellings{password};
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(password));
    if (encoded != password)
        spellings << encoded;
    for (const QString& spelling : spellings)
        result.replace(QLatin1Char(':') + spelling + QLatin1Char('@'),
                       QLatin1Char(':') + QLatin1String(hidden) + QLatin1Char('@'));
    return result;
}

QString UrlMask::maskedWords(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QString result = text;
    for (const QString& word : text.split(blanks, Qt::SkipEmptyParts))
        result = maskedIn(result, word);
    return result;
}
