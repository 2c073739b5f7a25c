#pragma once

#include <QString>

#include <functional>

class QObject;

// Keeps the passwords that the program must send in clear to a peer (the
// Icecast source password, the remote-control API password) in the desktop's
// credential store (the Secret Service on Linux) instead of the settings file.
//
// A secret is named by the settings key under which older versions kept it in
// clear ("broadcast/password"). Such a plain value is still read, and is moved
// into the credential store (and removed from the settings) the first time it
// is read while the store works. Nothing here ever writes a secret to the
// settings file or to a log.
//
// The store answers asynchronously; read and write wait for it in a local
// event loop (readLater does not), at most timeoutMs, so a missing or hung
// store costs one wait and never blocks the program for good. What was read or written is remembered for the
// rest of the run, so repeated reads (one per remote-control request) do not
// go to the store again, and a secret the store refused still works until
// the program ends.
//
// A read that failed (an error, or no answer in time) is never taken for an
// empty secret: lookup() says the secret is unknown, so that nobody saves an
// empty field over it, and the plain settings value (usually none) stands
// in meanwhile. The failure is logged once; an answer that comes after the
// wait is still taken, and the store is asked again, without waiting, once
// failedReadRetryMs have passed.
class CredentialStore
{
public:
    static constexpr int timeoutMs = 10000;
    static constexpr int failedReadRetryMs = 60000;

    struct Lookup
    {
        QString secret;
        // False when the store could not be read: `secret` is then only the
        // plain settings value, and the stored secret is unknown.
        bool readable = true;
    };

    // The secret under `key`: the store's entry, else the plain settings
    // value under `key`, else empty.
    static QString read(const QString& key);
    // The same, and whether the store could be read.
    static Lookup lookup(const QString& key);

    // The same answer as lookup(), for callers that must not wait (a button
    // refreshed from a signal, teardown): `done` runs with it once the store
    // has answered, in `context`'s thread, and not at all when `context` is
    // gone by then. What this run already knows is answered inside the call.
    // No local event loop runs, and a plain settings value is answered but
    // left where it is (the next read() moves it into the store). A store
    // that failed (an error, or the bus's own time limit) answers with
    // `readable` false: the caller may ask again later. Such a failure
    // counts as one of lookup(): logged once while the store stays away, and
    // the waiting reads of the next failedReadRetryMs do not ask again.
    static void readLater(const QString& key, QObject* context, std::function<void(const Lookup&)> done);
    // As lookup() answers, without waiting: what this run knows, and a
    // failure of the last failedReadRetryMs, is answered inside the call;
    // otherwise the store is asked as readLater() asks it. For what the
    // operator opens (a settings page), which must neither wait for the
    // store nor sit waiting for an answer that just failed.
    static void lookupLater(const QString& key, QObject* context, std::function<void(const Lookup&)> done);

    // Stores `secret` under `key` (an empty secret removes the entry) and
    // removes any plain value under `key` from the settings. False when the
    // credential store did not take it; the reason is logged and the secret
    // is then kept for this run only, never in clear on disk.
    static bool write(const QString& key, const QString& secret);

    // Forgets what this run has read or written, and which reads failed, so
    // that the next read asks the credential store again.
    static void forgetCachedSecrets();

    // The name under which entries are kept in the credential store.
    static QString serviceName();
};
