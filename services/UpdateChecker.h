#pragma once

#include "BoundedReply.h"
#include "UpdateInfo.h"

#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Asks the update endpoint ("updates/url", an https address) which version
// is the latest and reports the outcome through exactly one of its four
// signals, or through none when a silent check has nothing to say. Silent
// checks (the one at start-up) go out at most once every 20 hours.
//
// The rule a reader must know: whether a reply is handled as silent is
// decided by the most recent call of checkForUpdates, not by the call that
// sent it. The product has no update host of its own: without "updates/url"
// a manual check fails with "Could not reach the update server." (and, for
// an address that is not https, says so) and a silent one says nothing.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 silentCheckIntervalSeconds = 72000;
    static constexpr int transferTimeoutMs = 15000;
    // An answer is a small JSON document; a larger one is not read, and a
    // check that has not ended by the deadline fails.
    static constexpr qint64 answerLimitBytes = 1024 * 1024;
    static constexpr int answerDeadlineMs = 60000;

    explicit UpdateChecker(QObject* parent = nullptr);

    // -1 when a is older than b, 0 when equal, 1 when newer; parts that are
    // not numbers count as 0 ("2.0-beta" equals "2.0").
    static int compareVersions(const QString& a, const QString& b);

    // The endpoint to ask: "updates/url", else the built-in one (none).
    static QUrl endpoint();

public slots:
    void checkForUpdates(bool silent);
    void checkForUpdates() { checkForUpdates(false); }

signals:
    void updateAvailable(const UpdateInfo& info);
    void upToDate(const QString& version);
    void checkFailed(const QString& message);
    void updateSkipped(const QString& version);

private:
    bool silentCheckIsDue();
    void onReply(QNetworkReply* reply, const BoundedReply::Body& body, const QString& runningVersion);
    void reportFailure(const QString& message);

    QNetworkAccessManager* m_network;
    bool m_silent = false;
};
