/*
 * Turns the JSON object of an update answer into a plain value and builds the rich text that shows
 * it. Parsing never fails as a whole: a member that is absent or of the wrong type leaves its
 * field empty or false. Texts are kept raw and escaped only when they are put into markup.
 */
#include "UpdateInfo.h"

#include "ProductIdentity.h"

#include <QJsonValue>
#include <QUrl>

namespace {

QString textValue(const QJsonObject& answer, const char* key)
{
    const QJsonValue value = answer.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

// An address the notice may hand to the browser: https with a host.
QString httpsAddress(const QString& text)
{
    const QUrl url(text.trimmed(), QUrl::TolerantMode);
    if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
        return text.trimmed();
    return QString();
}

}  // namespace

UpdateInfo UpdateInfo::fromJson(const QJsonObject& answer)
{
    UpdateInfo info;
    info.version = textValue(answer, "latest_version");
    info.notes = textValue(answer, "notes");
    info.downloadUrl = httpsAddress(textValue(answer, "download_url"));
    info.releaseDate = textValue(answer, "release_date");
    info.notesUrl = httpsAddress(textValue(answer, "notes_url"));
    info.minSupportedVersion = textValue(answer, "min_supported_version");
    // Only a JSON true counts; the text "true" or the number 1 leaves the update uncritical.
    const QJsonValue critical = answer.value(QLatin1String("critical"));
    info.critical = critical.isBool() && critical.toBool();
    return info;
}

QString UpdateInfo::headingHtml() const
{
    const QString product = ProductIdentity::name();
    if (critical)
        return QStringLiteral("<b style='color:#c0392b;'>Important update available: %1 %2</b>")
            .arg(product, version.toHtmlEscaped());
    return QStringLiteral("<b>%1 %2 is available</b>").arg(product, version.toHtmlEscaped());
}

QString UpdateInfo::releaseNotesLinkHtml() const
{
    if (notesUrl.isEmpty())
        return QString();
    return QStringLiteral("<a href=\"%1\">Full release notes</a>").arg(notesUrl.toHtmlEscaped());
}
