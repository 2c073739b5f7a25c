#include "CredentialStore.h"

#include "ServicesLog.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QSettings>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// What this run knows of each key, by key.
QHash<QString, QString>& knownSecrets()
{
    static QHash<QString, QString> secrets;
    return secrets;
}

// Keys whose read the store refused, with the time until which it is not
// asked again for them.
QHash<QString, QDeadlineTimer>& failedReads()
{
    static QHash<QString, QDeadlineTimer> failures;
    return failures;
}

struct JobOutcome
{
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QString text;
};

// Runs one keychain job to its end or to the time limit. The job deletes
// itself when it finishes, also when that is after the limit, so nothing
// dangles when the store answers late.
JobOutcome runJob(QKeychain::Job* job)
{
    auto outcome = std::make_shared<JobOutcome>();
    QEventLoop loop;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, &loop](QKeychain::Job* done) {
        outcome->finished = true;
        outcome->error = done->error();
        outcome->errorText = done->errorString();
        if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
            outcome->text = reader->textData();
        loop.quit();
    });
    QTimer::singleShot(CredentialStore::timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!outcome->finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!outcome->finished)
        outcome->errorText = QStringLiteral("no answer within %1 s").arg(CredentialStore::timeoutMs / 1000);
    return *outcome;
}

JobOutcome readEntry(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(CredentialStore::serviceName());
    job->setKey(key);
    return runJob(job);
}

JobOutcome writeEntry(const QString& key, const QString& secret)
{
    if (secret.isEmpty()) {
        auto* job = new QKeychain::DeletePasswordJob(CredentialStore::serviceName());
        job->setKey(key);
        JobOutcome outcome = runJob(job);
        if (outcome.finished && outcome.error == QKeychain::EntryNotFound)
            outcome.error = QKeychain::NoError;
        return outcome;
    }
    auto* job = new QKeychain::WritePasswordJob(CredentialStore::serviceName());
    job->setKey(key);
    job->setTextData(secret);
    return runJob(job);
}

bool succeeded(const JobOutcome& outcome)
{
    return outcome.finished && outcome.error == QKeychain::NoError;
}

void removePlainValue(const QString& key)
{
    QSettings settings;
    if (settings.contains(key)) {
        settings.remove(key);
        settings.sync();
    }
}

}  // namespace

QString CredentialStore::serviceName()
{
    return QStringLiteral("Ondiravox");
}

QString CredentialStore::read(const QString& key)
{
    const auto known = knownSecrets().constFind(key);
    if (known != knownSecrets().constEnd())
        return *known;
    // A store that just refused is not asked (nor logged about) on every
    // remote-control request; the plain value stands in meanwhile.
    const auto failed = failedReads().constFind(key);
    if (failed != failedReads().constEnd()) {
        if (!failed->hasExpired())
            return QSettings().value(key).toString();
        failedReads().remove(key);
    }

    const JobOutcome stored = readEntry(key);
    if (succeeded(stored)) {
        // The store's entry holds; a copy in clear beside it only leaks.
        removePlainValue(key);
        knownSecrets().insert(key, stored.text);
        return stored.text;
    }

    const QString plain = QSettings().value(key).toString();
    if (stored.finished && stored.error == QKeychain::EntryNotFound) {
        if (!plain.isEmpty()) {
            if (succeeded(writeEntry(key, plain))) {
                removePlainValue(key);
                qCInfo(lcServices, "Credentials: moved the password of %s into the system credential store",
                       qPrintable(key));
            } else {
                qCWarning(lcServices, "Credentials: the password of %s stays in the settings file until the "
                                      "system credential store takes it", qPrintable(key));
            }
        }
    } else {
        qCWarning(lcServices, "Credentials: the system credential store could not be read for %s (%s)",
                  qPrintable(key), qPrintable(stored.errorText));
        // A store that answered with an error is asked again after a while;
        // one that did not answer at all is not waited for again in this run.
        if (stored.finished) {
            failedReads().insert(key, QDeadlineTimer(CredentialStore::failedReadRetryMs));
            return plain;
        }
    }
    knownSecrets().insert(key, plain);
    return plain;
}

void CredentialStore::readLater(const QString& key, QObject* context, std::function<void(const QString&)> done)
{
    const auto known = knownSecrets().constFind(key);
    if (known != knownSecrets().constEnd()) {
        done(*known);
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(serviceName());
    job->setKey(key);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, context, [key, done](QKeychain::Job* finished) {
        // A write or read that came first in the meantime holds.
        if (knownSecrets().contains(key)) {
            done(knownSecrets().value(key));
            return;
        }
        if (finished->error() == QKeychain::NoError) {
            const QString secret = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
            removePlainValue(key);
            knownSecrets().insert(key, secret);
            done(secret);
            return;
        }
        if (finished->error() != QKeychain::EntryNotFound) {
            qCWarning(lcServices, "Credentials: the system credential store could not be read for %s (%s)",
                      qPrintable(key), qPrintable(finished->errorString()));
        }
        done(QSettings().value(key).toString());
    });
    job->start();
}

bool CredentialStore::write(const QString& key, const QString& secret)
{
    knownSecrets().insert(key, secret);
    // A password is never left in clear, also when the store fails: the
    // operator then enters it again after a restart.
    removePlainValue(key);
    const JobOutcome outcome = writeEntry(key, secret);
    if (succeeded(outcome))
        return true;
    qCWarning(lcServices, "Credentials: the system credential store did not keep the password of %s (%s); "
                          "it is kept only until the program ends",
              qPrintable(key), qPrintable(outcome.errorText));
    return false;
}

void CredentialStore::forgetCachedSecrets()
{
    knownSecrets().clear();
    failedReads().clear();
}
