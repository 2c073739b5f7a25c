#include "CredentialStore.h"

#include "ServicesLog.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QSet>
#include <QSettings>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <functional>
#include <memory>

namespace {

// What this run knows of each key, by key.
QHash<QString, QString>& knownSecrets()
{
    static QHash<QString, QString> secrets;
    return secrets;
}

// Keys whose read failed, with the time until which the store is not asked
// again for them.
QHash<QString, QDeadlineTimer>& failedReads()
{
    static QHash<QString, QDeadlineTimer> failures;
    return failures;
}

// Keys whose read is on its way without anybody waiting for it.
QSet<QString>& readsUnderway()
{
    static QSet<QString> keys;
    return keys;
}

struct JobOutcome
{
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QString text;
};

JobOutcome outcomeOf(QKeychain::Job* done)
{
    JobOutcome outcome;
    outcome.finished = true;
    outcome.error = done->error();
    outcome.errorText = done->errorString();
    if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(done))
        outcome.text = reader->textData();
    return outcome;
}

// A read answered without anybody waiting for it: a secret the store gave
// is taken (unless a write came first), a store that works but has no
// entry is read again as usual at the next read(), and another failure
// keeps the store from being asked again for a while.
void takeAnswerLater(const QString& key, const JobOutcome& outcome)
{
    readsUnderway().remove(key);
    if (outcome.error == QKeychain::NoError) {
        failedReads().remove(key);
        if (!knownSecrets().contains(key))
            knownSecrets().insert(key, outcome.text);
    } else if (outcome.error == QKeychain::EntryNotFound) {
        failedReads().remove(key);
    } else {
        failedReads().insert(key, QDeadlineTimer(CredentialStore::failedReadRetryMs));
    }
}

// Runs one keychain job to its end or to the time limit. The job deletes
// itself when it finishes, also when that is after the limit, so nothing
// dangles when the store answers late; `lateAnswer`, when given, then gets
// its outcome.
JobOutcome runJob(QKeychain::Job* job, std::function<void(const JobOutcome&)> lateAnswer = {})
{
    struct Wait
    {
        QEventLoop* loop = nullptr;  // null once nobody waits
        JobOutcome outcome;
    };
    auto wait = std::make_shared<Wait>();
    QEventLoop loop;
    wait->loop = &loop;
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [wait, lateAnswer](QKeychain::Job* done) {
        if (!wait->loop) {
            if (lateAnswer)
                lateAnswer(outcomeOf(done));
            return;
        }
        wait->outcome = outcomeOf(done);
        wait->loop->quit();
    });
    QTimer::singleShot(CredentialStore::timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!wait->outcome.finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    wait->loop = nullptr;
    if (!wait->outcome.finished)
        wait->outcome.errorText = QStringLiteral("no answer within %1 s").arg(CredentialStore::timeoutMs / 1000);
    return wait->outcome;
}

JobOutcome readEntry(const QString& key)
{
    auto* job = new QKeychain::ReadPasswordJob(CredentialStore::serviceName());
    job->setKey(key);
    return runJob(job, [key](const JobOutcome& late) {
        if (late.error == QKeychain::NoError)
            qCInfo(lcServices, "Credentials: the system credential store answered late for %s; its password is "
                               "used from now on",
                   qPrintable(key));
        takeAnswerLater(key, late);
    });
}

// Asks the store again for a key whose read failed, without waiting.
void readInBackground(const QString& key)
{
    if (readsUnderway().contains(key))
        return;
    readsUnderway().insert(key);
    auto* job = new QKeychain::ReadPasswordJob(CredentialStore::serviceName());
    job->setKey(key);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [key](QKeychain::Job* done) { takeAnswerLater(key, outcomeOf(done)); });
    job->start();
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
    return lookup(key).secret;
}

CredentialStore::Lookup CredentialStore::lookup(const QString& key)
{
    const auto known = knownSecrets().constFind(key);
    if (known != knownSecrets().constEnd())
        return {*known, true};
    // A store that just failed is not waited for (nor logged about) again,
    // at worst on every remote-control request; the plain value stands in
    // meanwhile, and once the wait is over the store is asked again in the
    // background.
    const auto failed = failedReads().constFind(key);
    if (failed != failedReads().constEnd()) {
        if (failed->hasExpired())
            readInBackground(key);
        return {QSettings().value(key).toString(), false};
    }

    const JobOutcome stored = readEntry(key);
    if (succeeded(stored)) {
        // The store's entry holds; a copy in clear beside it only leaks.
        removePlainValue(key);
        knownSecrets().insert(key, stored.text);
        return {stored.text, true};
    }

    const QString plain = QSettings().value(key).toString();
    if (!stored.finished || stored.error != QKeychain::EntryNotFound) {
        qCWarning(lcServices, "Credentials: the system credential store could not be read for %s (%s)",
                  qPrintable(key), qPrintable(stored.errorText));
        failedReads().insert(key, QDeadlineTimer(CredentialStore::failedReadRetryMs));
        // A store that did not answer in time may still do so.
        if (!stored.finished)
            readsUnderway().insert(key);
        return {plain, false};
    }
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
    knownSecrets().insert(key, plain);
    return {plain, true};
}

void CredentialStore::readLater(const QString& key, QObject* context, std::function<void(const Lookup&)> done)
{
    const auto known = knownSecrets().constFind(key);
    if (known != knownSecrets().constEnd()) {
        done({*known, true});
        return;
    }
    auto* job = new QKeychain::ReadPasswordJob(serviceName());
    job->setKey(key);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, context, [key, done](QKeychain::Job* finished) {
        // A write or read that came first in the meantime holds.
        if (knownSecrets().contains(key)) {
            done({knownSecrets().value(key), true});
            return;
        }
        if (finished->error() == QKeychain::NoError) {
            const QString secret = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
            removePlainValue(key);
            knownSecrets().insert(key, secret);
            failedReads().remove(key);
            done({secret, true});
            return;
        }
        const bool readable = finished->error() == QKeychain::EntryNotFound;
        if (readable) {
            failedReads().remove(key);
        } else {
            // Logged once while the store stays away, however often a
            // caller asks again; and a waiting read soon after does not
            // wait for it once more.
            if (!failedReads().contains(key))
                qCWarning(lcServices, "Credentials: the system credential store could not be read for %s (%s)",
                          qPrintable(key), qPrintable(finished->errorString()));
            failedReads().insert(key, QDeadlineTimer(CredentialStore::failedReadRetryMs));
        }
        done({QSettings().value(key).toString(), readable});
    });
    job->start();
}

void CredentialStore::lookupLater(const QString& key, QObject* context, std::function<void(const Lookup&)> done)
{
    const auto failed = failedReads().constFind(key);
    if (!knownSecrets().contains(key) && failed != failedReads().constEnd() && !failed->hasExpired()) {
        done({QSettings().value(key).toString(), false});
        return;
    }
    readLater(key, context, std::move(done));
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
    readsUnderway().clear();
}
