#include "ApiExamples.h"

QString ApiExamples::html() const
{
    const QString scheme = https ? QStringLiteral("https") : QStringLiteral("http");
    const QString host = localOnly ? QStringLiteral("127.0.0.1") : QStringLiteral("<this-pc>");
    const QString shownPassword = password.isEmpty() ? QStringLiteral("PASSWORD") : password;
    const QString userPart =
        username.isEmpty() ? QString() : QStringLiteral("user=") + username.toHtmlEscaped() + QStringLiteral("&amp;");

    // One pass over the template: "%20" in "play%201" is an encoded blank,
    // not a placeholder, and a value holding "%1" is not expanded again.
    return QStringLiteral(
               "<b>Examples</b><br>Next track: <code>%1://%2:%3/?%4pass=%5&amp;cmd=next</code><br>Play track 1: "
               "<code>%1://%2:%3/?%4pass=%5&amp;cmd=play%201</code><br>Playback info: "
               "<code>%1://%2:%3/?%4pass=%5&amp;action=playbackinfo</code>")
        .arg(scheme, host.toHtmlEscaped(), QString::number(port), userPart, shownPassword.toHtmlEscaped());
}
