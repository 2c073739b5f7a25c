#include "UpdateChecker.h"

#include "BoundedReply.h"
#include "ServicesLog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QSysInfo>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QString unreachable = QStringLiteral("Could not reach the update server.");
const QString noVersion = QStringLiteral("The update server returned no version.");
// A manual check names what is wrong with a configured address; the
// operator sees no log line in the message box.
const QString notHttps = QStringLiteral("Could not reach the update server: its address must start with https://");

// The product has no update host of its own; an endpoint is configured.
QUrl builtInEndpoint()
{
    return QUrl();
}

int versionPart(const QStringList& parts, qsizetype index)
{
    bool ok = false;
    const int value = parts.value(index).toInt(&ok, 10);
    return ok ? value : 0;
}

}  // namespace

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
    qRegisterMetaType<UpdateInfo>();
}

QUrl UpdateChecker::endpoint()
{
    QSettings settings;
    if (!settings.contains("updates/url"))
        return builtInEndpoint();
    return QUrl(settings.value("updates/url").toString(), QUrl::TolerantMode);
}

int UpdateChecker::compareVersions(const QString& a, const QString& b)
{
    const QStringList left = a.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const QStringList right = b.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    const qsizetype positions = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < positions; ++i) {
        const int l = versionPart(left, i);
        const int r = versionPart(right, i);
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

void UpdateChecker::checkForUpdates(bool silent)
{
    m_silent = silent;
    QUrl url = endpoint();
    // The answer decides what the operator downloads: only an https
    // endpoint is asked; anything else counts as unreachable.
    const bool usable = url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
    // A silent check with nothing to ask has nothing to say, and leaves the
    // time of the last check alone.
    if (silent && (!usable || !silentCheckIsDue()))
        return;
    if (!usable) {
        const bool configured = !url.isEmpty();
        if (configured)
            qCWarning(lcServices, "Updates: the endpoint %s is not an https address; not asked",
                      qPrintable(url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
        // Reported once the caller has returned, like a network answer.
        QMetaObject::invokeMethod(
            this, [this, configured] { reportFailure(configured ? notHttps : unreachable); }, Qt::QueuedConnection);
        return;
    }

    const QString runningVersion = QCoreApplication::applicationVersion();
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("app"), QCoreApplication::applicationName());
    query.addQueryItem(QStringLiteral("current"), runningVersion);
    query.addQueryItem(QStringLiteral("platform"), QSysInfo::productType());
    query.addQueryItem(QStringLiteral("arch"), QSysInfo::currentCpuArchitecture());
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Ondiravox/") + runningVersion);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(transferTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    const std::shared_ptr<BoundedReply::Body> body = BoundedReply::read(reply, answerLimitBytes, answerDeadlineMs);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, body, runningVersion] { onReply(reply, *body, runningVersion); });
}

// Silent checks go out at most once per interval; the time of one that goes
// out is stored before it is sent, so a failed one waits too.
bool UpdateChecker::silentCheckIsDue()
{
    QSettings settings;
    const QDateTime lastCheck = settings.value("updates/lastCheck").toDateTime();
    const QDateTime now = QDateTime::currentDateTime();
    if (lastCheck.isValid() && lastCheck.secsTo(now) < silentCheckIntervalSeconds)
        return false;
    settings.setValue("updates/lastCheck", now);
    return true;
}

void UpdateChecker::onReply(QNetworkReply* reply, const BoundedReply::Body& body, const QString& runningVersion)
{
    reply->deleteLater();
    if (body.tooLarge)
        qCWarning(lcServices, "Updates: the answer of %s is larger than %lld KiB; not read",
                  qPrintable(reply->url().host()), answerLimitBytes / 1024);
    if (reply->error() != QNetworkReply::NoError || !body.complete(answerLimitBytes)) {
        reportFailure(unreachable);
        return;
    }
    const QJsonObject answer = QJsonDocument::fromJson(body.bytes).object();
    const UpdateInfo info = UpdateInfo::fromJson(answer);
    if (info.version.isEmpty()) {
        reportFailure(noVersion);
        return;
    }
    if (compareVersions(info.version, runningVersion) <= 0) {
        emit upToDate(runningVersion);
        return;
    }
    const QString skippedVersion = QSettings().value("updates/skippedVersion").toString();
    if (m_silent && !info.critical && info.version == skippedVersion)
        emit updateSkipped(info.version);
    else
        emit updateAvailable(info);
}

void UpdateChecker::reportFailure(const QString& message)
{
    if (!m_silent)
        emit checkFailed(message);
}
